/*
 * Gives program detection its default access to the file system and to outside programs, plus
 * small text and path helpers. ProcessRunner::run starts a child through spawn_process, lets two
 * threads drain its pipes while it polls for the exit, and joins them before it hands out the
 * text. On the time limit or a failed wait the threads are detached instead and keep their buffers
 * through shared ownership. The file probes turn errors into false or empty results.
 */
#include "core/detect/services.h"

#include "core/platform/file_io.h"
#include "core/platform/read_file.h"
#include "core/detect/spawn.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace pv {
namespace {

namespace fs = std::filesystem;

// What one reader thread collects; shared so that a detached reader outlives the call.
struct PipeText {
    std::string bytes;
};

// Takes over fd and closes it at the end. Each pipe has its own reader, because a child that fills
// one pipe while we wait on the other would block and not exit.
void read_all(int fd, std::shared_ptr<PipeText> out) {
    char buffer[65536];
    for (;;) {
        const auto n = read_some(fd, buffer, sizeof buffer);
        if (!n || *n == 0) break;  // end of the pipe, or a read error: keep what was read
        out->bytes.append(buffer, *n);
    }
    ::close(fd);
}

// Owns both ends until they are given away; -1 marks an end that is closed or handed over, so the
// destructor leaves it alone.
class Pipe {
public:
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of programs other threads start meanwhile. The duplicates the
    // child gets as 1 and 2 do not carry the flag.
    auto open() -> bool { return ::pipe2(fds, O_CLOEXEC) == 0; }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    auto release_read() -> int { return std::exchange(fds[0], -1); }
    void close_write() {
        if (fds[1] >= 0) ::close(std::exchange(fds[1], -1));
    }
};

}  // namespace

auto FsProbe::exists(const fs::path& p) const -> bool {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

auto FsProbe::is_dir(const fs::path& p) const -> bool {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

auto FsProbe::read_file(const fs::path& p) const -> std::optional<std::string> {
    auto bytes = read_regular_file(p, kProbeReadLimit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

auto FsProbe::list_dir(const fs::path& p) const -> std::vector<fs::path> {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(p, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error partway through the folder keeps the entries collected so far.
        if (ec) break;
        out.push_back(p / it->path().filename());
    }
    return out;
}

auto time_limit_error() -> SystemError { return SystemError::custom(ETIMEDOUT, "Zeitlimit überschritten"); }

auto ProcessRunner::run(const fs::path& program, const std::vector<std::string>& arguments,
                        std::chrono::seconds time_limit) const -> std::expected<ProcessOutput, SystemError> {
    Pipe out_pipe, err_pipe;
    // If only the second pipe fails to open, the destructor of the first still closes its ends.
    if (!out_pipe.open() || !err_pipe.open()) return std::unexpected(SystemError::last_os_error());
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.env_remove.assign(std::begin(kBundleEnvVars), std::end(kBundleEnvVars));
    request.stdout_fd = out_pipe.fds[1];
    request.stderr_fd = err_pipe.fds[1];
    // A group of its own: at the time limit the whole group dies, so no
    // grandchild keeps the pipes open and the detached readers alive.
    request.own_process_group = true;
    auto spawned = PV_TRY(spawn_process(request));
    const pid_t pid = spawned;
    // Our copies of the write ends must go, or the readers would not see the end of the pipes
    // after the child has exited.
    out_pipe.close_write();
    err_pipe.close_write();

    auto out_text = std::make_shared<PipeText>();
    auto err_text = std::make_shared<PipeText>();
    std::thread out_reader, err_reader;
    try {
        // release_read hands the descriptor to the thread, so the Pipe destructor does not close
        // it a second time.
        out_reader = std::thread(read_all, out_pipe.release_read(), out_text);
        err_reader = std::thread(read_all, err_pipe.release_read(), err_text);
    } catch (const std::system_error& e) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        if (out_reader.joinable()) out_reader.detach();
        return std::unexpected(SystemError::from_errno(e.code().value() ? e.code().value() : EAGAIN));
    }

    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        // Polling comes before the limit check, so a child that has already ended is not reported
        // as timed out. A result of 0 means it is still running.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0) {
            if (errno == EINTR) continue;
            // Taken before the detach calls, which could change errno.
            const auto err = SystemError::last_os_error();
            out_reader.detach();
            err_reader.detach();
            return std::unexpected(err);
        }
        if (done == pid) break;
        const auto elapsed = std::max(std::chrono::steady_clock::duration::zero(),
                                      std::chrono::steady_clock::now() - start);
        if (elapsed >= time_limit) {
            // The child is not reaped yet, so its pid still names the group.
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            out_reader.detach();
            err_reader.detach();
            return std::unexpected(time_limit_error());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The readers must be done before the bytes are moved out: until the join they may still be
    // appending.
    out_reader.join();
    err_reader.join();
    ProcessOutput output{std::move(out_text->bytes), std::move(err_text->bytes), std::nullopt};
    if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
    return output;
}

auto UninstallRegistry::entries() const -> std::vector<UninstallEntry> { return {}; }

// The library folders of both x86_64 and aarch64 are listed, so one list serves either machine.
auto linux_system_folders() -> SystemFolders {
    return SystemFolders{
        {"/usr/share/applications", "/usr/local/share/applications"},
        "/dev/fuse",
        {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu",
         "/usr/lib64", "/lib64", "/usr/lib", "/lib", "/usr/local/lib"},
    };
}

auto linux_data_home(const DetectContext& context) -> std::optional<fs::path> {
    if (context.data_home) return context.data_home;
    if (context.home) return *context.home / ".local" / "share";
    return std::nullopt;
}

// The views point into text, which the caller must keep alive. "a\r\n\nb" gives "a", "" and "b"; a
// carriage return at the very end, with no line feed after it, stays in the line.
auto text_lines(std::string_view text) -> std::vector<std::string_view> {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Walks by code point, so white space outside ASCII splits too. start is the offset of the open
// token: in " ab c" it is set at 1 and cut at 3 as "ab", and "c", still open at the end, is added
// after the loop. The results are views into text.
auto white_space_tokens(std::string_view text) -> std::vector<std::string_view> {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    std::optional<std::size_t> start;
    while (pos < text.size()) {
        const auto at = pos;
        const auto c = next_code_point(text, pos);
        // A negative value is no code point and counts as token text.
        const bool blank = c >= 0 && is_white_space(static_cast<char32_t>(c));
        if (blank && start) {
            tokens.push_back(text.substr(*start, at - *start));
            start.reset();
        } else if (!blank && !start) {
            start = at;
        }
    }
    if (start) tokens.push_back(text.substr(*start));
    return tokens;
}

auto find_on_path(const DetectContext& context, std::string_view name) -> std::optional<fs::path> {
    for (const auto& folder : context.search_path) {
        // An empty folder means the current directory, as in PATH, and gives the bare name as a
        // relative path.
        auto candidate = folder.empty() ? fs::path(name) : folder / name;
        if (context.fs_probe && context.fs_probe->exists(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace pv
