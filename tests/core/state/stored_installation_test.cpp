/*
 * Covers the installation record: its two readers, its indented writer, and the step from its
 * launcher to a start file. The tree reader for state.json and the journal reader must agree on
 * what they accept, except that a repeated key counts last in the tree and fails in the journal.
 * Reading leaves launcher texts as they are; installation_start_file judges them, by their wording
 * and by where links on disk lead. The path tests therefore build a real installation folder with
 * links, while the reading tests work on texts alone.
 */
#include "core/state/stored_installation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.h"
#include "core/state/state_store.h"
#include "tests/core/state/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using testing_support::testdata;
using test::write_file;
using ::testing::HasSubstr;

// A record with the launcher, `verified` and trailing members given by the case.
auto record_text(std::string_view launcher, std::string_view verified = R"({"sha256": "ab", "catalogSequence": 3, "signatureChecked": true})",
                 std::string_view tail = "") -> std::string {
    // The parts are pasted in as raw text, so a case can pass a wrong type, repeat a key or add
    // one. `tail` lands directly after the `verified` value, still inside the record, and so has
    // to begin with a comma.
    std::string text = R"({"id": "plovan:krita:1.2.3", "programId": "krita", "version": "1.2.3", "kind": "plovan",
        "path": "/opt/p/krita", "installedAt": "2026-01-01T00:00:00Z",
        "artifact": {"url": "https://example.invalid/k", "kind": "AppImage"},
        "launcher": )";
    text += launcher;
    text += R"(, "verified": )";
    text += verified;
    text += tail;
    text += "}";
    return text;
}

// Reads `text` with both readers: inside state.json's tree and as a journal value.
struct BothReaders {
    std::expected<StoredInstallation, json::Error> tree;
    std::expected<StoredInstallation, json::Error> journal;
};

auto read_both(const std::string& text) -> BothReaders {
    // The tree reader takes a list of records, so the text is wrapped in brackets and its record
    // taken back out as element 0.
    auto doc = json::parse("[" + text + "]");
    EXPECT_THAT(doc, IsOk()) << text;
    auto list = read_stored_installations(*doc);
    // An error of the list reader is passed on unchanged, so that tests can look into both
    // messages in the same way.
    std::expected<StoredInstallation, json::Error> tree =
        list ? std::expected<StoredInstallation, json::Error>(list->at(0)) : std::unexpected(list.error());
    return {tree, deserialize_stored_installation(std::string_view(text))};
}

TEST(StoredInstallation, ReadingRulesHoldForBothReaders) {
    struct Case {
        std::string name;
        std::string text;
        std::string error_part;  // empty: reads
    };
    // A valid launcher for cases that are about another member.
    const std::string exe = R"({"type": "exe", "relExe": "bin/krita"})";
    // 18446744073709551615 is the largest u64 and reads; one more is refused, as are -1, 1.5 and
    // 1e3, although 1e3 is the whole number 1000. Type words must match in case, so `Exe` is
    // unknown. relAppRun may be absent or null, whereas notNotarized may be absent but not null:
    // it is a boolean that defaults to false, not an optional.
    const Case cases[] = {
        {"optional members absent", record_text(exe), ""},
        {"type after its field", record_text(R"({"relExe": "bin/krita", "type": "exe"})"), ""},
        {"appImage without relAppRun", record_text(R"({"type": "appImage", "relFile": "k.AppImage"})"), ""},
        {"appImage with null relAppRun",
         record_text(R"({"type": "appImage", "relFile": "k.AppImage", "relAppRun": null})"), ""},
        {"unknown keys at every level",
         record_text(R"({"type": "macApp", "relBundle": "K.app", "icon": 1})",
                     R"({"sha256": "ab", "catalogSequence": 0, "signatureChecked": false, "x": [1]})",
                     R"(, "future": {"a": null})"),
         ""},
        {"largest sequence",
         record_text(exe, R"({"sha256": "ab", "catalogSequence": 18446744073709551615, "signatureChecked": true})"),
         ""},
        {"type in another case", record_text(R"({"type": "Exe", "relExe": "k"})"), "unknown variant `Exe`"},
        {"catalog's artifact word as type", record_text(R"({"type": "zip", "relExe": "k"})"), "`exe`, `macApp`, `appImage`"},
        {"no type", record_text(R"({"relExe": "k"})"), "type"},
        {"variant field missing", record_text(R"({"type": "exe"})"), "missing field `relExe`"},
        {"negative sequence",
         record_text(exe, R"({"sha256": "ab", "catalogSequence": -1, "signatureChecked": true})"), "-1"},
        {"fraction sequence",
         record_text(exe, R"({"sha256": "ab", "catalogSequence": 1.5, "signatureChecked": true})"), "1.5"},
        {"exponent sequence",
         record_text(exe, R"({"sha256": "ab", "catalogSequence": 1e3, "signatureChecked": true})"), "expected u64"},
        {"too large sequence",
         record_text(exe, R"({"sha256": "ab", "catalogSequence": 18446744073709551616, "signatureChecked": true})"),
         "expected u64"},
        {"signatureChecked as text",
         record_text(exe, R"({"sha256": "ab", "catalogSequence": 1, "signatureChecked": "ja"})"), "expected a boolean"},
        {"notNotarized null", record_text(exe, R"({"sha256": "ab", "catalogSequence": 1, "signatureChecked": true})",
                                          R"(, "notNotarized": null)"),
         "invalid type: null"},
        {"text null", record_text(exe, R"({"sha256": null, "catalogSequence": 1, "signatureChecked": true})"),
         "invalid type: null"},
        {"programsRoot number", record_text(exe, R"({"sha256": "ab", "catalogSequence": 1, "signatureChecked": true})",
                                            R"(, "programsRoot": 5)"),
         "invalid type"},
        {"verified missing sha256", record_text(exe, R"({"catalogSequence": 1, "signatureChecked": true})"),
         "missing field `sha256`"},
    };
    for (const auto& c : cases) {
        auto got = read_both(c.text);
        if (c.error_part.empty()) {
            EXPECT_THAT(got.tree, IsOk());
            EXPECT_THAT(got.journal, IsOk());
            // EXPECT carries on after a failure, so this guard keeps the next line from
            // dereferencing a result that holds an error.
            if (got.tree && got.journal) {
                EXPECT_EQ(*got.tree, *got.journal) << c.name;
            }
        } else {
            // ASSERT is needed here, because error() may not be called on a result that holds a
            // value.
            ASSERT_THAT(got.tree, IsError()) << c.name;
            ASSERT_THAT(got.journal, IsError()) << c.name;
            EXPECT_THAT(got.tree.error().message, HasSubstr(c.error_part)) << c.name;
            EXPECT_THAT(got.journal.error().message, HasSubstr(c.error_part)) << c.name;
        }
    }
}

TEST(StoredInstallation, AbsentOptionalsReadAsNoneAndFalse) {
    // The view points into the temporary string of record_text, which lives until the end of this
    // statement and so outlasts the call.
    auto got = deserialize_stored_installation(
        std::string_view(record_text(R"({"relFile": "k.AppImage", "type": "appImage"})")));
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->programs_root, std::nullopt);
    EXPECT_FALSE(got->not_notarized);
    EXPECT_EQ(got->launcher, StoredLauncher(LauncherAppImage{"k.AppImage", std::nullopt}));
    // With no relAppRun, the AppImage file itself is what gets started.
    EXPECT_EQ(launcher_relative_start(got->launcher), "k.AppImage");
}

TEST(StoredInstallation, RepeatedKeyCountsLastInStateButFailsInJournal) {
    struct Case {
        std::string name;
        std::string text;
        std::string key;
    };
    // In the second case the first `type`, macApp, does not go with relExe. The tree reader
    // accepts the record only because the later `exe` has replaced it by the time the launcher's
    // fields are looked up.
    const Case cases[] = {
        {"record", record_text(R"({"type": "exe", "relExe": "k"})", R"({"sha256": "ab", "catalogSequence": 1, "signatureChecked": true})",
                               R"(, "version": "9.9.9")"),
         "version"},
        {"launcher type", record_text(R"({"type": "macApp", "relExe": "k", "type": "exe"})"), "type"},
        {"verified", record_text(R"({"type": "exe", "relExe": "k"})",
                                 R"({"sha256": "ab", "catalogSequence": 1, "catalogSequence": 2, "signatureChecked": true})"),
         "catalogSequence"},
    };
    for (const auto& c : cases) {
        auto got = read_both(c.text);
        ASSERT_THAT(got.tree, IsOk());
        ASSERT_THAT(got.journal, IsError()) << c.name;
        EXPECT_THAT(got.journal.error().message, HasSubstr("duplicate field `" + c.key + "`")) << c.name;
    }
    // Loading alone does not show which key won, so the values are checked as well. Taking the
    // first key would give version 1.2.3 and sequence 1, and would look for the field of a macApp
    // launcher.
    auto tree = read_both(cases[0].text).tree;
    EXPECT_EQ(tree->version, "9.9.9");
    EXPECT_EQ(read_both(cases[1].text).tree->launcher, StoredLauncher(LauncherExe{"k"}));
    EXPECT_EQ(read_both(cases[2].text).tree->verified.catalog_sequence, 2u);
}

TEST(StoredInstallation, WritesTheIndentedFormAtTheWritersDepth) {
    StoredInstallation record{
        .id = stored_installation_id("krita", "1.2.3"),
        .program_id = "krita",
        .version = "1.2.3",
        .kind = "plovan",
        .path = "/opt/p/kr\"ita\u00e4",
        .launcher = LauncherAppImage{"krita.AppImage", std::nullopt},
        .programs_root = std::nullopt,
        .installed_at = "2026-01-01T00:00:00Z",
        .verified = {"ab\ncd", 7, true},
        .artifact = {"https://example.invalid/k", "AppImage"},
        .not_notarized = false,
    };
    // The record is written as a member's value, one level down. Its own members must therefore
    // start at four spaces and those of its nested objects at six, without the caller passing a
    // depth.
    json::Writer out(json::Style::Indented);
    out.begin_object();
    out.key("installation");
    json_stored_installation_pretty(record, out);
    out.end_object();
    EXPECT_EQ(out.take(),
              "{\n"
              "  \"installation\": {\n"
              "    \"id\": \"plovan:krita:1.2.3\",\n"
              "    \"programId\": \"krita\",\n"
              "    \"version\": \"1.2.3\",\n"
              "    \"kind\": \"plovan\",\n"
              "    \"path\": \"/opt/p/kr\\\"ita\u00e4\",\n"
              "    \"launcher\": {\n"
              "      \"type\": \"appImage\",\n"
              "      \"relFile\": \"krita.AppImage\",\n"
              "      \"relAppRun\": null\n"
              "    },\n"
              "    \"programsRoot\": null,\n"
              "    \"installedAt\": \"2026-01-01T00:00:00Z\",\n"
              "    \"verified\": {\n"
              "      \"sha256\": \"ab\\ncd\",\n"
              "      \"catalogSequence\": 7,\n"
              "      \"signatureChecked\": true\n"
              "    },\n"
              "    \"artifact\": {\n"
              "      \"url\": \"https://example.invalid/k\",\n"
              "      \"kind\": \"AppImage\"\n"
              "    },\n"
              "    \"notNotarized\": false\n"
              "  }\n"
              "}");
}

// Lays out an installation with ordinary files, one link that stays inside it and two that lead
// out, so that the rules for links can be tried on a real file system.
class StartFile : public testing_support::TempDirTest {
protected:
    void SetUp() override {
        // root_ is derived from dir_, so the base class has to do its setup first.
        TempDirTest::SetUp();
        root_ = dir_ / "programs" / "krita-1.2.3";
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "squashfs-root" / "usr" / "bin");
        write_file(root_ / "bin" / "krita", "#!");
        write_file(root_ / "squashfs-root" / "usr" / "bin" / "krita", "#!");
        // A relative link target counts from the link's own folder. This one leads to
        // squashfs-root/usr/bin/krita and stays inside the installation.
        fs::create_symlink("usr/bin/krita", root_ / "squashfs-root" / "AppRun");
        fs::create_directories(dir_ / "elsewhere");
        write_file(dir_ / "elsewhere" / "sh", "#!");
        // A path through this link, such as outside-link/sh, looks harmless as text; only
        // following the link shows that it leaves root_.
        fs::create_directory_symlink(dir_ / "elsewhere", root_ / "outside-link");
        // Counted from bin, the three steps up lead to krita-1.2.3, then programs, then dir_, so
        // the link ends at the `sh` file in `elsewhere`.
        fs::create_symlink("../../../elsewhere/sh", root_ / "bin" / "sneaky");
    }

    // Sets the id, the path and the launcher and leaves the other members at their defaults. The
    // path is always root_, so a launcher is judged against the folder built above.
    auto record(StoredLauncher launcher) const -> StoredInstallation {
        StoredInstallation r;
        r.id = "plovan:krita:1.2.3";
        r.path = root_.string();
        r.launcher = std::move(launcher);
        return r;
    }

    // The installation folder that launcher texts are relative to.
    fs::path root_;
};

TEST_F(StartFile, HostileLauncherTextsAreRefusedBeforeAnyJoin) {
    struct Case {
        StoredLauncher launcher;
        PathError error;
    };
    // `bin/../../x` steps into bin and then two levels up, ending one above root_. The macApp case
    // shows that backslashes separate parts too. `//server/share/x` is reported as Absolute, while
    // the drive letter in `C:/Windows/x.exe` gives DriveOrUnc. For an AppImage, relAppRun is
    // judged when present, hence Absolute despite the valid `ok.AppImage`; otherwise relFile is.
    const Case cases[] = {
        {LauncherExe{"/bin/sh"}, PathError::Absolute},
        {LauncherExe{"//server/share/x"}, PathError::Absolute},
        {LauncherExe{"../../../../etc/passwd"}, PathError::ParentTraversal},
        {LauncherExe{"bin/../../x"}, PathError::ParentTraversal},
        {LauncherMacApp{"..\\..\\K.app"}, PathError::ParentTraversal},
        {LauncherExe{""}, PathError::Empty},
        {LauncherExe{"bin//krita"}, PathError::CurrentDirOrEmpty},
        {LauncherExe{"./bin/krita"}, PathError::CurrentDirOrEmpty},
        {LauncherExe{"C:/Windows/x.exe"}, PathError::DriveOrUnc},
        {LauncherAppImage{"ok.AppImage", "/usr/bin/env"}, PathError::Absolute},
        {LauncherAppImage{"../x.AppImage", std::nullopt}, PathError::ParentTraversal},
        {LauncherExe{"bin/krita "}, PathError::TrailingDotOrSpace},
    };
    for (const auto& c : cases) {
        auto got = installation_start_file(record(c.launcher));
        ASSERT_THAT(got, IsError()) << launcher_relative_start(c.launcher);
        const auto* path_error = got.error().get_if<CoreError::Path>();
        ASSERT_NE(path_error, nullptr) << launcher_relative_start(c.launcher);
        // The names are compared rather than the enum values, so that a failure prints them.
        EXPECT_EQ(path_error_name(path_error->error), path_error_name(c.error)) << launcher_relative_start(c.launcher);
    }
}

TEST_F(StartFile, LinksOutOfTheInstallationAreRefused) {
    // These texts are relative and have no `..`, so nothing in their wording gives them away;
    // Escapes can come only from following the links. The first and third pass through a linked
    // folder, the second is itself a link to a file.
    const StoredLauncher cases[] = {
        LauncherExe{"outside-link/sh"},
        LauncherExe{"bin/sneaky"},
        LauncherAppImage{"k.AppImage", "outside-link/sh"},
    };
    for (const auto& launcher : cases) {
        auto got = installation_start_file(record(launcher));
        // The streamed text is evaluated only when the assertion fails, which is when `got` holds
        // a path, so the dereference is valid there.
        ASSERT_THAT(got, IsError()) << launcher_relative_start(launcher) << " -> " << got->string();
        const auto* path_error = got.error().get_if<CoreError::Path>();
        ASSERT_NE(path_error, nullptr);
        EXPECT_EQ(path_error->error, PathError::Escapes);
    }
}

TEST_F(StartFile, StartFilesInsideTheInstallationResolve) {
    struct Case {
        StoredLauncher launcher;
        fs::path expected;
    };
    // SetUp creates neither krita.AppImage nor Krita.app, so these cases also show that resolving
    // does not need the start file to exist. The backslash form must give the same path as the
    // slash form.
    const Case cases[] = {
        {LauncherExe{"bin/krita"}, root_ / "bin" / "krita"},
        {LauncherExe{"bin\\krita"}, root_ / "bin" / "krita"},
        // The unpacked AppImage's AppRun links inside its own folder; it is
        // started under its own name.
        {LauncherAppImage{"krita.AppImage", "squashfs-root/AppRun"}, root_ / "squashfs-root" / "AppRun"},
        {LauncherAppImage{"krita.AppImage", std::nullopt}, root_ / "krita.AppImage"},
        {LauncherMacApp{"Krita.app"}, root_ / "Krita.app"},
    };
    for (const auto& c : cases) {
        auto got = installation_start_file(record(c.launcher));
        ASSERT_THAT(got, IsOk()) << launcher_relative_start(c.launcher);
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(StartFile, HostileRecordsInStateLoadButNeverResolve) {
    // Reading keeps texts as they stand, so a tampered record does not stop the
    // start; it is refused where it would be used.
    auto text = read_file(testdata("state-hostile-launchers.json"));
    // Puts this fixture's folder into the records, so that the links made in SetUp are the ones
    // they meet. 12 is the length of `INSTALL_ROOT`. Each search begins again at the start of the
    // text, which ends only because the inserted path does not contain that word.
    for (auto at = text.find("INSTALL_ROOT"); at != std::string::npos; at = text.find("INSTALL_ROOT"))
        text.replace(at, 12, root_.string());
    write_file(dir_ / "state.json", text);
    auto store = load_state(dir_ / "state.json");
    ASSERT_THAT(store, IsOk());
    auto state = (*store)->snapshot();
    // The loop below indexes three records, so a different number has to stop the test here.
    ASSERT_EQ(state.installations.size(), 3u);
    // Matched to the records by position: reordering the entries in the test data means reordering
    // this list too. The first two are refused for their wording, the third for where it leads on
    // disk.
    const PathError expected[] = {PathError::Absolute, PathError::ParentTraversal, PathError::Escapes};
    for (std::size_t i = 0; i < 3; ++i) {
        auto got = installation_start_file(state.installations[i]);
        ASSERT_THAT(got, IsError()) << state.installations[i].id;
        const auto* path_error = got.error().get_if<CoreError::Path>();
        ASSERT_NE(path_error, nullptr);
        EXPECT_EQ(path_error->error, expected[i]) << state.installations[i].id;
    }
}

}  // namespace
}  // namespace pv
