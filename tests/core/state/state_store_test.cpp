/*
 * Pins how the persisted state is loaded from state.json, changed through a StateStore and written
 * back. A missing file, or damaged text that could be moved aside, still gives a store with the
 * empty state. Well-formed JSON of the wrong shape or a newer schema ends in an Internal error,
 * and a failing read or rename in an Io error. A change must be on disk before readers see it, so
 * a failed save or a refused change leaves the held state alone. The tests work in the fixture's
 * temporary folder and mostly compare whole file texts.
 */
#include "core/state/state_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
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
using ::testing::StartsWith;

// The exact file text of an empty state, with the final newline. state_to_json_pretty returns its
// text without that newline, so comparisons with the file add it.
constexpr std::string_view k_empty_state_text =
    "{\n"
    "  \"schemaVersion\": 1,\n"
    "  \"catalogHighestSequence\": 0,\n"
    "  \"installations\": [],\n"
    "  \"manualInstallations\": [],\n"
    "  \"preferred\": {},\n"
    "  \"setups\": [],\n"
    "  \"projectIndex\": [],\n"
    "  \"libraryRoot\": null\n"
    "}\n";

// For an error of another kind this returns a marker text, so the comparison in the calling test
// fails and prints the marker instead of dereferencing null.
auto internal_message(const CoreError& e) -> std::string {
    const auto* internal = e.get_if<CoreError::Internal>();
    return internal ? internal->message : std::string("<kein Internal-Fehler>");
}

// Finds moved-aside files by their name prefix. Tests in which the file must stay in place expect
// an empty list.
auto corrupt_copies(const fs::path& dir) -> std::vector<fs::path> {
    return test::entries_with_prefix(dir, "state.json.corrupt-");
}

// state_path() only builds the name below dir_; no file exists there until a test or a store
// writes one.
class StateStoreTest : public testing_support::TempDirTest {
protected:
    auto state_path() const -> fs::path { return dir_ / "state.json"; }
};

TEST_F(StateStoreTest, MissingFileGivesTheEmptyStateAndWritesNothing) {
    auto store = load_state(state_path());
    ASSERT_THAT(store, IsOk());
    EXPECT_EQ((*store)->snapshot(), empty_persisted_state());
    EXPECT_FALSE(fs::exists(state_path()));
    // Stricter than the check above: a leftover temporary file or a corrupt copy would fail here
    // too.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StateStoreTest, EmptyObjectIsWrittenBackAsTheTenLines) {
    write_file(state_path(), "{}");
    auto store = load_state(state_path());
    ASSERT_THAT(store, IsOk());
    EXPECT_EQ((*store)->snapshot().schema_version, 1u);
    // A change that edits nothing still saves, which is how this test gets the store to write its
    // canonical text.
    ASSERT_THAT((*store)->change([](PersistedState&) {}), IsOk());
    EXPECT_EQ(read_file(state_path()), k_empty_state_text);
    EXPECT_EQ(state_to_json_pretty(empty_persisted_state()) + "\n", k_empty_state_text);
}

TEST_F(StateStoreTest, ReadsAHandWrittenFileAndSavesItInCanonicalForm) {
    // Members in odd order, a repeated key (the later one counts), unknown keys
    // at every level, optional members left out, texts nobody checks.
    fs::copy_file(testdata("state-full.json"), state_path());
    auto store = load_state(state_path());
    ASSERT_THAT(store, IsOk());
    auto state = (*store)->snapshot();

    EXPECT_EQ(state.catalog_highest_sequence, 42u);
    ASSERT_EQ(state.installations.size(), 2u);
    EXPECT_EQ(state.installations[0].launcher, StoredLauncher(LauncherExe{"blender"}));
    EXPECT_EQ(state.installations[1].launcher, StoredLauncher(LauncherAppImage{"krita.AppImage", std::nullopt}));
    EXPECT_EQ(state.installations[1].programs_root, std::nullopt);
    EXPECT_FALSE(state.installations[1].not_notarized);
    // This is 2^64 - 1, the largest u64. Reading it by way of a double would round it to 2^64, so
    // it shows that integers keep their full precision.
    EXPECT_EQ(state.installations[1].verified.catalog_sequence, 18446744073709551615u);
    EXPECT_EQ(state.setups.at(0).program_id, std::nullopt);
    EXPECT_EQ(state.setups.at(0).files_written, 4294967295u);
    EXPECT_EQ(state.project_index.at(1).last_opened_at, std::nullopt);
    EXPECT_EQ(state.library_root, "/home/anna/Plovan Bibliothek");

    // The file is not touched by loading; the first change writes every key in
    // declaration order, `preferred` sorted, absent optionals as null.
    EXPECT_EQ(read_file(state_path()), read_file(testdata("state-full.json")));
    ASSERT_THAT((*store)->change([](PersistedState&) {}), IsOk());
    EXPECT_EQ(read_file(state_path()), read_file(testdata("state-full.saved.json")));

    // And what was written reads back to the same state.
    auto again = load_state(state_path());
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ((*again)->snapshot(), state);
}

TEST_F(StateStoreTest, VersionIsTakenByItsLow32BitsAndOnlyFromIntegers) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> refused_as;  // none: loads as version 1
    };
    // 4294967297 is 2^32 + 1, so its low 32 bits give 1 and it loads; 4294967298 gives 2 and is
    // refused; 2^64 - 1 gives 4294967295. Zero loads, and so does whatever is not a non-negative
    // integer literal, even 2.0 and 2e0. With a repeated key the last one decides: 7 then 1 loads,
    // 1 then 3 is refused.
    const Case cases[] = {
        {R"({"schemaVersion": 2})", 2},
        {R"({"schemaVersion": 4294967297})", std::nullopt},
        {R"({"schemaVersion": 4294967298})", 2},
        {R"({"schemaVersion": 18446744073709551615})", 4294967295u},
        {R"({"schemaVersion": 0})", std::nullopt},
        {R"({"schemaVersion": "2"})", std::nullopt},
        {R"({"schemaVersion": -1})", std::nullopt},
        {R"({"schemaVersion": 1.5})", std::nullopt},
        {R"({"schemaVersion": 2.0})", std::nullopt},
        {R"({"schemaVersion": 2e0})", std::nullopt},
        {R"({"schemaVersion": null})", std::nullopt},
        {R"({"schemaVersion": 7, "schemaVersion": 1})", std::nullopt},
        {R"({"schemaVersion": 1, "schemaVersion": 3})", 3},
    };
    for (const auto& c : cases) {
        write_file(state_path(), c.text);
        auto store = load_state(state_path());
        if (c.refused_as) {
            ASSERT_THAT(store, IsError()) << c.text;
            EXPECT_EQ(internal_message(store.error()),
                      "state.json stammt von einer neueren App-Version (Schema " + std::to_string(*c.refused_as) +
                          "); bitte die App aktualisieren")
                << c.text;
            EXPECT_EQ(read_file(state_path()), c.text) << "file must stay as it was";
        } else {
            ASSERT_THAT(store, IsOk());
            // The held version is 1 even where the file said 0 or 4294967297.
            EXPECT_EQ((*store)->snapshot().schema_version, 1u) << c.text;
        }
    }
    // One check after the loop covers all cases, because write_file replaces only state.json and a
    // corrupt copy from an earlier round would still be in the folder.
    EXPECT_TRUE(corrupt_copies(dir_).empty());
}

// Text that parses but does not fit the state must stop the load. Falling back to the empty state
// with the file still in place would let the next change overwrite the user's data.
TEST_F(StateStoreTest, JsonThatIsNotTheDocumentEndsTheStartAndStaysInPlace) {
    struct Case {
        std::string text;
        std::string message_part;
    };
    // The expected parts follow the kind of misfit: null where a value is required, a wrong type,
    // a missing field, or a number out of range, such as 4294967296, one more than a u32 holds.
    // `libraryRoot` may be null but not a number. An array or a string at the top level is
    // reported against the whole struct.
    const Case cases[] = {
        {R"({"installations": null})", "invalid type: null"},
        {R"({"manualInstallations": {}})", "invalid type"},
        {R"({"catalogHighestSequence": null})", "invalid type: null"},
        {R"({"catalogHighestSequence": -5})", "-5"},
        {R"({"catalogHighestSequence": 2.0})", "2.0"},
        {R"({"catalogHighestSequence": "3"})", "invalid type: string"},
        {R"({"preferred": {"krita": 5}})", "invalid type"},
        {R"({"preferred": []})", "invalid type"},
        {R"({"libraryRoot": 7})", "invalid type"},
        {R"({"setups": [{"setupId": "s", "packId": "p", "scopeId": "u", "packVersion": "1",
             "appliedAt": "t", "filesWritten": 1, "backupsTaken": 0}]})",
         "missing field `status`"},
        {R"({"setups": [{"setupId": "s", "packId": "p", "scopeId": "u", "packVersion": "1", "status": "applied",
             "appliedAt": "t", "filesWritten": 4294967296, "backupsTaken": 0}]})",
         "4294967296"},
        {R"({"projectIndex": [{"id": "p", "dir": null}]})", "invalid type: null"},
        {R"({"manualInstallations": [{"id": "m", "programId": "x", "path": "/p"}, {"id": "m2"}]})",
         "missing field `programId`"},
        {R"({"installations": [{"id": "plovan:x:1"}]})", "missing field"},
        {R"([])", "struct PersistedState"},
        {R"("state")", "struct PersistedState"},
        // JSON still, with one member far beyond any real one: kept like the others.
        {R"({"libraryRoot": ")" + std::string(2 << 20, 'a') + R"("})", "Text ist länger als 1048576 Bytes"},
    };
    for (const auto& c : cases) {
        write_file(state_path(), c.text);
        auto store = load_state(state_path());
        // Only 80 characters are printed, since the last case carries 2 << 20 = 2097152 letters,
        // twice the limit named in its message.
        ASSERT_THAT(store, IsError()) << c.text.substr(0, 80);
        auto message = internal_message(store.error());
        EXPECT_THAT(message, StartsWith("state.json nicht lesbar: ")) << c.text.substr(0, 80);
        EXPECT_THAT(message, HasSubstr(c.message_part)) << c.text.substr(0, 80);
        // The file is hidden in a folder few people know: the message says where.
        EXPECT_THAT(message, HasSubstr(state_path().string())) << c.text.substr(0, 80);
        EXPECT_EQ(read_file(state_path()), c.text);
    }
    EXPECT_TRUE(corrupt_copies(dir_).empty());
}

TEST_F(StateStoreTest, DamagedFileIsMovedAsideWithAWarning) {
    // None of these is one complete JSON document: empty and blank text, objects and a literal cut
    // short, text after the closing brace, and bytes that are not UTF-8.
    const std::string cases[] = {"", "   \n\t", "{", "{\"schemaVersion\": 1", "{} x", "nul", "\xff\xfe{}"};
    for (const auto& text : cases) {
        // Each case needs an empty folder, otherwise the copy left by the case before would be
        // counted as well.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_file(state_path(), text);
        // Set up before the load so that its warning is caught. A new sink for each case keeps the
        // expected count at one.
        log::CapturingSink logs;

        auto store = load_state(state_path());
        ASSERT_THAT(store, IsOk()) << text;
        EXPECT_EQ((*store)->snapshot(), empty_persisted_state());
        // The damaged file is moved, not replaced: no new state.json exists until a change is
        // saved.
        EXPECT_FALSE(fs::exists(state_path()));

        auto copies = corrupt_copies(dir_);
        ASSERT_EQ(copies.size(), 1u) << text;
        EXPECT_THAT(copies[0].filename().string(), ::testing::MatchesRegex(R"(state\.json\.corrupt-[0-9]+)"));
        // The copy must hold the original bytes, so that data can still be rescued from it by
        // hand.
        EXPECT_EQ(read_file(copies[0]), text);

        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].message, "state.json war beschädigt und liegt jetzt in " + copies[0].string());
    }
}

TEST_F(StateStoreTest, UnreadableFileIsAnIoErrorOfRead) {
    // A folder under the file's name makes reading fail even for root, which permission bits would
    // not do. Something that exists but cannot be read must not be taken for a missing file, which
    // would give the empty state.
    fs::create_directory(state_path());
    auto store = load_state(state_path());
    ASSERT_THAT(store, IsError());
    const auto* io = store.error().get_if<CoreError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, state_path());
    EXPECT_TRUE(fs::is_directory(state_path()));
}

TEST_F(StateStoreTest, DamagedFileThatCannotBeMovedIsAnIoErrorOfRename) {
    // The folder belongs to root; an unprivileged child can read the file but
    // not rename it.
    write_file(state_path(), "{kaputt");
    // Others may read the file, so the load gets as far as finding the damage and trying the
    // rename.
    fs::permissions(state_path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    // On POSIX, renaming needs write permission on the folder, not on the file. Others may list
    // and enter this folder but not change its entries.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The child reports through its return value, because a gtest failure recorded there would not
    // reach the parent. 11 means the load succeeded, 12 that the error was not Io, 13 that the
    // operation or the path was wrong.
    const int status = test::run_as_nobody([&] {
        auto store = load_state(state_path());
        if (store.has_value()) return 11;
        const auto* io = store.error().get_if<CoreError::Io>();
        if (io == nullptr) return 12;
        if (io->error.op != IoOp::Rename || io->error.path != state_path()) return 13;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(state_path()), "{kaputt");
    EXPECT_TRUE(corrupt_copies(dir_).empty());
}

TEST_F(StateStoreTest, FailedSaveLeavesHeldStateAndFileAsTheyWere) {
    write_file(state_path(), "{\"libraryRoot\": \"/alt\"}");
    auto loaded = load_state(state_path());
    ASSERT_THAT(loaded, IsOk());
    auto& store = **loaded;

    // A non-empty folder cannot be renamed over: saves to this path fail.
    fs::remove(state_path());
    // This makes state.json itself a folder, with `belegt` inside to keep it from being empty.
    fs::create_directories(state_path() / "belegt");
    auto changed = store.change([](PersistedState& s) { s.library_root = "/neu"; });
    ASSERT_THAT(changed, IsError());
    // `change` fails with the IO error itself, so `op` is read directly. `try_change` below
    // returns a CoreError, since its callback can fail too, and carries the same failure as Io.
    EXPECT_EQ(changed.error().op, IoOp::Rename);
    EXPECT_EQ(store.snapshot().library_root, "/alt");
    EXPECT_TRUE(fs::is_directory(state_path() / "belegt"));

    // The callback reports success, so the error can only come from saving.
    auto via_try = store.try_change([](PersistedState& s) -> std::expected<void, CoreError> {
        s.library_root = "/neu";
        return {};
    });
    ASSERT_THAT(via_try, IsError());
    EXPECT_NE(via_try.error().get_if<CoreError::Io>(), nullptr);
    EXPECT_EQ(store.snapshot().library_root, "/alt");

    // Once the path is usable again, the next change goes through.
    fs::remove_all(state_path());
    ASSERT_THAT(store.change([](PersistedState& s) { s.library_root = "/neu"; }), IsOk());
    EXPECT_EQ(store.snapshot().library_root, "/neu");
    EXPECT_THAT(read_file(state_path()), HasSubstr("\"libraryRoot\": \"/neu\""));
}

TEST_F(StateStoreTest, RefusedChangeIsNeitherSavedNorPublished) {
    // Built directly instead of through load_state, so the test starts with no file, and finding
    // none at the end proves that nothing was saved.
    StateStore store(state_path(), empty_persisted_state());
    auto result = store.try_change([](PersistedState& s) -> std::expected<void, CoreError> {
        // The edit comes before the refusal, so a store that let the callback work on the
        // published state would be found out by the snapshot below.
        s.catalog_highest_sequence = 99;
        return std::unexpected(internal_error("abgelehnt"));
    });
    ASSERT_THAT(result, IsError());
    EXPECT_EQ(internal_message(result.error()), "abgelehnt");
    EXPECT_EQ(store.snapshot().catalog_highest_sequence, 0u);
    EXPECT_FALSE(fs::exists(state_path()));
}

// Four writers add 25 entries each while a reader compares the state it sees with the file. A lost
// update would leave fewer than 100 entries, and a state published before its save would differ
// from the text on disk.
TEST_F(StateStoreTest, ConcurrentChangesAreNeitherLostNorSeenBeforeTheyAreOnDisk) {
    StateStore store(state_path(), empty_persisted_state());
    constexpr int k_writers = 4;
    constexpr int k_changes = 25;
    std::atomic<bool> stop{false};
    std::atomic<int> readers_saw_unsaved{0};

    std::thread reader([&] {
        while (!stop) {
            // Whatever a reader sees must already be the file's content.
            store.read([&](const PersistedState& s) {
                // Before the first change there is no file to compare with, so the empty state is
                // skipped.
                if (s.project_index.empty()) return;
                // The file is read inside the callback on purpose: the comparison holds only if no
                // writer can replace file or state while `read` is running.
                auto on_disk = read_file(state_path());
                if (on_disk != state_to_json_pretty(s) + "\n") ++readers_saw_unsaved;
            });
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < k_writers; ++w) {
        // `w` is captured by value, because the loop goes on changing it while the thread runs.
        writers.emplace_back([&, w] {
            for (int i = 0; i < k_changes; ++i) {
                auto id = std::to_string(w) + "-" + std::to_string(i);
                auto saved = store.change([&](PersistedState& s) {
                    s.project_index.push_back(ProjectIndexEntry{id, "/p/" + id, std::nullopt});
                });
                // ASSERT returns from this lambda only. A failed save ends one writer, and its
                // missing entries show up again in the size check.
                ASSERT_THAT(saved, IsOk());
            }
        });
    }
    for (auto& t : writers) t.join();
    // The reader is stopped after all writers have been joined, so it can watch up to the last
    // change.
    stop = true;
    reader.join();

    auto final_state = store.snapshot();
    EXPECT_EQ(final_state.project_index.size(), static_cast<std::size_t>(k_writers * k_changes));
    EXPECT_EQ(readers_saw_unsaved.load(), 0);
    auto reloaded = load_state(state_path());
    ASSERT_THAT(reloaded, IsOk());
    EXPECT_EQ((*reloaded)->snapshot(), final_state);
}

}  // namespace
}  // namespace pv
