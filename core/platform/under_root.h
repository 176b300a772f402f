#pragma once
// Operations on paths below a root folder that never pass through a symbolic
// link and never leave the root. Folders are created one at a time so that each
// new one is tested before anything goes inside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/io_error.h"
#include "core/error/path_error.h"
#include "core/platform/read_file.h"
#include "core/util/unique_fd.h"

namespace pv {

// A rule broken by the path, or a failure of the file system while checking it.
struct FsError {
    std::variant<PathError, IoError> error;

    FsError(PathError e) : error(e) {}          // NOLINT: converts like the errors it carries
    FsError(IoError e) : error(std::move(e)) {}  // NOLINT

    friend auto operator==(const FsError&, const FsError&) -> bool = default;
};

// `path` lies below `root` (compared by components, as written) and no entry
// from `root` down to `path` is a link; the walk stops with success at the
// first missing entry. The root itself may be a link.
auto check_no_links_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<void, FsError>;

// The canonical form of `path`: its deepest existing ancestor with all links
// resolved, followed by the names that do not exist yet. Escapes when that
// leaves the canonical root.
auto resolve_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<std::filesystem::path, FsError>;

// Creates the folders of the relative path `text` below `root` one by one and
// returns root/text (not canonicalised); the empty text is the root itself.
auto ensure_dir_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, FsError>;

// root/text with its folders created and no link on the way; the file itself is
// neither created nor opened.
auto prepare_target_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, FsError>;

// The last check right before a write to `target`: no link on the way, and its
// folder still resolves inside the root. Creates nothing.
auto check_target_under_root(const std::filesystem::path& root, const std::filesystem::path& target)
    -> std::expected<void, FsError>;

namespace detail {
// Tests take the walk, one name at a time, that kernels without openat2 get;
// the program never changes it.
enum class BeneathWay { Native, NameByName };
void set_beneath_way(BeneathWay way);
}  // namespace detail

// The folder `root` held open for what is opened below it; the root itself
// may be a link.
auto open_root_folder(const std::filesystem::path& root) -> std::expected<UniqueFd, FsError>;

// The names of `path` below `root`: compared as written, or else below the
// root with its links resolved; Escapes for anything else or a ".." on the way.
auto names_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<std::vector<std::string>, FsError>;

// The entry `names` below the open folder `folder`, opened with `flags`: no
// entry on the way, the last included, may be a link (LinkInPath), and the
// walk cannot leave `folder`, whatever is renamed or swapped meanwhile, since
// every step is taken from the descriptor of the one before. An empty list is
// the folder itself. `shown` is the folder's path for messages.
auto open_beneath(int folder, const std::filesystem::path& shown, std::span<const std::string> names, int flags,
                  unsigned mode = 0) -> std::expected<UniqueFd, FsError>;

// The folder `names` below the open folder `folder`, made one level at a time
// where it is missing, held open.
auto ensure_folder_beneath(int folder, const std::filesystem::path& shown, std::span<const std::string> names)
    -> std::expected<UniqueFd, FsError>;

// The type bits of what lies under `name` in the open folder `folder`, none
// when nothing does; a link there is LinkInPath.
auto entry_type_beneath(int folder, const std::filesystem::path& shown, const std::string& name)
    -> std::expected<std::optional<unsigned>, FsError>;

// A folder below a root held open, with its path for messages. What is made,
// renamed or linked in it through the descriptor stays in that very folder,
// whatever is swapped onto its way afterwards.
struct HeldFolder {
    UniqueFd fd;
    std::filesystem::path path;
};

// The folders `names` below `root`, made one level at a time where missing
// (ensure_folder_beneath), held open; no names is the root itself.
auto hold_folder_under_root(const std::filesystem::path& root, std::span<const std::string> names)
    -> std::expected<HeldFolder, FsError>;
// The same for the relative path `text`; the empty text is the root itself,
// as for ensure_dir_under_root.
auto hold_folder_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<HeldFolder, FsError>;

// The regular file at `path` below `root`, opened by open_beneath for reading
// without waiting on a pipe; its type is judged on the opened file, so what
// is read next is what was judged.
auto open_file_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<RegularFile, FsError>;

// prepare, check and write_atomic in one; returns the written file's path.
auto write_atomic_under_root(const std::filesystem::path& root, std::string_view text,
                             std::span<const std::uint8_t> bytes) -> std::expected<std::filesystem::path, FsError>;
auto write_atomic_under_root(const std::filesystem::path& root, std::string_view text, std::string_view bytes)
    -> std::expected<std::filesystem::path, FsError>;

}  // namespace pv
