#pragma once
// Hidden temporary files beside their target, and putting one in place.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error/io_error.h"
#include "core/util/unique_fd.h"

namespace pv {

class TempFile;

// Whether putting a file in place may replace what is already at the target.
enum class Replace { Yes, No };
// Whether putting a file in place flushes its folder then, or leaves that to a
// caller that places many files and flushes each folder once (flush_folder)
// before it relies on them.
enum class FolderFlush { Now, Later };
// Placed: the file is at the target now. Taken: Replace::No found the target
// name in use and left everything as it was.
enum class Placement { Placed, Taken };

namespace detail {
enum class PersistStep { Rename, SyncFolder };
struct PersistFailure {
    PersistStep step;
    SystemError cause;
};
auto persist_temp_file_steps(TempFile& temp, const std::filesystem::path& target, Replace replace,
                             FolderFlush flush = FolderFlush::Now) -> std::expected<Placement, PersistFailure>;
auto create_temp_file_at(UniqueFd held, const std::filesystem::path& folder, std::string_view prefix)
    -> std::expected<TempFile, SystemError>;
// The rename alone, into `to` of the open folder `to_dir`.
auto persist_temp_file_at(TempFile& temp, int to_dir, const char* to, Replace replace)
    -> std::expected<Placement, PersistFailure>;
// `target` is a name in the folder the file was made in (create_temp_file_in).
auto persist_temp_file_here(TempFile& temp, const std::string& target, Replace replace, FolderFlush flush)
    -> std::expected<Placement, PersistFailure>;

// Tests force the link-and-unlink way that file systems without a rename that
// never replaces take; the program never changes it.
enum class NoReplaceRename { Native, LinkFallback };
void set_no_replace_rename(NoReplaceRename way);
}  // namespace detail

inline constexpr std::string_view k_temp_prefix = ".plovan-tmp-";
inline constexpr int k_temp_random_chars = 6;

// An open, exclusively created file with the bits 600. Invariant: until it is
// put in place by persist_temp_file, the file exists under path() (under its
// name in the held folder, for one made by create_temp_file_in) and is
// locked, and dropping the object deletes it; a process that dies instead
// leaves it unlocked, which is how later writes tell it is stale.
class TempFile {
public:
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    auto path() const -> const std::filesystem::path& { return path_; }
    auto fd() const -> int { return fd_; }

private:
    friend auto detail::create_temp_file_at(UniqueFd, const std::filesystem::path&, std::string_view)
        -> std::expected<TempFile, SystemError>;
    friend auto detail::persist_temp_file_steps(TempFile&, const std::filesystem::path&, Replace, FolderFlush)
        -> std::expected<Placement, detail::PersistFailure>;
    friend auto detail::persist_temp_file_here(TempFile&, const std::string&, Replace, FolderFlush)
        -> std::expected<Placement, detail::PersistFailure>;
    friend auto detail::persist_temp_file_at(TempFile&, int, const char*, Replace)
        -> std::expected<Placement, detail::PersistFailure>;
    TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void discard() noexcept;
    // The folder the name is looked up in, and the name there: the held
    // folder and the bare name, or the working folder and the whole path.
    auto at() const -> int;
    auto entry() const -> const char*;

    std::filesystem::path path_;
    UniqueFd folder_;
    std::string name_;
    int fd_ = -1;
};

// Creates `folder`/<prefix><6 random letters or digits>, read-write, never
// opening an existing file; a taken name is redrawn, up to 65,536 names. The
// cause names the path that failed: "... at path \"<file or folder>\"".
auto create_temp_file(const std::filesystem::path& folder, std::string_view prefix = k_temp_prefix)
    -> std::expected<TempFile, SystemError>;

// The same in the open folder `folder`, which the file keeps a descriptor of:
// whatever is renamed or linked on the folder's way meanwhile, the file is
// made, and later put in place, in that very folder. `shown` is the folder's
// path, for path() and messages.
auto create_temp_file_in(int folder, const std::filesystem::path& shown, std::string_view prefix = k_temp_prefix)
    -> std::expected<TempFile, SystemError>;

// Puts a file made by create_temp_file_in under `name` in its folder, by the
// rules of persist_temp_file; FolderFlush::Now flushes that folder.
auto persist_temp_file_here(TempFile& temp, const std::string& name, Replace replace, FolderFlush flush)
    -> std::expected<Placement, SystemError>;

// Renames the file over `target` (replacing what is there) in one step and
// flushes the folder, so that after a power loss the target is the new file and
// not the old one. Then deletes unlocked ".plovan-tmp-" files that crashed
// writers left in that folder. On a failed rename the temporary file is
// deleted; the cause is the system error of the step that failed (when the
// folder flush fails, the target already holds the new content).
auto persist_temp_file(TempFile temp, const std::filesystem::path& target) -> std::expected<void, SystemError>;

// The same with a choice: Replace::No puts the file in place only under a
// name nothing else holds (a rename that never replaces, or a hard link where
// the file system lacks that flag). A taken name answers Placement::Taken and
// leaves `temp` as it was, so the caller can try another name; once placed,
// or on a failure, `temp` is spent.
auto persist_temp_file(TempFile& temp, const std::filesystem::path& target, Replace replace)
    -> std::expected<Placement, SystemError>;

// The same without the folder's flush and sweep (FolderFlush::Later): until the
// caller's flush_folder of the target's folder a power loss may take the
// rename back, never the file's content, which the temporary file's flush made
// lasting before the rename.
auto persist_temp_file(TempFile& temp, const std::filesystem::path& target, Replace replace, FolderFlush flush)
    -> std::expected<Placement, SystemError>;

// Makes the renames and creations in `folder` lasting. A folder that cannot be
// opened, or a file system that cannot flush folders, is no error.
auto flush_folder(const std::filesystem::path& folder) -> std::expected<void, SystemError>;
// The same for a folder held open.
auto flush_folder(int folder) -> std::expected<void, SystemError>;

// Claims `target` for the file by persist_temp_file with Replace::No, for
// callers that try one name after another. A failed folder flush after the
// rename counts as Placed: the file stands under its name either way.
auto claim_name(TempFile& temp, const std::filesystem::path& target) -> std::expected<Placement, SystemError>;
// The same for a file made by create_temp_file_in, under `name` in its folder.
auto claim_name_here(TempFile& temp, const std::string& name) -> std::expected<Placement, SystemError>;

// Writes all of `bytes` to the file, flushes it to disk and gives it the bits
// 644 (the file system may refuse the bits; 600 is safe). A failed write names
// the temporary file in its cause.
auto fill_temp_file(TempFile& temp, std::span<const std::uint8_t> bytes) -> std::expected<void, SystemError>;
// The two halves of fill_temp_file, for content that arrives in pieces:
// append writes all of `bytes` after what is there, finish flushes and sets
// the bits.
auto append_temp_file(TempFile& temp, std::span<const std::byte> bytes) -> std::expected<void, SystemError>;
auto finish_temp_file(TempFile& temp, std::uint32_t bits = 0644) -> std::expected<void, SystemError>;

// `bits` less the process's file-creation mask, read without changing it: what
// an open with O_CREAT and these bits would give a new file.
auto bits_after_creation_mask(std::uint32_t bits) -> std::uint32_t;

// A crash between creating a temporary file and renaming it leaves the file
// behind. Its lock died with its writer, so a ".plovan-tmp-" file of `folder`
// whose lock can be taken is stale and is deleted; one still locked belongs to
// a writer at work and is left alone. Errors are ignored.
void remove_stale_temp_files(const std::filesystem::path& folder);
void remove_stale_temp_files(int folder);

// Renames `from` to `to` unless something exists at `to` (Taken); on file
// systems without a rename that never replaces, a hard link and an unlink give
// the same guarantee for everything but folders.
auto rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
    -> std::expected<Placement, SystemError>;

}  // namespace pv
