#pragma once
// The walk of walk_tree for a whole library folder, with the folders listed
// ahead on other threads: a folder's readdir and one fstatat per entry are
// most of a scan's walk, and they do not depend on each other.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/platform/walk.h"

namespace pv {

// Calls `visit` on the caller's thread for the start folder and every entry
// below it in exactly walk_tree's order, with walk_tree's rules: no link below
// the start folder is entered, `hidden` as in WalkOptions, no depth limit,
// what could not be listed is missing. Meanwhile up to `threads` - 1 other
// threads (none for 0 or 1) list the folders the walk will reach. Returns
// false when the callback stopped the walk. The helpers pause while
// `max_ahead` entries or more are listed that the walk has not gone past, so
// that a large tree is not held in memory whole.
auto walk_tree_ahead(const std::filesystem::path& start, HiddenFolders hidden, unsigned threads,
                     const std::function<WalkControl(const WalkEntry&)>& visit, std::size_t max_ahead = 65536)
    -> bool;

}  // namespace pv
