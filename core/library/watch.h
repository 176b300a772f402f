#pragma once
// The folder watcher of an open library: file-system events, debounced by a
// quiet period, turned into one call of the library's change function.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/platform/fs_watch.h"

namespace pv {

// The monotonic clock of the quiet period; tests drive their own.
class WatchClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~WatchClock() = default;
    virtual auto now() const -> TimePoint = 0;
    // Waits on `cv` (with `lock` held) until `ready()` or the clock reached `deadline`.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                            const std::function<bool()>& ready) = 0;
};

// Called on the event thread when a quiet period ends with relevant changes.
using LibraryChangeFn = std::function<void(std::uint64_t changed_count)>;
using FsWatcherFactory = std::function<std::expected<std::unique_ptr<FsWatcher>, SystemError>(
    const std::filesystem::path& root, FsEventHandler handler, FsWatchOptions options)>;

// Seams for tests; unset members take the steady clock and the inotify watcher.
struct LibraryWatchSeams {
    std::shared_ptr<WatchClock> clock;
    FsWatcherFactory watch;
};

class WatchChannel;

// The watcher of one open library. Invariant: while it lives the file-system
// watcher's reader and the event thread run; destroying it stops and joins
// both, and the event thread ends at once since its channel is closed.
class LibraryWatcher {
public:
    LibraryWatcher(std::unique_ptr<FsWatcher> fs, std::shared_ptr<WatchChannel> channel,
                   std::shared_ptr<std::atomic<bool>> stop, std::thread events);
    LibraryWatcher(const LibraryWatcher&) = delete;
    LibraryWatcher& operator=(const LibraryWatcher&) = delete;
    ~LibraryWatcher();

private:
    std::unique_ptr<FsWatcher> fs_;
    std::shared_ptr<WatchChannel> channel_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread events_;
};

inline constexpr std::chrono::seconds k_library_quiet_period{1};

// None when the folder cannot be watched (also when the kernel's watch limit
// is reached): the library then opens without a watcher.
auto start_library_watcher(const std::filesystem::path& root, LibraryChangeFn on_change,
                           LibraryWatchSeams seams = {}) -> std::unique_ptr<LibraryWatcher>;

// Whether a change at `path` can change the library of `root`.
auto is_relevant_library_path(const std::filesystem::path& root, const std::filesystem::path& path) -> bool;

// Whether the folder at `rel_path` below a library root needs a watch:
// hidden top-level folders do not, except ".plovan" and its "meta".
auto library_folder_watched(std::string_view rel_path) -> bool;

}  // namespace pv
