/*
 * Runs the setup commands for history, status, apply and undo against a small pack list held in
 * memory and manifests written straight to disk. History and undo work from the manifests in the
 * setup folder, apply takes its plan from the app's plan store, and status combines packs with the
 * platform folders. The tests fill these sources first and then call a command by name, mostly
 * comparing the JSON answer literally, so a changed field order breaks them too.
 */
#include "desktop/commands/setup.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/setup/manifest.h"
#include "core/setup/plan.h"
#include "core/log/log.h"
#include "core/state/state_store.h"
#include "core/util/digest.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::testing {
namespace {

// Narrows the fixture to the setup commands and a single pack that belongs to a program. No
// installation of that program is registered here, which is why its status later shows no scopes.
class SetupCommandsTest : public FamilyTest {
protected:
    SetupCommandsTest() {
        table = commands::CommandTable::from({commands::setup_commands()});
        app->setup_dir = data / "setup";
        // The pack list is built completely and then swapped in as a whole through replace.
        auto packs = std::make_shared<LoadedPacks>();
        SetupPack krita;
        krita.id = "krita";
        krita.program_id = "krita";
        krita.version = "1.0.0";
        krita.title = "Krita";
        packs->packs.push_back(std::move(krita));
        app->packs.replace(packs);
    }

    // Writes a manifest directly, without running an apply. All of them share the same applied_at,
    // so only the sequence can tell which is newer. A failed write ends this helper but not the
    // calling test.
    void put(std::string id, std::uint64_t sequence, std::string scope = "s1") {
        Manifest m;
        m.setup_id = std::move(id);
        m.pack_id = "krita";
        m.pack_version = "1.0.0";
        m.scope_id = std::move(scope);
        m.applied_at = "2026-01-01T00:00:00Z";
        m.sequence = sequence;
        ASSERT_THAT(write_manifest(app->setup_dir, m), IsOk());
    }
};

TEST_F(SetupCommandsTest, HistoryOfAScopeNewestFirst) {
    put("a", 1);
    put("b", 2);
    // Has the highest sequence but lies in another scope, so it must neither appear in the list
    // nor take the undo away from "b".
    put("c", 3, "s2");
    auto a = call("setup_history", R"({"req":{"packId":"krita","scopeId":"s1"}})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    auto v = parsed(a);
    ASSERT_EQ(v.size(), 2U);
    // With sequences 1 for "a" and 2 for "b", the newest comes first, and only that one offers
    // undo.
    EXPECT_EQ(v.as_array()[0].find("setupId")->as_string(), "b");
    EXPECT_TRUE(v.as_array()[0].find("undoAvailable")->as_bool());
    EXPECT_FALSE(v.as_array()[1].find("undoAvailable")->as_bool());
    // A known pack with an unknown scope gives an empty list, whereas an unknown pack is an error.
    EXPECT_EQ(call("setup_history", R"({"req":{"packId":"krita","scopeId":"none"}})").body, "[]");
}

TEST_F(SetupCommandsTest, UnknownPackAndUnfitRequest) {
    auto a = call("setup_history", R"({"req":{"packId":"gimp","scopeId":"s1"}})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Error);
    auto v = parsed(a);
    EXPECT_EQ(v.find("kind")->as_string(), "notFound");
    EXPECT_EQ(v.find("entity")->as_string(), "setupScope");
    // The id in the error is the pack's, although the entity is called setupScope.
    EXPECT_EQ(v.find("id")->as_string(), "gimp");
    auto bad = call("setup_history", R"({"req":{"packId":"krita"}})");
    ASSERT_EQ(bad.kind, shell::AnswerKind::Text);
    EXPECT_EQ(bad.body, "invalid args `req` for command `setup_history`: missing field `scopeId`");
    auto wrong = call("setup_history", R"({"req":5})");
    ASSERT_EQ(wrong.kind, shell::AnswerKind::Text);
    // Only the part naming the expected type is pinned, not the whole message.
    EXPECT_NE(wrong.body.find("expected struct SetupHistoryReq"), std::string::npos) << wrong.body;
}

TEST_F(SetupCommandsTest, StatusOfPacksWithoutInstallations) {
    // The scope's target folders are derived from these two paths, so they must be set before the
    // status is asked for.
    app->platform_folders.folders.home = home;
    app->platform_folders.data_dir = data;
    // Copies the current list and swaps in the copy, so the snapshot that others may hold is not
    // changed under them.
    auto packs = std::make_shared<LoadedPacks>(*app->packs.snapshot());
    // No program_id is set, which appears as null in the answer. Such a pack still gets a
    // userFonts scope, while the program pack has none without an installation.
    SetupPack fonts;
    fonts.id = "brand-fonts";
    fonts.version = "1.0.0";
    fonts.title = "Schriften";
    packs->packs.push_back(std::move(fonts));
    app->packs.replace(packs);
    // The scope id is a hash over the scope kind and the full target paths. The test folders vary,
    // so the expected id is computed here; the order and the separators must match the command's
    // exactly.
    const auto fonts_id = short_hash_id("-|UserFonts|userFonts=" + (home / ".local/share/fonts/plovan").string() +
                                        "|projectTemplates=" + (data / "templates").string());
    auto list = call("setup_packs_list");
    ASSERT_EQ(list.kind, shell::AnswerKind::Result) << list.body;
    // targetRoots shows the home folder as "~", although the id was hashed from the full path.
    EXPECT_EQ(list.body,
              R"([{"packId":"krita","programId":"krita","title":"Krita","packVersion":"1.0.0","requiresPacks":[],"scopes":[]},)"
              R"({"packId":"brand-fonts","programId":null,"title":"Schriften","packVersion":"1.0.0","requiresPacks":[],"scopes":[)"
              R"({"scopeId":")" + fonts_id + R"(","scopeKind":"userFonts","componentsApplied":[],"targetRoots":["~/.local/share/fonts/plovan"],)"
              R"("installationIds":[],"status":"notApplied","record":null}]}])");
    // Asking for one pack gives the same object that the list holds for it.
    auto one = call("setup_status", R"({"req":{"packId":"krita"}})");
    EXPECT_EQ(one.body, R"({"packId":"krita","programId":"krita","title":"Krita","packVersion":"1.0.0","requiresPacks":[],"scopes":[]})");
    auto missing = call("setup_status", R"({"req":{"packId":"gimp"}})");
    ASSERT_EQ(missing.kind, shell::AnswerKind::Error);
    EXPECT_EQ(parsed(missing).find("entity")->as_string(), "setupScope");
    auto wrong = call("setup_status", R"({"req":5})");
    EXPECT_NE(wrong.body.find("expected struct SetupStatusReq"), std::string::npos) << wrong.body;
}

TEST_F(SetupCommandsTest, UndoRefusesBadIdsBeforeAnyRead) {
    // A manifest named "_ungueltig" would be read for an id that slipped past the guard.
    put("_ungueltig", 1);
    // Covers a path separator, a dot, a length of 65 and an empty id. The id names something to be
    // read from the setup folder, so it is checked before a path is built from it.
    for (const std::string& id : std::vector<std::string>{"a/b", "x.y", std::string(65, 'a'), ""}) {
        SCOPED_TRACE(id);
        auto a = call("setup_undo", R"({"req":{"setupId":")" + id + R"("}})");
        ASSERT_EQ(a.kind, shell::AnswerKind::Error) << a.body;
        EXPECT_EQ(a.body, R"({"kind":"invalidInput","field":"setupId","reason":"Ungültige Kennung der Einrichtung"})");
    }
    // A well-formed id passes the check and then answers notFound, which keeps it apart from the
    // invalidInput cases above.
    auto missing = call("setup_undo", R"({"req":{"setupId":"nie"}})");
    EXPECT_EQ(missing.body, R"({"kind":"notFound","entity":"setupRecord","id":"nie"})");
    auto wrong = call("setup_undo", R"({"req":{}})");
    EXPECT_EQ(wrong.body, "invalid args `req` for command `setup_undo`: missing field `setupId`");
}

TEST_F(SetupCommandsTest, ApplyOfAPlanTheStoreDoesNotHold) {
    // No plan was ever stored, yet the answer is the same planExpired that a used-up plan gets.
    auto a = call("setup_apply", R"({"req":{"planId":"p-1","resolutions":{},"components":[]},"onEvent":{"channelId":1}})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Error) << a.body;
    EXPECT_EQ(a.body, R"({"kind":"planExpired","planId":"p-1"})");
    // The unknown resolution "replace" fails during decoding, before the plan is looked up;
    // otherwise this would answer planExpired as well.
    auto bad = call("setup_apply", R"({"req":{"planId":"p-1","resolutions":{"c":"replace"},"components":[]},"onEvent":{"channelId":1}})");
    ASSERT_EQ(bad.kind, shell::AnswerKind::Text);
    EXPECT_NE(bad.body.find("`overwrite`, `keepBoth`, `skip`"), std::string::npos) << bad.body;
}

TEST_F(SetupCommandsTest, ApplyRefusesARunningProgramThePackNeedsClosed) {
    SetupPlan plan;
    plan.plan_id = "p-2";
    // Both flags are needed for the refusal: the pack demands a closed program and the plan saw it
    // running.
    plan.pack.requires_program_closed = true;
    plan.program_running = true;
    app->setup_plans.insert("p-2", plan);
    auto a = call("setup_apply", R"({"req":{"planId":"p-2","resolutions":{},"components":[]},"onEvent":{"channelId":1}})");
    // jobId is null because the refusal comes before any job exists.
    EXPECT_EQ(a.body, R"({"kind":"busy","reason":"programRunning","jobId":null})");
    // The refused call has already taken the plan out of the store, so the same id now counts as
    // expired and a new plan is needed to try again.
    EXPECT_EQ(call("setup_apply", R"({"req":{"planId":"p-2","resolutions":{},"components":[]},"onEvent":{"channelId":1}})").body,
              R"({"kind":"planExpired","planId":"p-2"})");
}

TEST_F(SetupCommandsTest, UndoSucceedsWhenStateJsonCannotBeSaved) {
    put("u1", 1);
    // Gives the undo a matching record in the state, under the same id as the manifest, so that
    // there is an entry it would have to update.
    ASSERT_THAT(app->state->change([](PersistedState& state) {
        state.setups.push_back(StoredSetup{"u1", "krita", std::nullopt, "s1", "1.0.0", "2026-01-01T00:00:00Z", "applied", 0, 0});
    }), IsOk());
    // A folder where state.json should be: no save can replace it, not even as root.
    fs::remove(data / "state.json");
    fs::create_directories(data / "state.json");
    // The sink must exist before the call in order to catch the warning.
    log::CapturingSink logs;
    auto a = call("setup_undo", R"({"req":{"setupId":"u1"}})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    // The manifest lists no files or fonts, so all the counts stay at zero.
    EXPECT_EQ(a.body, R"({"setupId":"u1","restored":0,"removed":0,"keptModified":[],"fontsRemoved":0,"extensionsRemoved":0})");
    bool warned = false;
    // Only the prefix is compared, since the text after it is the cause of the failed save.
    for (const auto& r : logs.records()) warned = warned || r.message.starts_with("state.json nicht gespeichert: ");
    EXPECT_TRUE(warned);
    // The two records now differ: the state still says "applied" because its save failed, while
    // the manifest on disk is already Undone. The undo counts as successful on the strength of the
    // manifest.
    EXPECT_EQ(app->state->snapshot().setups.at(0).status, "applied");
    EXPECT_EQ((**read_manifest(app->setup_dir, "u1")).status, ManifestStatus::Undone);
}

}  // namespace
}  // namespace pv::testing
