/*
 * Drives archive extraction one entry at a time against a temporary staging folder. An entry name
 * first goes through check_entry_path, which yields a refusal, a skip or a target path, and that
 * target then goes to write_entry, make_link_entry or extract_folder_entry. The ExtractContext is
 * shared by these calls and carries the names already taken, the counters and the limits, so the
 * order of calls within a test matters. Results are turned into short strings so that a table row
 * can state the whole outcome.
 */
#include "core/install/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/core/install/fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using test::outcome;
using test::Staging;
using test::StringReader;

// "skip", "ok <rel_path>" or the error's debug-free short form.
auto describe(const std::expected<std::optional<EntryTarget>, ArchiveError>& r) -> std::string {
    // Three outcomes are packed into the type: an error, a success holding an empty optional
    // (nothing to extract), and a success with a target. The error must be ruled out before the
    // optional is looked at.
    if (!r) {
        if (const auto* u = r.error().get_if<ArchiveError::UnsafeEntry>()) {
            return std::string(unsafe_entry_reason_name(u->reason));
        }
        return display_text(r.error());
    }
    if (!*r) return "skip";
    return "ok " + (*r)->rel_path;
}

TEST(CheckEntryPath, SkipsRefusesAndStripsNames) {
    struct Case {
        std::string name;
        std::uint32_t strip;
        std::string expected;
    };
    // A parent step is refused even where it would stay inside ("a/../b") or be stripped away
    // ("../x" with strip 1). A letter plus colon counts as a drive, so "C:x" is absolute but "1:x"
    // is a plain name. Backslashes separate folders like slashes do. Stripping that leaves no
    // component gives a skip, while a wholly empty name is an error. A name of 240 characters
    // passes and one of 241 does not.
    const std::vector<Case> cases = {
        {"", 0, "InvalidCharacters"},
        {"./", 0, "skip"},
        {".", 0, "skip"},
        {"..", 0, "ParentTraversal"},
        {"...", 0, "ok ..."},
        {"a/../b", 0, "ParentTraversal"},
        {"../x", 1, "ParentTraversal"},
        {"C:x", 0, "AbsolutePath"},
        {"c:/x", 0, "AbsolutePath"},
        {"1:x", 0, "ok 1:x"},
        {"C", 0, "ok C"},
        {"/etc/passwd", 0, "AbsolutePath"},
        {"\\x", 0, "AbsolutePath"},
        {"a\\b", 0, "ok a/b"},
        {"a//b/./c/", 0, "ok a/b/c"},
        {"a\u0085b", 0, "InvalidCharacters"},
        {"a\u00a0b", 0, "ok a\u00a0b"},
        {"a\tb", 0, "InvalidCharacters"},
        {"a\x7f", 0, "InvalidCharacters"},
        {"a\xff", 0, "InvalidCharacters"},
        {"top/", 1, "skip"},
        {"top", 1, "skip"},
        {"top/bin/app", 1, "ok bin/app"},
        {std::string(240, 'x'), 0, "ok " + std::string(240, 'x')},
        {std::string(241, 'x'), 0, "InvalidCharacters"},
        {"strip/" + std::string(241, 'x'), 0, "InvalidCharacters"},
    };
    for (const auto& c : cases) {
        // A fresh context for each row, so that a name accepted in one row cannot turn a later row
        // into a duplicate.
        Staging s;
        auto ctx = s.context();
        ctx.strip_components = c.strip;
        EXPECT_EQ(describe(check_entry_path(ctx, c.name)), c.expected) << c.name;
    }
}

TEST(CheckEntryPath, TargetIsTheStagingFolderWithTheComponents) {
    Staging s;
    auto ctx = s.context();
    const auto r = check_entry_path(ctx, "a\\b/c");
    ASSERT_TRUE(r && *r);
    // The backslash has become a real folder level, not a character within a file name.
    EXPECT_EQ((*r)->target, s.stage / "a" / "b" / "c");
}

TEST(CheckEntryPath, DuplicatesAreExactAndCountAfterStripping) {
    Staging s;
    auto ctx = s.context();
    // With one component stripped, "one/a" and "two/a" both end up as "a", so the second is a
    // duplicate. Readme and README differ in case only and both pass.
    ctx.strip_components = 1;
    EXPECT_EQ(describe(check_entry_path(ctx, "one/a")), "ok a");
    EXPECT_EQ(describe(check_entry_path(ctx, "two/a")), "DuplicateEntry");
    EXPECT_EQ(describe(check_entry_path(ctx, "one/Readme")), "ok Readme");
    EXPECT_EQ(describe(check_entry_path(ctx, "one/README")), "ok README");
}

TEST(CheckEntryPath, CountLimitCarriesTheByteLimit) {
    Staging s;
    auto ctx = s.context();
    // The limit is 200000 entries: with 199999 done one more fits, with 200000 done the next is
    // refused. The error has no count of its own and shows the byte limit of 1 GiB.
    ctx.entries_done = 199999;
    EXPECT_EQ(describe(check_entry_path(ctx, "last")), "ok last");
    ctx.entries_done = 200000;
    EXPECT_EQ(describe(check_entry_path(ctx, "one-more")), "Archiv zu groß (Grenze 1073741824 Bytes)");
}

TEST(CheckEntryPath, NothingGoesThroughOrOntoAMadeLink) {
    Staging s;
    auto ctx = s.context();
    const auto link = check_entry_path(ctx, "lib");
    ASSERT_TRUE(link && *link);
    // From here on the context knows "lib" as a link. Any path below it is refused, however deep,
    // while "lib" itself is already a taken name. "libx" passes because whole components are
    // compared, not prefixes.
    ASSERT_THAT(make_link_entry(ctx, **link, "elsewhere"), IsOk());
    EXPECT_EQ(describe(check_entry_path(ctx, "lib/x")), "SymlinkEscape");
    EXPECT_EQ(describe(check_entry_path(ctx, "lib/x/y")), "SymlinkEscape");
    EXPECT_EQ(describe(check_entry_path(ctx, "lib")), "DuplicateEntry");
    EXPECT_EQ(describe(check_entry_path(ctx, "libx")), "ok libx");
}

TEST(CheckEntryPath, CancelComesFirstAndDisplayNamesAreCut) {
    Staging s;
    auto ctx = s.context();
    // The leading slash makes the name absolute and so forces an error, whose entry text is cut to
    // the first 200 characters.
    const std::string long_name = "/" + std::string(300, 'a');
    const auto r = check_entry_path(ctx, long_name);
    ASSERT_THAT(r, IsError());
    EXPECT_EQ(r.error().get_if<ArchiveError::UnsafeEntry>()->entry, long_name.substr(0, 200));
    EXPECT_EQ(entry_display_name(std::string(250, 'a') + "\u00fc"), std::string(200, 'a'));
    EXPECT_EQ(entry_display_name("\u00fc\u00fc"), "\u00fc\u00fc");
    // The context was made before this call and still sees the cancel. The name ".." would
    // otherwise give ParentTraversal, which shows that the cancel is looked at first.
    s.token.cancel();
    EXPECT_EQ(describe(check_entry_path(ctx, "..")), "abgebrochen");
}

// Checks and writes in one go, the way an extractor would. The name must be one that yields a
// target: a skipped entry has none to write to.
auto write_named(ExtractContext& ctx, std::string_view name, std::string data, std::optional<std::uint64_t> declared = {},
                 std::optional<std::uint32_t> mode = {}) -> std::expected<void, ArchiveError> {
    auto target = check_entry_path(ctx, name);
    if (!target) return std::unexpected(target.error());
    StringReader reader(std::move(data));
    return write_entry(ctx, (*target)->target, reader, declared, mode);
}

TEST(WriteEntry, DeclaredSizeIsEnforcedBeforeTheChunkIsWritten) {
    Staging s;
    auto ctx = s.context();
    // 70000 bytes need two chunks of up to 65536. In the next case the first chunk fills the
    // declared 65536 bytes, and the single byte of the second is refused before it reaches the
    // file. The partial file stays and its bytes count, but files_written counts finished files
    // only.
    EXPECT_EQ(outcome(write_named(ctx, "exact", std::string(70000, 'x'), 70000)), "ok");
    EXPECT_EQ(outcome(write_named(ctx, "more", std::string(65537, 'x'), 65536)),
              "Archiv ungültig: Eintrag ist größer als im Archiv angegeben");
    EXPECT_EQ(std::filesystem::file_size(s.stage / "more"), 65536u);
    EXPECT_EQ(ctx.files_written, 1u);
    EXPECT_EQ(ctx.bytes_written, 70000u + 65536u);
}

TEST(WriteEntry, ByteLimitHoldsAtItsBoundary) {
    Staging s;
    s.limits.max_unpacked_bytes = 100;
    auto ctx = s.context();
    // The limit covers the sum over all entries: 60 + 40 = 100 is still allowed, and the next byte
    // would make 101.
    EXPECT_EQ(outcome(write_named(ctx, "a", std::string(60, 'x'))), "ok");
    EXPECT_EQ(outcome(write_named(ctx, "b", std::string(40, 'x'))), "ok");
    EXPECT_EQ(outcome(write_named(ctx, "c", "x")), "Archiv zu groß (Grenze 100 Bytes)");
}

TEST(WriteEntry, RatioGuardStartsAbove64MiBAndOverflowDisablesIt) {
    const std::string big(64 * 1024 * 1024, '\0');
    {
        Staging s;
        auto ctx = s.context();
        ctx.packed_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
        // (0 + 64 KiB) x 200 is far below 64 MiB, yet 64 MiB itself passes.
        EXPECT_EQ(outcome(write_named(ctx, "at-floor", big)), "ok");
        // One byte above the floor the ratio applies, and the total is far over the 13,107,200
        // bytes it allows. The message names the general byte limit, not the ratio.
        EXPECT_EQ(outcome(write_named(ctx, "beyond", "x")), "Archiv zu groß (Grenze 1073741824 Bytes)");
    }
    {
        Staging s;
        auto ctx = s.context();
        ctx.packed_bytes = std::make_shared<std::atomic<std::uint64_t>>(1024 * 1024);
        // (1 MiB + 64 KiB) x 200 = 222,822,400 bytes allowed.
        ctx.bytes_written = 222822400 - 10;
        // These ten bytes bring the total to exactly 222,822,400, which still passes.
        EXPECT_EQ(outcome(write_named(ctx, "within", std::string(10, 'x'))), "ok");
        EXPECT_EQ(outcome(write_named(ctx, "over", "x")), "Archiv zu groß (Grenze 1073741824 Bytes)");
    }
    {
        Staging s;
        auto ctx = s.context();
        // Adding 64 KiB here would wrap round to 65,525, and times 200 that allows only about 13
        // MB. The 500 MiB already counted would then be refused, so "ok" proves the wrapped value
        // is not used.
        ctx.packed_bytes = std::make_shared<std::atomic<std::uint64_t>>(UINT64_MAX - 10);
        ctx.bytes_written = 500 * 1024 * 1024;
        EXPECT_EQ(outcome(write_named(ctx, "overflow", "x")), "ok");
    }
}

TEST(WriteEntry, ModeBecomesOnly755Or644) {
    struct Case {
        std::optional<std::uint32_t> mode;
        unsigned expected;
    };
    // umask can be read only by setting it, so the old value is put back at once.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    // An execute bit leads to 0755 and its absence to 0644; setuid, setgid and file type bits are
    // dropped. An entry without a mode gets what the process umask leaves of 0666.
    const std::vector<Case> cases = {
        {0100, 0755}, {04755, 0755}, {0100755, 0755}, {0666, 0644}, {02644, 0644}, {std::nullopt, 0666 & ~umask_now},
    };
    Staging s;
    auto ctx = s.context();
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "f" + std::to_string(i++);
        ASSERT_EQ(outcome(write_named(ctx, name, "data", {}, c.mode)), "ok");
        EXPECT_EQ(test::mode_of(s.stage / name), c.expected) << name;
    }
}

TEST(WriteEntry, RefusesWhatIsAlreadyThereAndNeverWritesThroughIt) {
    Staging s;
    // These are put on disk behind the context's back, so its record of taken names cannot catch
    // them and the write itself has to.
    test::write_file(s.stage / "file", "old");
    std::filesystem::create_symlink(s.dir / "outside", s.stage / "dangling");
    std::filesystem::create_directory(s.dir / "real");
    std::filesystem::create_directory_symlink(s.dir / "real", s.stage / "dirlink");
    auto ctx = s.context();
    // rfind from position 0 is a prefix test: the failing step is fixed, the rest of the message
    // is not.
    EXPECT_EQ(outcome(write_named(ctx, "file", "new")).rfind("Write ", 0), 0u);
    EXPECT_EQ(test::read_file(s.stage / "file"), "old");
    EXPECT_NE(outcome(write_named(ctx, "dangling", "new")), "ok");
    EXPECT_NE(outcome(write_named(ctx, "dirlink/x", "new")), "ok");
    // Opening the dangling link for writing in the usual way would have created this file.
    EXPECT_FALSE(std::filesystem::exists(s.dir / "outside"));
    EXPECT_TRUE(std::filesystem::is_empty(s.dir / "real"));
    // A file where a parent folder should be.
    EXPECT_EQ(outcome(write_named(ctx, "a", "file")), "ok");
    EXPECT_EQ(outcome(write_named(ctx, "a/b", "x")).rfind("CreateDir ", 0), 0u);
    EXPECT_EQ(test::read_file(s.stage / "a"), "file");
}

TEST(WriteEntry, CancelBetweenChunksLeavesAPartialFile) {
    Staging s;
    auto ctx = s.context();
    auto target = check_entry_path(ctx, "big");
    StringReader reader(std::string(4 * 65536, 'x'));
    // The cancel arrives during the first read. That chunk is still written, and the stop comes
    // before the second, hence 65536 bytes on disk.
    reader.after_read = [&] { s.token.cancel(); };
    EXPECT_EQ(outcome(write_entry(ctx, (*target)->target, reader, {}, {})), "abgebrochen");
    EXPECT_EQ(std::filesystem::file_size(s.stage / "big"), 65536u);
}

TEST(WriteEntry, ReadErrorIsInvalid) {
    struct Failing final : EntryReader {
        auto read(std::span<std::byte>) -> std::expected<std::size_t, std::string> override {
            return std::unexpected(std::string("kaputt"));
        }
    };
    Staging s;
    auto ctx = s.context();
    auto target = check_entry_path(ctx, "f");
    Failing reader;
    EXPECT_EQ(outcome(write_entry(ctx, (*target)->target, reader, {}, {})), "Archiv ungültig: Lesefehler: kaputt");
}

TEST(Progress, FirstEntryReportsThenAtMostEvery100Ms) {
    Staging s;
    // The context reads this variable through the lambda, so the test moves time by hand.
    auto clock = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    ExtractContext ctx(s.stage, s.limits, s.token, [&](const ExtractProgress& p) { s.reports.push_back(p); },
                       [&] { return clock; });
    ctx.total_entries = 9;
    ASSERT_THAT(write_named(ctx, "a", "1"), IsOk());
    clock += std::chrono::milliseconds(99);
    ASSERT_THAT(write_named(ctx, "b", "22"), IsOk());
    clock += std::chrono::milliseconds(1);
    auto dir = check_entry_path(ctx, "d");
    ASSERT_THAT(extract_folder_entry(ctx, **dir), IsOk());
    clock -= std::chrono::seconds(5);
    ASSERT_THAT(write_named(ctx, "c", "333"), IsOk());
    // "a" reports at once, "b" at 99 ms is silent, and the folder at 100 ms reports three entries
    // and 1 + 2 bytes. The clock then jumps back, so "c" is silent too.
    EXPECT_EQ(s.reports, (std::vector<ExtractProgress>{{9, 1, 1}, {9, 3, 3}}));
}

TEST(LinkWalk, FollowsKnownLinksAndStopsAtTheTop) {
    struct Case {
        std::string from;
        std::string text;
        LinkWalk expected;
    };
    // Keys are paths from the top, values are link texts read from the link's own folder. "d/l"
    // therefore leads to the top, and "d/l/.." escapes although plain text folding would give "d".
    // "p" and "q" point at each other and must end in TooManyLinks.
    const std::map<std::string, std::string> links = {
        {"d/l", ".."}, {"lib/libx.so", "libx.so.1"}, {"lib/libx.so.1", "libx.so.1.2.3"}, {"p", "q"}, {"q", "p"},
    };
    const std::vector<Case> cases = {
        {"lib", "libx.so.1", LinkWalk::Inside},
        {"bin", "../share", LinkWalk::Inside},
        {"bin", "../../etc", LinkWalk::Escapes},
        {"", "../x", LinkWalk::Escapes},
        {"bin", "a/../../b", LinkWalk::Inside},
        {"", "a/../../b", LinkWalk::Escapes},
        {"", "d/l/..", LinkWalk::Escapes},
        {"", "d/l/x", LinkWalk::Inside},
        {"x", "../lib/libx.so", LinkWalk::Inside},
        {"", "/usr/lib", LinkWalk::Escapes},
        {"", "C:x", LinkWalk::Escapes},
        {"", "p", LinkWalk::TooManyLinks},
    };
    // nullopt tells the walk that the path is not a link and can be entered as it is.
    const auto link_at = [&](const std::string& walked) -> std::optional<std::string> {
        const auto it = links.find(walked);
        return it == links.end() ? std::nullopt : std::optional(it->second);
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk_link_text(c.from, c.text, link_at), c.expected) << c.from << " -> " << c.text;
    }
}

}  // namespace
}  // namespace pv
