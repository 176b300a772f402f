#pragma once
// Temporary folders and a HOME override for the application operation tests.

#include <filesystem>
#include <fstream>
#include <string_view>

#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

namespace pv::testing {

class TempDir : public test::TempDir {
public:
    TempDir() : test::TempDir("pv-ops") {}

    auto file(const std::filesystem::path& rel, std::string_view content) const -> std::filesystem::path {
        auto p = path() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

using EnvOverride = test::EnvOverride;

}  // namespace pv::testing
