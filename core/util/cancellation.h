#pragma once
// The cancellation token of a job. It lives below the job registry so that
// workers in lower modules (hashing, signature checks) can test it without
// linking the registry.

#include <atomic>
#include <memory>

namespace pv {

// Shared between a job's handle, its registry entry and its workers; cancelling
// any copy cancels them all. Thread-safe.
class CancellationToken {
public:
    CancellationToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const noexcept { cancelled_->store(true, std::memory_order_release); }
    auto is_cancelled() const noexcept -> bool { return cancelled_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace pv
