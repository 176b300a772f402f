/*
 * Checks how project templates are found, read and refused, and how a listed template turns into a
 * source for a new project file. The Templates struct sets up two roots, one for built-in
 * templates and one for the library, and each test fills them with folders holding a template.json
 * and a starting file. Listing returns the templates that hold, and a refused one shows up only as
 * a warning, so tests compare the list and the captured warnings together. The link test goes one
 * step further and makes a file from a listed template.
 */
#include "core/projects/templates.h"

#include "core/projects/new_file.h"

#include <gtest/gtest.h>

#include "core/log/log.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::ProjectsFixture;
using test::write_file;

// A program template of that id; `extra` goes in before the closing brace, and
// replaces a key of the same name by standing later only where the test wants
// a repeated key.
auto template_json(std::string_view id, std::string_view extra = "", bool with_file = true) -> std::string {
    std::string out = R"({"id": ")" + std::string(id) + R"(", "title": "Plakat", "description": "A2 hoch",
        "fileExtension": "kra", "target": "program", "programId": "paint",
        "format": {"label": "A2", "widthPx": 4961, "heightPx": 7016, "dpi": 300, "widthMm": 420, "heightMm": 594},
        "folder": "Motive")";
    // Left out on request, so that a caller can name its own file without repeating the key, or
    // test a template that has none.
    if (with_file) out += R"(, "file": "start.kra")";
    if (!extra.empty()) out += ", " + std::string(extra);
    return out + "}";
}

// Switches off the default "file" member, because a second one would be refused as a duplicate
// before its value mattered.
auto template_with_file(std::string_view id, std::string_view file) -> std::string {
    return template_json(id, R"("file": ")" + std::string(file) + "\"", false);
}

// The order of the members matters: builtin and library are initialised from f.tmp, so f has to
// come first. The fixture is created with true because the tests need a library next to the
// built-in packs.
struct Templates {
    ProjectsFixture f{true};
    fs::path builtin = f.tmp / "packs/projects";
    fs::path library = f.tmp / "library/Vorlagen";
    Templates() {
        fs::create_directories(builtin);
        fs::create_directories(library);
    }
    // A template folder with its starting file.
    void add(const fs::path& where, std::string_view name, const std::string& json) {
        // Folder name and JSON are given separately, so a test can make the id disagree with the
        // folder. The starting file is the one template_json names by default.
        fs::create_directories(where / name);
        write_file(where / name / "template.json", json);
        write_file(where / name / "start.kra", "start");
    }
    // The environment gets the parent of builtin as its packs folder; the listing looks in
    // "projects" below it. Each call lists anew, so changes on disk between two calls are seen.
    auto list() {
        ProjectsEnv env = f.env();
        env.packs_dir = f.tmp / "packs";
        return list_templates(env);
    }
};

// Keeps the order of logging, which the refusal test uses to pair warnings with cases.
auto warnings(const log::CapturingSink& sink) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.level == log::Level::Warn) out.push_back(r.message);
    return out;
}

TEST(ProjectTemplates, ListsBuiltInThenLibraryEachInByteOrder) {
    Templates t;
    // "A" and "a" must be two folders, which needs a file system that tells case apart. In byte
    // order "A" (0x41) comes before "a" (0x61). "poster" is added to both roots to show that the
    // source prefix keeps the ids distinct.
    for (auto name : {"b", "A", "a", "poster"}) t.add(t.builtin, name, template_json(name));
    t.add(t.library, "poster", template_json("poster"));
    fs::create_directories(t.builtin / "empty");                  // no template.json: silently passed over
    fs::create_directories(t.builtin / "folder/template.json");   // a folder of that name too
    log::CapturingSink sink;
    std::vector<std::string> ids;
    for (const auto& tmpl : t.list()) ids.push_back(tmpl.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"builtin:A", "builtin:a", "builtin:b", "builtin:poster", "library:poster"}));
    EXPECT_TRUE(warnings(sink).empty());
}

TEST(ProjectTemplates, ReadsEveryMemberWithItsNullPolicy) {
    Templates t;
    t.add(t.builtin, "full", template_json("full", R"("preview": "vorschau.png", "tags": ["druck"], "requiresSetup": true,
        "printProfileId": "a2", "unknown": {"x": 1})"));
    write_file(t.builtin / "full/vorschau.png", "png");
    std::string nulls_json = template_json("nulls", R"("preview": null, "printProfileId": null, "socialTemplateId": null,
        "mockupTemplateId": null)");
    // The seven characters are the five letters of paint and its two quotes, so programId becomes
    // a bare null and not the string "null".
    nulls_json.replace(nulls_json.find(R"("paint")"), 7, "null");
    t.add(t.builtin, "nulls", nulls_json);
    // Has no "file", which the target social does not need, and a height of 0 to test the aspect
    // calculation.
    t.add(t.builtin, "wide", R"({"id": "wide", "title": "T", "description": "D", "fileExtension": "json",
        "target": "social", "socialTemplateId": "post", "folder": "Social",
        "format": {"label": "Post", "widthPx": 1080, "heightPx": 0, "dpi": null}})");
    // The preview file does exist here, so the missing URL checked at the end is due to the source
    // and not to the file.
    t.add(t.library, "lib", template_json("lib", R"("preview": "vorschau.png")"));
    write_file(t.library / "lib/vorschau.png", "png");
    // Names a preview that is not on disk. That costs the template its URL but not its place in
    // the list.
    t.add(t.builtin, "nopreview", template_json("nopreview", R"("preview": "fehlt.png")"));

    log::CapturingSink sink;
    const auto list = t.list();
    // The fixed positions below rest on the sort order: full, nopreview, nulls, wide, then lib
    // from the library. On a wrong count the warnings are printed, since they say what was left
    // out and why.
    ASSERT_EQ(list.size(), 5u) << ::testing::PrintToString(warnings(sink));
    const auto& full = list[0];
    EXPECT_EQ(full.id, "builtin:full");
    // The path after the host is the preview's path below the packs folder.
    EXPECT_EQ(full.preview_url, "pvasset://localhost/projects/full/vorschau.png");
    EXPECT_EQ(full.tags, std::vector<std::string>{"druck"});
    EXPECT_TRUE(full.requires_setup);
    EXPECT_EQ(full.format.dpi, 300u);
    // Width divided by height, here about 0.707 for the upright format.
    EXPECT_DOUBLE_EQ(full.aspect, 4961.0 / 7016.0);
    EXPECT_EQ(full.dir, t.builtin / "full");
    EXPECT_EQ(full.file, "start.kra");
    EXPECT_EQ(list[1].id, "builtin:nopreview");
    EXPECT_EQ(list[1].preview_url, std::nullopt);
    const auto& nulls = list[2];
    EXPECT_EQ(nulls.program_id, std::nullopt);
    EXPECT_TRUE(nulls.tags.empty());
    EXPECT_FALSE(nulls.requires_setup);
    const auto& wide = list[3];
    // The height of 0 counts as 1, so the result is 1080 / 1 and stays finite.
    EXPECT_DOUBLE_EQ(wide.aspect, 1080.0);
    EXPECT_EQ(wide.format.dpi, std::nullopt);
    EXPECT_EQ(wide.social_template_id, "post");
    EXPECT_EQ(list[4].id, "library:lib");
    EXPECT_EQ(list[4].preview_url, std::nullopt);  // library templates never get one
    EXPECT_EQ(list[4].source, TemplateSource::Library);
}

TEST(ProjectTemplates, ATemplateThatDoesNotHoldIsLeftOutWithItsReason) {
    struct Case {
        std::string name;
        std::string json;
        std::string reason;  // the start of the warning's reason
    };
    // Apart from the first, the cases use their folder name as id, so they fail for the reason
    // given. "up" points back to a file that exists in its own folder and is still refused for the
    // `..`. "nulltitle" lacks further members, but the wrong type is reported first; missing
    // members come up only when the values present could be read.
    const std::vector<Case> cases = {
        {"neu", template_json("alt"), "id `alt` passt nicht zum Ordner"},
        {"nofile", template_json("nofile", "", false), "Ziel program braucht `file`"},
        {"mockup", template_json("mockup", R"("target": "mockup", "target": "mockup")"), "duplicate field `target`"},
        {"title2", template_json("title2", R"("title": "Zwei")"), "duplicate field `title` at line"},
        {"social", R"({"id": "social", "title": "T", "description": "D", "fileExtension": "json", "target": "social",
            "folder": "Social", "format": {"label": "x", "widthPx": 1, "heightPx": 1}})",
         "Ziel social braucht `socialTemplateId`"},
        {"nullsetup", template_json("nullsetup", R"("requiresSetup": null)"), "invalid type: null, expected a boolean"},
        {"nulltags", template_json("nulltags", R"("tags": null)"), "invalid type: null, expected a sequence"},
        {"nulltitle", R"({"id": "nulltitle", "title": null})", "invalid type: null, expected a string"},
        {"missing", R"({"id": "missing", "title": "T"})", "missing field `description`"},
        {"badjson", "{", "EOF while parsing"},
        {"gone", template_with_file("gone", "weg.kra"), "Vorlagendatei `weg.kra` fehlt"},
        {"up", template_with_file("up", "../up/start.kra"), "`..` im Pfad"},
        {"absolute", template_with_file("absolute", "/etc/hostname"), "absoluter Pfad"},
        {"folder", R"({"id": "folder", "title": "T", "description": "D", "fileExtension": "x", "target": "program",
            "file": "start.kra", "folder": "Export", "format": {"label": "x", "widthPx": 1, "heightPx": 1}})",
         "unknown variant `Export`"},
    };
    Templates t;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        t.add(t.builtin, c.name, c.json);
        expected.push_back(c.name);
    }
    log::CapturingSink sink;
    EXPECT_TRUE(t.list().empty());
    const auto lines = warnings(sink);
    // Exactly one warning per case; the loop below indexes both vectors by the same i.
    ASSERT_EQ(lines.size(), expected.size());
    // Warnings arrive in the byte order of the folder names, not in the order of the table, so the
    // names are sorted the same way before pairing.
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.name == expected[i]; });
        const std::string prefix = "Vorlage " + c.name + " übersprungen: " + c.reason;
        // Only the start is compared, because some reasons go on with a position in the text.
        EXPECT_TRUE(lines[i].starts_with(prefix)) << lines[i] << "\n  expected " << prefix;
    }
}

TEST(ProjectTemplates, LinksToTemplatesAreFollowedButALibraryFileMustStayInItsFolder) {
    Templates t;
    const auto elsewhere = t.f.tmp / "elsewhere";
    t.add(elsewhere, "linked", template_json("linked"));
    // For built-in templates the whole folder may be a link, and below also template.json alone,
    // even though both lead out of the packs folder.
    fs::create_directory_symlink(elsewhere / "linked", t.builtin / "linked");
    t.add(elsewhere, "json", template_json("json"));
    fs::create_directories(t.builtin / "json");
    fs::create_symlink(elsewhere / "json/template.json", t.builtin / "json/template.json");
    write_file(t.builtin / "json/start.kra", "start");
    // The target does not exist. Such an entry is passed over without a warning, as the comparison
    // of the warnings shows.
    fs::create_symlink(t.builtin / "nowhere.json", t.builtin / "dangling");

    // In the library a link inside the folder is fine, one leading out is not.
    t.add(t.library, "inside", template_with_file("inside", "link.kra"));
    // A relative target is resolved from the folder of the link, so this one stays inside.
    fs::create_symlink("start.kra", t.library / "inside/link.kra");
    t.add(t.library, "out", template_with_file("out", "link.kra"));
    fs::create_symlink(elsewhere / "linked/start.kra", t.library / "out/link.kra");

    log::CapturingSink sink;
    const auto list = t.list();
    std::vector<std::string> ids;
    for (const auto& tmpl : list) ids.push_back(tmpl.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"builtin:json", "builtin:linked", "library:inside"}));
    EXPECT_EQ(warnings(sink),
              std::vector<std::string>{"Vorlage out übersprungen: Pfad verlässt den erlaubten Ordner"});
    auto inside = template_copy_source(list[2]);
    ASSERT_THAT(inside, IsOk());
    // The source is the resolved file, start.kra, and no longer the link. Together with Refuse
    // this means that a link appearing at that path later is not followed by the copy.
    EXPECT_EQ(inside->path, fs::canonical(t.library / "inside/start.kra"));
    EXPECT_EQ(inside->links, SourceLinks::Refuse);
    fs::create_directories(t.f.tmp / "proj");
    auto made = create_project_file(t.f.tmp / "proj", ProjectFolder::Motive, "kra", "Neu", *inside);
    ASSERT_THAT(made, IsOk());
    EXPECT_EQ(test::read_file(made->path), "start");

    // A link put there after the listing is refused when the file is made.
    fs::remove(t.library / "inside/link.kra");
    fs::create_symlink(elsewhere / "linked/start.kra", t.library / "inside/link.kra");
    // list[2] still describes the state before the swap. The check is made again from the disk, so
    // an earlier successful listing does not carry over.
    auto out = template_copy_source(list[2]);
    ASSERT_THAT(out, IsError());
    // Get the alternative with an ASSERT first, as the next line dereferences the pointer.
    ASSERT_TRUE(out.error().get_if<ProjectError::Path>());
    EXPECT_EQ(out.error().get_if<ProjectError::Path>()->error, PathError::Escapes);
}

TEST(ProjectTemplates, WithoutLibraryRootOrVorlagenOnlyBuiltInOnesAreListed) {
    Templates t;
    t.add(t.builtin, "a", template_json("a"));
    t.add(t.library, "b", template_json("b"));
    // The library remains, but has no folder Vorlagen any more. That is a normal state: "b"
    // disappears from the list and nothing is logged at any level.
    fs::rename(t.library, t.f.tmp / "library/Alt");
    log::CapturingSink sink;
    EXPECT_EQ(t.list().size(), 1u);
    EXPECT_TRUE(sink.records().empty());
}

}  // namespace
}  // namespace pv
