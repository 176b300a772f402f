/*
 * Runs the text made by bridge_script under node with a harness, whose exit code decides the test,
 * and checks how key and origin are quoted.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/shell/bridge_script.h"

namespace pv::shell {
namespace {

TEST(BridgeScript, BehavesInAFakePage) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    auto dir = std::filesystem::temp_directory_path() / ("pv-bridge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto script = dir / "bridge.js";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before node reads it.
    std::ofstream(script) << bridge_script("k-123", "plovan://localhost");
    auto harness = std::filesystem::path(std::getenv("PV_TESTDATA")) / "bridge_harness.js";
    int status = std::system(("node " + harness.string() + " " + script.string()).c_str());
    // Removed before the assertions, so a failing run leaves no folder behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BridgeScript, KeyAndOriginAreWrittenAsStrings) {
    auto script = bridge_script("a\"b\\c", "plovan://localhost");
    EXPECT_NE(script.find(R"(const KEY = "a\"b\\c";)"), std::string::npos);
    EXPECT_NE(script.find(R"(const ORIGIN = "plovan://localhost";)"), std::string::npos);
}

}  // namespace
}  // namespace pv::shell
