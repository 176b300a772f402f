#pragma once
// A copy of the system's sleep program, run from a folder of the test's own, for
// tests that need a program really running from a given place.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace pv::test {

inline auto find_sleep() -> std::filesystem::path {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"})
        if (std::filesystem::exists(candidate)) return candidate;
    return {};
}

// Copies sleep to `exe`, executable by its owner.
inline void copy_sleep_to(const std::filesystem::path& exe) {
    std::filesystem::copy_file(find_sleep(), exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
}

// A child sleeping in `exe`; the constructor returns only once the exec has
// happened (the close-on-exec pipe reaches end of file), so the program is seen
// running from there. Killed and reaped on destruction.
class SleepingChild {
public:
    explicit SleepingChild(const std::filesystem::path& exe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string program = exe.string();
            char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(fds[1]);
        char byte = 0;
        while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
    }
    ~SleepingChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SleepingChild(const SleepingChild&) = delete;
    auto operator=(const SleepingChild&) -> SleepingChild& = delete;

    [[nodiscard]] auto pid() const -> pid_t { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace pv::test
