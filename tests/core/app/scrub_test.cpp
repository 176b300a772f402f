#include "core/app/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops_test_support.h"

namespace pv {
namespace {

struct Case {
    const char* home;
    std::vector<std::string> names;
    std::string input;
    std::string expected;
};

TEST(Scrub, ReplacesEverySpellingOfTheHomeFolderAndWholeLoginNames) {
    const std::vector<Case> cases = {
        // Home folder spellings.
        {"/home/anna", {}, "/home/anna/Projekte", "~/Projekte"},
        {"/home/anna", {}, "\\home\\anna\\x", "~\\x"},
        {"/home/anna", {}, "/HOME/ANNA/x", "~/x"},
        {"/home/anna", {}, R"({"p": "\\home\\anna\\x"})", R"({"p": "~\\x"})"},
        {"/home/anna", {}, "a/home/annaX", "a~X"},  // no word boundary for the home folder
        {"/home/anna maier", {}, "file:///home/anna%20maier/x.png", "file://~/x.png"},
        {"/home/anna maier", {}, "C:\\home\\anna%20maier", "C:~"},
        // The verbatim prefix, with and without.
        {"\\\\?\\C:\\Users\\anna", {}, "\\\\?\\C:\\Users\\anna\\x", "~\\x"},
        {"\\\\?\\C:\\Users\\anna", {}, "c:/users/anna/x", "~/x"},
        // The untrimmed home folder goes first and takes its trailing slash along.
        {"/home/anna/", {}, "/home/anna/x", "~x"},
        // Short 8.3 forms of a long or blank-holding last name, endings 1 to 4 only.
        {"C:\\Users\\Anna Maier", {}, "C:\\Users\\ANNAMA~1\\x", "~\\x"},
        {"C:\\Users\\Anna Maier", {}, "C:/Users/annama~2/x", "~/x"},
        {"C:\\Users\\Anna Maier", {}, "C:\\\\Users\\\\ANNAMA~4", "~"},
        {"C:\\Users\\Anna Maier", {}, "C:\\Users\\ANNAMA~5", "C:\\Users\\ANNAMA~5"},
        {"C:\\Users\\Christopher", {}, "C:\\Users\\CHRIST~3", "~"},
        // Too short to be replaced.
        {"/", {}, "/etc/passwd", "/etc/passwd"},
        {"/a", {}, "/a/b", "/a/b"},
        {"C:\\", {}, "C:\\x", "C:\\x"},
        {"", {}, "anything", "anything"},
        {"\\\\?\\", {}, "\\\\?\\x", "\\\\?\\x"},
        // Only ASCII letters match without regard to case.
        {"/home/ärger", {}, "/home/ÄRGER/x", "/home/ÄRGER/x"},
        // Login names as whole words.
        {"", {"anna"}, "anna Anna anna: ANNA.", "<benutzer> <benutzer> <benutzer>: <benutzer>."},
        {"", {"anna"}, "annabelle hanna anna1 1anna", "annabelle hanna anna1 1anna"},
        {"", {"anna"}, "_anna-", "_<benutzer>-"},
        {"", {"anna"}, "éanna annaß anna٣", "éanna annaß anna٣"},
        {"", {"bob"}, "bob", "bob"},
        {"", {"jörg"}, "jörg", "<benutzer>"},
        {"", {"jör"}, "jör", "jör"},
        {"", {"anna", "anna-lena"}, "anna-lena", "<benutzer>"},
        {"", {"an/na"}, "an/na", "an/na"},
        // The home folder's last part counts as a name, after the home folder.
        {"/home/anna", {}, "/home/anna/anna.log", "~/<benutzer>.log"},
        {"C:\\Users\\anna", {}, "user anna logged in", "user <benutzer> logged in"},
        {"/home/anna", {"anna"}, "anna anna", "<benutzer> <benutzer>"},
    };
    for (const auto& c : cases) {
        ScrubContext context{c.home, c.names};
        EXPECT_EQ(scrub_text(c.input, context), c.expected) << "home " << c.home << " input " << c.input;
    }
}

TEST(Scrub, OrdersHomePatternsLongestFirstAndDropsRepeatsOnlyWhenAdjacent) {
    const std::vector<std::string> expected = {
        "C:\\\\Users\\\\Anna Maier", "C:/Users/Anna%20Maier", "C:\\Users\\Anna%20Maier",
        "C:\\Users\\Anna Maier",     "C:/Users/Anna Maier",   "C:\\\\Users\\\\ANNAMA~1",
        "C:\\\\Users\\\\ANNAMA~2",   "C:\\\\Users\\\\ANNAMA~3", "C:\\\\Users\\\\ANNAMA~4",
        "C:/Users/ANNAMA~1",         "C:\\Users\\ANNAMA~1",   "C:/Users/ANNAMA~2",
        "C:\\Users\\ANNAMA~2",       "C:/Users/ANNAMA~3",     "C:\\Users\\ANNAMA~3",
        "C:/Users/ANNAMA~4",         "C:\\Users\\ANNAMA~4",
    };
    EXPECT_EQ(home_scrub_patterns("C:\\Users\\Anna Maier"), expected);

    // A last name of at most 8 bytes without a blank has no short forms.
    for (const auto& pattern : home_scrub_patterns("C:\\Users\\anna")) {
        EXPECT_EQ(pattern.find('~'), std::string::npos) << pattern;
    }

    // "/home/anna" and its blank-free "%20" form are the same text: only the
    // direct repeat goes, the later one stays.
    EXPECT_EQ(home_scrub_patterns("/home/anna"),
              (std::vector<std::string>{"\\\\home\\\\anna", "/home/anna", "\\home\\anna", "/home/anna",
                                        "\\home\\anna"}));
}

TEST(Scrub, LoginCandidatesAreLongestFirstWithTheHomeNameLast) {
    ScrubContext context{"/home/maria", {"anna", "anna", "lena-maria", "bob"}};
    EXPECT_EQ(login_scrub_candidates(context), (std::vector<std::string>{"lena-maria", "maria", "anna"}));
    EXPECT_EQ(login_scrub_candidates(ScrubContext{"anna", {}}), (std::vector<std::string>{"anna"}));
}

TEST(Scrub, ContextFromEnvironmentTakesValidNamesInOrder) {
    testing::EnvOverride username("USERNAME", std::nullopt);
    testing::EnvOverride user("USER", "anna");
    testing::EnvOverride logname("LOGNAME", "anna");
    auto context = scrub_context_from_environment(std::filesystem::path("/home/anna"));
    EXPECT_EQ(context.home, "/home/anna");
    EXPECT_EQ(context.login_names, (std::vector<std::string>{"anna", "anna"}));

    testing::EnvOverride bad_user("USER", std::string("an\xff"
                                                      "na"));
    testing::EnvOverride empty("LOGNAME", "");
    testing::EnvOverride win("USERNAME", "Anna");
    context = scrub_context_from_environment(std::nullopt);
    EXPECT_EQ(context.home, "");
    EXPECT_EQ(context.login_names, (std::vector<std::string>{"Anna"}));
}

}  // namespace
}  // namespace pv
