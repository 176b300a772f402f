#pragma once
// Small fixtures shared by the settings tests: a fresh folder per test, whole
// file reads, and running a check as an unprivileged user.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pv::test {

class TempDir {
public:
    TempDir() {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("pv-settings-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    auto path() const -> const std::filesystem::path& { return path_; }
    auto operator/(const std::filesystem::path& p) const -> std::filesystem::path { return path_ / p; }

private:
    std::filesystem::path path_;
};

inline auto read_file(const std::filesystem::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Runs `body` in a child process as uid/gid 65534; returns its exit status
// (0 when `body` returned true), or -1 when it did not exit normally.
inline auto run_as_nobody(const std::function<bool()>& body) -> int {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pv::test
