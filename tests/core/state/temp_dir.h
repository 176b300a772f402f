#pragma once
// A fresh folder per test, removed afterwards, and the fixtures beside the tests.

#include "tests/support/as_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pv::testing_support {

namespace fs = std::filesystem;

inline auto testdata(const std::string& name) -> fs::path {
    const char* dir = std::getenv("PV_TESTDATA");
    return fs::path(dir ? dir : "testdata") / name;
}

class TempDirTest : public ::testing::Test {
protected:
    test::TempDir temp_{"pv-state"};
    fs::path dir_ = temp_.path();
};

}  // namespace pv::testing_support
