#pragma once
// The file-system watcher: a folder tree watched recursively, its changes
// delivered as events with a kind and absolute paths, one watch per folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/io_error.h"

namespace pv {

// Access: a file was opened, read or closed without being written.
enum class FsEventKind { Any, Access, Create, Modify, Remove, Other };

struct FsEvent {
    FsEventKind kind = FsEventKind::Any;
    std::vector<std::filesystem::path> paths;
};

// A folder that could not be watched; its later changes go unseen.
struct FsWatchError {
    std::filesystem::path path;
    SystemError error;
};

using FsMessage = std::variant<FsEvent, FsWatchError>;
// Called on the watcher's reader thread, one message at a time.
using FsEventHandler = std::function<void(FsMessage)>;

// A running watcher. Invariant: the handler is called only while the watcher
// lives; destroying it stops and joins the reader and then drops the handler.
class FsWatcher {
public:
    virtual ~FsWatcher() = default;
};

struct FsWatchOptions {
    // Whether the folder at `rel_path` ("/" between names, never empty) and
    // everything below it gets watches; unset watches every folder.
    std::function<bool(std::string_view rel_path)> watch_folder;
    // Seam for tests: an errno that the next watch of `path` fails with.
    std::function<std::optional<int>(const std::filesystem::path& path)> fail_watch;
};

// Watches `root` (taken relative to the current folder when relative) and
// every folder below it that options allow. Fails when the root cannot be
// watched or the kernel's watch limit is reached while the tree is set up.
auto watch_tree(const std::filesystem::path& root, FsEventHandler handler, FsWatchOptions options = {})
    -> std::expected<std::unique_ptr<FsWatcher>, SystemError>;

// Seam for tests: makes the reader of a watcher from watch_tree act as if the
// kernel's event queue had overflowed.
void simulate_overflow(FsWatcher& watcher);

}  // namespace pv
