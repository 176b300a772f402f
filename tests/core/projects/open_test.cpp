/*
 * Opens files of a project and checks which of three outcomes follows: a started program, a
 * document handed to the page, or the report that the program is missing. A missing program counts
 * as a successful result, while an unsuitable or absent file is an error. The programs come from
 * the view of the fixture's starter, which begins empty, so a test that wants a launch fills it
 * before the call. Launches are read back from the starter, and the project index shows whether
 * opening was recorded.
 */
#include "core/projects/open.h"

#include <gtest/gtest.h>

#include "core/error/debug.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using test::make_project;
using test::ProjectsFixture;
using test::set_mtime;
using test::write_file;

auto inkscape(std::vector<InstallationView> installations, std::optional<std::string> preferred) -> ProgramInstallations {
    return ProgramInstallations{"inkscape", std::move(installations), std::move(preferred)};
}

// Adds one project with a drawing, a picture and a mockup document. The folder member can call
// projects() in its initializer because the base fixture is fully built by then.
struct OpenFixture : ProjectsFixture {
    std::filesystem::path folder = projects() / "P";
    OpenFixture() {
        make_project(folder, "p", "P");
        std::filesystem::create_directories(folder / "Motive");
        std::filesystem::create_directories(folder / "Mockups");
        write_file(folder / "Motive/-logo.svg", "<svg/>");
        write_file(folder / "Motive/a.png", "png");
        write_file(folder / "Mockups/shirt.mockup.json", "{}");
    }
};

TEST(OpenProjectFile, ChoosesTheInstallationOrReportsTheMissingProgram) {
    struct Case {
        std::vector<ProgramInstallations> programs;
        std::optional<std::string> launched;  // installation id; none: programMissing
    };
    // The preferred installation wins while its flag is true. In the second row "b" is preferred
    // but has false, so "a" is taken. An only installation with false gives the same result as no
    // entry for the program.
    const std::vector<Case> cases = {
        {{inkscape({{"a", "inkscape", true}, {"b", "inkscape", true}}, "b")}, "b"},
        {{inkscape({{"a", "inkscape", true}, {"b", "inkscape", false}}, "b")}, "a"},
        {{inkscape({{"a", "inkscape", false}}, std::nullopt)}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        OpenFixture f;
        f.starter->view.programs = c.programs;
        auto outcome = open_project_file(f.env(), "p", f.folder, "Motive/-logo.svg");
        ASSERT_THAT(outcome, IsOk());
        if (c.launched) {
            const auto* launched = std::get_if<OpenedLaunched>(&*outcome);
            ASSERT_TRUE(launched);
            EXPECT_EQ(launched->launch.installation_id, *c.launched);
            ASSERT_EQ(f.starter->launched.size(), 1u);
            // One absolute path, so a name beginning with "-" is never read as an option.
            EXPECT_EQ(f.starter->launched[0].second,
                      std::vector<std::filesystem::path>{std::filesystem::canonical(f.folder / "Motive/-logo.svg")});
            EXPECT_EQ(json::to_text(*outcome),
                      R"({"kind":"launched","launch":{"programId":"inkscape","installationId":")" + *c.launched +
                          R"(","pid":4242,"startedAt":"2026-01-01T00:00:00Z"}})");
        } else {
            // The program id is still reported, so the answer says which program is needed.
            EXPECT_EQ(json::to_text(*outcome), R"({"kind":"programMissing","programId":"inkscape"})");
            EXPECT_TRUE(f.starter->launched.empty());
        }
    }
}

TEST(OpenProjectFile, DocumentsOpenInThePageAndOtherFilesAreJudged) {
    OpenFixture f;
    // The backslash in the request comes back as a slash in the relPath of the answer.
    auto doc = open_project_file(f.env(), "p", f.folder, "Mockups\\shirt.mockup.json");
    ASSERT_THAT(doc, IsOk());
    EXPECT_EQ(json::to_text(*doc), R"({"kind":"module","module":"mockup","projectId":"p","relPath":"Mockups/shirt.mockup.json"})");

    struct Refusal {
        std::string rel;
        std::string error;
    };
    // The three rows are a file kind without a program, a document that does not exist, and a
    // folder. The folder exists, but it is no file and so is answered like a missing one.
    const std::vector<Refusal> refusals = {
        {"Motive/a.png", debug_text(CoreError(CoreError::InvalidInput{
                             "relPath", "Für diese Dateiart gibt es kein Programm in Plovan Studio"}))},
        {"Mockups/none.mockup.json", debug_text(CoreError(ProjectError::NotFound{"Mockups/none.mockup.json"}))},
        {"Mockups", debug_text(CoreError(ProjectError::NotFound{"Mockups"}))},
    };
    for (const auto& r : refusals) {
        auto outcome = open_project_file(f.env(), "p", f.folder, r.rel);
        ASSERT_THAT(outcome, IsError()) << r.rel;
        EXPECT_EQ(debug_text(outcome.error()), r.error);
    }
    EXPECT_TRUE(f.starter->launched.empty());
}

TEST(OpenProjectFile, TheLastFileIsRecordedOnlyWhenOpeningSucceeded) {
    OpenFixture f;
    // The drawing is made the newest file. The starter's view is empty, so the outcome is a
    // missing program.
    set_mtime(f.folder / "Motive/-logo.svg", 9000);
    set_mtime(f.folder / "Motive/a.png", 100);
    set_mtime(f.folder / "Mockups/shirt.mockup.json", 100);
    auto missing = open_last_project_file(f.env(), "p");
    ASSERT_THAT(missing, IsOk());
    EXPECT_TRUE(std::holds_alternative<OpenedProgramMissing>(*missing));
    // A missing program is still a success, so the project enters the index.
    EXPECT_EQ(f.state->snapshot().project_index.size(), 1u);

    OpenFixture g;
    set_mtime(g.folder / "Motive/-logo.svg", 100);
    set_mtime(g.folder / "Mockups/shirt.mockup.json", 100);
    // Here the picture is the newest file. No program belongs to it, so opening fails, and the
    // older drawing is not tried instead.
    set_mtime(g.folder / "Motive/a.png", 9000);
    EXPECT_THAT(open_last_project_file(g.env(), "p"), IsError());
    // The failed call leaves the index as it was, so recording must wait for the outcome.
    EXPECT_TRUE(g.state->snapshot().project_index.empty());

    ProjectsFixture h;
    make_project(h.projects() / "E", "e", "E");
    std::filesystem::create_directories(h.projects() / "E/Export/Druck");
    // Files under Export/Druck are not counted, so the project has no last file although one lies
    // on disk.
    write_file(h.projects() / "E/Export/Druck/x.png", "x");
    auto empty = open_last_project_file(h.env(), "e");
    ASSERT_THAT(empty, IsError());
    EXPECT_EQ(debug_text(empty.error()),
              debug_text(CoreError(CoreError::InvalidInput{"projectId", "Das Projekt hat noch keine Dateien"})));
}

}  // namespace
}  // namespace pv
