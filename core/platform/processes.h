#pragma once
// The system's running processes as far as their executables can be read, and
// the question whether one of them runs a program from a given folder.

#include <filesystem>
#include <vector>

#include <sys/types.h>

namespace pv {

// Whether a process whose executable file was deleted or replaced after it
// started is listed (under the path it was started from) or left out.
enum class DeletedExecutables { Skip, Include };

// One process with the executable path the kernel reports; `deleted` when that
// file no longer exists under the path.
struct RunningExecutable {
    pid_t pid = 0;
    std::filesystem::path exe;
    bool deleted = false;
};

// A fresh list of the processes whose executable can be read; processes of
// other users that may not be inspected, and those that end while the list is
// taken, are skipped.
auto running_executables(DeletedExecutables deleted = DeletedExecutables::Include) -> std::vector<RunningExecutable>;

// `path` equals `folder` or lies below it, compared component by component
// after lexical normalisation ("/opt/app" does not contain "/opt/apps/x").
auto path_within(const std::filesystem::path& folder, const std::filesystem::path& path) -> bool;

// Some process runs an executable inside `folder`, also one deleted since it
// started. The folder is compared as given and with its links resolved.
auto program_running_in(const std::filesystem::path& folder) -> bool;

}  // namespace pv
