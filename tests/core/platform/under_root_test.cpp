/*
 * Tests the functions that keep file access below a root folder, on a tree with links leading
 * inside, outside and to nothing. Some functions refuse a link anywhere below the root, while
 * others follow links and refuse only a result outside it. Errors come either as a broken path
 * rule or as a system error with operation, path and code, and two helpers pick out the kind a
 * test expects. Where writing or creating is refused, the tests also look outside the root to see
 * that nothing was made there. OpenBeneath repeats its tests for both ways of opening.
 */
#include "core/platform/under_root.h"

#include "core/platform/visible_path.h"
#include "tests/core/platform/fs_fixture.h"
#include "tests/support/expected.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// An error of the system's kind gives nullopt, so comparing with an expected rule fails plainly
// instead of throwing.
auto path_error_of(const FsError& e) -> std::optional<PathError> {
    if (const auto* rule = std::get_if<PathError>(&e.error)) return *rule;
    return std::nullopt;
}

// Points into the error given, so the result that holds the error must outlive the pointer. The
// tests keep it in a local variable for that reason.
auto io_error_of(const FsError& e) -> const IoError* { return std::get_if<IoError>(&e.error); }

// A library-like tree: root/Motive/a.png, root/inside -> Motive (a link that
// stays inside), root/out -> a folder outside, root/dangling -> nothing.
class UnderRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = base.path() / "root";
        outside = base.path() / "outside";
        fs::create_directories(root / "Motive");
        fs::create_directories(outside);
        test::write_file(root / "Motive" / "a.png", "png");
        test::write_file(outside / "secret.txt", "secret");
        // A relative target is read from the folder the link lies in, here root, so this leads to
        // root/Motive. The link "out" below holds the whole path instead.
        fs::create_directory_symlink("Motive", root / "inside");
        fs::create_directory_symlink(outside, root / "out");
        fs::create_symlink(outside / "nothing-here", root / "dangling");
        // A link to a file, below a folder that is harmless by itself: only a look at the last
        // name finds it.
        fs::create_symlink(outside / "secret.txt", root / "Motive" / "secret-link.txt");
    }

    // The tree is removed with this member. The two paths beside it are derived from it and stay
    // empty until SetUp runs.
    test::TempDir base;
    fs::path root;
    fs::path outside;
};

TEST_F(UnderRoot, NoLinksWalk) {
    struct Case {
        fs::path path;
        std::optional<PathError> error;  // nullopt: success
    };
    // Even links that stay inside are refused here, as "inside/a.png" shows. Missing names are
    // fine, since the same check has to serve targets that do not exist yet. "rootx" begins with
    // the text of root but is a sibling, so a comparison by text would let it through.
    const Case cases[] = {
        {root, std::nullopt},
        {root / "Motive" / "a.png", std::nullopt},
        {root / "Motive" / "missing" / "deeper" / "x", std::nullopt},  // the walk ends at "missing"
        {root / "inside" / "a.png", PathError::LinkInPath},          // a link in the middle
        {root / "out" / "secret.txt", PathError::LinkInPath},
        {root / "dangling", PathError::LinkInPath},                    // a dangling link at the tail
        {root / "Motive" / "secret-link.txt", PathError::LinkInPath},
        {outside / "secret.txt", PathError::Escapes},
        {base.path() / "rootx", PathError::Escapes},
        {root / ".." / "outside", PathError::Escapes},
        // A missing folder must not end the walk before the ".." is seen.
        {root / "missing" / ".." / ".." / "outside", PathError::Escapes},
    };
    for (const auto& c : cases) {
        const auto checked = check_no_links_under_root(root, c.path);
        if (c.error) {
            ASSERT_THAT(checked, IsError()) << c.path;
            EXPECT_EQ(path_error_of(checked.error()), c.error) << c.path;
        } else {
            EXPECT_THAT(checked, IsOk()) << c.path;
        }
    }
    // The root itself may be a link.
    fs::create_directory_symlink(root, base.path() / "root-link");
    // Only the names below the root are checked for links, so a user may keep the whole folder
    // behind one.
    EXPECT_THAT(check_no_links_under_root(base.path() / "root-link", base.path() / "root-link" / "Motive"), IsOk());
}

TEST_F(UnderRoot, ResolvesLinksButNotOutOfTheRoot) {
    // The temporary folder may itself be reached through a link, so results are compared with the
    // resolved root.
    const fs::path canonical_root = fs::canonical(root);
    EXPECT_EQ(resolve_under_root(root, root / "inside" / "a.png"), canonical_root / "Motive" / "a.png");
    // "new" does not exist: the existing part is resolved and the missing names are appended to
    // it.
    EXPECT_EQ(resolve_under_root(root, root / "Motive" / "new" / "b.png"), canonical_root / "Motive" / "new" / "b.png");
    EXPECT_EQ(resolve_under_root(root, root), canonical_root);

    // "out/new.txt" does not exist either, yet its existing parent already resolves to the
    // outside. A missing last name must not hide that.
    for (const fs::path& escape : {root / "out" / "secret.txt", root / "out" / "new.txt",
                                   root / "Motive" / "secret-link.txt", root / ".." / "outside"}) {
        const auto resolved = resolve_under_root(root, escape);
        ASSERT_THAT(resolved, IsError()) << escape;
        EXPECT_EQ(path_error_of(resolved.error()), PathError::Escapes) << escape;
    }

    // Missing names are accepted below the root but not for the root itself, since without it
    // there is nothing to compare with.
    const auto missing_root = resolve_under_root(base.path() / "no-root", base.path() / "no-root" / "x");
    ASSERT_THAT(missing_root, IsError());
    const IoError* io = io_error_of(missing_root.error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->op, IoOp::Metadata);
    EXPECT_EQ(io->path, base.path() / "no-root");
    EXPECT_EQ(io->source.code(), ENOENT);

    // A file in the way of a folder is not a missing name.
    const auto through_file = resolve_under_root(root, root / "Motive" / "a.png" / "x");
    ASSERT_THAT(through_file, IsError());
    io = io_error_of(through_file.error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->op, IoOp::Metadata);
    // Taken for a missing tail, "x" would be appended and the result would be a path below a file.
    // ENOTDIR keeps the two cases apart.
    EXPECT_EQ(io->source.code(), ENOTDIR);
}

TEST_F(UnderRoot, EnsureDirCreatesOneFolderAtATime) {
    // An empty text means the root itself here, although parse_relative_path refuses it as Empty.
    EXPECT_EQ(ensure_dir_under_root(root, ""), root);
    EXPECT_EQ(ensure_dir_under_root(root, "a/b"), root / "a" / "b");
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    EXPECT_EQ(ensure_dir_under_root(root, "a\\b"), root / "a" / "b");  // existing folders are fine

    test::write_file(root / "file", "x");
    const auto blocked = ensure_dir_under_root(root, "file/b");
    ASSERT_THAT(blocked, IsError());
    const IoError* io = io_error_of(blocked.error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->op, IoOp::CreateDir);
    // The error names the part that is in the way, not the whole path asked for.
    EXPECT_EQ(io->path, root / "file");
    EXPECT_EQ(io->source.code(), EEXIST);
    // EEXIST gets its own wording here, telling the user that a file lies at this place.
    EXPECT_EQ(io->source.description(), "an dieser Stelle liegt eine Datei");

    // The link stands in front of the new folder in the first three; in the last one it is the
    // folder asked for. Neither place may be followed or taken for an existing folder.
    for (std::string_view text : {"inside/c", "out/c", "dangling/c", "dangling"}) {
        const auto linked = ensure_dir_under_root(root, text);
        ASSERT_THAT(linked, IsError()) << text;
        EXPECT_EQ(path_error_of(linked.error()), PathError::LinkInPath) << text;
    }
    // The returned error alone would not prove this: a folder could have been made through the
    // link before the refusal.
    EXPECT_FALSE(fs::exists(outside / "c"));
    EXPECT_FALSE(fs::exists(outside / "nothing-here"));

    // The ".." is refused as text, whatever folder it would lead to.
    EXPECT_EQ(path_error_of(ensure_dir_under_root(root, "a/../../x").error()), PathError::ParentTraversal);
    EXPECT_FALSE(fs::exists(base.path() / "x"));
}

TEST_F(UnderRoot, EnsureDirReportsARefusedCreation) {
    fs::create_directory(root / "locked");
    // Mode 0555 lets others enter and list the folder but not create anything in it.
    fs::permissions(root / "locked", fs::perms(0555));
    // The other user must be able to pass through root; otherwise the failure would come before
    // "locked/new" is reached.
    fs::permissions(root, fs::perms(0755));
    // The superuser is not held back by permission bits, so the attempt has to run as an ordinary
    // user. The verdict travels back as a number: 0 if the expected error came with its operation,
    // path and code, else 1.
    const int code = test::run_as_nobody([&] {
        const auto made = ensure_dir_under_root(root, "locked/new");
        // error() may be asked for only when the call failed, so an unexpected success becomes a
        // null pointer and thus a 1.
        const IoError* io = made ? nullptr : io_error_of(made.error());
        return io && io->op == IoOp::CreateDir && io->path == root / "locked" / "new" && io->source.code() == EACCES
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UnderRoot, PrepareAndWriteTargets) {
    const auto target = prepare_target_under_root(root, "Projekte/Neu/projekt.json");
    ASSERT_THAT(target, IsOk());
    EXPECT_EQ(*target, root / "Projekte" / "Neu" / "projekt.json");
    // Only the folders in front of the last name are made.
    EXPECT_TRUE(fs::is_directory(root / "Projekte" / "Neu"));
    EXPECT_FALSE(fs::exists(*target));  // neither created nor opened
    // With a single name there is no folder to make, and the path is simply joined.
    EXPECT_EQ(prepare_target_under_root(root, "top.json"), root / "top.json");

    // The last name is checked as well: opening "dangling" for writing would create the file
    // outside that it points to.
    EXPECT_EQ(path_error_of(prepare_target_under_root(root, "dangling").error()), PathError::LinkInPath);
    EXPECT_EQ(path_error_of(prepare_target_under_root(root, "Motive/secret-link.txt").error()),
              PathError::LinkInPath);
    EXPECT_EQ(path_error_of(write_atomic_under_root(root, "out/new.txt", std::string_view("x")).error()),
              PathError::LinkInPath);
    EXPECT_EQ(path_error_of(write_atomic_under_root(root, "dangling", std::string_view("x")).error()),
              PathError::LinkInPath);
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "nothing-here"));
    // The existing file outside must keep its content, just as no new one may appear beside it.
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");

    // Folders with a leading dot are open to this function and created like others;
    // resolve_visible_path is the one that refuses them.
    const auto written = write_atomic_under_root(root, ".plovan/meta/x.json", std::string_view("{}"));
    ASSERT_THAT(written, IsOk());
    EXPECT_EQ(test::read_file(root / ".plovan" / "meta" / "x.json"), "{}");

    // Takes a full path instead of a relative text, so Escapes is possible here. "b.png" need not
    // exist.
    EXPECT_THAT(check_target_under_root(root, root / "Motive" / "b.png"), IsOk());
    EXPECT_EQ(path_error_of(check_target_under_root(root, root / "inside" / "b.png").error()), PathError::LinkInPath);
    EXPECT_EQ(path_error_of(check_target_under_root(root, outside / "b.png").error()), PathError::Escapes);
}

TEST_F(UnderRoot, VisiblePaths) {
    fs::create_directories(root / ".plovan");
    test::write_file(root / ".plovan" / "library.json", "{}");
    fs::create_directories(root / "Motive" / ".cache");
    test::write_file(root / "Motive" / ".cache" / "x.png", "x");
    fs::create_symlink("Motive/a.png", root / "a-link.png");

    // Only a dot at the start of the first name hides a path; ".cache" further down is reachable.
    EXPECT_EQ(resolve_visible_path(root, "Motive/.cache/x.png"), fs::canonical(root / "Motive/.cache/x.png"));
    // The result is the resolved file, not the link that was asked for.
    EXPECT_EQ(resolve_visible_path(root, "a-link.png"), fs::canonical(root / "Motive" / "a.png"));
    EXPECT_EQ(resolve_visible_path(root, "inside\\a.png"), fs::canonical(root / "Motive" / "a.png"));

    // ".git" does not exist in this tree and is still reported as hidden, so the text is judged
    // before the disk is asked. The backslash form must not slip past that.
    for (std::string_view hidden : {".plovan/library.json", ".git/x", ".plovan\\meta\\x.json"}) {
        const auto refused = resolve_visible_path(root, hidden);
        ASSERT_THAT(refused, IsError()) << hidden;
        const auto* invalid = refused.error().get_if<ProjectError::InvalidInput>();
        ASSERT_NE(invalid, nullptr) << hidden;
        EXPECT_EQ(invalid->field, "relPath");
        EXPECT_EQ(invalid->reason, "Versteckte Ordner sind nicht erreichbar");
    }
    // A folder, a missing file and a link to nothing all count as not found, since only an
    // existing file can be the answer.
    for (std::string_view absent : {"Motive", "Motive/none.png", "dangling"}) {
        const auto missing = resolve_visible_path(root, absent);
        ASSERT_THAT(missing, IsError()) << absent;
        const auto* not_found = missing.error().get_if<ProjectError::NotFound>();
        ASSERT_NE(not_found, nullptr) << absent;
        // The id is the text as it was asked for, not a resolved path.
        EXPECT_EQ(not_found->id, absent);
    }
    const auto escaped = resolve_visible_path(root, "out/secret.txt");
    ASSERT_THAT(escaped, IsError());
    const auto* rule = escaped.error().get_if<ProjectError::Path>();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->error, PathError::Escapes);
    // The general path rules come first: the second text would also be hidden, but its leading
    // separator decides and gives Absolute.
    for (const auto& [text, rule_broken] : {std::pair{"../outside/secret.txt", PathError::ParentTraversal},
                                            std::pair{"\\.plovan\\library.json", PathError::Absolute}}) {
        const auto refused = resolve_visible_path(root, text);
        ASSERT_THAT(refused, IsError()) << text;
        const auto* path_rule = refused.error().get_if<ProjectError::Path>();
        ASSERT_NE(path_rule, nullptr) << text;
        EXPECT_EQ(path_rule->error, rule_broken) << text;
    }
}

// Both ways to the entry, the kernel's single call and the walk one name at a
// time, must give the same answers.
class OpenBeneath : public UnderRoot, public ::testing::WithParamInterface<detail::BeneathWay> {
protected:
    void SetUp() override {
        // Builds the tree first; overriding SetUp would otherwise leave the base class's part out.
        UnderRoot::SetUp();
        detail::set_beneath_way(GetParam());
    }
    // The choice outlasts a single test, so it is put back here. TearDown runs even when an ASSERT
    // has ended the test early.
    void TearDown() override { detail::set_beneath_way(detail::BeneathWay::Native); }
};

TEST_P(OpenBeneath, OpensOnlyRegularFilesWithNoLinkOnTheWay) {
    struct Case {
        fs::path path;
        std::optional<PathError> rule;  // nullopt with code 0: opened
        int code = 0;                   // the system's error, without a rule
    };
    // Links are refused even where they stay inside, and a ".." that climbs past the root is
    // Escapes. What is left to the system keeps its own code: EISDIR for a folder, the root
    // included, ENOENT for a missing name and ENOTDIR for a name below a file.
    const Case cases[] = {
        {root / "Motive" / "a.png", std::nullopt},
        {root / "Motive" / "." / "a.png", std::nullopt},
        {root / "inside" / "a.png", PathError::LinkInPath},
        {root / "out" / "secret.txt", PathError::LinkInPath},
        {root / "dangling", PathError::LinkInPath},
        {root / "Motive" / "secret-link.txt", PathError::LinkInPath},
        {outside / "secret.txt", PathError::Escapes},
        {root / ".." / "outside" / "secret.txt", PathError::Escapes},
        {root / "Motive" / ".." / ".." / "outside" / "secret.txt", PathError::Escapes},
        {root / "Motive", std::nullopt, EISDIR},
        {root, std::nullopt, EISDIR},
        {root / "Motive" / "fehlt.png", std::nullopt, ENOENT},
        {root / "Motive" / "a.png" / "x", std::nullopt, ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto opened = open_file_under_root(root, c.path);
        if (!c.rule && c.code == 0) {
            ASSERT_THAT(opened, IsOk());
            char bytes[8] = {};
            // Asks for up to 8 bytes and gets the 3 of "png". The zeros the buffer starts with
            // then end the string for the next line.
            EXPECT_EQ(::pread(opened->fd(), bytes, sizeof bytes, 0), 3);
            EXPECT_EQ(std::string(bytes), "png");
            continue;
        }
        ASSERT_THAT(opened, IsError());
        if (c.rule) {
            EXPECT_EQ(path_error_of(opened.error()), c.rule);
        } else {
            const auto* io = io_error_of(opened.error());
            ASSERT_NE(io, nullptr);
            EXPECT_EQ(io->source.code(), c.code);
        }
    }
    // A root held as written finds a path given with the root's links resolved.
    fs::create_directory_symlink(root, base.path() / "root-link");
    // Compared as text, root/Motive/a.png does not lie below root-link; both have to be seen as
    // the same folder.
    EXPECT_THAT(open_file_under_root(base.path() / "root-link", root / "Motive" / "a.png"), IsOk());
}

TEST_P(OpenBeneath, MakesMissingFoldersButNeverThroughALink) {
    // The root is opened once and its descriptor passed on, so the later calls start from the
    // folder held and not from a name looked up again. The path goes along as well.
    const auto held = open_root_folder(root);
    ASSERT_THAT(held, IsOk());
    const std::vector<std::string> fresh = {"Neu", "tiefer"};
    auto made = ensure_folder_beneath(held->get(), root, fresh);
    ASSERT_THAT(made, IsOk());
    EXPECT_TRUE(fs::is_directory(root / "Neu" / "tiefer"));
    // Folders that already exist are opened like new ones, so the call can be repeated.
    auto again = ensure_folder_beneath(held->get(), root, fresh);
    ASSERT_THAT(again, IsOk());
    // A missing name is an empty value and not an error; it is looked up from the inner folder
    // just returned.
    const auto nothing = entry_type_beneath(again->get(), root, "x");
    ASSERT_THAT(nothing, IsOk());
    EXPECT_FALSE(nothing->has_value());

    const std::vector<std::string> through_link = {"out", "neu"};
    auto linked = ensure_folder_beneath(held->get(), root, through_link);
    ASSERT_THAT(linked, IsError());
    EXPECT_EQ(path_error_of(linked.error()), PathError::LinkInPath);
    // "neu" would have been made outside if "out" had been followed.
    EXPECT_FALSE(fs::exists(outside / "neu"));

    const std::vector<std::string> onto_file = {"Motive", "a.png", "x"};
    auto blocked = ensure_folder_beneath(held->get(), root, onto_file);
    ASSERT_THAT(blocked, IsError());
    const auto* io = io_error_of(blocked.error());
    ASSERT_NE(io, nullptr);
    // EEXIST, because a file stands where a folder is to be made. Opening a path below the same
    // file gives ENOTDIR instead.
    EXPECT_EQ(io->source.code(), EEXIST);
    // A link is reported as a broken rule even when only its type is asked for.
    EXPECT_EQ(path_error_of(entry_type_beneath(held->get(), root, "out").error()), PathError::LinkInPath);
}

// Runs the two tests above once per way, four runs in all, and both ways must pass the same
// expectations.
INSTANTIATE_TEST_SUITE_P(BothWays, OpenBeneath,
                         ::testing::Values(detail::BeneathWay::Native, detail::BeneathWay::NameByName));

}  // namespace
}  // namespace pv
