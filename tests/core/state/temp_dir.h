#pragma once
// A fresh folder per test, removed afterwards, and whole-file helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pv::testing_support {

namespace fs = std::filesystem;

inline auto read_file_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline auto testdata(const std::string& name) -> fs::path {
    const char* dir = std::getenv("PV_TESTDATA");
    return fs::path(dir ? dir : "testdata") / name;
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (auto& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / ("pv-state-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
};

}  // namespace pv::testing_support
