/*
 * Takes jobs from start through progress to their end. The free functions change the lists under
 * mutex_ and publish fresh immutable copies, then let the lock go before they write the file or
 * call the sink. A JobHandle carries the duty to end its job: complete_job, fail_job and the
 * destructor all go through end to finish_job. Cancelling only sets a token; the job stays listed
 * until its worker ends it.
 */
#include "core/jobs/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/error/mapping.h"
#include "core/error/text.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/move_aside.h"
#include "core/util/time.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::jobs";

auto steady_now() -> std::chrono::steady_clock::time_point { return std::chrono::steady_clock::now(); }

}  // namespace

// An empty clock or writer is replaced by the real one. Both lists are published here, so readers
// can follow the published pointers without a null test. No lock is needed, since no other thread
// can know the object yet.
JobRegistry::JobRegistry(std::filesystem::path history_path, std::shared_ptr<JobsChangeSink> sink,
                         LoadedJobHistory history, MonotonicClock clock, HistoryWriter write_history)
    : history_path_(std::move(history_path)),
      sink_(std::move(sink)),
      clock_(clock ? std::move(clock) : MonotonicClock(steady_now)),
      write_history_(write_history ? std::move(write_history) : HistoryWriter([](const auto& path, auto text) {
          return write_atomic(path, text);
      })),
      history_(std::make_move_iterator(history.records.begin()), std::make_move_iterator(history.records.end())),
      stored_history_unreadable_(history.unreadable) {
    prune_job_history(history_);
    publish_running();
    publish_history();
}

// Leaves out the key, the token and the throttle time, which stay inside the registry.
auto JobRegistry::running_infos() const -> std::vector<JobInfo> {
    std::vector<JobInfo> infos;
    infos.reserve(running_.size());
    for (const auto& entry : running_) infos.push_back(entry.info);
    return infos;
}

// The iterator is good only until running_ next grows or shrinks, so it must not outlive the lock.
auto JobRegistry::find_running(std::string_view id) -> std::vector<Entry>::iterator {
    return std::find_if(running_.begin(), running_.end(), [&](const Entry& e) { return e.info.id == id; });
}

// A reader still holding the previous list keeps it alive through its pointer. Returning the new
// one lets the caller send exactly what was published.
auto JobRegistry::publish_running() -> std::shared_ptr<const std::vector<JobInfo>> {
    auto infos = std::make_shared<const std::vector<JobInfo>>(running_infos());
    published_running_.store(infos);
    return infos;
}

// The count is raised first, so the constructor publishes generation 1 while written_generation_
// is 0, and the first save is not mistaken for one already done.
void JobRegistry::publish_history() {
    published_history_.store(std::make_shared<const PublishedHistory>(PublishedHistory{++history_generation_, history_}));
}

// Writes the newest published history, not necessarily the one its caller made. If two jobs end as
// generations 5 and 6 and the second gets the file lock first, it writes both records, and the
// first then finds 5 <= 6 and returns.
void JobRegistry::save_history() {
    std::lock_guard lock(file_mutex_);
    const auto history = published_history_.load();
    // A later end already wrote its history, which holds this one's record.
    if (history->generation <= written_generation_) return;
    if (stored_history_unreadable_) {
        auto moved = move_aside_corrupt(history_path_);
        if (moved) {
            // ENOENT means that no file is left to preserve, so that case goes on to the write.
            log::warn(k_log_target,
                      fmt::format("Auftragsverlauf war unlesbar und liegt jetzt in {}", lossy_path_text(*moved)));
        } else if (moved.error().source.code() != ENOENT) {
            // Writing now would destroy the only copy of what the file held;
            // the next end of a job tries again.
            log::warn(k_log_target, fmt::format("Auftragsverlauf konnte nicht beiseite gelegt werden: {}",
                                                io_error_text(moved.error())));
            return;
        }
        stored_history_unreadable_ = false;
    }
    // A failed write is only logged. The written generation stays behind, so the next save writes
    // the whole list again, this record included.
    if (auto written = write_history_(history_path_, job_history_text(history->records)); !written) {
        log::warn(k_log_target, fmt::format("Auftragsverlauf nicht gespeichert: {}", io_error_text(written.error())));
        return;
    }
    written_generation_ = history->generation;
}

void JobRegistry::emit(JobsChanged change) {
    if (sink_) sink_->jobs_changed(std::move(change));
}

// The key test and the insertion share one lock, so of two simultaneous starts under one key the
// second is refused with the first one's id.
auto start_job(const std::shared_ptr<JobRegistry>& registry, JobKind kind, std::string subject, std::string key,
               bool cancellable) -> std::expected<JobHandle, CoreError> {
    JobRegistry& r = *registry;
    std::vector<JobInfo> active;
    JobRegistry::Entry entry;
    {
        std::lock_guard lock(r.mutex_);
        auto holder = std::find_if(r.running_.begin(), r.running_.end(),
                                   [&](const JobRegistry::Entry& e) { return e.key == key; });
        if (holder != r.running_.end())
            return std::unexpected(CoreError::Busy{BusyInfo{BusyReason::JobRunning, holder->info.id}});
        entry.info = JobInfo{.id = new_correlation_id(),
                             .kind = kind,
                             .subject = std::move(subject),
                             .started_at = now_rfc3339(),
                             .cancellable = cancellable,
                             .progress = std::nullopt,
                             .phase = std::nullopt,
                             .needs_attention = false};
        entry.key = std::move(key);
        // Copied, not moved, because the handle still needs the id and the token. The token's
        // copies have to share one state: cancel_job cancels the one in the list, while the worker
        // tests the one in the handle.
        r.running_.push_back(entry);
        active = *r.publish_running();
    }
    // Sent after the lock is released, since a sink that called back into the registry would
    // otherwise block on mutex_.
    r.emit(JobsChanged{std::move(active), std::nullopt});
    return JobHandle(std::move(entry.info.id), registry, entry.token);
}

void finish_job(JobRegistry& r, std::string_view id, JobOutcome outcome, std::optional<AppError> error,
                JobResult result) {
    std::vector<JobInfo> active;
    JobRecord record;
    {
        std::lock_guard lock(r.mutex_);
        auto entry = r.find_running(id);
        if (entry == r.running_.end()) return;
        record.info = std::move(entry->info);
        r.running_.erase(entry);
        // A completed job reads as full even if its last report was 0.8 or it never reported.
        if (outcome == JobOutcome::Succeeded) record.info.progress = 1.0;
        record.info.needs_attention = false;
        record.finished_at = now_rfc3339();
        record.outcome = outcome;
        record.error = std::move(error);
        record.result = std::move(result);
        // The front is the newest end, as pruning expects. A copy goes in because the record is
        // still needed for the event.
        r.history_.push_front(record);
        prune_job_history(r.history_);
        // The history is published before the running list, so between the two steps the job is in
        // both lists rather than in neither.
        r.publish_history();
        active = *r.publish_running();
    }
    // Written before the event, so that whoever hears of the end finds it in the file.
    r.save_history();
    r.emit(JobsChanged{std::move(active), std::move(record)});
}

auto active_jobs(JobRegistry& r) -> std::vector<JobInfo> { return *r.published_running_.load(); }

// Works on a copy of its own, since the published history is shared with other readers and const.
auto recent_jobs(JobRegistry& r) -> std::vector<JobRecord> {
    // Records that have aged out since the last end are left out of the answer;
    // the held history drops them at the next end.
    auto history = r.published_history_.load()->records;
    prune_job_history(history);
    return {std::make_move_iterator(history.begin()), std::make_move_iterator(history.end())};
}

// Neither removes the job nor sends an event. A second call returns true again while the job still
// runs.
auto cancel_job(JobRegistry& r, std::string_view id) -> bool {
    std::lock_guard lock(r.mutex_);
    auto entry = r.find_running(id);
    if (entry == r.running_.end() || !entry->info.cancellable) return false;
    entry->token.cancel();
    return true;
}

// The count includes jobs cancelled earlier that have not yet ended.
auto cancel_all_jobs(JobRegistry& r) -> std::size_t {
    std::lock_guard lock(r.mutex_);
    std::size_t count = 0;
    for (auto& entry : r.running_) {
        if (!entry.info.cancellable) continue;
        entry.token.cancel();
        ++count;
    }
    return count;
}

void set_job_progress(JobRegistry& r, std::string_view id, std::optional<double> progress, std::string phase) {
    std::vector<JobInfo> active;
    {
        std::lock_guard lock(r.mutex_);
        auto entry = r.find_running(id);
        if (entry == r.running_.end()) return;
        // A report of 1.3 is stored as 1 and 0.4 stays 0.4; no value clears the earlier one.
        entry->info.progress = progress ? std::optional(std::min(*progress, 1.0)) : std::nullopt;
        entry->info.phase = std::move(phase);
        // Readers see the progress at once; only the event is throttled.
        auto published = r.publish_running();
        auto now = r.clock_();
        // The first report passes. After an event at 0 ms, a report at 300 ms is held back and one
        // at 500 ms is sent. The time is noted only when an event goes out, and a clock reading
        // earlier than the last event also holds it back.
        if (entry->last_progress_event &&
            (now < *entry->last_progress_event || now - *entry->last_progress_event < k_progress_event_interval))
            return;
        entry->last_progress_event = now;
        active = *published;
    }
    r.emit(JobsChanged{std::move(active), std::nullopt});
}

// Moving the pointer leaves the other handle's registry null, so its destructor ends nothing. The
// token is copied, so the other handle keeps a usable one.
JobHandle::JobHandle(JobHandle&& other) noexcept
    : id_(std::move(other.id_)), registry_(std::move(other.registry_)), token_(other.token_) {}

JobHandle& JobHandle::operator=(JobHandle&& other) noexcept {
    // Without this test, assigning a handle to itself would end its own running job as failed.
    if (this != &other) {
        // The job held so far would lose its only handle, so it is ended before the members are
        // replaced.
        if (registry_) record_abandoned();
        id_ = std::move(other.id_);
        registry_ = std::move(other.registry_);
        token_ = other.token_;
    }
    return *this;
}

JobHandle::~JobHandle() {
    if (registry_) record_abandoned();
}

// Ending releases the registry reference first, so that whatever path ends a
// job, the destructor finds nothing left to end.
void JobHandle::end(JobOutcome outcome, std::optional<AppError> error, JobResult result) {
    // The handle must still hold its job, since the pointer is followed without a test. The local
    // reference also keeps the registry alive through finish_job if the handle was its last owner.
    auto registry = std::move(registry_);
    registry_.reset();
    finish_job(*registry, id_, outcome, std::move(error), std::move(result));
}

// A command that returned early or ended abnormally still ends its job.
void JobHandle::record_abandoned() {
    end(JobOutcome::Failed, internal_app_error("Auftrag unvollständig beendet"), NoResult{});
}

// Taking the handle by value means that the caller has to move it in and is left with one that
// ends nothing.
void complete_job(JobHandle handle, JobResult result) {
    handle.end(JobOutcome::Succeeded, std::nullopt, std::move(result));
}

void fail_job(JobHandle handle, AppError error) {
    // The outcome is read before the error is moved away.
    auto outcome = error.is<AppError::Cancelled>() ? JobOutcome::Cancelled : JobOutcome::Failed;
    handle.end(outcome, std::move(error), NoResult{});
}

}  // namespace pv
