/*
 * Checks the manifests that record what each setup did. They are JSON files in one folder, named
 * after a guarded setup id. The tests write them through the writer or put handmade text in place,
 * then read them singly or as a list. A single read reports a malformed file as an error, while
 * the list leaves it out. The last part covers the sequence number, which orders setups and
 * decides which manifest of a pack and scope is the active one.
 */
#include "core/setup/manifest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/platform/read_file.h"
#include "tests/core/setup/setup_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;

// A manifest with only its required keys; `extra` goes in before the last one.
auto minimal(std::string_view id, std::string_view extra = "") -> std::string {
    // The extra text lands between components and entries, so it has to end with a comma of its
    // own. The lengths and offsets used by the tests below rely on this exact text without spaces.
    return std::string(R"({"formatVersion":1,"setupId":")") + std::string(id) +
           R"(","packId":"krita","packVersion":"1.0.0","scopeId":"s1","scopeKind":"userProfile",)" +
           R"("roots":{"kritaResources":"/h/k"},"appliedAt":"2026-01-01T00:00:00Z","status":"applied",)" +
           R"("components":["c"],)" + std::string(extra) + R"("entries":[]})";
}

// Builds a manifest for pack krita in scope s1; tests change the fields they care about
// afterwards.
auto manifest(std::string id, std::uint64_t sequence, std::string applied_at = "2026-01-01T00:00:00Z",
              ManifestStatus status = ManifestStatus::Applied) -> Manifest {
    Manifest m;
    m.setup_id = std::move(id);
    m.pack_id = "krita";
    m.pack_version = "1.0.0";
    m.scope_id = "s1";
    m.applied_at = std::move(applied_at);
    m.status = status;
    m.sequence = sequence;
    return m;
}

auto ids(const std::vector<Manifest>& list) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.setup_id);
    return out;
}

// An id becomes a file name, so just letters, digits, hyphen and underscore pass, up to 64
// characters. The refused samples are empty, too long, or contain a slash, a dot, a space or a
// letter outside ASCII.
TEST(SetupManifests, SetupIdGuard) {
    const std::string longest(64, 'a');
    EXPECT_TRUE(is_valid_setup_id(longest));
    EXPECT_TRUE(is_valid_setup_id("A-z_09"));
    for (std::string bad : {std::string(), std::string(65, 'a'), std::string("a/b"), std::string("a.b"),
                            std::string("a b"), std::string("\xC3\xA4")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_valid_setup_id(bad));
        // A refused id is not put into the path at all; a fixed name takes its place.
        EXPECT_EQ(manifest_path("/s", bad), fs::path("/s/manifests/_ungueltig.json"));
    }
    EXPECT_EQ(manifest_path("/s", longest), fs::path("/s/manifests") / (longest + ".json"));
    // An invalid id is never looked up: the folder does not even exist.
    auto none = read_manifest("/nonexistent-folder", "a/b");
    // The read succeeds with an empty optional: an id that cannot exist counts as not found, not
    // as a failure.
    ASSERT_THAT(none, IsOk());
    EXPECT_FALSE(*none);
}

// Reads a manifest without its optional keys and writes it again. Absent keys turn into null,
// empty lists and sequence 0, and the unknown key "extra" is accepted but not written back.
TEST(SetupManifests, OptionalKeysReadAndWrittenBack) {
    test::TempDir dir;
    put(dir.path() / "manifests/m1.json", minimal("m1", R"("extra":{"a":[1,2]},)"));
    auto read = read_manifest(dir.path(), "m1");
    ASSERT_THAT(read, IsOk());
    ASSERT_TRUE(*read);
    const auto& m = **read;
    EXPECT_EQ(m.program_id, std::nullopt);
    EXPECT_TRUE(m.fonts.empty() && m.actions.empty() && m.failures.empty());
    EXPECT_EQ(m.undone_at, std::nullopt);
    // An absent sequence reads as 0, the lowest value, so such a manifest sorts before those that
    // have a higher number.
    EXPECT_EQ(m.sequence, 0U);
    ASSERT_THAT(write_manifest(dir.path(), m), IsOk());
    auto bytes = read_regular_file(dir.path() / "manifests/m1.json");
    ASSERT_TRUE(bytes && *bytes);
    EXPECT_EQ(**bytes, R"({
  "formatVersion": 1,
  "setupId": "m1",
  "packId": "krita",
  "programId": null,
  "packVersion": "1.0.0",
  "scopeId": "s1",
  "scopeKind": "userProfile",
  "roots": {
    "kritaResources": "/h/k"
  },
  "appliedAt": "2026-01-01T00:00:00Z",
  "status": "applied",
  "components": [
    "c"
  ],
  "entries": [],
  "fonts": [],
  "actions": [],
  "failures": [],
  "undoneAt": null,
  "sequence": 0
}
)");
}

TEST(SetupManifests, WrittenRecordsAndRootOrder) {
    test::TempDir dir;
    auto m = manifest("w", 7);
    m.program_id = "blender";
    // projectTemplates is given first, but blenderConfig is written first, so the output does not
    // depend on the order in which roots were added.
    m.roots = {{RootKind::ProjectTemplates, "/d/t"}, {RootKind::BlenderConfig, "/b"}};
    m.entries = {ManifestEntry{"c", RootKind::BlenderConfig, "a.txt", EntryOp::Update, "ab", 3, BackupRef{"backups/w/x", "cd"}}};
    m.fonts = {FontEntry{RootKind::UserFonts, "f.ttf", "Schrift", std::nullopt}};
    // A negative exit code has to survive writing and reading, so the field must be signed.
    m.actions = {ActionEntry{"blenderExtensionInstall", "ef", -1, "/usr/bin/blender", std::nullopt}};
    m.failures = {FailureEntry{RootKind::BlenderConfig, "b.txt", "io: voll"}};
    ASSERT_THAT(write_manifest(dir.path(), m), IsOk());
    auto text = **read_regular_file(dir.path() / "manifests/w.json");
    EXPECT_NE(text.find(R"("roots": {
    "blenderConfig": "/b",
    "projectTemplates": "/d/t"
  },)"),
              std::string::npos);
    EXPECT_NE(text.find(R"(      "backup": {
        "rel": "backups/w/x",
        "sha256": "cd"
      })"),
              std::string::npos);
    EXPECT_NE(text.find(R"("exitCode": -1,)"), std::string::npos);
    auto back = read_manifest(dir.path(), "w");
    ASSERT_TRUE(back && *back);
    // Writing out what was read gives the same text, which covers all the fields at once without
    // comparing them one by one.
    EXPECT_EQ(manifest_text(**back), text);
}

TEST(SetupManifests, RefusedFormsAreLeftOut) {
    // Each text is valid but for one defect. "twice" puts a second setupId in front of a valid
    // document whose brace was cut off; "applying" swaps in a status that a manifest does not
    // accept; "bytes" has a negative size. The replaced lengths, such as 19 for the status pair
    // with its comma, must match the text from minimal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"twice", R"({"setupId":"x",)" + minimal("twice").substr(1)},
        {"missing", R"({"formatVersion":1,"setupId":"missing","packId":"k"})"},
        {"applying", minimal("applying", R"("status":"applying",)").replace(minimal("applying").find(R"("status":"applied",)"), 19, "")},
        {"root", minimal("root", R"("roots":{"gimpData":"/x"},)").replace(minimal("root").find(R"("roots":{"kritaResources":"/h/k"},)"), 34, "")},
        {"bytes", minimal("bytes").replace(minimal("bytes").find(R"("entries":[])"), 12,
                                           R"("entries":[{"component":"c","root":"userFonts","rel":"a","op":"create","sha256":"x","bytes":-1}])")},
        {"trailing", minimal("trailing") + " x"},
        {"version", minimal("version").replace(1, 16, R"("formatVersion":4294967296)")},
    };
    test::TempDir dir;
    put(dir.path() / "manifests/good.json", minimal("good"));
    for (const auto& [name, text] : cases) put(dir.path() / "manifests" / (name + ".json"), text);
    // The list skips the damaged files without failing, so one bad file does not hide the good
    // one.
    EXPECT_EQ(ids(read_manifests(dir.path())), std::vector<std::string>{"good"});
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto read = read_manifest(dir.path(), name);
        ASSERT_THAT(read, IsError());
        EXPECT_EQ(read.error().op, IoOp::Read);
        EXPECT_EQ(read.error().path, dir.path() / "manifests" / (name + ".json"));
        // The bytes were read without trouble, so there is no system error to pass on; EINVAL
        // marks content that was refused.
        EXPECT_EQ(read.error().source.code(), EINVAL);
    }
}

// Names must end in lower-case .json with something before it, and a folder does not count. The id
// comes from the content, so other-name.json is listed as "inside".
TEST(SetupManifests, ListingNamesAndOrder) {
    test::TempDir dir;
    auto put_manifest = [&](const std::string& file, const std::string& text) {
        put(dir.path() / "manifests" / file, text);
    };
    // Sets sequence and time in a minimal manifest; 20 is the length of the time stamp it
    // replaces.
    auto with = [&](std::string id, std::string seq, std::string at) {
        auto text = minimal(id, R"("sequence":)" + seq + ",");
        return text.replace(text.find("2026-01-01T00:00:00Z"), 20, at);
    };
    put_manifest("x.JSON", minimal("upper"));
    put_manifest(".json", minimal("hidden"));
    put_manifest("x.json.bak", minimal("bak"));
    put_manifest("other-name.json", with("inside", "5", "2026-01-01T00:00:00Z"));
    put_manifest("b.json", with("ab", "2", "2026-01-02T00:00:00Z"));
    put_manifest("c.json", with("a", "2", "2026-01-02T00:00:00Z"));
    put_manifest("d.json", with("z", "2", "2026-01-01T00:00:00Z"));
    // The first 19 characters, {"formatVersion":1, are cut off and replaced by the same key with
    // 2. The higher version is still listed.
    put_manifest("e.json", R"({"formatVersion":2,)" + with("v2", "9", "2026-01-01T00:00:00Z").substr(19));
    fs::create_directories(dir.path() / "manifests/folder.json");
    // Sorted by sequence, then time, then id: z, a and ab share sequence 2, z is a day earlier,
    // and a comes before ab. Then follow 5 and 9.
    EXPECT_EQ(ids(read_manifests(dir.path())), (std::vector<std::string>{"z", "a", "ab", "inside", "v2"}));
    EXPECT_TRUE(read_manifests(dir.path() / "missing").empty());
}

// The next number is the current time in milliseconds, raised to one above the highest in use and
// never below 1. With 9'000'000'000'000 stored and an earlier clock the result is
// 9'000'000'000'001, so a clock set back cannot make a new setup look older.
TEST(SetupManifests, SequenceAndActiveManifest) {
    EXPECT_EQ(next_setup_sequence({}, 1'700'000'000'000), 1'700'000'000'000U);
    EXPECT_EQ(next_setup_sequence({}, -5), 1U);
    EXPECT_EQ(next_setup_sequence({manifest("a", 9'000'000'000'000)}, 1'700'000'000'000), 9'000'000'000'001U);
    test::TempDir dir;
    EXPECT_GT(next_setup_sequence(dir.path()), 1'700'000'000'000U);

    std::vector<Manifest> list = {manifest("old", 1), manifest("mid", 2), manifest("new", 3, "t", ManifestStatus::Undone)};
    auto other = manifest("other", 4);
    other.scope_id = "s2";
    list.push_back(other);
    // "new" has the higher sequence 3 but is undone, so "mid" with 2 is the active one.
    EXPECT_EQ(find_active_manifest(list, "krita", "s1")->setup_id, "mid");
    EXPECT_EQ(find_active_manifest(list, "krita", "s2")->setup_id, "other");
    // Scope ids are compared with case, so S1 does not match s1.
    EXPECT_FALSE(find_active_manifest(list, "krita", "S1"));
    for (const auto& m : list) ASSERT_THAT(write_manifest(dir.path(), m), IsOk());
    EXPECT_EQ(find_active_manifest(dir.path(), "krita", "s1")->setup_id, "mid");
}

// Inside roots a repeated key is accepted and the last value counts, unlike a repeated setupId,
// which makes the document invalid.
TEST(SetupManifests, RepeatedRootKeepsTheLaterValue) {
    test::TempDir dir;
    auto text = minimal("r");
    text.replace(text.find(R"({"kritaResources":"/h/k"})"), 25, R"({"kritaResources":"/a","kritaResources":"/b"})");
    put(dir.path() / "manifests/r.json", text);
    auto read = read_manifest(dir.path(), "r");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((**read).roots.at(RootKind::KritaResources), "/b");
}

}  // namespace
}  // namespace pv
