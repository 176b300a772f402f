#include "core/util/home.h"

#include "tests/support/as_user.h"
#include "tests/support/env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(AbbreviateHome, ComparesWholeComponents) {
    const fs::path home = "/home/anna";
    struct Case {
        fs::path path;
        std::string_view expected;
    };
    const Case cases[] = {
        {"/home/anna", "~"},
        {"/home/anna/", "~"},
        {"/home/anna/Bilder/a.png", "~/Bilder/a.png"},
        {"/home/anna//Bilder/./a.png", "~/Bilder/a.png"},
        {"/home/annabell/x", "/home/annabell/x"},
        {"/srv/x", "/srv/x"},
        {"Projekte/x", "Projekte/x"},
        {"/home/anna/caf\xC3\xA9/\xFF.png", "~/caf\xC3\xA9/\xEF\xBF\xBD.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(abbreviate_home(c.path, home), c.expected) << c.path;
    EXPECT_EQ(abbreviate_home("/home/anna/x", fs::path("/home/anna/")), "~/x");
    EXPECT_EQ(abbreviate_home("/home/anna/x", std::nullopt), "/home/anna/x");
}

TEST(HomeFolder, IsLookedUpOnEveryCall) {
    {
        test::EnvOverride home;
        home.set("HOME", "/home/anna");
        EXPECT_EQ(to_display_path("/home/anna/Bilder"), "~/Bilder");
        EXPECT_EQ(display_paths({"/home/anna", "/srv/x"}), (std::vector<std::string>{"~", "/srv/x"}));
        EXPECT_EQ(expand_home("~/Bilder"), fs::path("/home/anna/Bilder"));
    }
    test::EnvOverride home;
    home.set("HOME", "/home/bernd");
    EXPECT_EQ(to_display_path("/home/anna/Bilder"), "/home/anna/Bilder");
    EXPECT_EQ(to_display_path("/home/bernd/Bilder"), "~/Bilder");
    EXPECT_TRUE(display_paths({}).empty());
}

TEST(HomeFolder, EmptyOrRelativeHomeFallsBackToTheUserDatabase) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    for (const char* value : {"", "relative/home", static_cast<const char*>(nullptr)}) {
        test::EnvOverride home;
        home.set("HOME", value);
        EXPECT_EQ(home_folder(), fs::path(user->pw_dir)) << (value ? value : "(unset)");
    }
}

TEST(HomeFolder, WithoutAnyHomePathsStayAsTheyAre) {
    // A user id with no entry in the user database and no HOME: no home at all.
    constexpr uid_t k_unknown_user = 54321;
    ASSERT_EQ(::getpwuid(k_unknown_user), nullptr);
    const int status = test::run_as_user(k_unknown_user, [] {
        ::unsetenv("HOME");
        return !home_folder() && to_display_path("/home/anna/x") == "/home/anna/x" &&
               expand_home("~/x") == fs::path("~/x");
    });
    EXPECT_EQ(status, 0);
}

TEST(ExpandHome, ReplacesTheLeadingTilde) {
    test::EnvOverride home;
    home.set("HOME", "/home/anna");
    struct Case {
        std::string_view text;
        fs::path expected;
    };
    const Case cases[] = {
        {"~", "/home/anna"},
        {"~/", "/home/anna"},
        {"~//", "/home/anna"},
        {"~/Bilder", "/home/anna/Bilder"},
        {"~\\Bilder", "/home/anna/Bilder"},
        {"~Bilder", "/home/anna/Bilder"},
        {"/tmp/~x", "/tmp/~x"},
        {"", ""},
        {"Projekte/x", "Projekte/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_home(c.text), c.expected) << c.text;
    for (const fs::path inside : {"/home/anna", "/home/anna/Bilder/a b.png"}) {
        EXPECT_EQ(expand_home(abbreviate_home(inside, fs::path("/home/anna"))), inside);
    }
}

}  // namespace
}  // namespace pv
