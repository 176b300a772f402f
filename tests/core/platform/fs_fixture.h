#pragma once
// Real folders for file-system tests, and running a check as an unprivileged
// user (the suites run as root, which no permission bit stops).

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace pv::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it at the end. It is readable and searchable by everyone, so that checks
// run as another user can reach what the test puts inside.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pv-fs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = std::filesystem::canonical(pattern);
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // Give back write permission that a test took away, so removal works.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::all, ec);
        }
        std::filesystem::remove_all(path_, ec);
    }

    auto path() const -> const std::filesystem::path& { return path_; }
    auto operator/(const std::filesystem::path& rest) const -> std::filesystem::path { return path_ / rest; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline auto read_file(const std::filesystem::path& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names in `folder` that begin with `prefix`.
inline auto names_with_prefix(const std::filesystem::path& folder, std::string_view prefix)
    -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
}

inline constexpr uid_t k_nobody = 65534;

// Runs `check` in a child that has dropped to uid and gid 65534 and returns its
// result (0 to 125), or -1 when the child did not end normally.
inline auto run_as_nobody(const std::function<int()>& check) -> int {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(k_nobody) != 0 || ::setuid(k_nobody) != 0) ::_exit(126);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace pv::test
