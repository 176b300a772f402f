#pragma once
// The one directory walker of the program: depth first in the order the file
// system lists each folder, on descriptors, so that no link below the start
// folder is ever entered and nothing is sorted or stat'ed twice.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

enum class WalkType { Folder, File, Link, Other };
enum class WalkControl { Continue, SkipFolder, Stop };
enum class HiddenFolders { Include, Skip };
// FoldersOnly leaves out every other entry unstat'ed where the listing tells its type.
enum class WalkEntries { All, FoldersOnly };

// The entry type of a stat taken without following links.
auto walk_type_of(const struct stat& st) -> WalkType;

// One entry of a folder as it was listed, stat'ed without following a link
// while the listing was open.
struct ListedChild {
    std::string name;
    struct stat st;
};

// The children of the folder at `fd` in the order the file system lists them,
// "." and ".." left out, and an entry that vanished before its stat; with
// FoldersOnly, entries the listing types as anything but a folder are left out
// unstat'ed.
auto list_walk_folder(int fd, WalkEntries entries = WalkEntries::All) -> std::vector<ListedChild>;

// One entry as the walker met it. The views live until the callback returns.
struct WalkEntry {
    std::string_view rel_path;  // from the start folder, "/" between names; empty for the start folder
    std::string_view name;      // the last name; empty for the start folder
    int depth = 0;              // 0 for the start folder
    WalkType type = WalkType::Other;
    const struct stat* stat = nullptr;  // not following a link
};

struct WalkOptions {
    std::optional<int> max_depth;  // entries deeper than this are not listed
    // Folders whose name begins with "." below the start folder are left out
    // with everything inside, before the callback sees them.
    HiddenFolders hidden = HiddenFolders::Include;
    WalkEntries entries = WalkEntries::All;
    // At most this many folder descriptors open at once (at least 3); deeper
    // folders are reopened name by name from the nearest open one, never
    // through a link. None: one per level.
    std::optional<int> max_open_folders{};
};

// The walk of walk_tree one entry at a time, for a caller that stops and goes
// on between entries. The start folder comes first; after a folder, its
// content follows unless skip_folder() was called.
class TreeWalk {
public:
    TreeWalk(const std::filesystem::path& start, const WalkOptions& options);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    auto operator=(const TreeWalk&) -> TreeWalk& = delete;

    // The entry's views live until the next call. None once the walk is done.
    auto next() -> std::optional<WalkEntry>;
    // The folder returned last is not entered.
    void skip_folder();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Walks `start` (a link there is followed) and calls `visit` for the start
// folder and every entry below it. Errors (an unreadable folder, a vanished
// entry) are dropped: what could not be listed is missing. Returns false when
// the callback stopped the walk.
auto walk_tree(const std::filesystem::path& start, const WalkOptions& options,
               const std::function<WalkControl(const WalkEntry&)>& visit) -> bool;

}  // namespace pv
