#pragma once
// The last step of an install, the removal of an installation's files, and the
// recovery of both after a crash. Each moves folders inside the programs folder
// under a journal in "<programs>/.staging", and records the outcome in the
// persisted state through its change procedure, so that at every moment the
// disk and state.json tell one story that the next start can finish.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error/core_error.h"
#include "core/install/journal.h"
#include "core/state/state_store.h"
#include "core/state/stored_installation.h"

namespace pv {

// Told the number of each durable step right after it; tests stop a child there.
using StepObserver = std::function<void(int step)>;

struct CommitTarget {
    std::string job_id;
    std::filesystem::path programs_root;
    std::filesystem::path target_dir;
};

// Moves the staging folder to the target (the earlier content aside as
// "<name>.old-<seconds>" until the state is saved) and records `installation`.
auto commit_install(const CommitTarget& target, const std::filesystem::path& staging_dir,
                    const StoredInstallation& installation, StateStore& state, const StepObserver& observer = {})
    -> std::expected<void, InstallError>;

// The staging folder and the mount folder of one failed install. Never the
// journal: a commit that failed after its swap needs it at the next start.
void clear_staging(const std::filesystem::path& programs_root, const std::filesystem::path& staging_dir,
                   std::string_view job_id);

// What a removal does beside the folder and the state: the setup manifests
// whose roots lay inside the installation are marked undone.
using MarkManifests = std::function<void(const StoredInstallation& removed)>;

// Deletes the folder of an app-made installation below its programs folder and
// forgets the record, under a removal journal: the folder is first moved into
// the staging area (deleted in place when that would cross file systems).
auto delete_installation_files(const StoredInstallation& record, StateStore& state, const MarkManifests& mark,
                               const StepObserver& observer = {}) -> std::expected<void, InstallError>;

struct RecoveryReport {
    std::uint32_t cleaned = 0;
    std::uint32_t restored = 0;
    std::uint32_t recorded = 0;
    friend auto operator==(const RecoveryReport&, const RecoveryReport&) -> bool = default;
};

// Once per start, before any install: removal journals first, then install
// journals (finished when "renamed", taken back otherwise), then the rest of
// the staging area, then ".old-" folders beside recorded installations. A
// journal whose paths do not fit the programs folder is removed untouched.
auto recover_installs(const std::filesystem::path& programs_root, StateStore& state, const MarkManifests& mark = {})
    -> std::expected<RecoveryReport, InstallError>;

}  // namespace pv
