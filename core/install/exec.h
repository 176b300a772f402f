#pragma once
// One install from a consented plan: the download (or a matching earlier one),
// the signature check, the unpacking into the job's staging folder, the start
// file, and the commit. Every step is reported as an InstallEvent.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/detect/installation.h"
#include "core/detect/services.h"
#include "core/download/client.h"
#include "core/error/core_error.h"
#include "core/install/commit.h"
#include "core/install/plan.h"
#include "core/install/progress.h"
#include "core/install/start_req.h"
#include "core/jobs/registry.h"
#include "core/progress/progress.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/task.h"
#include "core/state/state_store.h"
#include "core/util/cancellation.h"

namespace pv {

// What one install borrows from the run; built by install_start.
struct InstallContext {
    std::filesystem::path downloads_dir;
    const HttpClients* clients = nullptr;
    BlockingPool* pool = nullptr;
    StateStore* state = nullptr;
    bool keep_cache = false;  // settings copy taken when the job started
    std::shared_ptr<const ProcessRunner> process_runner;
    std::string job_id;
    // The new installation as the page sees it.
    std::function<InstallationView(const StoredInstallation&)> view_of;
    // Tests stop a child after a durable step; the program passes none.
    StepObserver observer;
};

// "<sha256>.<extension of the kind>"
auto download_file_name(const ArtifactSpec& artifact) -> std::string;

// The 32 bytes of a 64-digit hexadecimal text of either case.
auto decode_sha256(std::string_view text) -> std::optional<std::array<std::uint8_t, 32>>;

// The consent repeats the plan: plan id, digest (A-Z folded only), licence
// and target text, in this order; `acceptedAt` is not examined.
auto check_consent(const InstallConsent& consent, const InstallPlan& plan) -> bool;

// Runs on the command's task; blocking steps go to the context's pool. The
// error is always the install variant. The staging folder is left for the
// caller's clear_staging.
auto run_install(ProgressSink<InstallEvent>& progress, const std::filesystem::path& staging_dir,
                 const InstallContext& context, const InstallPlan& plan, const CancellationToken& cancel)
    -> Task<std::expected<InstallationView, CoreError>>;

// Keeps the job's bar and phase current (download 0 to 0.6, extraction 0.6 to
// 1.0, other phases indeterminate) and passes every event on unchanged.
class InstallProgressSink final : public ProgressSink<InstallEvent> {
public:
    InstallProgressSink(std::shared_ptr<JobRegistry> jobs, std::string job_id, ProgressSink<InstallEvent>& inner)
        : jobs_(std::move(jobs)), job_id_(std::move(job_id)), inner_(inner) {}
    void send(const InstallEvent& event) override;

private:
    std::shared_ptr<JobRegistry> jobs_;
    std::string job_id_;
    ProgressSink<InstallEvent>& inner_;
};

}  // namespace pv
