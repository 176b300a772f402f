#pragma once
// The running jobs and the recent ended ones, under one lock. A job is started
// under an exclusivity key, runs with a cancellation token, and is ended
// exactly once: in the history, in "jobs-history.json" and in "jobs:changed".
// Each change publishes the two lists whole; readers take the published lists
// without the lock, and the history file is written after the lock is let go,
// so neither a reader nor a starting job waits for the disk.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/error/io_error.h"
#include "core/jobs/events.h"
#include "core/jobs/history.h"
#include "core/jobs/records.h"
#include "core/util/cancellation.h"

namespace pv {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
// How the history file is replaced; write_atomic unless a test holds it up.
using HistoryWriter = std::function<std::expected<void, IoError>(const std::filesystem::path&, std::string_view)>;

// Progress events of one job are sent at most this often.
inline constexpr std::chrono::milliseconds k_progress_event_interval{500};

class JobHandle;

// Invariant: every id in `running` is unique and every key is held by at most
// one running job; `history` is newest first and at most 200 long after every
// pruning; the published lists are copies of `running` and `history` as the
// last change under the lock left them; and when an end has returned, the
// history file holds `history` as that end or a later one left it.
class JobRegistry {
public:
    // `history` comes from read_job_history and is pruned here. `clock` is for
    // the progress throttle only; tests give a fake, and a writer that holds
    // the history's rewrite up.
    JobRegistry(std::filesystem::path history_path, std::shared_ptr<JobsChangeSink> sink, LoadedJobHistory history = {},
                MonotonicClock clock = {}, HistoryWriter write_history = {});
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    auto history_path() const -> const std::filesystem::path& { return history_path_; }

private:
    struct Entry {
        JobInfo info;
        std::string key;
        std::optional<std::chrono::steady_clock::time_point> last_progress_event;
        CancellationToken token;
    };

    friend auto start_job(const std::shared_ptr<JobRegistry>&, JobKind, std::string, std::string, bool)
        -> std::expected<JobHandle, CoreError>;
    friend void finish_job(JobRegistry&, std::string_view, JobOutcome, std::optional<AppError>, JobResult);
    friend auto active_jobs(JobRegistry&) -> std::vector<JobInfo>;
    friend auto recent_jobs(JobRegistry&) -> std::vector<JobRecord>;
    friend auto cancel_job(JobRegistry&, std::string_view) -> bool;
    friend auto cancel_all_jobs(JobRegistry&) -> std::size_t;
    friend void set_job_progress(JobRegistry&, std::string_view, std::optional<double>, std::string);

    // The history as one change left it; `generation` counts the changes.
    struct PublishedHistory {
        std::uint64_t generation = 0;
        std::deque<JobRecord> records;
    };

    auto running_infos() const -> std::vector<JobInfo>;  // lock held
    // Both lock held; each returns what it published.
    auto publish_running() -> std::shared_ptr<const std::vector<JobInfo>>;
    void publish_history();
    void save_history();            // lock not held
    void emit(JobsChanged change);  // lock not held
    // Lock held; running_.end() when no job with that id runs.
    auto find_running(std::string_view id) -> std::vector<Entry>::iterator;

    const std::filesystem::path history_path_;
    const std::shared_ptr<JobsChangeSink> sink_;
    const MonotonicClock clock_;
    const HistoryWriter write_history_;

    std::mutex mutex_;
    std::vector<Entry> running_;     // in start order
    std::deque<JobRecord> history_;  // newest first
    std::uint64_t history_generation_ = 0;

    std::atomic<std::shared_ptr<const std::vector<JobInfo>>> published_running_;
    std::atomic<std::shared_ptr<const PublishedHistory>> published_history_;

    // Held while the file is replaced, never together with `mutex_`: rewrites
    // never interleave, and an older history never replaces a newer one.
    std::mutex file_mutex_;
    std::uint64_t written_generation_ = 0;
    // The file read at start could not be read; it is moved aside before it
    // is first replaced, so that no stored record is lost unseen.
    bool stored_history_unreadable_ = false;
};

// A running job, held by the command that runs it. Move-only: ending the job
// consumes the handle, so a handle can end its job once at most; dropping an
// unended handle records the job as failed with "Auftrag unvollständig beendet".
class JobHandle {
public:
    JobHandle(JobHandle&& other) noexcept;
    JobHandle& operator=(JobHandle&& other) noexcept;
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;
    ~JobHandle();

    auto id() const -> const std::string& { return id_; }
    // Workers test it between units of work.
    auto token() const -> const CancellationToken& { return token_; }
    auto is_cancelled() const -> bool { return token_.is_cancelled(); }

private:
    friend auto start_job(const std::shared_ptr<JobRegistry>&, JobKind, std::string, std::string, bool)
        -> std::expected<JobHandle, CoreError>;
    friend void complete_job(JobHandle, JobResult);
    friend void fail_job(JobHandle, AppError);
    JobHandle(std::string id, std::shared_ptr<JobRegistry> registry, CancellationToken token)
        : id_(std::move(id)), registry_(std::move(registry)), token_(std::move(token)) {}
    void end(JobOutcome outcome, std::optional<AppError> error, JobResult result);
    void record_abandoned();

    std::string id_;
    std::shared_ptr<JobRegistry> registry_;  // null once ended or moved from
    CancellationToken token_;
};

// Fails with CoreError busy {jobRunning, the running job's id} when a job runs
// under `key`; then nothing changes and no event is sent.
auto start_job(const std::shared_ptr<JobRegistry>& registry, JobKind kind, std::string subject, std::string key,
               bool cancellable) -> std::expected<JobHandle, CoreError>;

// Ends the job as succeeded with `result`.
void complete_job(JobHandle handle, JobResult result);
// Ends the job as cancelled when the error is of kind cancelled, else failed.
void fail_job(JobHandle handle, AppError error);

// The common end; an id that is no longer running is ignored.
void finish_job(JobRegistry& registry, std::string_view id, JobOutcome outcome, std::optional<AppError> error,
                JobResult result);

auto active_jobs(JobRegistry& registry) -> std::vector<JobInfo>;
// Prunes the history in memory and returns it, newest first.
auto recent_jobs(JobRegistry& registry) -> std::vector<JobRecord>;
// Cancels the token of a cancellable running job; false for any other id. The
// job ends when its worker notices.
auto cancel_job(JobRegistry& registry, std::string_view id) -> bool;
// How many cancellable jobs were cancelled.
auto cancel_all_jobs(JobRegistry& registry) -> std::size_t;
// Progress is clamped to at most 1; the event is throttled per job.
void set_job_progress(JobRegistry& registry, std::string_view id, std::optional<double> progress, std::string phase);

}  // namespace pv
