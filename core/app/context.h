#pragma once
// The one application object of a run: built once by load_app_context, never
// replaced, shared by pointer with every command, the window-event handler,
// the URI-scheme handler and the background tasks.

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/config.h"
#include "core/handles/handles.h"
#include "core/catalog/store.h"
#include "core/download/client.h"
#include "core/error/core_error.h"
#include "core/events/app_event.h"
#include "core/jobs/registry.h"
#include "core/library/state.h"
#include "core/plans/plan_store.h"
#include "core/runtime/async_rw_lock.h"
#include "core/runtime/gate.h"
#include "core/runtime/locked.h"
#include "core/runtime/memory_budget.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/runtime.h"
#include "core/settings/store.h"
#include "core/setup/packs.h"
#include "core/state/network_log.h"
#include "core/state/state_store.h"

namespace pv {

// Records of subsystems that join later; the context only holds them.
struct InstallPlan;
struct SetupPlan;
struct InstallationView;
struct BrandKit;
struct PrintAnalysisFlight;
struct PrintCacheEntry;

// Fixed members are set at construction and never change, so they are read
// without a lock; every mutable member has its own lock, and no operation
// holds two of them at once. Only `library` may be held across co_await.
struct AppContext {
    RunFolders folders;
    std::string app_version;
    Endpoints endpoints;
    std::string os_version;
    HostArch arch = HostArch::X86_64;
    Os os = Os::Linux;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<StateStore> state;
    std::shared_ptr<CatalogStore> catalog;
    SetupEnv platform_folders;
    std::filesystem::path packs_dir;
    std::filesystem::path setup_dir;
    std::filesystem::path downloads_dir;  // <cache>/downloads: part files and finished artifacts
    PlanStore<InstallPlan> install_plans;
    PlanStore<SetupPlan> setup_plans;
    std::shared_ptr<HttpClients> clients;
    std::shared_ptr<const HostPolicy> host_policy;
    std::shared_ptr<JobRegistry> jobs;
    std::shared_ptr<const ProcessRunner> process_runner;
    std::shared_ptr<FontRegistry> font_registry;
    std::shared_ptr<const DetectContext> detect_env;
    std::shared_ptr<AppEventSink> events;
    FileHandleRegistry handles;
    // Detection replaces the whole list; readers copy the pointer. Null until
    // the first detection, which reads as an empty list.
    RwLocked<std::shared_ptr<const std::vector<InstallationView>>> installations;
    RwLocked<std::shared_ptr<const LoadedPacks>> packs;
    RwLocked<std::shared_ptr<const BrandKit>> brand_kit;
    AsyncRwLocked<std::optional<LibraryState>> library;
    Locked<RootCandidates> root_candidates;
    // Held by a root change from the candidate's look-up to the swap, so the
    // recorded root and the open library always agree.
    AsyncRwLock root_change;
    // Closed at load; the start-up task opens it once the crash recovery has
    // ended, whatever its outcome: the recovery clears the staging area, so an
    // install must not create its staging folder before then.
    OnceGate install_gate;
    Locked<std::vector<std::shared_ptr<const PrintCacheEntry>>> print_cache;
    // The print analyses running, by cache key: a call for a file state that
    // is being analysed waits for that analysis instead of decoding again.
    Locked<std::map<std::string, std::shared_ptr<PrintAnalysisFlight>>> print_flights;
    // What large image decodes and renderings take while they run.
    std::unique_ptr<MemoryBudget> pixel_budget = std::make_unique<MemoryBudget>(MemoryBudget::machine_share());
    BuildChannel build_channel = BuildChannel::Stable;
    std::atomic<bool> close_allowed{false};
    // The scheduler and blocking pool of the run.
    std::shared_ptr<Runtime> runtime;

    // co_await ctx.run_blocking([=] { ... }): the closure runs on a blocking
    // worker; see run_blocking for the result rules. The bare pool call: a
    // body whose failure reaches a caller goes through run_command_body
    // (core/app/blocking.h), which names what a lost worker answers.
    template <class F>
    auto run_blocking(F work) {
        return pv::run_blocking(runtime->blocking_pool(), std::move(work));
    }
};

// Called once per run by the set-up hook. On failure everything built so far
// is released and the error comes back unchanged.
auto load_app_context(CoreConfig config, std::shared_ptr<AppEventSink> events)
    -> std::expected<std::shared_ptr<AppContext>, CoreError>;

// The same with a runtime of the caller's (tests, or a shell that made one).
auto load_app_context(CoreConfig config, std::shared_ptr<AppEventSink> events, std::shared_ptr<Runtime> runtime)
    -> std::expected<std::shared_ptr<AppContext>, CoreError>;

}  // namespace pv
