/*
 * Runs the entry points that export a diagnostics archive and turn reveal requests into paths, and
 * compares the results with values the tests planted themselves. The fixture fills an AppContext
 * by hand inside a temporary folder, while one test starts from a signed cache through
 * load_app_context. Exports are read back from the zip on disk, so the checks see what a reader of
 * the archive sees. Reveal requests are coroutines and run through Runtime::block_on; library
 * entries and installations must be put into the context before the request that looks for them.
 */
#include "core/app/diagnostics.h"
#include "core/app/misc_ops.h"
#include "core/app/programs_ops.h"
#include "core/app/shell_ops.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>

#include <memory>
#include <string>
#include <vector>

#include "core/error/display.h"
#include "core/json/reader.h"
#include "core/settings/settings.h"
#include "ops_test_support.h"
#include "tests/core/app/context_support.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

class NullSink final : public AppEventSink {
public:
    void emit(AppEvent) override {}
};

// Returns name and content in archive order, because the tests pick entries by position. Any
// header status other than ARCHIVE_OK ends the list, so a damaged archive shows up as too few
// entries. The open check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
auto zip_entries(const fs::path& path) -> std::vector<std::pair<std::string, std::string>> {
    std::vector<std::pair<std::string, std::string>> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 16384), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string content;
        char buffer[16384];
        // Zero means the end of the entry and a negative count an error; both stop the inner loop.
        // An entry of 40,000 bytes needs three reads: 16,384, 16,384 and 7,232.
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
        // The entry belongs to the archive and is reused by the next header, so its name is copied
        // now.
        entries.emplace_back(archive_entry_pathname(entry), std::move(content));
    }
    archive_read_free(a);
    return entries;
}

// A context put together by hand from real stores in a temporary folder.
class EntryPoints : public ::testing::Test {
protected:
    EntryPoints() : ctx_(std::make_shared<AppContext>()) {
        // The home folder lies below the temporary folder, which gives it a long, distinctive path
        // that the tests can search for in exported text.
        home_ = dir_.path() / "home" / "lotte";
        auto& c = *ctx_;
        c.folders.home_dir = home_;
        c.folders.data_dir = home_ / ".local" / "share" / "plovan";
        c.folders.config_dir = home_ / ".config" / "plovan";
        c.folders.logs_dir = c.folders.data_dir / "logs";
        c.setup_dir = c.folders.data_dir / "setup";
        c.packs_dir = dir_.path() / "resources" / "packs";
        c.app_version = "0.1.0";
        c.os_version = "Linux (Test)";
        c.settings = std::make_unique<SettingsStore>(c.folders.config_dir / "settings.json",
                                                     default_settings({c.folders.config_dir, c.folders.data_dir, home_ / "Dokumente"}));
        PersistedState state = empty_persisted_state();
        state.library_root = (home_ / "Bibliothek").string();
        c.state = std::make_unique<StateStore>(c.folders.data_dir / "state.json", state);
        auto catalog = std::make_shared<Catalog>();
        catalog->sequence = 7;
        catalog->generated_at = "2026-01-01T00:00:00Z";
        // Written with an offset on purpose: this instant is 2026-01-31T23:00:00Z.
        catalog->expires_at = "2026-02-01T00:00:00+01:00";
        auto loaded = std::make_shared<LoadedCatalog>();
        loaded->catalog = catalog;
        // Expired when it was loaded: the loader leaves the expiry as the warning.
        loaded->warnings = {catalog->expires_at};
        loaded->source = CatalogSource::Cache;
        loaded->source_url = "https://example.org/catalog.json";
        c.catalog = std::make_shared<CatalogStore>(c.folders.data_dir / "catalog", std::vector<TrustedKey>{},
                                                   parse_semver("0.1.0").value(), loaded, 7);
        auto log = load_network_log(c.folders.data_dir / "network-log.json");
        auto policy = std::make_shared<const HostPolicy>();
        // value() throws when the clients cannot be built, so the test fails here and does not go
        // on with half a context.
        c.clients = build_http_clients("0.1.0", policy, log).value();
        c.jobs = std::make_shared<JobRegistry>(c.folders.data_dir / "jobs-history.json", std::make_shared<JobsChangeForwarder>(std::make_shared<NullSink>()));
        auto packs = std::make_shared<LoadedPacks>();
        SetupPack pack;
        pack.id = "krita-basis";
        pack.version = "1.0.0";
        packs->packs.push_back(std::move(pack));
        // The home path is planted in the problem text; the export has to show it as "~".
        packs->problems.push_back({"kaputt", "pack.json fehlt in " + home_.string()});
        c.packs.replace(packs);
        fs::create_directories(c.folders.logs_dir);
        // file() takes a path relative to the temporary folder. lexically_relative works on the
        // text alone, so the log file need not exist yet.
        dir_.file(c.folders.logs_dir.lexically_relative(dir_.path()) / "plovan.log",
                  "Start in " + home_.string() + "/x\n");
    }

    // Declared first, so it is built before the context and destroyed after the fixture lets go of
    // it; the stores hold paths inside this folder.
    testing::TempDir dir_;
    fs::path home_;
    std::shared_ptr<AppContext> ctx_;
};

TEST_F(EntryPoints, ExportsEveryEntryFromTheContextScrubbed) {
    const NetworkEndpointSources endpoints{"https://example.org/catalog.json", "https://raw.example.org/c.json",
                                           "https://example.org/latest.json", {}};
    const auto destination = dir_.path() / "plovan-studio-diagnose.zip";
    auto info = export_diagnostics(*ctx_, destination, endpoints);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->source, FileSource::Export);

    const auto entries = zip_entries(destination);
    // The count has to hold before the fixed positions below are read: 3 is the catalog status, 6
    // the pack list, 7 the log. A new entry in the archive changes this number and perhaps the
    // positions.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[7].first, "logs/plovan.log");
    EXPECT_EQ(entries[7].second, "Start in ~/x\n");
    EXPECT_EQ(entries[6].second, "krita-basis 1.0.0\nPROBLEM kaputt: pack.json fehlt in ~");
    for (const auto& [name, content] : entries) {
        EXPECT_EQ(content.find(home_.string()), std::string::npos) << name << ":\n" << content;
        if (name.ends_with(".json")) {
            EXPECT_THAT(json::parse(content), IsOk()) << name << ":\n" << content;
        }
    }

    auto status = json::parse(entries[3].second).value();
    const std::vector<std::string> keys = {"sourceUrl", "schemaVersion", "sequence", "generatedAt", "expiresAt",
                                           "expired",   "source",        "lastCheckAt", "lastError"};
    ASSERT_EQ(status.as_object().size(), keys.size());
    // Compares position by position, so the order of the keys is fixed as well as their names.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(status.as_object()[i].name, keys[i]);
    EXPECT_TRUE(status.find("expired")->as_bool());
    EXPECT_EQ(status.find("source")->as_string(), "cache");
    EXPECT_TRUE(status.find("lastError")->is_null());
}

TEST_F(EntryPoints, RevealsThroughTheContext) {
    Runtime runtime;
    // The pack id has to be among the loaded packs, yet the answer is the backups folder shared by
    // them, not one per pack.
    auto backups = runtime.block_on(resolve_reveal_target(*ctx_, RevealSetupBackups{"krita-basis"}));
    ASSERT_THAT(backups, IsOk());
    EXPECT_EQ(*backups, ctx_->setup_dir / "backups");
    auto unknown = runtime.block_on(resolve_reveal_target(*ctx_, RevealSetupBackups{"gimp-basis"}));
    ASSERT_THAT(unknown, IsError());
    EXPECT_TRUE(unknown.error().is<CoreError::NotFound>());

    // A project in the projects folder of the settings.
    const auto projects = fs::path(settings_snapshot(*ctx_->settings).projects_dir);
    // The project is found by the id inside projekt.json: the folder is called "Flyer", the
    // request says "p-flyer".
    dir_.file(projects.lexically_relative(dir_.path()) / "Flyer" / "projekt.json", R"({"formatVersion":1,"id":"p-flyer","name":"Flyer","createdAt":"2026-01-01T00:00:00Z"})");
    auto file = runtime.block_on(resolve_reveal_target(*ctx_, RevealProjectFile{"p-flyer", "bilder/a.png"}));
    ASSERT_THAT(file, IsOk());
    // canonical() needs an existing path, so it is applied to the project folder alone. The image
    // was never created, and the request still succeeds.
    EXPECT_EQ(*file, fs::canonical(projects / "Flyer") / "bilder" / "a.png");
    auto hidden = runtime.block_on(resolve_reveal_target(*ctx_, RevealProjectFile{"p-flyer", ".plovan/x"}));
    ASSERT_THAT(hidden, IsError());
    EXPECT_TRUE(hidden.error().is<CoreError::InvalidInput>());
    auto missing = runtime.block_on(resolve_reveal_target(*ctx_, RevealProject{"p-fehlt"}));
    ASSERT_THAT(missing, IsError());
    EXPECT_TRUE(missing.error().is<CoreError::NotFound>());

    // No library has been opened in this context, so the answer is a library error and not
    // NotFound.
    auto entry = runtime.block_on(resolve_reveal_target(*ctx_, RevealLibraryEntry{"e1"}));
    ASSERT_THAT(entry, IsError());
    EXPECT_TRUE(entry.error().is<CoreError::Library>());

    EXPECT_EQ(build_app_info(*ctx_).data_dir, ctx_->folders.data_dir.string());
    EXPECT_TRUE(list_samples(*ctx_).empty());
}

TEST_F(EntryPoints, RevealsALibraryEntryOnlyWithoutLinks) {
    Runtime runtime;
    // Not the library_root of the persisted state, which lies under home_. The reveal has to
    // follow the root of the opened LibraryState.
    const auto root = dir_.path() / "Bibliothek";
    std::filesystem::create_directories(root);
    std::ofstream(root / "a.png") << "x";
    // The link points to a file inside the library and is refused all the same: being a link is
    // enough.
    std::filesystem::create_symlink(root / "a.png", root / "link.png");
    LibraryState state;
    state.root = root;
    IndexEntry plain;
    plain.id = "a";
    plain.rel_path = "a.png";
    IndexEntry linked;
    linked.id = "l";
    linked.rel_path = "link.png";
    state.index.merge({plain, linked});
    // Context and state come in as parameters because those are kept in the coroutine frame;
    // captures would stay in the closure object.
    runtime.block_on([](std::shared_ptr<AppContext> ctx, LibraryState opened) -> Task<void> {
        auto writing = ctx->library.write();
        // block_on returns after the coroutine has ended, so the state is in place and `library`
        // is gone before the requests below.
        auto library = co_await std::move(writing);
        *library = std::move(opened);
    }(ctx_, std::move(state)));

    EXPECT_EQ(runtime.block_on(resolve_reveal_target(*ctx_, RevealLibraryEntry{"a"})).value(), root / "a.png");
    auto link = runtime.block_on(resolve_reveal_target(*ctx_, RevealLibraryEntry{"l"}));
    ASSERT_THAT(link, IsError());
    const auto* library_error = link.error().get_if<CoreError::Library>();
    ASSERT_TRUE(library_error);
    EXPECT_TRUE(library_error->error.is<LibraryError::NotFound>());
}

// A real start from a cache signed with the build's key: the archive holds the
// status of that start, byte for byte.
TEST(DiagnosticsAfterStart, CatalogStatusOfACachedCatalog) {
    // Without the key the cached document cannot be signed, and there would be no valid cache to
    // start from.
    if (!testing::build_signing_key()) GTEST_SKIP() << "Release-Build: kein Entwicklungsschlüssel";
    testing::ContextDir dir;
    const auto document = testing::builtin_document_with_sequence(2);
    dir.file("data/catalog/catalog.json", document);
    dir.file("data/catalog/catalog.json.minisig", testing::sign_with_build_key(document));
    // Document and signature must both be on disk by now, since the cache is read during this
    // start.
    auto ctx = load_app_context(testing::test_config(dir.root()), std::make_shared<NullSink>(), testing::test_runtime());
    ASSERT_THAT(ctx, IsOk());
    const NetworkEndpointSources endpoints{"https://example.org/catalog.json", "https://raw.example.org/c.json",
                                           "https://example.org/latest.json", {}};
    const auto destination = dir.root() / "diagnose.zip";
    ASSERT_THAT(export_diagnostics(**ctx, destination, endpoints), IsOk());
    const auto entries = zip_entries(destination);
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[3].first, "catalog-status.json");
    // Comparing the whole text also fixes the key order, the two-space indent and the missing
    // newline at the end. sourceUrl is null here, unlike in the fixture, which sets one by hand.
    EXPECT_EQ(entries[3].second,
              "{\n"
              "  \"sourceUrl\": null,\n"
              "  \"schemaVersion\": 1,\n"
              "  \"sequence\": 2,\n"
              "  \"generatedAt\": \"2026-10-16T12:00:00Z\",\n"
              "  \"expiresAt\": \"2027-04-16T00:00:00Z\",\n"
              "  \"expired\": false,\n"
              "  \"source\": \"cache\",\n"
              "  \"lastCheckAt\": null,\n"
              "  \"lastError\": null\n"
              "}");
}

TEST_F(EntryPoints, RevealFindsDetectedInstallations) {
    InstallationView detected;
    detected.id = "system:krita:0123456789ab";
    detected.program_id = "krita";
    detected.location = "/opt/krita/bin/krita";
    // The braces copy `detected`, so its id can still be used below.
    ctx_->installations.replace(std::make_shared<const std::vector<InstallationView>>(std::vector{detected}));
    Runtime runtime;
    auto found = runtime.block_on(resolve_reveal_target(*ctx_, RevealInstallation{detected.id}));
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(*found, fs::path("/opt/krita/bin/krita"));
    // Shares the "system:krita:" prefix with the known id, so a match on program or prefix alone
    // would be noticed.
    auto unknown = runtime.block_on(resolve_reveal_target(*ctx_, RevealInstallation{"system:krita:ffffffffffff"}));
    ASSERT_THAT(unknown, IsError());
    EXPECT_TRUE(unknown.error().is<CoreError::NotFound>());
}

}  // namespace
}  // namespace pv
