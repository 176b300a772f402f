/*
 * Starts one child process with posix_spawn. spawn_process builds the child's environment,
 * resolves the program name against the PATH in it, and then records the descriptor, directory,
 * signal and group changes that take effect in the child before exec. An error on the way comes
 * back as a SystemError, with no child to reap. Our own environment and signal dispositions are
 * read but not changed.
 */
#include "core/detect/spawn.h"
#include "core/util/try.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

// An entry without "=" is all name, because the failed find makes substr take the whole text.
auto name_of(std::string_view entry) -> std::string_view { return entry.substr(0, entry.find('=')); }

// The regular file test is needed because a folder can pass the X_OK test as well.
auto is_executable_file(const fs::path& p) -> bool {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Releases what posix_spawn needs on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same spawn objects a second time.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The pointers refer into texts, so the strings must stay alive and unchanged until posix_spawn
// returns. The null at the end is the terminator that argv and envp need.
auto to_pointers(std::vector<std::string>& texts) -> std::vector<char*> {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

auto child_environment(const std::vector<std::string>& remove,
                       const std::vector<std::pair<std::string, std::string>>& set) -> std::vector<std::string> {
    std::vector<std::string> env;
    const auto removed = [&](std::string_view name) {
        for (const auto& r : remove)
            if (r == name) return true;
        // Names about to be set are dropped too, so an inherited value cannot stand beside the new
        // one.
        for (const auto& [n, v] : set)
            if (n == name) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!removed(name_of(*e))) env.emplace_back(*e);
    for (const auto& [name, value] : set) {
        // Inherited entries of this name are already gone, so this only catches a repeat within
        // set: A=1 followed by A=2 leaves A=2 alone.
        std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
        env.push_back(name + "=" + value);
    }
    return env;
}

auto resolve_program(const fs::path& program, const std::vector<std::string>& env)
    -> std::expected<fs::path, SystemError> {
    const std::string text = program.string();
    if (text.empty()) return std::unexpected(SystemError::from_errno(ENOENT));
    if (text.find('/') != std::string::npos) return program;
    // The child's PATH decides, not ours; without one, the system's default.
    std::string_view path = "/bin:/usr/bin";
    // 5 is the length of "PATH=". If the name occurs more than once, the last entry counts.
    for (const auto& entry : env)
        if (name_of(entry) == "PATH") path = std::string_view(entry).substr(5);
    // The <= lets the empty piece after a trailing colon be seen: "/a:" gives "/a" and then "",
    // which means the current folder. When no colon is left, start moves past the size and the
    // loop ends.
    for (std::size_t start = 0; start <= path.size();) {
        const auto colon = path.find(':', start);
        const auto folder = path.substr(start, colon == std::string_view::npos ? colon : colon - start);
        start = colon == std::string_view::npos ? path.size() + 1 : colon + 1;
        fs::path candidate = folder.empty() ? fs::current_path() / text : fs::path(folder) / text;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::unexpected(SystemError::from_errno(ENOENT));
}

auto spawn_process(const SpawnRequest& request) -> std::expected<pid_t, SystemError> {
    // The environment is built first because its PATH decides where a bare name is found.
    auto env = child_environment(request.env_remove, request.env_set);
    auto resolved = PV_TRY(resolve_program(request.program, env));
    std::vector<std::string> args;
    args.push_back(request.program.string());
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    auto argv = to_pointers(args);
    auto envp = to_pointers(env);

    SpawnSetup setup;
    // File actions run in the order they are added. The three descriptors must be in place before
    // the close from 3 upwards, which also closes the sources they were copied from when those lie
    // above 2.
    const std::pair<int, int> standard[] = {{request.stdin_fd, 0}, {request.stdout_fd, 1}, {request.stderr_fd, 2}};
    for (const auto& [from, to] : standard) {
        const int rc = from < 0 ? posix_spawn_file_actions_addopen(&setup.actions, to, "/dev/null",
                                                                   to == 0 ? O_RDONLY : O_WRONLY, 0)
                                : posix_spawn_file_actions_adddup2(&setup.actions, from, to);
        // The posix_spawn functions return the error number, so errno is not read here.
        if (rc != 0) return std::unexpected(SystemError::from_errno(rc));
    }
    // Descriptors without O_CLOEXEC (another thread's pipe, a descriptor of the
    // toolkit or the web view) must not live on in the child.
    if (const int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0)
        return std::unexpected(SystemError::from_errno(rc));
    // This takes effect in the child before exec, so a relative program path with a slash is
    // looked up from working_dir.
    if (request.working_dir)
        if (const int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str()); rc != 0)
            return std::unexpected(SystemError::from_errno(rc));

    // Ignored dispositions survive exec: SIGPIPE, which we ignore, and any other
    // signal we ignore go back to default. The mask is emptied because a worker
    // of the blocking pool may run with signals blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaddset(&defaults, sig);
    }
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    // The signal set, the mask and the group count only when their flag is set.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's pid; ProcessRunner::run relies on this
        // when it kills -pid.
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, resolved.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(SystemError::from_errno(rc));
    return pid;
}

}  // namespace pv
