/*
 * Lists running processes by walking the numeric folders of /proc and reading each one's exe link,
 * then answers whether one of them was started from a given folder. program_running_in takes a
 * fresh list that includes deleted executables and tests each path with path_within. Processes may
 * end at any point during the walk, so an unreadable link skips that entry instead of failing the
 * list.
 */
#include "core/platform/processes.h"

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <unistd.h>

namespace pv {
namespace {

namespace fs = std::filesystem;

// The kernel appends this to the link text of an executable that was unlinked.
constexpr std::string_view k_deleted_suffix = " (deleted)";

// Returns 0 for anything but plain digits, which the caller skips; that filters out /proc entries
// such as "self" or "meminfo".
auto parse_pid(const char* name) -> pid_t {
    pid_t pid = 0;
    if (*name == '\0') return 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isdigit(static_cast<unsigned char>(*c)) == 0) return 0;
        // Checked before the multiplication, so pid stays below 42 million and cannot overflow.
        if (pid > (1 << 22)) return 0;  // beyond any pid_max; never a process folder
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

auto read_exe_link(pid_t pid) -> std::optional<std::string> {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;  // gone, a kernel thread, or not ours to inspect
        // readlink cuts silently and adds no terminator, so a completely filled buffer may hold a
        // shortened path. Only a shorter result is accepted; otherwise the buffer doubles from
        // 4096 bytes, and a link that still fills 1 MiB is given up.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        if (buffer.size() >= (1U << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

auto running_executables(DeletedExecutables deleted) -> std::vector<RunningExecutable> {
    std::vector<RunningExecutable> result;
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened the list is empty, the same result as when no process could be
    // read.
    if (proc == nullptr) return result;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = parse_pid(entry->d_name);
        if (pid <= 0) continue;
        auto text = read_exe_link(pid);
        if (!text || text->empty() || text->front() != '/') continue;
        RunningExecutable process{.pid = pid, .exe = {}, .deleted = false};
        if (text->ends_with(k_deleted_suffix)) {
            // A file really named "... (deleted)" still exists; only a missing one was unlinked.
            std::error_code ec;
            if (!fs::exists(fs::path(*text), ec)) {
                process.deleted = true;
                // "/opt/app/tool (deleted)" becomes "/opt/app/tool", the path the process was
                // started from.
                text->resize(text->size() - k_deleted_suffix.size());
            }
        }
        if (process.deleted && deleted == DeletedExecutables::Skip) continue;
        process.exe = fs::path(std::move(*text));
        result.push_back(std::move(process));
    }
    ::closedir(proc);
    return result;
}

// An empty folder has no components to compare and so contains every path; program_running_in
// rejects it beforehand for that reason.
auto path_within(const fs::path& folder, const fs::path& path) -> bool {
    const fs::path base = folder.lexically_normal();
    const fs::path full = path.lexically_normal();
    auto b = base.begin();
    auto p = full.begin();
    for (; b != base.end(); ++b) {
        if (b->empty()) continue;  // the empty last element of a trailing "/"
        // A path that runs out first lies above the folder, not inside it.
        if (p == full.end() || *p != *b) return false;
        ++p;
    }
    return true;
}

auto program_running_in(const fs::path& folder) -> bool {
    if (folder.empty()) return false;
    std::error_code ec;
    // The kernel reports exe paths with links resolved, so a folder reached through a link matches
    // only in this form. Failure leaves it empty, and the loop then compares just the folder as
    // given.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    for (const auto& process : running_executables(DeletedExecutables::Include)) {
        if (path_within(folder, process.exe)) return true;
        if (!canonical.empty() && path_within(canonical, process.exe)) return true;
    }
    return false;
}

}  // namespace pv
