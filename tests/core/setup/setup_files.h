#pragma once
// File helpers the setup tests share: pack and root contents are written with
// their folders, and declared digests are computed the way the packs state them.

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/util/digest.h"
#include "tests/support/temp_dir.h"

namespace pv::test {

inline void put_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, text);
}

inline auto digest(std::string_view text) -> std::string {
    Sha256 hasher;
    hasher.update(std::as_bytes(std::span(text.data(), text.size())));
    return hasher.finish_hex();
}

inline auto bits(const std::filesystem::path& path) -> unsigned {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace pv::test
