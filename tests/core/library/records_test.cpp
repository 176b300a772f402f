/*
 * Pins down how the library's records are read from JSON and written back, first as plain text and
 * then as library.json in a folder. A table of refused texts fixes the exact error messages with
 * their columns; the tests after it show what the readers let pass and what the writers put out
 * byte for byte. The last tests go through read_library_file and write_library_file, where parse
 * faults and newer versions turn into different library errors, and through the default name taken
 * from a root path.
 */
#include "core/library/index.h"
#include "core/library/model.h"
#include "core/library/sidecar.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

auto message_of(const json::Error& e) -> std::string { return e.to_string(); }

// Turns a successful read into "(read)", so a text that is accepted by mistake shows up as a plain
// mismatch in its row.
template <class T>
auto read_error(std::string_view text) -> std::string {
    auto r = json::from_text<T>(text);
    if (r) return "(read)";
    return message_of(r.error());
}

// Leaves out collection and printProfileId, the two keys an entry's meta may lack.
constexpr std::string_view k_meta_json =
    R"({"title":"T","tags":[],"author":"","status":"draft","notes":"","colors":[],"garmentColorIds":[],"createdAt":"c","updatedAt":"u"})";

// The three parts go in unescaped, so a row can plant a bad token and still know its column: 17
// characters precede the kind, and "picture" with its quotes ends at 26.
auto entry_json(std::string_view kind, std::string_view meta = k_meta_json, std::string_view size = "1") -> std::string {
    return std::string(R"({"id":"a","kind":")") + std::string(kind) + R"(","relPath":"a.png","size":)" +
           std::string(size) + R"(,"modifiedMs":-5,"meta":)" + std::string(meta) + R"(,"sidecarMissing":true})";
}

TEST(LibraryRecords, Refusals) {
    // `got` is worked out while the table is built, because each row reads a record type of its
    // own and the loop could not choose it.
    struct Case {
        std::string name;
        std::string error;  // of the record read from `text`
        std::string got;
    };
    // Columns count from 1 and point to where the reader stopped. A missing field is noticed at
    // the closing brace, which is why some rows have spaces before it: without updatedAt the text
    // reaches 43, three spaces make 46, and the brace is 47. A repeated key is refused at the end
    // of the key itself, before its value. Of several missing fields the first in the record's
    // order is named, and an entry's meta must have `notes`, which a sidecar may omit.
    const Case cases[] = {
        {"sidecar empty", "EOF while parsing a value at line 1 column 0", read_error<SidecarFile>("")},
        {"sidecar []", "invalid length 0, expected struct SidecarFile with 14 elements at line 1 column 2",
         read_error<SidecarFile>("[]")},
        {"sidecar null", "invalid type: null, expected struct SidecarFile at line 1 column 4",
         read_error<SidecarFile>("null")},
        {"first missing in order", "missing field `formatVersion` at line 1 column 2", read_error<SidecarFile>("{}")},
        {"no updatedAt", "missing field `updatedAt` at line 1 column 47",
         read_error<SidecarFile>(R"({"formatVersion":1,"id":"x","createdAt":"c"   })")},
        {"repeated key", "duplicate field `id` at line 1 column 32",
         read_error<SidecarFile>(R"({"formatVersion":1,"id":"x","id":"y","createdAt":"c","updatedAt":"u"})")},
        {"version too large", "invalid value: integer `4294967296`, expected u32 at line 1 column 27",
         read_error<SidecarFile>(R"({"formatVersion":4294967296,"id":"x","createdAt":"c","updatedAt":"u"})")},
        {"version negative", "invalid value: integer `-1`, expected u32 at line 1 column 19",
         read_error<SidecarFile>(R"({"formatVersion":-1,"id":"x","createdAt":"c","updatedAt":"u"})")},
        {"version fraction", "invalid type: floating point `1.5`, expected u32 at line 1 column 20",
         read_error<SidecarFile>(R"({"formatVersion":1.5,"id":"x","createdAt":"c","updatedAt":"u"})")},
        {"status case", "unknown variant `Draft`, expected one of `draft`, `approved`, `archived` at line 1 column 76",
         read_error<SidecarFile>(R"({"formatVersion":1,"id":"x","createdAt":"c","updatedAt":"u","status":"Draft"})")},
        {"status null", "invalid type: null, expected string or map at line 1 column 73",
         read_error<SidecarFile>(R"({"formatVersion":1,"id":"x","createdAt":"c","updatedAt":"u","status":null})")},
        {"trailing text", "trailing characters at line 1 column 62",
         read_error<SidecarFile>(R"({"formatVersion":1,"id":"x","createdAt":"c","updatedAt":"u"} x)")},
        {"unknown kind",
         "unknown variant `picture`, expected one of `image`, `vector`, `model3d`, `video`, `audio`, `font`, "
         "`palette`, `document`, `other` at line 1 column 26",
         read_error<IndexEntry>(entry_json("picture"))},
        {"negative size", "invalid value: integer `-3`, expected u64 at line 1 column 52",
         read_error<IndexEntry>(entry_json("image", k_meta_json, "-3"))},
        {"strict meta", "missing field `notes` at line 1 column 192",
         read_error<IndexEntry>(entry_json(
             "image",
             R"({"title":"T","tags":[],"author":"","status":"draft","colors":[],"garmentColorIds":[],"createdAt":"c","updatedAt":"u"})"))},
        {"conflict tag", "unknown variant `copy`, expected `syncConflictCopy` at line 1 column 14",
         read_error<LibraryConflict>(R"({"kind":"copy"})")},
        {"library file order", "missing field `createdAt` at line 1 column 52",
         read_error<LibraryFile>(R"({"formatVersion":1,"name":"n","collections":[]     })")},
        {"collection without hex", "missing field `hex` at line 1 column 82",
         read_error<LibraryFile>(R"({"formatVersion":1,"name":"n","createdAt":"c","collections":[{"id":"a","name":"b"}]})")},
        {"cache without projectCount", "missing field `projectCount` at line 1 column 37",
         read_error<IndexFile>(R"({"format":1,"root":"/r","entries":[]})")},
    };
    // Goes on after a mismatch, so one run shows every wrong row by its name.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.error) << c.name;
}

TEST(LibraryRecords, LenientSidecarAndOptionalKeys) {
    // Values are given just for formatVersion, id, createdAt and updatedAt, in another order than
    // the record's. The unknown `future` is skipped with all it contains, a null collection equals
    // none, and the rest takes defaults. Version 0 passes, as the reader checks the type and range
    // of the number, not whether the version is a known one.
    auto sidecar = json::from_text<SidecarFile>(
        R"({"updatedAt":"u","createdAt":"c","id":"x","formatVersion":0,"collection":null,"future":{"a":[1]}})");
    ASSERT_THAT(sidecar, IsOk());
    EXPECT_EQ(*sidecar, (SidecarFile{0, "x", "", {}, std::nullopt, "", EntryStatus::Draft, "", {}, std::nullopt, {},
                                     "c", "u", std::nullopt}));

    // The kind comes last here, so the reader may not expect the tag ahead of the fields that
    // depend on it.
    auto conflict = json::from_text<LibraryConflict>(R"({"originalRelPath":"a.png","kind":"syncConflictCopy"})");
    ASSERT_THAT(conflict, IsOk());
    EXPECT_EQ(std::get<SyncConflictCopy>(*conflict).original_rel_path, "a.png");
    EXPECT_THAT(json::from_text<LibraryConflict>(R"({"kind":"syncConflictCopy"})"), IsOk());

    // The cache's meta may leave out only collection and printProfileId; no lastScanAt is fine.
    auto cache = json::from_text<IndexFile>(
        std::string(R"({"format":1,"root":"/r","projectCount":2,"entries":[)") + entry_json("image") + "]}");
    ASSERT_THAT(cache, IsOk());
    EXPECT_FALSE(cache->last_scan_at);
    // Times may be negative, unlike size, for which the table above refuses -3.
    EXPECT_EQ(cache->entries.at(0).modified_ms, -5);
}

TEST(LibraryRecords, WritersAreByteExact) {
    // The library file is meant to be byte-stable: fixed key order, two spaces per level and a
    // newline at the end.
    const LibraryFile file{1, "Marke", {{"c1", "Sommer", "#aabbcc"}}, "2024-03-01T10:00:00Z"};
    EXPECT_EQ(library_json_text(file),
              "{\n"
              "  \"formatVersion\": 1,\n"
              "  \"name\": \"Marke\",\n"
              "  \"collections\": [\n"
              "    {\n"
              "      \"id\": \"c1\",\n"
              "      \"name\": \"Sommer\",\n"
              "      \"hex\": \"#aabbcc\"\n"
              "    }\n"
              "  ],\n"
              "  \"createdAt\": \"2024-03-01T10:00:00Z\"\n"
              "}\n");

    // Fields left unset still appear: empty optionals as null, and sidecarMissing as true, which
    // is its default.
    IndexEntry entry;
    entry.id = "f-1";
    entry.kind = EntryKind::Vector;
    entry.rel_path = "Grüße/\x01\t.svg";
    entry.meta.title = "Grüße";
    entry.meta.created_at = "c";
    entry.meta.updated_at = "u";
    EXPECT_EQ(json::to_text(entry),
              "{\"id\":\"f-1\",\"kind\":\"vector\",\"relPath\":\"Grüße/\\u0001\\t.svg\",\"size\":0,\"modifiedMs\":0,"
              "\"widthPx\":null,\"heightPx\":null,\"projectId\":null,\"meta\":{\"title\":\"Grüße\",\"tags\":[],"
              "\"collection\":null,\"author\":\"\",\"status\":\"draft\",\"notes\":\"\",\"colors\":[],"
              "\"printProfileId\":null,\"garmentColorIds\":[],\"createdAt\":\"c\",\"updatedAt\":\"u\"},"
              "\"sidecarMissing\":true,\"conflict\":null,\"contentSha256\":null}");
    // A conflict without a known original keeps the originalRelPath key with null; the key is not
    // dropped.
    entry.conflict = SyncConflictCopy{};
    EXPECT_NE(json::to_text(entry).find(R"("conflict":{"kind":"syncConflictCopy","originalRelPath":null})"),
              std::string::npos);
}

TEST(LibraryFileRead, VersionsAndFaults) {
    test::TempDir dir;
    const auto root = dir.path();
    // A folder without a library file is no error: the read succeeds and holds an empty optional.
    // Callers therefore have two things to test, the result and then the optional in it.
    EXPECT_EQ(read_library_file(root).value(), std::nullopt);  // no .plovan at all

    fs::create_directories(root / ".plovan");
    const auto path = root / ".plovan" / "library.json";
    // An older version is read, and unknown keys are skipped both at the top and inside a
    // collection. They are not kept in the record, so writing it back loses them.
    test::write_file(path, R"({"formatVersion":0,"name":"n","collections":[{"id":"a","name":"b","hex":"c","x":1}],"createdAt":"t","extra":true})");
    auto old = read_library_file(root);
    ASSERT_TRUE(old && *old);
    EXPECT_EQ((*old)->collections.at(0).hex, "c");
    ASSERT_THAT(write_library_file(path, **old), IsOk());
    EXPECT_EQ(test::read_file(path).find("extra"), std::string::npos);  // unknown keys gone after a write

    // A version above the supported one is reported as invalid input with a reason in German, not
    // as a read error, so the two can be told apart.
    test::write_file(path, R"({"formatVersion":2,"name":"n","collections":[],"createdAt":"t"})");
    auto newer = read_library_file(root);
    ASSERT_THAT(newer, IsError());
    const auto* invalid = newer.error().get_if<LibraryError::InvalidInput>();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->field, "library.json");
    EXPECT_EQ(invalid->reason, "Die Bibliothek stammt von einer neueren App-Version");

    // An empty file is a fault, unlike a missing one. It comes back as a read error with the path,
    // and the parser's own message as its source.
    test::write_file(path, "");
    auto empty = read_library_file(root);
    ASSERT_THAT(empty, IsError());
    const auto* io = empty.error().get_if<LibraryError::Io>();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, path);
    EXPECT_EQ(io->error.source.description(), "EOF while parsing a value at line 1 column 0");

    // The old file has to go first, as a symlink cannot be created over an existing name.
    // /dev/zero never ends, so a reader that followed the link and read to the end would not
    // return.
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
    auto link = read_library_file(root);
    ASSERT_THAT(link, IsError());
    EXPECT_TRUE(link.error().is<LibraryError::Io>());
}

TEST(LibraryFileRead, DefaultName) {
    struct Case {
        fs::path root;
        std::string name;
    };
    // A slash at the end does not hide the folder's name. Roots that leave no name, such as "/" or
    // "/a/..", get the fixed fallback, and a byte that is not UTF-8 becomes the replacement
    // character, EF BF BD.
    const Case cases[] = {{"/home/anna/Marke", "Marke"}, {"/home/anna/Marke/", "Marke"}, {"/", "Plovan"},
                          {"", "Plovan"},                {"/a/..", "Plovan"},             {"/a/\xff", "\xef\xbf\xbd"}};
    for (const auto& c : cases) EXPECT_EQ(default_library_name(c.root), c.name) << c.root;
}

}  // namespace
}  // namespace pv
