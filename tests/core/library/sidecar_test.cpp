/*
 * Tests how sidecar files are placed, written and read back, one JSON file per library file under
 * .plovan/meta. Each test writes through write_sidecar or plants a file by hand, then reads the
 * result or inspects the error. The checks separate three outcomes a caller must not mix up: a
 * sidecar that is there, one that is absent, and one that cannot be read. The write tests also
 * show that a refused or failed write leaves the folder and the old sidecar as they were.
 */
#include "core/library/sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/as_user.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// The times are fixed, so the sidecar comes out the same on each run and can be compared byte for
// byte. The missing digest becomes null in the JSON.
auto sample_sidecar() -> SidecarFile {
    SidecarMeta meta;
    meta.title = "Hemd grün";
    meta.tags = {"Sommer", "Logo"};
    meta.created_at = "2024-03-01T10:00:00Z";
    meta.updated_at = "2024-03-02T10:00:00Z";
    return sidecar_from_meta("f-abc", meta, std::nullopt);
}

// Success and an error of another sort both come back empty, so a comparison with a certain
// PathError fails in either case instead of reading the wrong alternative.
auto path_error_of(const std::expected<void, LibraryError>& r) -> std::optional<PathError> {
    if (r) return std::nullopt;
    if (const auto* p = r.error().get_if<LibraryError::Path>()) return p->error;
    return std::nullopt;
}

TEST(Sidecar, PathArithmetic) {
    // ".json" is appended to the full file name and does not replace the extension; otherwise
    // Shirt.png and Shirt.jpg would share one sidecar.
    EXPECT_EQ(sidecar_path("/r", "Motive/Shirt.png"), fs::path("/r/.plovan/meta/Motive/Shirt.png.json"));
    EXPECT_EQ(sidecar_path("/r", "a.tar.gz"), fs::path("/r/.plovan/meta/a.tar.gz.json"));
}

TEST(Sidecar, WriteMakesFoldersAndReadsBack) {
    test::TempDir dir;
    const auto root = dir.path();
    const auto sidecar = sample_sidecar();
    ASSERT_THAT(write_sidecar(root, "Motive/Shirts/a.png", sidecar), IsOk());
    const auto path = root / ".plovan/meta/Motive/Shirts/a.png.json";
    // Pins the stored form to the byte: key order, two-space indent, null for unset values,
    // umlauts written as they are and a line break at the end. A change in the format shows up
    // here first.
    EXPECT_EQ(test::read_file(path),
              "{\n"
              "  \"formatVersion\": 1,\n"
              "  \"id\": \"f-abc\",\n"
              "  \"title\": \"Hemd grün\",\n"
              "  \"tags\": [\n"
              "    \"Sommer\",\n"
              "    \"Logo\"\n"
              "  ],\n"
              "  \"collection\": null,\n"
              "  \"author\": \"\",\n"
              "  \"status\": \"draft\",\n"
              "  \"notes\": \"\",\n"
              "  \"colors\": [],\n"
              "  \"printProfileId\": null,\n"
              "  \"garmentColorIds\": [],\n"
              "  \"createdAt\": \"2024-03-01T10:00:00Z\",\n"
              "  \"updatedAt\": \"2024-03-02T10:00:00Z\",\n"
              "  \"contentSha256\": null\n"
              "}\n");
    auto back = read_sidecar(path);
    // There are two layers to check: the read must have worked, and it must have found a sidecar.
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, sidecar);
    EXPECT_EQ(meta_from_sidecar(**back).title, "Hemd grün");
    // A missing sidecar is a normal answer without a value, not an error.
    EXPECT_EQ(read_sidecar(root / "nothing.json").value(), std::nullopt);
}

// A writer killed between its temporary file and the rename leaves the file
// behind; the next sidecar written into that folder takes it away.
TEST(Sidecar, NextWriteInTheFolderRemovesAKilledWritersTemporaryFile) {
    test::TempDir dir;
    const auto root = dir.path();
    const auto folder = root / ".plovan/meta/Motive";
    std::filesystem::create_directories(folder);
    // The two leftovers differ in their prefix alone. The cleanup may take the one that bears the
    // program's own prefix and must leave the other.
    const auto stale = folder / ".plovan-tmp-AbC123";
    const auto other = folder / ".fremd-tmp-AbC123";
    test::write_file(stale, "{\"halb");
    test::write_file(other, "gehört einem anderen");
    ASSERT_TRUE(write_sidecar(root, "Motive/a.png", sample_sidecar()));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(read_sidecar(folder / "a.png.json").value());
}

TEST(Sidecar, WriteRefusals) {
    test::TempDir dir;
    const auto root = dir.path();
    const auto sidecar = sample_sidecar();
    // With ".json" the sidecar of a 235-byte name is exactly 240 bytes long and passes; 236 bytes
    // give 241 and are refused. This write also creates .plovan/meta, which the link and the
    // blocking file below need.
    EXPECT_THAT(write_sidecar(root, std::string(235, 'n'), sidecar), IsOk());
    EXPECT_EQ(path_error_of(write_sidecar(root, std::string(236, 'n'), sidecar)), PathError::TooLong);

    // A link on the way: the sidecar would land outside the meta folder.
    test::TempDir outside;
    fs::create_directory_symlink(outside.path(), root / ".plovan/meta/Motive");
    EXPECT_EQ(path_error_of(write_sidecar(root, "Motive/a.png", sidecar)), PathError::LinkInPath);
    // The refusal must come before anything is created behind the link.
    EXPECT_TRUE(fs::is_empty(outside.path()));

    // A file where a folder must be.
    test::write_file(root / ".plovan/meta/Datei", "x");
    auto blocked = write_sidecar(root, "Datei/a.png", sidecar);
    ASSERT_THAT(blocked, IsError());
    const auto* io = blocked.error().get_if<LibraryError::Io>();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->error.source.description(), "an dieser Stelle liegt eine Datei");
}

TEST(Sidecar, FailedWriteKeepsTheOldSidecar) {
    test::TempDir dir;
    const auto root = dir.path();
    ASSERT_THAT(write_sidecar(root, "Motive/a.png", sample_sidecar()), IsOk());
    const auto path = root / ".plovan/meta/Motive/a.png.json";
    const auto before = test::read_file(path);
    // Mode 0555 takes the right to write in the folder away from everyone, so no new file can be
    // created beside the old one. The attempt runs as another user because the superuser is not
    // held back by the mode.
    fs::permissions(root / ".plovan/meta/Motive", fs::perms(0555));
    auto changed = sample_sidecar();
    changed.title = "neu";
    const int status = test::run_as_nobody([&] { return !write_sidecar(root, "Motive/a.png", changed).has_value(); });
    EXPECT_EQ(status, 0);
    // The old bytes must be intact, which would not be so if the sidecar were emptied before the
    // new content was ready.
    EXPECT_EQ(test::read_file(path), before);
}

TEST(Sidecar, UnreadableSpecialFilesFailAtOnce) {
    test::TempDir dir;
    const auto zero = dir / "zero.json";
    // /dev/zero never ends, and opening a pipe that nobody writes to normally blocks. Reading
    // either to its end would hang the test, so the reader has to turn them down early.
    fs::create_symlink("/dev/zero", zero);
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto big = dir / "big.json";
    test::write_file(big, std::string(2 * 1024 * 1024, ' '));
    const auto folder = dir / "folder.json";
    fs::create_directory(folder);
    // All four paths exist, so the reader must report an error and not the empty answer it gives
    // for a missing sidecar.
    for (const auto& path : {zero, fifo, big, folder}) {
        auto r = read_sidecar(path);
        ASSERT_THAT(r, IsError()) << path;
        EXPECT_EQ(r.error().op, IoOp::Read);
        EXPECT_EQ(r.error().path, path);
    }
}

}  // namespace
}  // namespace pv
