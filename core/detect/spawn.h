#pragma once
// The one way outside programs are started: from an argument vector, with an
// explicit environment, default signal dispositions, an empty signal mask and
// no descriptor of ours above 2 in the child.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/io_error.h"

namespace pv {

struct SpawnRequest {
    // A path, or a bare name looked up on the PATH of the child's environment.
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after argv[0], which is `program` as given
    // Variables the child does not get, then variables set for it, in this order.
    std::vector<std::string> env_remove;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::optional<std::filesystem::path> working_dir;
    // Descriptors that become the child's 0, 1 and 2; -1 is the null device.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // A process group of its own, led by the child, so that the whole group can be
    // signalled at once.
    bool own_process_group = false;
};

// "NAME=value" entries: a copy of ours, without the removals, then the settings
// in order (a later setting of the same name replaces the earlier one).
auto child_environment(const std::vector<std::string>& remove,
                       const std::vector<std::pair<std::string, std::string>>& set) -> std::vector<std::string>;

// The absolute file a bare name resolves to on the PATH of `env` (every entry a
// "NAME=value" text); a name with a "/" is returned unchanged. ENOENT when no
// folder has an executable file of that name.
auto resolve_program(const std::filesystem::path& program, const std::vector<std::string>& env)
    -> std::expected<std::filesystem::path, SystemError>;

// Starts the child and returns its pid; the caller reaps it with waitpid(pid).
auto spawn_process(const SpawnRequest& request) -> std::expected<pid_t, SystemError>;

}  // namespace pv
