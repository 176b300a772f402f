#include "core/runtime/blocking_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace pv {

namespace {
thread_local const BlockingPool* t_current_pool = nullptr;

// Ten nice steps weigh about a tenth in the kernel's share of the cores.
constexpr int k_background_steps = 10;
constexpr int k_lowest_nice = 19;

// On Linux a nice value belongs to the thread, so this lowers the calling
// worker alone, from wherever the program started. Refused, the worker keeps
// its priority: slower answers for others during a burst, nothing worse.
void lower_own_priority() {
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, self, std::min(nice + k_background_steps, k_lowest_nice));
}
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive, WorkerPriority priority)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive), priority_(priority) {}

BlockingPool::~BlockingPool() { shutdown(); }

auto BlockingPool::submit(std::move_only_function<void()> job) -> bool {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        return false;  // `job` is destroyed here, outside the lock
    }
    join_finished();
    queue_.push_back(std::move(job));
    if (idle_ > 0) wake_.notify_one();
    // An idle worker may have been woken for an earlier job and not yet taken
    // it, so only more queued jobs than idle workers call for a new thread.
    if (queue_.size() > idle_ && live_ < max_threads_) {
        ++live_;
        auto it = workers_.emplace(workers_.end());
        it->thread = std::thread([this, it] { work(it); });
    }
    return true;
}

void BlockingPool::work(std::list<Worker>::iterator self) {
    t_current_pool = this;
    if (priority_ == WorkerPriority::Background) lower_own_priority();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // run_blocking catches its own; a bare job that throws must
                // not end the worker with std::terminate.
            }
            job = nullptr;  // captured state goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const bool woke = wake_.wait_for(lock, keep_alive_, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woke) break;  // idle for the whole keep-alive
    }
    --live_;
    self->finished = true;
    wake_.notify_all();
}

void BlockingPool::join_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished) {
            if (it->thread.joinable()) it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void BlockingPool::shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        workers.swap(workers_);
        wake_.notify_all();
    }
    dropped.clear();
    const auto me = std::this_thread::get_id();
    for (auto& w : workers) {
        if (!w.thread.joinable()) continue;
        if (w.thread.get_id() == me) {
            w.thread.detach();
        } else {
            w.thread.join();
        }
    }
}

auto BlockingPool::on_worker_thread() const -> bool { return t_current_pool == this; }

auto BlockingPool::thread_count() const -> std::size_t {
    std::lock_guard lock(mutex_);
    return live_;
}

}  // namespace pv
