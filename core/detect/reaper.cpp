/*
 * Collects the exit status of children that nobody waits for. A child's pidfd goes into a list
 * guarded by a mutex, and one shared thread sleeps in poll on all of them; an eventfd wakes it
 * when a child is added. If either descriptor cannot be had, the child gets its own thread that
 * blocks in waitpid.
 */
#include "core/detect/reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/file_io.h"

namespace pv {
namespace {

void wait_for(pid_t pid) {
    // A signal can interrupt the wait, which is then repeated; any other error, such as ECHILD,
    // ends it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

auto open_pidfd(pid_t pid) -> int {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Lives until the process ends: it is never destroyed, so its detached thread
// never outlives it.
class Reaper {
public:
    void add(pid_t pid) {
        const int fd = open_pidfd(pid);
        if (fd < 0) {
            std::thread(wait_for, pid).detach();
            return;
        }
        std::lock_guard lock(mutex_);
        // A negative wake_ means that no shared thread runs yet. The lock keeps two callers from
        // both starting one, and after a failed eventfd the next call tries again.
        if (wake_ < 0) {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake_ < 0) {
                ::close(fd);
                std::thread(wait_for, pid).detach();
                return;
            }
            std::thread([this] { run(); }).detach();
        }
        // Listed and signalled under the lock, so the copy the thread takes after waking includes
        // this child.
        children_.emplace_back(pid, fd);
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

private:
    void run() {
        std::vector<pollfd> polled;
        std::vector<std::pair<pid_t, int>> watched;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // Polling a copy leaves the mutex free while the thread sleeps; otherwise add
                // would block until some child ended.
                watched = children_;
            }
            // Slot 0 is the eventfd, so the child at watched[i - 1] belongs to polled[i].
            polled.assign(1, pollfd{wake_, POLLIN, 0});
            for (const auto& [pid, fd] : watched) polled.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), -1) < 0) continue;
            if (polled[0].revents & POLLIN) {
                // Reading resets the counter; left unread, it would make each following poll
                // return at once.
                std::uint64_t count = 0;
                (void)read_some(wake_, &count, sizeof count);
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const auto [pid, fd] = watched[i - 1];
                // Readable means the child has ended, so this wait returns at once.
                if (::waitpid(pid, nullptr, WNOHANG) == 0) continue;
                ::close(fd);
                std::lock_guard lock(mutex_);
                // Removed by value, since add may have changed the list after the copy was taken.
                std::erase(children_, std::pair{pid, fd});
            }
        }
    }

    std::mutex mutex_;
    int wake_ = -1;
    std::vector<std::pair<pid_t, int>> children_;
};

}  // namespace

void reap_in_background(pid_t pid) {
    static Reaper* const reaper = new Reaper();
    reaper->add(pid);
}

}  // namespace pv
