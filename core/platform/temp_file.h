#pragma once
// Hidden temporary files beside their target, and putting one in place.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error/io_error.h"

namespace pv {

class TempFile;
namespace detail {
enum class PersistStep { Rename, SyncFolder };
struct PersistFailure {
    PersistStep step;
    SystemError cause;
};
auto persist_temp_file_steps(TempFile temp, const std::filesystem::path& target)
    -> std::expected<void, PersistFailure>;
}  // namespace detail

inline constexpr std::string_view k_temp_prefix = ".plovan-tmp-";
inline constexpr int k_temp_random_chars = 6;

// An open, exclusively created file with the bits 600. Invariant: until it is
// put in place by persist_temp_file, the file exists under path() and is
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
    friend auto create_temp_file(const std::filesystem::path&, std::string_view)
        -> std::expected<TempFile, SystemError>;
    friend auto detail::persist_temp_file_steps(TempFile, const std::filesystem::path&)
        -> std::expected<void, detail::PersistFailure>;
    TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void discard() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates `folder`/<prefix><6 random letters or digits>, read-write, never
// opening an existing file; a taken name is redrawn, up to 65,536 names. The
// cause names the path that failed: "... at path \"<file or folder>\"".
auto create_temp_file(const std::filesystem::path& folder, std::string_view prefix = k_temp_prefix)
    -> std::expected<TempFile, SystemError>;

// Renames the file over `target` (replacing what is there) in one step and
// flushes the folder, so that after a power loss the target is the new file and
// not the old one. Then deletes unlocked ".plovan-tmp-" files that crashed
// writers left in that folder. On a failed rename the temporary file is
// deleted; the cause is the system error of the step that failed (when the
// folder flush fails, the target already holds the new content).
auto persist_temp_file(TempFile temp, const std::filesystem::path& target) -> std::expected<void, SystemError>;

}  // namespace pv
