#pragma once
// Real folders for tests that touch the file system, and whole-file helpers.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace pv::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it at the end. It is readable and searchable by everyone, so that checks
// run as another user (see run_as_nobody) can reach what the test puts inside.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "pv-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = std::filesystem::canonical(pattern);
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // Give back the permissions a test took away, so that removal works.
        std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::all, ec);
            }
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

// A file with the folders above it.
inline void put(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
}

inline auto read_file(const std::filesystem::path& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entries of `folder` whose names begin with `prefix`, in ascending order.
inline auto entries_with_prefix(const std::filesystem::path& folder, std::string_view prefix)
    -> std::vector<std::filesystem::path> {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pv::test
