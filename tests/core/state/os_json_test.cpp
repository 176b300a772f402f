/*
 * Checks that json_field_os_pretty adds an `os` member to an object already open in an indented
 * writer, for Windows, macOS and Linux, both as the first member and after another one.
 */
#include "core/state/os_json.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(OsJsonPretty, AppendsTheMemberOnItsOwnLine) {
    struct Case {
        Os os;
        std::string text;
    };
    const Case cases[] = {{Os::Windows, "windows"}, {Os::Macos, "macos"}, {Os::Linux, "linux"}};
    for (const auto& c : cases) {
        json::Writer first(json::Style::Indented);
        first.begin_object();
        json_field_os_pretty(first, c.os);
        EXPECT_TRUE(first.has_members());
        first.end_object();
        EXPECT_EQ(first.take(), "{\n  \"os\": \"" + c.text + "\"\n}");

        // This object already has a member and sits one level deeper, so the call must supply the
        // comma and four spaces of indentation.
        json::Writer later(json::Style::Indented);
        later.begin_object();
        later.key("app");
        later.begin_object();
        later.key("version");
        later.value("1.0");
        json_field_os_pretty(later, c.os);
        later.end_object();
        later.end_object();
        EXPECT_EQ(later.take(), "{\n  \"app\": {\n    \"version\": \"1.0\",\n    \"os\": \"" + c.text + "\"\n  }\n}");
    }
}

}  // namespace
}  // namespace pv
