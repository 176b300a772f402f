/*
 * Watches a folder tree through inotify, where one watch covers one folder, and passes the changes
 * to a handler. start sets the watches on the calling thread and then launches the reader, which
 * sleeps in poll on the inotify descriptor and an eventfd. For each record, handle first brings
 * the map from watch descriptor to path up to date and then calls the handler. Other threads reach
 * the running reader only by setting an atomic flag and then waking it, so the map needs no lock.
 */
#include "core/platform/fs_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "core/platform/walk.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::uint32_t k_access = IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE;
constexpr std::uint32_t k_create = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t k_modify = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t k_remove = IN_DELETE | IN_MOVED_FROM;
// The last two flags make the kernel refuse a path that has meanwhile become a file or a link.
constexpr std::uint32_t k_watch_mask =
    k_access | k_create | k_modify | k_remove | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The first matching group wins. A rename inside the tree therefore arrives as Remove for the old
// path and Create for the new one.
auto kind_of(std::uint32_t mask) -> FsEventKind {
    if (mask & k_access) return FsEventKind::Access;
    if (mask & k_create) return FsEventKind::Create;
    if (mask & k_modify) return FsEventKind::Modify;
    if (mask & k_remove) return FsEventKind::Remove;
    return FsEventKind::Other;
}

// The folder vanished or turned into something else before its watch was set:
// nothing of it is left to watch.
auto is_gone(int code) -> bool { return code == ENOENT || code == ENOTDIR || code == ELOOP; }

enum class Setup { Initial, Later };

class InotifyWatcher final : public FsWatcher {
public:
    InotifyWatcher(std::filesystem::path root, FsEventHandler handler, FsWatchOptions options)
        : root_(std::move(root)), handler_(std::move(handler)), options_(std::move(options)) {
        // Paths are compared as text, so trailing slashes go: "/srv/data/" gives the root
        // "/srv/data" and the prefix "/srv/data/", while "/" stays "/" for both.
        root_text_ = root_.native();
        while (root_text_.size() > 1 && root_text_.ends_with('/')) root_text_.pop_back();
        root_ = root_text_;
        prefix_ = root_text_.ends_with('/') ? root_text_ : root_text_ + "/";
    }

    ~InotifyWatcher() override {
        // The flag is set before the wake so that the woken reader sees it, and the join comes
        // before the closes because the reader still uses both descriptors. After a failed start
        // there is no thread to join.
        if (reader_.joinable()) {
            stop_ = true;
            wake();
            reader_.join();
        }
        if (fd_ >= 0) ::close(fd_);
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    auto start() -> std::expected<void, SystemError> {
        // Non-blocking, because read_events reads until the queue is empty and must not hang
        // there.
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) return std::unexpected(SystemError::last_os_error());
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return std::unexpected(SystemError::last_os_error());
        PV_TRY_VOID(add_watch(root_));
        std::optional<SystemError> limit;
        walk_below(root_, Setup::Initial, &limit);
        if (limit) return std::unexpected(*limit);
        reader_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "pv-fs-watch");
            read_events();
        });
        return {};
    }

    void overflow() {
        // Set before the wake: the other way round, the reader could wake, find no flag and go
        // back to sleep.
        overflow_ = true;
        wake();
    }

private:
    // A watched folder's last known path, with the device and inode found there when the watch was
    // set.
    struct Watch {
        std::filesystem::path path;
        dev_t dev = 0;
        ino_t ino = 0;
    };

    // The eventfd stays readable until the reader drains it, so a wake sent before poll begins is
    // not lost.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }

    // `path` has to be the root or lie below it. With the root "/srv/data", "/srv/data/a/b" gives
    // "a/b", a view that must not outlive `path`.
    auto rel_of(const std::string& path) const -> std::string_view {
        if (path == root_text_) return {};
        return std::string_view(path).substr(prefix_.size());
    }

    auto allowed(std::string_view rel) const -> bool {
        return rel.empty() || !options_.watch_folder || options_.watch_folder(rel);
    }

    auto add_watch(const std::filesystem::path& path) -> std::expected<void, SystemError> {
        if (options_.fail_watch)
            if (auto code = options_.fail_watch(path)) return std::unexpected(SystemError::from_errno(*code));
        const int wd = ::inotify_add_watch(fd_, path.c_str(), k_watch_mask);
        if (wd < 0) return std::unexpected(SystemError::last_os_error());
        Watch watch{path};
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0) {
            watch.dev = st.st_dev;
            watch.ino = st.st_ino;
        }
        // A folder watched again (after an overflow, or moved back in) keeps
        // its descriptor; only its path is brought up to date.
        watches_[wd] = std::move(watch);
        return {};
    }

    // Watches of every folder below `folder`, each added before its own
    // listing, so that nothing made in it after the listing goes unseen. At
    // the start a full watch table fails the whole setup (`limit`); later the
    // folder stays unwatched and the handler hears of it.
    void walk_below(const std::filesystem::path& folder, Setup setup, std::optional<SystemError>* limit) {
        const std::string base(rel_of(folder.native()));
        walk_tree(folder, {std::nullopt, HiddenFolders::Include, WalkEntries::FoldersOnly}, [&](const WalkEntry& e) {
            if (e.depth == 0 || e.type != WalkType::Folder) return WalkControl::Continue;
            // The walk counts paths from `folder`, the filter from the root: when "a" is walked,
            // its entry "b" becomes "a/b".
            const std::string rel = base.empty() ? std::string(e.rel_path) : base + "/" + std::string(e.rel_path);
            if (!allowed(rel)) return WalkControl::SkipFolder;
            auto added = add_watch(prefix_ + rel);
            if (added) return WalkControl::Continue;
            if (is_gone(added.error().code())) return WalkControl::SkipFolder;
            if (setup == Setup::Initial) {
                // At the start only the watch limit ends the walk; a folder that fails for another
                // reason, such as EACCES, is skipped with everything below it.
                if (added.error().code() != ENOSPC) return WalkControl::SkipFolder;
                *limit = added.error();
                return WalkControl::Stop;
            }
            handler_(FsWatchError{prefix_ + rel, added.error()});
            return WalkControl::SkipFolder;
        });
    }

    void watch_new_folder(const std::filesystem::path& folder) {
        if (!allowed(rel_of(folder.native()))) return;
        auto added = add_watch(folder);
        if (!added) {
            if (!is_gone(added.error().code())) handler_(FsWatchError{folder, added.error()});
            return;
        }
        // The folder may already hold subfolders, moved in with it or made before its watch was
        // set, and no event will announce those.
        walk_below(folder, Setup::Later, nullptr);
    }

    static auto is_at_or_below(const std::string& path, const std::string& folder) -> bool {
        // The character after the prefix has to be a slash, or "/r/ab" would count as below
        // "/r/a".
        return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
    }

    void rename_below(const std::string& from, const std::string& to) {
        for (auto& [wd, watch] : watches_) {
            const std::string& path = watch.path.native();
            // Moving "/r/a" to "/r/b" turns "/r/a/c" into "/r/b/c". The new text is complete
            // before the assignment replaces the string that `path` refers to.
            if (is_at_or_below(path, from)) watch.path = to + path.substr(from.size());
        }
    }

    // By value: the folder's text may belong to a watch that goes here.
    void forget_below(const std::string folder) {
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (is_at_or_below(it->second.path.native(), folder)) {
                ::inotify_rm_watch(fd_, it->first);
                it = watches_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder that moved keeps its watch in the kernel wherever it went;
    // when its recorded path no longer leads to it, it left the tree.
    auto still_in_place(const Watch& watch) const -> bool {
        struct stat st{};
        return ::lstat(watch.path.c_str(), &st) == 0 && st.st_dev == watch.dev && st.st_ino == watch.ino;
    }

    void handle(const inotify_event& ev) {
        // Has to come before the lookup, since an overflow record carries the descriptor -1, which
        // belongs to no watch.
        if (ev.mask & IN_Q_OVERFLOW) return handle_overflow();
        const auto it = watches_.find(ev.wd);
        // Records still queued for a watch that forget_below removed end here.
        if (it == watches_.end()) return;
        if (ev.mask & IN_IGNORED) {
            watches_.erase(it);
            return;
        }
        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // If the move stayed inside the tree and its pair was handled first, rename_below has
            // stored the new path and the watch is kept. A folder that left the tree fails the
            // check and is forgotten with all below it.
            if ((ev.mask & IN_DELETE_SELF) || !still_in_place(it->second)) forget_below(it->second.path.native());
            return;
        }
        // A record without a name concerns the watched folder itself, so the path then stays the
        // folder's own.
        std::filesystem::path path = it->second.path;
        if (ev.len > 0 && ev.name[0] != '\0') path /= ev.name;
        if (ev.mask & IN_ISDIR) {
            if (ev.mask & IN_MOVED_FROM) {
                moved_from_[ev.cookie] = path.native();
            } else if (ev.mask & IN_MOVED_TO) {
                // Both halves of a rename carry the same cookie. A known one means the folder's
                // watches only need new paths; an unknown one is treated as a folder new to the
                // tree.
                const auto from = moved_from_.find(ev.cookie);
                if (from != moved_from_.end()) {
                    rename_below(from->second, path.native());
                    moved_from_.erase(from);
                } else {
                    watch_new_folder(path);
                }
            } else if (ev.mask & IN_CREATE) {
                watch_new_folder(path);
            }
        }
        handler_(FsEvent{kind_of(ev.mask), {std::move(path)}});
    }

    // Lost events may have hidden new folders: the whole tree is walked for
    // folders without a watch, and the loss counts as one change of the root.
    void handle_overflow() {
        walk_below(root_, Setup::Later, nullptr);
        handler_(FsEvent{FsEventKind::Any, {root_}});
    }

    void read_events() {
        // Records are read in place, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[65536];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
                if (stop_) return;
                // Reading and clearing in one step keeps an overflow raised during the walk: it
                // sets the flag again for the next round.
                if (overflow_.exchange(false)) handle_overflow();
            }
            if (!(fds[0].revents & POLLIN)) continue;
            for (;;) {
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                // An empty queue makes the read fail with EAGAIN, which ends the draining and
                // leads back to poll.
                if (n <= 0) break;
                for (ssize_t off = 0; off < n && !stop_;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
                    handle(*ev);
                    // `len` includes the name's padding: a 16-byte header with a `len` of 16 puts
                    // the next record 32 bytes on.
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
            // A pair split across reads is healed by watching the folder anew
            // under its new name, which keeps its descriptors.
            moved_from_.clear();
        }
    }

    std::filesystem::path root_;
    std::string root_text_;
    std::string prefix_;
    FsEventHandler handler_;
    FsWatchOptions options_;
    int fd_ = -1;
    int wake_fd_ = -1;
    // Touched by the constructing thread until the reader starts, then only by the reader.
    std::map<int, Watch> watches_;
    std::map<std::uint32_t, std::string> moved_from_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> overflow_{false};
    std::thread reader_;
};

}  // namespace

auto watch_tree(const std::filesystem::path& root, FsEventHandler handler, FsWatchOptions options)
    -> std::expected<std::unique_ptr<FsWatcher>, SystemError> {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    if (ec) return std::unexpected(SystemError::from_error_code(ec));
    // Normalising removes "." and ".." from the text, so "/srv/x/../data" is watched as
    // "/srv/data".
    auto watcher = std::make_unique<InotifyWatcher>(absolute.lexically_normal(), std::move(handler), std::move(options));
    // When start fails, the watcher is destroyed on return and closes the descriptors it had
    // opened.
    PV_TRY_VOID(watcher->start());
    return watcher;
}

void simulate_overflow(FsWatcher& watcher) {
    if (auto* inotify = dynamic_cast<InotifyWatcher*>(&watcher)) inotify->overflow();
}

}  // namespace pv
