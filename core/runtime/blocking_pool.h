#pragma once
// The threads on which file, image, archive, hashing, dialog and process work
// runs. A job that finds no idle worker gets a new thread, so a worker held by a
// dialog for minutes never makes other commands wait behind it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace pv {

// How a pool's workers stand against the program's other threads for a core.
enum class WorkerPriority {
    Normal,
    // Below every other thread of the program: a burst of computation takes
    // what the scheduler, the main thread and the blocking work leave. A worker
    // starts no threads, which would inherit its priority.
    Background,
};

// Invariant: `idle_` counts the workers that wait for a job, and there are
// never more queued jobs than idle workers unless the pool is at its maximum,
// where a job waits for the next worker that comes free.
class BlockingPool {
public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
                 WorkerPriority priority = WorkerPriority::Normal);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // False once the pool is shut down; the job is then destroyed unrun.
    auto submit(std::move_only_function<void()> job) -> bool;

    // Destroys the queued jobs unrun, waits for the running ones and joins all
    // workers (a worker that shuts its own pool down is left to end by itself).
    void shutdown();

    auto thread_count() const -> std::size_t;
    // True on a thread of this pool.
    auto on_worker_thread() const -> bool;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    void work(std::list<Worker>::iterator self);
    void join_finished();  // lock held

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    const WorkerPriority priority_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    std::list<Worker> workers_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace pv
