/*
 * Exercises write_atomic and the temporary files beneath it on real folders. A write creates a
 * hidden file next to the target, fills it and renames it over the target, so readers see the old
 * or the new content and a failure leaves the old file alone. The tests check the final content
 * and mode, the step and path named in an error, and that no temporary file stays behind. Cases
 * that need a file-size limit or an unprivileged user run apart, and their result comes back as an
 * exit code.
 */
#include "core/platform/atomic_write.h"

#include "core/platform/temp_file.h"
#include "tests/core/platform/fs_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <regex>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link is measured itself, not its target. The mask drops the file type and
// keeps the permission and special bits; 0 stands for a failed call.
auto mode_of(const fs::path& path) -> unsigned {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

auto temp_names(const fs::path& folder) -> std::vector<fs::path> {
    return test::entries_with_prefix(folder, k_temp_prefix);
}

// Restores the current folder and the creation mask that a test changes.
class ProcessState {
public:
    // The mask can only be read by setting it, so a placeholder is set and the old value put back
    // at once.
    ProcessState() : cwd_(fs::current_path()), mask_(::umask(022)) { ::umask(mask_); }
    // Declared after the TempDir in a test, this object is destroyed first, so the process has
    // left the temporary folder before the TempDir goes. It also runs when an ASSERT ends the test
    // early.
    ~ProcessState() {
        fs::current_path(cwd_);
        ::umask(mask_);
    }

private:
    fs::path cwd_;
    mode_t mask_;
};

TEST(WriteAtomic, PutsTheWholeFileInPlaceWith644) {
    test::TempDir dir;
    ProcessState state;
    ::umask(077);  // the final bits are set on the open file, so the mask does not narrow them

    struct Case {
        fs::path target;
        std::string content;
        unsigned old_mode;  // 0: no old file
    };
    // The rows cover missing parent folders, which the write has to create, and old files that are
    // narrower (0600) or wider (0755) than the result: the old mode is not carried over. The big
    // row is 3 MiB.
    const Case cases[] = {
        {dir / "new.json", "{}", 0},
        {dir / "deep" / "er" / "new.json", "tief", 0},
        {dir / "was-600", "neu", 0600},
        {dir / "was-755", "neu", 0755},
        {dir / "empty", "", 0644},
        {dir / "big", std::string(3 << 20, 'z'), 0},
    };
    for (const auto& c : cases) {
        if (c.old_mode) {
            test::write_file(c.target, "alt");
            fs::permissions(c.target, fs::perms(c.old_mode));
        }
        ASSERT_THAT(write_atomic(c.target, c.content), IsOk()) << c.target;
        EXPECT_EQ(test::read_file(c.target), c.content) << c.target;
        EXPECT_EQ(mode_of(c.target), 0644u) << c.target;
        EXPECT_TRUE(temp_names(c.target.parent_path()).empty()) << c.target;
    }

    // A bare name goes through a temporary file in the current folder.
    fs::current_path(dir.path());
    ASSERT_THAT(write_atomic("bare.txt", std::string_view("hier")), IsOk());
    EXPECT_EQ(test::read_file(dir / "bare.txt"), "hier");
}

TEST(WriteAtomic, ReplacesALinkInsteadOfFollowingIt) {
    test::TempDir dir;
    test::write_file(dir / "pointee", "unverändert");
    fs::create_symlink(dir / "pointee", dir / "link");
    ASSERT_THAT(write_atomic(dir / "link", std::string_view("neu")), IsOk());
    // A rename replaces the directory entry itself, so the link disappears and the file it pointed
    // to keeps its content.
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(test::read_file(dir / "link"), "neu");
    EXPECT_EQ(test::read_file(dir / "pointee"), "unverändert");
}

TEST(WriteAtomic, ReportsEachStepAndLeavesNoTemporaryFile) {
    test::TempDir dir;

    // A folder where the target should be: the rename fails.
    fs::create_directory(dir / "folder");
    auto renamed = write_atomic(dir / "folder", std::string_view("x"));
    ASSERT_THAT(renamed, IsError());
    EXPECT_EQ(renamed.error().op, IoOp::Rename);
    // The error names the target that the caller passed, not the random temporary name.
    EXPECT_EQ(renamed.error().path, dir / "folder");
    EXPECT_TRUE(renamed.error().source.is_os_error());
    EXPECT_TRUE(temp_names(dir.path()).empty());

    // A file where a folder should be: the folders cannot be created.
    test::write_file(dir / "file", "x");
    auto blocked = write_atomic(dir / "file" / "x.json", std::string_view("x"));
    ASSERT_THAT(blocked, IsError());
    EXPECT_EQ(blocked.error().op, IoOp::CreateDir);
    // For a folder that cannot be made, the path is that of the parent folder, not of the
    // requested file.
    EXPECT_EQ(blocked.error().path, dir / "file");
    EXPECT_EQ(test::read_file(dir / "file"), "x");
}

TEST(WriteAtomic, UnwritableFolderFailsBeforeCreatingAnything) {
    test::TempDir dir;
    fs::create_directory(dir / "locked");
    test::write_file(dir / "locked" / "a.json", "alt");
    fs::permissions(dir / "locked", fs::perms(0555));
    // Root passes permission checks regardless of mode, so the write has to run as another user.
    // The returned number tells which check failed: 1 the write succeeded, 2 wrong step, path or
    // error code, 3 wrong text.
    const int code = test::run_as_nobody([&] {
        auto written = write_atomic(dir / "locked" / "a.json", std::string_view("neu"));
        if (written) return 1;
        const IoError& e = written.error();
        // Only the start of the text is compared because the temporary name ends in random
        // characters. The error's own path is the folder here, since creating the file in it is
        // what failed.
        const std::string prefix = "Permission denied (os error 13) at path \"" + (dir / "locked").string() + "/" +
                                   std::string(k_temp_prefix);
        if (e.op != IoOp::Write || e.path != dir / "locked" || e.source.code() != EACCES) return 2;
        if (!e.source.description().starts_with(prefix)) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::read_file(dir / "locked" / "a.json"), "alt");
    EXPECT_TRUE(temp_names(dir / "locked").empty());
}

TEST(WriteAtomic, FailedWriteKeepsTheOldContent) {
    test::TempDir dir;
    test::write_file(dir / "a.json", "alt");
    // A file-size limit makes the write itself fail (EFBIG) half way.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The content is 65536 bytes, so the write passes 4096 bytes and then gets EFBIG. SIGXFSZ
        // must be ignored first, as its default action would kill the process. The limit applies
        // to the child alone, which is why the test forks.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_atomic(dir / "a.json", std::string(1 << 16, 'n'));
        // _exit skips destructors and exit handlers, so the child does not tear down the TempDir
        // that the parent still uses.
        if (written) ::_exit(1);
        const IoError& e = written.error();
        const std::regex cause(R"(File too large \(os error 27\) at path ".*/\.plovan-tmp-[A-Za-z0-9]{6}")");
        // Unlike a failure to create the temporary file, a failure while filling it names the
        // target in the error.
        if (e.op != IoOp::Write || e.path != dir / "a.json" || e.source.code() != EFBIG) ::_exit(2);
        ::_exit(std::regex_match(e.source.description(), cause) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal has to be
    // ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file(dir / "a.json"), "alt");
    EXPECT_TRUE(temp_names(dir.path()).empty());
}

TEST(TempFile, IsHiddenPrivateAndGoneWhenDropped) {
    test::TempDir dir;
    fs::path path;
    {
        auto temp = create_temp_file(dir.path());
        ASSERT_THAT(temp, IsOk());
        // Copied out because the object is gone when the path is checked after the scope.
        path = temp->path();
        EXPECT_EQ(path.parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(\.plovan-tmp-[A-Za-z0-9]{6})")));
        // The file stays private while it is being filled; write_atomic opens it up to 0644 later.
        EXPECT_EQ(mode_of(path), 0600u);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempFile, PersistReplacesTheTargetOrCleansUp) {
    test::TempDir dir;
    test::write_file(dir / "export.zip", "alt");
    auto temp = create_temp_file(dir.path());
    ASSERT_THAT(temp, IsOk());
    ASSERT_EQ(::write(temp->fd(), "neu", 3), 3);
    // Saved before the move below hands the temporary file over to persist_temp_file.
    const fs::path temp_path = temp->path();
    ASSERT_THAT(persist_temp_file(std::move(*temp), dir / "export.zip"), IsOk());
    EXPECT_EQ(test::read_file(dir / "export.zip"), "neu");
    EXPECT_FALSE(fs::exists(temp_path));

    // A file cannot be renamed over a folder that has content. Systems differ in the error code,
    // so three are accepted below.
    fs::create_directories(dir / "busy" / "child");
    auto second = create_temp_file(dir.path());
    ASSERT_THAT(second, IsOk());
    const fs::path second_path = second->path();
    auto failed = persist_temp_file(std::move(*second), dir / "busy");
    ASSERT_THAT(failed, IsError());
    EXPECT_TRUE(failed.error().code() == ENOTEMPTY || failed.error().code() == EEXIST ||
                failed.error().code() == EISDIR);
    // Ownership was passed on with the move, so the failed call has to remove the file itself.
    EXPECT_FALSE(fs::exists(second_path));
}

TEST(TempFile, LaterWritesSweepStaleFilesButNotLiveOnes) {
    test::TempDir dir;
    // Left by a writer that died: plain files without a lock.
    test::write_file(dir / ".plovan-tmp-Ab3dE9", "halb");
    test::write_file(dir / ".plovan-tmp-zzzzzz", "halb");
    // Not ours, whatever they look like.
    test::write_file(dir / ".plovan-tmp-short", "x");
    test::write_file(dir / ".plovan-other-Ab3dE9", "x");
    auto live = create_temp_file(dir.path());
    ASSERT_THAT(live, IsOk());

    // Writing any file into the folder also sweeps it. The name "short" has five characters after
    // the prefix where real ones have six, so it is kept.
    ASSERT_THAT(write_atomic(dir / "a.json", std::string_view("{}")), IsOk());
    EXPECT_FALSE(fs::exists(dir / ".plovan-tmp-Ab3dE9"));
    EXPECT_FALSE(fs::exists(dir / ".plovan-tmp-zzzzzz"));
    EXPECT_TRUE(fs::exists(dir / ".plovan-tmp-short"));
    EXPECT_TRUE(fs::exists(dir / ".plovan-other-Ab3dE9"));
    ASSERT_TRUE(fs::exists(live->path()));  // a writer still at work keeps its file
    // The descriptor still works after the sweep, and the file can still be put in place.
    ASSERT_EQ(::write(live->fd(), "ok", 2), 2);
    ASSERT_THAT(persist_temp_file(std::move(*live), dir / "b.json"), IsOk());
    EXPECT_EQ(test::read_file(dir / "b.json"), "ok");
}

}  // namespace
}  // namespace pv
