#pragma once
// What the library suites share: files put into a library tree in one line.

#include <filesystem>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace pv::test {

inline void put(const std::filesystem::path& path, std::string_view content = "x") {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
}

}  // namespace pv::test
