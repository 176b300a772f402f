/*
 * Runs the real detection services against the operating system: files, links and a pipe in a
 * temporary folder, shell commands as children, and a folder list to search. File reads answer
 * with the bytes or nothing. A run gives an error if the program can't start or exceeds its time
 * limit, and otherwise a result with both output streams and, unless a signal ended the child, an
 * exit code.
 */
#include "core/detect/services.h"

#include "tests/support/as_user.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TempDir;
using test::write_file;

TEST(FsProbe, ReadsUpToTheLimitAndFollowsLinks) {
    TempDir dir;
    const FsProbe probe;
    write_file(dir.path() / "exact", std::string(kProbeReadLimit, 'a'));
    write_file(dir.path() / "over", std::string(kProbeReadLimit + 1, 'a'));
    // The length is given because the literal holds a zero byte: built from a plain C string, the
    // value would end after two bytes instead of four.
    write_file(dir.path() / "raw", std::string("\xff\xfe\x00x", 4));
    fs::create_symlink(dir.path() / "raw", dir.path() / "link");
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    fs::create_directory(dir.path() / "folder");
    ::mkfifo((dir.path() / "fifo").c_str(), 0644);

    EXPECT_EQ(probe.read_file(dir.path() / "exact")->size(), kProbeReadLimit);
    // One byte above the limit gives nothing at all, not the first kProbeReadLimit bytes.
    EXPECT_FALSE(probe.read_file(dir.path() / "over"));
    EXPECT_EQ(*probe.read_file(dir.path() / "raw"), std::string("\xff\xfe\x00x", 4));
    EXPECT_EQ(*probe.read_file(dir.path() / "link"), std::string("\xff\xfe\x00x", 4));
    EXPECT_FALSE(probe.read_file(dir.path() / "dangling"));
    EXPECT_FALSE(probe.read_file(dir.path() / "folder"));
    EXPECT_FALSE(probe.read_file(dir.path() / "fifo"));  // never blocks on a pipe nobody writes
    EXPECT_FALSE(probe.read_file(dir.path() / "missing"));

    EXPECT_TRUE(probe.exists(dir.path() / "link"));
    EXPECT_FALSE(probe.exists(dir.path() / "dangling"));
    EXPECT_TRUE(probe.is_dir(dir.path() / "folder"));
    EXPECT_FALSE(probe.is_dir(dir.path() / "raw"));

    auto entries = probe.list_dir(dir.path());
    // Folder listings come in no fixed order. The seven entries include the dangling link, which
    // sorts first; "missing" was never created.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries.front(), dir.path() / "dangling");
    EXPECT_TRUE(probe.list_dir(dir.path() / "folder").empty());
    EXPECT_TRUE(probe.list_dir(dir.path() / "raw").empty());
    EXPECT_TRUE(probe.list_dir(dir.path() / "missing").empty());
}

TEST(FsProbe, UnreadableFileGivesNothing) {
    TempDir dir;
    write_file(dir.path() / "secret", "x");
    ::chmod((dir.path() / "secret").c_str(), 0600);
    // Mode 0600 keeps out other users, but root reads regardless of mode bits, so the read has to
    // happen under another user.
    EXPECT_EQ(test::run_as_nobody([&] { return !FsProbe().read_file(dir.path() / "secret"); }), 0);
}

TEST(ProcessRunner, CollectsOutputAndExitCode) {
    const ProcessRunner runner;
    auto out = runner.run("/bin/sh", {"-c", "printf 'a b'; printf fehler >&2; exit 3"}, 10s);
    // A nonzero exit is still a successful run: exit code 3 is data for the caller, not an error.
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(out->stdout_bytes, "a b");
    EXPECT_EQ(out->stderr_bytes, "fehler");
    EXPECT_EQ(out->exit_code, 3);

    // Large output on both pipes at once cannot stall the child.
    auto big = runner.run("/bin/sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}, 30s);
    // The shell keeps stdout open while it fills stderr, so a runner that waited for the end of
    // stdout before reading stderr would hang once the stderr pipe was full.
    ASSERT_THAT(big, IsOk());
    EXPECT_EQ(big->stdout_bytes.size(), 3000000u);
    EXPECT_EQ(big->stderr_bytes.size(), 3000000u);

    auto killed = runner.run("/bin/sh", {"-c", "kill -9 $$"}, 10s);
    ASSERT_THAT(killed, IsOk());
    EXPECT_FALSE(killed->exit_code);

    // A bare name is found on the search path.
    auto bare = runner.run("sh", {"-c", "echo ok"}, 10s);
    ASSERT_THAT(bare, IsOk());
    EXPECT_EQ(bare->stdout_bytes, "ok\n");
}

TEST(ProcessRunner, MissingProgramAndTimeLimit) {
    const ProcessRunner runner;
    auto missing = runner.run("/nicht/da", {}, 5s);
    ASSERT_THAT(missing, IsError());
    EXPECT_EQ(missing.error().code(), ENOENT);

    // The exec lets sleep take over the shell's pid, so no separate sleep process is left behind
    // when that pid is killed.
    auto slow = runner.run("/bin/sh", {"-c", "echo $$; exec sleep 30"}, 1s);
    ASSERT_THAT(slow, IsError());
    EXPECT_EQ(slow.error().description(), "Zeitlimit überschritten");
}

TEST(ProcessRunner, ChildLosesBundleVariablesOnly) {
    const auto out = [] {
        const test::EnvOverride env(test::EnvOverride::Vars{
            {"LD_PRELOAD", ""}, {"APPIMAGE", "/x/app"}, {"QT_PLUGIN_PATH", "/x/qt"}, {"PV_KEEP_ME", "bleibt"}});
        return ProcessRunner().run("/usr/bin/env", {}, 10s);
    }();
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(out->stdout_bytes.find("APPIMAGE="), std::string::npos);
    EXPECT_EQ(out->stdout_bytes.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(out->stdout_bytes.find("QT_PLUGIN_PATH="), std::string::npos);
    EXPECT_NE(out->stdout_bytes.find("PV_KEEP_ME=bleibt\n"), std::string::npos);
}

TEST(FindOnPath, EarlierFolderWins) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    // b is filled before a, so the order of creation can't explain the result, only the order of
    // search_path. The folder "leer" doesn't exist and is passed over.
    write_file(dir.path() / "b/blender", "");
    write_file(dir.path() / "a/blender", "");
    DetectContext ctx;
    ctx.fs_probe = std::make_shared<FsProbe>();
    ctx.search_path = {dir.path() / "leer", dir.path() / "a", dir.path() / "b"};
    EXPECT_EQ(find_on_path(ctx, "blender"), dir.path() / "a/blender");
    EXPECT_EQ(find_on_path(ctx, "krita"), std::nullopt);
    EXPECT_TRUE(UninstallRegistry().entries().empty());
}

}  // namespace
}  // namespace pv
