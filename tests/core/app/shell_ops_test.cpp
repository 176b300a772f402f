/*
 * Checks the two steps before something is opened outside the program: turning text into an
 * accepted https address, and turning a JSON reveal request into a path. The address tests compare
 * normalised output and exact refusal reasons. The reveal tests first read JSON into a target
 * variant, then resolve targets against a fixture with real temporary folders, state, settings and
 * file handles plus stubbed lookups. The resolver reads those sources at the time of the call, so
 * a test can change them and resolve again.
 */
#include "core/app/shell_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "ops_test_support.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// Returns a marker text for other error types, so the caller's comparison fails with a readable
// message instead of reading through a null pointer. The field check sits here and so covers every
// refused address.
auto reason_of(const CoreError& e) -> std::string {
    const auto* invalid = e.get_if<CoreError::InvalidInput>();
    if (!invalid) return "<not invalid input>";
    EXPECT_EQ(invalid->field, "target");
    return invalid->reason;
}

TEST(RequireHttpsUrl, AcceptsHttpsAndReturnsTheNormalisedAddress) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Scheme and host are lowercased, while path, query and fragment keep their case. Port 443 is
    // the https default and is dropped, 8443 stays. Outer blanks are trimmed but an inner one
    // becomes %20, and non-ASCII hosts become punycode. In "0x7f.1" the first part is 127 and the
    // last part fills the remaining three bytes, giving 127.0.0.1. The path "/a/../b/./c"
    // collapses to "/b/c".
    const Case cases[] = {
        {"https://example.com", "https://example.com/"},
        {"HTTPS://EXAMPLE.COM/Pfad?Q=1#Teil", "https://example.com/Pfad?Q=1#Teil"},
        {"https://example.com:443/a", "https://example.com/a"},
        {"https://example.com:8443", "https://example.com:8443/"},
        {"  https://example.com/a b  ", "https://example.com/a%20b"},
        {"https://bücher.de/x", "https://xn--bcher-kva.de/x"},
        {"https://BÜCHER.de", "https://xn--bcher-kva.de/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://192.168.0.1:8080/", "https://192.168.0.1:8080/"},
        {"https://[0:0::1]/", "https://[::1]/"},
        {"https://[2001:DB8::1]:444/", "https://[2001:db8::1]:444/"},
        {"https://user:pw@example.com/", "https://user:pw@example.com/"},
        {"https:example.com/a", "https://example.com/a"},
        {"https://example.com/a/../b/./c", "https://example.com/b/c"},
    };
    for (const auto& c : cases) {
        auto url = require_https_url(c.input);
        // The result may be dereferenced only after this check has passed.
        ASSERT_THAT(url, IsOk()) << c.input;
        EXPECT_EQ(*url, c.expected) << c.input;
    }
}

TEST(RequireHttpsUrl, RefusesOtherSchemesAndBrokenAddressesWithTheParsersReason) {
    struct Case {
        const char* input;
        const char* reason;
    };
    const std::string bad = "ungültige Adresse: ";
    // Text with another scheme gets the https-only message, while text that cannot be parsed gets
    // the parser's reason after a fixed prefix. Without a scheme, as in "example.com" or an empty
    // input, it counts as a relative address. Several rows sit just past a limit: 256 does not fit
    // one IPv4 byte, 0x100000000 is one more than 32 bits hold, and the long IPv6 address has nine
    // groups where eight are allowed.
    const Case cases[] = {
        {"http://example.com", "Nur https-Adressen werden geöffnet"},
        {"mailto:anna@example.com", "Nur https-Adressen werden geöffnet"},
        {"file:///etc/passwd", "Nur https-Adressen werden geöffnet"},
        {"javascript:alert(1)", "Nur https-Adressen werden geöffnet"},
        {"httpsx://example.com", "Nur https-Adressen werden geöffnet"},
        {"example.com", "ungültige Adresse: relative URL without a base"},
        {"", "ungültige Adresse: relative URL without a base"},
        {"//example.com", "ungültige Adresse: relative URL without a base"},
        {"https://", "ungültige Adresse: empty host"},
        {"https://:443/", "ungültige Adresse: empty host"},
        {"https://example.com:99999/", "ungültige Adresse: invalid port number"},
        {"https://example.com:8a/", "ungültige Adresse: invalid port number"},
        {"https://1.2.3.256/", "ungültige Adresse: invalid IPv4 address"},
        {"https://0x100000000/", "ungültige Adresse: invalid IPv4 address"},
        {"https://[::1/", "ungültige Adresse: invalid IPv6 address"},
        {"https://[1:2:3:4:5:6:7:8:9]/", "ungültige Adresse: invalid IPv6 address"},
        {"https://exa mple.com/", "ungültige Adresse: invalid domain character"},
        {"https://exa<mple.com/", "ungültige Adresse: invalid domain character"},
        {"https://xn--a.com/", "ungültige Adresse: invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = require_https_url(c.input);
        // The streamed part runs only when the assertion fails, which means url holds a value, so
        // dereferencing it there is valid.
        ASSERT_THAT(url, IsError()) << c.input << " gave " << *url;
        EXPECT_EQ(reason_of(url.error()), c.reason) << c.input;
    }
}

// Keeps the two stages apart: a syntax error fails the test here, so an error handed back comes
// from reading the target and not from parsing the text.
auto parse_target(std::string_view text) -> std::expected<RevealTarget, json::Error> {
    auto value = json::parse(text);
    EXPECT_THAT(value, IsOk()) << text;
    return deserialize_reveal_target(*value);
}

TEST(RevealTargetReading, ReadsEveryKindWithItsFieldsAnywhere) {
    struct Case {
        const char* json;
        RevealTarget expected;
    };
    // The kind may stand anywhere in the object, and fields that the kind does not use are
    // ignored, such as packId for logs.
    const std::vector<Case> cases = {
        {R"({"kind":"installation","installationId":"plovan:krita:5"})", RevealInstallation{"plovan:krita:5"}},
        {R"({"projectId":"p1","kind":"project"})", RevealProject{"p1"}},
        {R"({"kind":"projectFile","relPath":"a/b.png","projectId":"p1"})", RevealProjectFile{"p1", "a/b.png"}},
        {R"({"kind":"libraryEntry","entryId":"e"})", RevealLibraryEntry{"e"}},
        {R"({"kind":"libraryRoot"})", RevealLibraryRoot{}},
        {R"({"kind":"fileHandle","handleId":"h"})", RevealFileHandle{"h"}},
        {R"({"kind":"logs","packId":"ignored"})", RevealLogs{}},
        {R"({"kind":"printProfiles","x":[1,2]})", RevealPrintProfiles{}},
        {R"({"kind":"setupBackups","packId":"krita-basis"})", RevealSetupBackups{"krita-basis"}},
    };
    for (const auto& c : cases) {
        auto target = parse_target(c.json);
        ASSERT_THAT(target, IsOk());
        // Compares only which alternative was chosen, not the field values.
        EXPECT_EQ(target->index(), c.expected.index()) << c.json;
    }
    // Checks the values as well. Both fields are strings and the JSON order differs from the
    // struct order, so a swap would otherwise go unnoticed.
    auto file = parse_target(R"({"kind":"projectFile","relPath":"a/b.png","projectId":"p1"})");
    EXPECT_EQ(std::get<RevealProjectFile>(*file).rel_path, "a/b.png");
    EXPECT_EQ(std::get<RevealProjectFile>(*file).project_id, "p1");
}

TEST(RevealTargetReading, RefusesWithTheReadersMessages) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Kind names are case-sensitive, so "Logs" is unknown. A repeated field is refused even when
    // both values are equal. A missing or mistyped field is reported by its JSON name or the type
    // found, and a value that is not an object is refused as a whole.
    const Case cases[] = {
        {R"({"packId":"a"})", "missing field `kind`"},
        {R"({"kind":"logs","kind":"logs"})", "duplicate field `kind`"},
        {R"({"kind":"Logs"})",
         "unknown variant `Logs`, expected one of `installation`, `project`, `projectFile`, `libraryEntry`, "
         "`libraryRoot`, `fileHandle`, `logs`, `printProfiles`, `setupBackups`"},
        {R"({"kind":"setupBackups"})", "missing field `packId`"},
        {R"({"kind":"projectFile","projectId":"p"})", "missing field `relPath`"},
        {R"({"kind":"fileHandle","handleId":"a","handleId":"b"})", "duplicate field `handleId`"},
        {R"({"kind":"project","projectId":7})", "invalid type: integer `7`, expected a string"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"(["logs"])", "invalid type: sequence, expected internally tagged enum"},
        {R"("logs")", "invalid type: string \"logs\", expected internally tagged enum"},
    };
    for (const auto& c : cases) {
        auto target = parse_target(c.json);
        ASSERT_THAT(target, IsError()) << c.json;
        // Only the beginning is compared, so the message may carry further text after it.
        EXPECT_TRUE(target.error().message.starts_with(c.message))
            << c.json << " gave " << target.error().to_string();
    }

    // The request wrapper also ignores unknown fields, here "x", but insists on a target.
    auto req = deserialize_reveal_req(*json::parse(R"({"target":{"kind":"logs"},"x":1})"));
    ASSERT_THAT(req, IsOk());
    EXPECT_TRUE(std::holds_alternative<RevealLogs>(req->target));
    EXPECT_EQ(deserialize_reveal_req(*json::parse("{}")).error().message, "missing field `target`");
}

// Builds a complete set of sources in a temporary folder. Members are initialised in the order
// they are declared, not as the constructor lists them, so dir_ and data_ must stay above the
// stores that take paths from them. The fixture starts with one stored installation, one known
// project and no library.
class RevealResolution : public ::testing::Test {
protected:
    RevealResolution()
        : data_(dir_.path() / "data"),
          state_(data_ / "state.json", state_with_installation(dir_.path() / "nirgends" / "krita")),
          settings_(dir_.path() / "config" / "settings.json",
                    default_settings({dir_.path() / "config", data_, dir_.path() / "docs"})) {
        sources_.data_dir = data_;
        sources_.logs_dir = data_ / "logs";
        sources_.setup_dir = data_ / "setup";
        // sources_ points to the fixture's own stores, so changes made through settings_ or
        // handles_ are seen by the next resolve.
        sources_.state = &state_;
        sources_.settings = &settings_;
        sources_.handles = &handles_;
        // One path needs its "~" expanded and the other is absolute, so both forms pass through
        // the resolver.
        sources_.list_installations = [] {
            return std::vector<ListedInstallation>{{"manual:blender", "~/Programme/blender"},
                                                   {"detected:gimp", "/opt/gimp"}};
        };
        // Only "p1" is known. Other ids give the NotFound error that the resolver is expected to
        // pass on unchanged.
        sources_.project_dir = [this](std::string_view id) -> std::expected<fs::path, CoreError> {
            if (id == "p1") return project_;
            return std::unexpected(not_found_error(EntityKind::Project, id));
        };
        sources_.pack_loaded = [](std::string_view id) { return id == "krita-basis" || id == "gimp-basis"; };
        // The hidden folder really exists, so a refusal to enter it cannot be explained by a
        // missing directory.
        fs::create_directories(project_ / "bilder");
        fs::create_directories(project_ / ".plovan");
    }

    // Static, because the constructor calls it while members are still being initialised. The path
    // passed in is never created on disk.
    static auto state_with_installation(const fs::path& path) -> PersistedState {
        PersistedState state = empty_persisted_state();
        StoredInstallation record;
        record.id = "plovan:krita:5.2.0";
        record.path = path.string();
        state.installations.push_back(record);
        return state;
    }

    // Takes the variant by value, so a test can pass a single alternative and let it convert.
    auto resolve(RevealTarget target) { return resolve_reveal_target(sources_, target); }

    testing::TempDir dir_;
    fs::path data_;
    fs::path project_ = dir_.path() / "Projekte" / "Flyer";
    StateStore state_;
    SettingsStore settings_;
    FileHandleRegistry handles_;
    RevealSources sources_;
};

// Reduces a NotFound error to a pair that can be compared in one line. The fallback pairs use
// Program, a kind no test here expects, so a wrong result fails the comparison rather than
// crashing.
auto not_found(const std::expected<fs::path, CoreError>& result) -> std::pair<EntityKind, std::string> {
    EXPECT_THAT(result, IsError());
    if (result) return {EntityKind::Program, "<found>"};
    const auto* nf = result.error().get_if<CoreError::NotFound>();
    EXPECT_NE(nf, nullptr);
    if (!nf) return {EntityKind::Program, "<other error>"};
    return {nf->entity, nf->id};
}

TEST_F(RevealResolution, InstallationsComeFromTheStateFirstThenFromTheList) {
    // The stored path is used as stored, even for a folder that is gone.
    EXPECT_EQ(resolve(RevealInstallation{"plovan:krita:5.2.0"}).value(), dir_.path() / "nirgends" / "krita");

    // Makes "~" stand for the temporary folder. The stored installation above needs no HOME, since
    // its path is absolute.
    testing::EnvOverride home("HOME", dir_.path().string());
    EXPECT_EQ(resolve(RevealInstallation{"manual:blender"}).value(), dir_.path() / "Programme" / "blender");
    EXPECT_EQ(resolve(RevealInstallation{"detected:gimp"}).value(), fs::path("/opt/gimp"));
    // This id is in neither the state nor the list, and the error must carry it back unchanged.
    EXPECT_EQ(not_found(resolve(RevealInstallation{"plovan:krita:9"})),
              std::pair(EntityKind::Installation, std::string("plovan:krita:9")));
}

TEST_F(RevealResolution, ProjectsAndProjectFilesStayInsideTheProject) {
    EXPECT_EQ(resolve(RevealProject{"p1"}).value(), project_);
    EXPECT_EQ(not_found(resolve(RevealProject{"p2"})), std::pair(EntityKind::Project, std::string("p2")));
    EXPECT_EQ(not_found(resolve(RevealProjectFile{"p2", "a.png"})), std::pair(EntityKind::Project, std::string("p2")));

    // Files are resolved below the canonical project folder, while the project itself is returned
    // as given. The two can differ when the temporary folder is reached through a symlink.
    const auto canonical = fs::canonical(project_);
    EXPECT_EQ(resolve(RevealProjectFile{"p1", "bilder"}).value(), canonical / "bilder");
    // A missing file still resolves, as long as its path stays inside the project.
    EXPECT_EQ(resolve(RevealProjectFile{"p1", "bilder/fehlt.png"}).value(), canonical / "bilder" / "fehlt.png");

    // The refusal names relPath as the faulty field and is InvalidInput, unlike the Path errors
    // below.
    auto hidden = resolve(RevealProjectFile{"p1", ".plovan/projekt.json"});
    ASSERT_THAT(hidden, IsError());
    const auto* invalid = hidden.error().get_if<CoreError::InvalidInput>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->field, "relPath");
    EXPECT_EQ(invalid->reason, "Versteckte Ordner sind nicht erreichbar");

    struct PathCase {
        const char* rel;
        PathError error;
    };
    // This link lies inside the project but leads to /etc. Looking at the text of "raus/passwd"
    // alone would accept it, so links must be followed to report Escapes.
    fs::create_directory_symlink("/etc", project_ / "raus");
    // The first three are wrong by their text alone: a step to the parent, an absolute path and an
    // empty one. Each has its own error value.
    for (const auto& c : {PathCase{"../Anderes/x.png", PathError::ParentTraversal},
                          PathCase{"/etc/passwd", PathError::Absolute}, PathCase{"", PathError::Empty},
                          PathCase{"raus/passwd", PathError::Escapes}}) {
        auto result = resolve(RevealProjectFile{"p1", c.rel});
        ASSERT_THAT(result, IsError()) << c.rel;
        const auto* path_error = result.error().get_if<CoreError::Path>();
        ASSERT_NE(path_error, nullptr) << c.rel;
        EXPECT_EQ(path_error->error, c.error) << c.rel;
    }
}

TEST_F(RevealResolution, LibraryTargetsNeedALibrary) {
    // No library root is set and no entry lookup is installed yet, so the result is NotConfigured
    // rather than NotFound.
    auto entry = resolve(RevealLibraryEntry{"e1"});
    ASSERT_THAT(entry, IsError());
    ASSERT_TRUE(entry.error().is<CoreError::Library>());
    EXPECT_TRUE(entry.error().get_if<CoreError::Library>()->error.is<LibraryError::NotConfigured>());

    auto root = resolve(RevealLibraryRoot{});
    ASSERT_THAT(root, IsError());
    EXPECT_TRUE(root.error().get_if<CoreError::Library>()->error.is<LibraryError::NotConfigured>());

    // A configured root is returned as it stands, gone or not.
    const auto gone = dir_.path() / "Bibliothek-weg";
    ASSERT_THAT(settings_.change([&](Settings& s) { s.library_root = gone.string(); }), IsOk());
    EXPECT_EQ(resolve(RevealLibraryRoot{}).value(), gone);
    // The library root must not be created as a side effect, in contrast to the program's own
    // folders.
    EXPECT_FALSE(fs::exists(gone));

    // Once a lookup is installed, its answer is passed on as it is, both the path of a file that
    // does not exist and the NotFound error for "e2".
    sources_.library_entry_path = [&](std::string_view id) -> std::expected<fs::path, CoreError> {
        if (id == "e1") return gone / "a.png";
        return std::unexpected(not_found_error(EntityKind::LibraryEntry, id));
    };
    EXPECT_EQ(resolve(RevealLibraryEntry{"e1"}).value(), gone / "a.png");
    EXPECT_EQ(not_found(resolve(RevealLibraryEntry{"e2"})), std::pair(EntityKind::LibraryEntry, std::string("e2")));
}

TEST_F(RevealResolution, FileHandlesGiveTheirRegisteredPath) {
    const auto file = dir_.file("export/bild.png", "png");
    // The id comes from registration, so the test never assumes its form.
    auto info = register_file_handle(handles_, file, FileSource::Export);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(resolve(RevealFileHandle{info->id}).value(), file);
    EXPECT_EQ(not_found(resolve(RevealFileHandle{"unbekannt"})), std::pair(EntityKind::FileHandle, std::string("unbekannt")));
}

TEST_F(RevealResolution, OwnFoldersAreCreatedWhenMissing) {
    EXPECT_EQ(resolve(RevealLogs{}).value(), data_ / "logs");
    EXPECT_TRUE(fs::is_directory(data_ / "logs"));
    // A second call finds the folder already there and must succeed just the same.
    EXPECT_EQ(resolve(RevealLogs{}).value(), data_ / "logs");
    EXPECT_EQ(resolve(RevealPrintProfiles{}).value(), data_ / "catalog");
    EXPECT_TRUE(fs::is_directory(data_ / "catalog"));

    // The pack id is only checked against the loaded packs and does not become part of the path:
    // both known packs lead to the same backups folder.
    EXPECT_EQ(resolve(RevealSetupBackups{"krita-basis"}).value(), data_ / "setup" / "backups");
    EXPECT_TRUE(fs::is_directory(data_ / "setup" / "backups"));
    EXPECT_EQ(resolve(RevealSetupBackups{"gimp-basis"}).value(), data_ / "setup" / "backups");
    EXPECT_EQ(not_found(resolve(RevealSetupBackups{"unbekannt"})), std::pair(EntityKind::SetupPack, std::string("unbekannt")));
}

TEST_F(RevealResolution, AFolderThatCannotBeCreatedIsACreateDirError) {
    // A regular file occupies the folder's name, so creating the directory has to fail.
    dir_.file("data/logs", "eine Datei im Weg");
    auto logs = resolve(RevealLogs{});
    ASSERT_THAT(logs, IsError());
    const auto* io = logs.error().get_if<CoreError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.op, IoOp::CreateDir);
    EXPECT_EQ(io->error.path, data_ / "logs");

    // Here the obstacle is the parent, "setup", yet the error must name the full backups path that
    // was asked for.
    dir_.file("data/setup", "auch eine Datei");
    auto backups = resolve(RevealSetupBackups{"krita-basis"});
    ASSERT_THAT(backups, IsError());
    ASSERT_TRUE(backups.error().is<CoreError::Io>());
    EXPECT_EQ(backups.error().get_if<CoreError::Io>()->error.path, data_ / "setup" / "backups");
}

}  // namespace
}  // namespace pv
