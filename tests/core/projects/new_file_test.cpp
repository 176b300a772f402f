/*
 * Creates files inside project folders and checks the resulting name, content and access rights,
 * and above all that an existing entry is not overwritten. Most tests call create_project_file,
 * with content given either as bytes or as a file to copy; one also calls create_new_file directly
 * with a finished path. After both successes and refusals the target folder is searched for names
 * starting with a dot, so that no half-made file stays behind. The last test touches no disk and
 * builds a social document from a template's layers.
 */
#include "core/projects/new_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <thread>

#include "core/error/debug.h"
#include "core/error/mapping.h"
#include "core/platform/temp_file.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

using test::answer;

auto bytes(std::string text) -> NewFileContent { return NewFileBytes{std::move(text)}; }

TEST(NewProjectFile, NamesAndExtensionsBecomeOneSafeFileName) {
    struct Case {
        std::string extension;
        std::string name;
        ProjectFolder folder;
        std::string expected;  // relative path, or the refusal
    };
    // The extension loses its leading dots and is lowercased, also beyond ASCII. A name that
    // already ends in it, in whatever case, does not get it twice, while another ending such as
    // ".png" stays part of the name. A name that consists of the extension alone has nothing left
    // and becomes "Unbenannt".
    const std::vector<Case> cases = {
        {".KRA", "Plakat", ProjectFolder::Motive, "Motive/Plakat.kra"},
        {"kra", "  Plakat.KRA \t", ProjectFolder::Motive, "Motive/Plakat.kra"},
        {"kra", "Plakat.png", ProjectFolder::Motive, "Motive/Plakat.png.kra"},
        {"kra", ".kra", ProjectFolder::Motive, "Motive/Unbenannt.kra"},
        {"..blend", "Szene", ProjectFolder::ThreeD, "3D/Szene.blend"},
        {"kra", "a/b", ProjectFolder::Motive, "Motive/a-b.kra"},
        {"kra", "Plakat.", ProjectFolder::Motive, "Motive/Plakat.kra"},
        {"ÄX", "Straße.äx", ProjectFolder::Motive, "Motive/Straße.äx"},
        {"kra", "   ", ProjectFolder::Motive, "fileName: Der Dateiname darf nicht leer sein"},
        {"", "Plakat", ProjectFolder::Motive, "path"},
        {"pdf", "Druck", ProjectFolder::ExportDruck, "Export/Druck/Druck.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension + " " + c.name);
        test::TempDir project;
        auto made = create_project_file(project.path(), c.folder, c.extension, c.name, bytes("inhalt"));
        if (!made) {
            // Refusals are compared by their beginning, so a row may give just the field or kind,
            // as "path" does. A row that expects a file fails here too, since its path does not
            // begin the error text.
            EXPECT_TRUE(answer(made.error()).starts_with(c.expected)) << answer(made.error());
            continue;
        }
        EXPECT_EQ(made->entry.rel_path, c.expected);
        EXPECT_EQ(made->path, project.path() / c.expected);
        EXPECT_EQ(read_file(made->path), "inhalt");
        struct stat st {};
        ASSERT_EQ(::stat(made->path.c_str(), &st), 0);
        // The file must have the rights of an ordinary creation, 0666 less the process's mask, for
        // example 0644 with a mask of 022.
        EXPECT_EQ(st.st_mode & 0777, bits_after_creation_mask(0666));
        EXPECT_TRUE(test::entries_with_prefix(made->path.parent_path(), ".").empty());
    }
}

TEST(NewProjectFile, NothingAtTheTargetIsEverReplaced) {
    test::TempDir project;
    ASSERT_THAT(create_project_file(project.path(), ProjectFolder::Motive, "kra", "Plakat", bytes("erste")), IsOk());
    auto again = create_project_file(project.path(), ProjectFolder::Motive, "kra", "Plakat", bytes("zweite"));
    ASSERT_THAT(again, IsError());
    EXPECT_EQ(answer(again.error()), "fileName: Die Datei Plakat.kra gibt es in diesem Projekt schon");
    EXPECT_EQ(read_file(project / "Motive/Plakat.kra"), "erste");

    // The link points to nothing, yet it occupies the name. A creation that followed it would make
    // the file "nirgends" somewhere else, which is checked below.
    fs::create_symlink(project / "nirgends", project / "Motive/Link.kra");
    auto dangling = create_project_file(project.path(), ProjectFolder::Motive, "kra", "Link", bytes("x"));
    ASSERT_THAT(dangling, IsError());
    EXPECT_EQ(answer(dangling.error()), "fileName: Die Datei Link.kra gibt es in diesem Projekt schon");
    EXPECT_FALSE(fs::exists(project / "nirgends"));

    // Called directly, the lower function refuses the taken name as well, with a message that does
    // not name the file.
    auto taken = create_new_file(project / "Motive/Link.kra", "x");
    ASSERT_THAT(taken, IsError());
    EXPECT_EQ(answer(taken.error()), "fileName: Die Datei gibt es schon");
    EXPECT_TRUE(test::entries_with_prefix(project / "Motive", ".").empty());
}

TEST(NewProjectFile, CopiesTheStartingFileAndRefusesWhatIsNoRegularFile) {
    test::TempDir project;
    test::TempDir sources;
    // 3 << 20 is 3,145,728 bytes, so a copy that stopped after a first partial read would show in
    // the comparison.
    write_file(sources / "start.kra", std::string(3 << 20, 'k'));
    auto copied = create_project_file(project.path(), ProjectFolder::Motive, "kra", "Kopie", CopyOf{sources / "start.kra"});
    ASSERT_THAT(copied, IsOk());
    EXPECT_EQ(read_file(copied->path), std::string(3 << 20, 'k'));

    // Opening a pipe for reading normally waits for a writer, and there is none here, so a copy
    // that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo((sources / "pipe").c_str(), 0644), 0);
    fs::create_directories(sources / "folder");
    // The link leads to a regular file that can be copied, so its row fails only because links are
    // refused for that source.
    fs::create_symlink(sources / "start.kra", sources / "link.kra");
    struct Case {
        std::string name;
        CopyOf source;
    };
    const std::vector<Case> cases = {
        {"pipe", {sources / "pipe"}},
        {"folder", {sources / "folder"}},
        {"missing", {sources / "weg"}},
        {"link refused", {sources / "link.kra", SourceLinks::Refuse}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = create_project_file(project.path(), ProjectFolder::Video, "kra", c.name, c.source);
        ASSERT_THAT(made, IsError());
        EXPECT_EQ(answer(made.error()), "io");
        const auto* io = made.error().get_if<ProjectError::Io>();
        ASSERT_TRUE(io);
        // The error must name reading and the source path, not the target that was to be written.
        EXPECT_EQ(io->error.op, IoOp::Read);
        EXPECT_EQ(io->error.path, c.source.path);
    }
    // Video is used only for these failing rows, so it must have been made and left empty;
    // is_empty throws if the folder is missing.
    EXPECT_TRUE(fs::is_empty(project / "Video"));
}

TEST(NewProjectFile, TwoCreationsOfOneNameGiveOneFileAndOneRefusal) {
    // The outcome depends on thread timing, so one round could pass by luck.
    for (int round = 0; round < 20; ++round) {
        test::TempDir project;
        // The barrier holds both threads until the other has arrived, so the two calls overlap as
        // far as possible.
        std::barrier start(2);
        std::vector<std::expected<CreatedProjectFile, ProjectError>> results(2, std::unexpected(ProjectError::NotFound{}));
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread writes 65,536 bytes of its own letter, so a mixed or shortened file
                // would match neither expected text.
                results[i] = create_project_file(project.path(), ProjectFolder::Motive, "kra", "Plakat",
                                                 bytes(std::string(1 << 16, char('a' + i))));
            });
        for (auto& t : threads) t.join();
        // If both calls failed, this picks 1 and the first check below fails; if both succeeded,
        // it picks 0 and the second one does.
        const int winner = results[0] ? 0 : 1;
        ASSERT_THAT(results[winner], IsOk());
        ASSERT_THAT(results[1 - winner], IsError());
        // The loser may be stopped at either of two points, whose messages differ after these
        // shared words.
        EXPECT_TRUE(answer(results[1 - winner].error()).starts_with("fileName: Die Datei"));
        EXPECT_EQ(read_file(project / "Motive/Plakat.kra"), std::string(1 << 16, char('a' + winner)));
        EXPECT_TRUE(test::entries_with_prefix(project / "Motive", ".").empty());
    }
}

TEST(NewSocialDocument, TakesTextSlotsWithTheirDefaultsAndImageSlotsWithoutPicture) {
    SocialTemplate tmpl;
    tmpl.id = "launch";
    tmpl.format = SocialFormat::Story;
    layer::Text headline;
    headline.slot = "headline";
    headline.default_text = "Neu";
    layer::Text claim;
    claim.slot = "claim";
    claim.default_text = "Jetzt";
    // A second layer for the slot "headline" comes later in the list, and its default text
    // replaces the first one.
    layer::Text again = headline;
    again.default_text = "Später";
    layer::Image hero;
    hero.slot = "hero";
    // The grain layer has no slot and adds nothing. The image layer appears twice but yields one
    // entry.
    tmpl.layers = {headline, layer::Grain{}, claim, hero, again, hero};
    const ProjectDocument doc = new_social_document(tmpl);
    EXPECT_EQ(doc.schema_version, 1);
    EXPECT_EQ(doc.module, DocumentModule::Social);
    const auto& data = std::get<SocialDocument>(doc.data);
    EXPECT_EQ(data.template_id, "launch");
    EXPECT_EQ(data.format, SocialFormat::Story);
    EXPECT_EQ(data.texts, (std::map<std::string, std::string>{{"claim", "Jetzt"}, {"headline", "Später"}}));
    EXPECT_EQ(data.images.size(), 1u);
    // The slot is present without a picture, which at() tells apart from a missing slot by
    // throwing for the latter.
    EXPECT_EQ(data.images.at("hero"), std::nullopt);
    EXPECT_TRUE(data.color_overrides.empty());
    EXPECT_EQ(data.export_format, ExportFormat::Png);

    tmpl.layers.clear();
    const auto& empty = std::get<SocialDocument>(new_social_document(tmpl).data);
    EXPECT_TRUE(empty.texts.empty());
    EXPECT_TRUE(empty.images.empty());

    EXPECT_EQ(debug_text(mockup_template_not_found("tee")),
              debug_text(CoreError(CoreError::NotFound{EntityKind::MockupTemplate, "tee"})));
    EXPECT_EQ(debug_text(social_template_not_found("post")),
              debug_text(CoreError(CoreError::NotFound{EntityKind::SocialTemplate, "post"})));
}

}  // namespace
}  // namespace pv
