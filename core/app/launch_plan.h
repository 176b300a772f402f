#pragma once
// How an installation is started, as text logic for every system: the target
// by the stored launcher or the kind, the extra arguments, the program, its
// arguments and working folder, and the environment the child gets. Only
// start_detached touches the system.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/detect/installation.h"
#include "core/detect/programs_view.h"
#include "core/error/core_error.h"
#include "core/error/io_error.h"
#include "core/error/platform.h"
#include "core/state/stored_installation.h"

namespace pv {

struct TargetExe {
    std::filesystem::path path;
};
struct TargetMacApp {
    std::filesystem::path bundle;
};
struct TargetAppImage {
    std::filesystem::path path;
    bool extract_and_run = false;
};
struct TargetAppRun {
    std::filesystem::path path;
};
struct TargetFlatpak {
    std::string app_id;
};
struct TargetSnap {
    std::string name;
};
struct TargetMsStore {
    std::string app_user_model_id;
};
using LaunchTarget =
    std::variant<TargetExe, TargetMacApp, TargetAppImage, TargetAppRun, TargetFlatpak, TargetSnap, TargetMsStore>;

// The program, its arguments in order, the folder to start in, and what is set
// in its environment after the bundle's and the web view's variables are gone.
struct SpawnPlan {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, std::string>> env_set;
};

// What the plan reads of the running application.
struct LaunchHost {
    Os os = Os::Linux;
    std::optional<std::string> path_variable;  // PATH, searched for "flatpak"
    std::optional<std::string> system_root;    // SystemRoot
};

// An app-made installation by its stored launcher (`start` is its checked
// start file), anything else by its kind.
auto launch_target(const InstallationView& installation, const std::optional<StoredInstallation>& stored,
                   const std::optional<std::filesystem::path>& start, bool extract_and_run)
    -> std::expected<LaunchTarget, LaunchError>;

// "--disable-autoexec" with files for blender, then the app template; the
// template for any other program is refused.
auto extra_arguments(std::string_view program_id, LaunchMode mode, bool has_files)
    -> std::expected<std::vector<std::string>, LaunchError>;

// The plan of a target, its program path checked.
auto spawn_plan(const LaunchTarget& target, const std::vector<std::string>& extra,
                const std::vector<std::filesystem::path>& files, const LaunchHost& host)
    -> std::expected<SpawnPlan, LaunchError>;

// The pieces of `value` split at ":" that do not begin with `prefix`, joined
// again; empty pieces stay.
auto filter_search_path(std::string_view value, std::string_view prefix) -> std::string;

// The child's environment edits from the application's own entries
// ("NAME=value"): the names to remove, then the variables to set in order.
struct EnvEdits {
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> set;
};
auto launch_env_edits(const std::vector<std::string>& own_environment,
                      const std::vector<std::pair<std::string, std::string>>& plan_set) -> EnvEdits;

// Starts the plan without a shell: standard streams on the null device, the
// working folder only when it is a folder now, the edited environment, a
// process group of its own. The child is reaped in the background.
auto start_detached(const SpawnPlan& plan) -> std::expected<pid_t, SystemError>;

}  // namespace pv
