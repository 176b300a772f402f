/*
 * Checks how program_launch decodes its request and what it answers when the program can't be
 * found; no test here gets as far as starting one.
 */
#include "desktop/commands/launch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/desktop/commands/family_fixture.h"

namespace pv::testing {
namespace {

class LaunchCommandsTest : public FamilyTest {
protected:
    // Replaces the base's table of settings and file commands, so only the launch commands can be
    // called.
    LaunchCommandsTest() { table = commands::CommandTable::from({commands::launch_commands()}); }
};

TEST_F(LaunchCommandsTest, RefusesRequestsThatDoNotFitBeforeAnythingRuns) {
    struct Case {
        std::string args;
        std::string reason;
    };
    // A repeated key is refused even if its second value is null, which alone would be accepted.
    // In a list, the first element of a wrong type decides the message.
    const Case cases[] = {
        {R"({"req":{"programId":"blender","programId":"krita"}})", "duplicate field `programId`"},
        {R"({"req":{"programId":"blender","files":[],"files":null}})", "duplicate field `files`"},
        {R"({"req":{"mode":"normal"}})", "missing field `programId`"},
        {R"({"req":{"programId":"blender","mode":"fast"}})",
         "unknown variant `fast`, expected `normal` or `blenderAppTemplate`"},
        {R"({"req":{"programId":"blender","files":["a",1]}})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto a = call("program_launch", c.args);
        EXPECT_EQ(a.kind, shell::AnswerKind::Text) << c.args;
        EXPECT_EQ(a.body, "invalid args `req` for command `program_launch`: " + c.reason) << c.args;
    }
}

TEST_F(LaunchCommandsTest, OtherKeysAreIgnoredAndNoCatalogMeansNoProgram) {
    app->catalog.reset();  // the loaded context holds the built-in catalog, which names blender
    auto a = call("program_launch", R"({"req":{"programId":"blender","files":null,"colour":"blau"}})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Error) << a.body;
    // Getting as far as the lookup shows that the null files and the unknown key passed decoding.
    EXPECT_EQ(a.body, R"({"kind":"notFound","entity":"program","id":"blender"})");
}

}  // namespace
}  // namespace pv::testing
