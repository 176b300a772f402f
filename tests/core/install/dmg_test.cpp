/*
 * Drives install_dmg, dmg_mount_point, detach_dmg and the MountedImage guard through a fake
 * process runner, so no tool runs and no image is mounted. A test queues answers per program,
 * which for hdiutil means the attach first and the detach after it, and then looks at the recorded
 * calls or at the result turned into text. An install attaches the image, copies the app with
 * ditto, detaches, and only then checks the copy with codesign and spctl. Much of the testing is
 * about the detach happening exactly once, however the copy ends.
 */
#include "core/install/dmg.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/error/display.h"
#include "core/log/log.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::FakeProcessRunner;

// Answers are queued and calls compared by full path, so a tool started by its bare name would not
// match.
const std::string k_hdiutil = "/usr/bin/hdiutil";
const std::string k_ditto = "/usr/bin/ditto";
const std::string k_codesign = "/usr/bin/codesign";
const std::string k_spctl = "/usr/sbin/spctl";

// Wraps the entries as hdiutil prints them with -plist. They go in as raw XML, so a case can also
// pass something that is not a dict, or nothing.
auto plist(const std::string& entities) -> std::string {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>system-entities</key><array>)" +
           entities + "</array></dict></plist>\n";
}

// Takes a finished XML element and not just a path, so that a mount point of the wrong type, such
// as an integer, can be built.
auto entity(const std::string& mount_point_value) -> std::string {
    return "<dict><key>content-hint</key><string>Apple_HFS</string><key>mount-point</key>" + mount_point_value +
           "</dict>";
}

const std::string k_plain = "<dict><key>content-hint</key><string>GUID_partition_scheme</string></dict>";
const std::string k_point = "/m/.staging/job-mnt/dmg.Ab12";

// Two entries without a mount point come before the real one, so a lookup that reads only the
// first entry fails.
auto attach_ok(const std::string& point = k_point) {
    return FakeProcessRunner::exited(0, plist(k_plain + k_plain + entity("<string>" + point + "</string>")));
}

// Attach and detach are the same program, so the first argument has to tell them apart.
auto detach_calls(const FakeProcessRunner& runner) -> std::vector<std::vector<std::string>> {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : runner.calls())
        if (call.program == k_hdiutil && !call.arguments.empty() && call.arguments[0] == "detach")
            out.push_back(call.arguments);
    return out;
}

// The error's display text, or the check as "codesign=…, gatekeeper=…".
auto outcome(const std::expected<DmgCheck, InstallError>& r) -> std::string {
    if (!r) return display_text(r.error());
    return std::string("codesign=") + (r->codesign_valid ? "1" : "0") + " gatekeeper=" +
           (r->gatekeeper_accepted ? "1" : "0");
}

TEST(Dmg, ASuccessRunsTheToolsInOrder) {
    FakeProcessRunner runner;
    runner.answer(k_hdiutil, attach_ok());
    runner.answer(k_hdiutil, FakeProcessRunner::exited(0));
    runner.answer(k_ditto, FakeProcessRunner::exited(0));
    runner.answer(k_codesign, FakeProcessRunner::exited(0));
    runner.answer(k_spctl, FakeProcessRunner::exited(0));
    // The answers above are handed out per program, so the order in which the tools run is shown
    // only by the recorded calls below.
    const auto r = install_dmg("/c/dl/abc.dmg", "/m/.staging/job-mnt", "Blender.app", "/m/.staging/job/Blender.app", runner);
    EXPECT_EQ(outcome(r), "codesign=1 gatekeeper=1");

    const auto calls = runner.calls();
    // Has to be an ASSERT, since the loop below reads calls[i] for each expected call.
    ASSERT_EQ(calls.size(), 5u);
    // The detach comes third: both checks look at the copy in staging and no longer need the
    // image. The copy gets 600 seconds, the other tools 120.
    const std::vector<test::RunnerCall> want = {
        {k_hdiutil,
         {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountrandom", "/m/.staging/job-mnt", "-plist",
          "/c/dl/abc.dmg"},
         std::chrono::seconds(120)},
        {k_ditto, {k_point + "/Blender.app", "/m/.staging/job/Blender.app"}, std::chrono::seconds(600)},
        {k_hdiutil, {"detach", k_point, "-force"}, std::chrono::seconds(120)},
        {k_codesign, {"--verify", "--deep", "--strict", "/m/.staging/job/Blender.app"}, std::chrono::seconds(120)},
        {k_spctl, {"--assess", "--type", "execute", "/m/.staging/job/Blender.app"}, std::chrono::seconds(120)},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(calls[i].program, want[i].program) << i;
        EXPECT_EQ(calls[i].arguments, want[i].arguments) << i;
        EXPECT_EQ(calls[i].limit, want[i].limit) << i;
    }
}

// Failures differ by tool. An attach, a copy or a codesign that cannot be carried out ends the
// install with an error. A codesign that runs and exits with 1 is a finding, codesign=0. For spctl
// even a missing program or a timeout only gives gatekeeper=0.
TEST(Dmg, FailuresAndChecks) {
    using Answer = FakeProcessRunner::Answer;
    struct Case {
        const char* what;
        std::vector<Answer> hdiutil;  // attach, then detach
        std::optional<Answer> ditto;
        std::optional<Answer> codesign;
        std::optional<Answer> spctl;  // none: the program is missing
        std::string want;
        // 0 while the attach has failed and nothing is mounted, 1 as soon as there is a mount
        // point, whatever happens later.
        std::size_t detaches;
    };
    const auto ok = FakeProcessRunner::exited(0);
    // The tool's error output is trimmed at both ends: " zwei Worte\n" becomes "zwei Worte". An
    // exit status shows as Some(1) and a death by signal as None, and an empty error output leaves
    // the text ending in a colon and a space.
    const std::vector<Case> cases = {
        {"attach not started", {FakeProcessRunner::start_error()}, {}, {}, {},
         "Hilfsprogramm fehlgeschlagen: hdiutil attach: No such file or directory (os error 2)", 0},
        {"attach timed out", {FakeProcessRunner::timed_out()}, {}, {}, {},
         "Hilfsprogramm fehlgeschlagen: hdiutil attach: Zeitlimit überschritten", 0},
        {"attach status 1", {FakeProcessRunner::exited(1, "", "  hdiutil: attach failed - kein Image \n")}, {}, {}, {},
         "Hilfsprogramm fehlgeschlagen: hdiutil attach endete mit Some(1): hdiutil: attach failed - kein Image", 0},
        {"attach killed", {FakeProcessRunner::signalled()}, {}, {}, {},
         "Hilfsprogramm fehlgeschlagen: hdiutil attach endete mit None: ", 0},
        {"mount point an integer first, then a string",
         {FakeProcessRunner::exited(0, plist(entity("<integer>7</integer>") + entity("<string>/mnt/b</string>"))), ok},
         ok, ok, ok, "codesign=1 gatekeeper=1", 1},
        {"ditto status 1", {attach_ok(), ok}, FakeProcessRunner::exited(1, "", " zwei Worte\n"), {}, {},
         "Hilfsprogramm fehlgeschlagen: ditto endete mit Some(1): zwei Worte", 1},
        {"ditto not started", {attach_ok(), ok}, FakeProcessRunner::start_error(EACCES), {}, {},
         "Hilfsprogramm fehlgeschlagen: ditto: Permission denied (os error 13)", 1},
        {"ditto timed out", {attach_ok(), ok}, FakeProcessRunner::timed_out(), {}, {},
         "Hilfsprogramm fehlgeschlagen: ditto: Zeitlimit überschritten", 1},
        {"codesign not started", {attach_ok(), ok}, ok, FakeProcessRunner::start_error(), {},
         "Hilfsprogramm fehlgeschlagen: codesign: No such file or directory (os error 2)", 1},
        {"codesign status 1", {attach_ok(), ok}, ok, FakeProcessRunner::exited(1), ok, "codesign=0 gatekeeper=1", 1},
        {"not notarized", {attach_ok(), ok}, ok, ok, FakeProcessRunner::exited(3), "codesign=1 gatekeeper=0", 1},
        {"spctl missing", {attach_ok(), ok}, ok, ok, {}, "codesign=1 gatekeeper=0", 1},
        {"spctl timed out", {attach_ok(), ok}, ok, ok, FakeProcessRunner::timed_out(), "codesign=1 gatekeeper=0", 1},
        {"a failing detach changes nothing", {attach_ok(), FakeProcessRunner::timed_out()}, ok, ok, ok,
         "codesign=1 gatekeeper=1", 1},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        for (const auto& a : c.hdiutil) runner.answer(k_hdiutil, a);
        if (c.ditto) runner.answer(k_ditto, *c.ditto);
        if (c.codesign) runner.answer(k_codesign, *c.codesign);
        if (c.spctl) runner.answer(k_spctl, *c.spctl);
        // A real, empty folder, so a search for leftover mounts below it finds nothing that would
        // add to the detach count.
        test::TempDir mount;
        EXPECT_EQ(outcome(install_dmg("/img.dmg", mount.path(), "A.app", "/stage/A.app", runner)), c.want) << c.what;
        EXPECT_EQ(detach_calls(runner).size(), c.detaches) << c.what;
    }
}

TEST(Dmg, MountPointLookup) {
    struct Case {
        std::string output;
        std::optional<std::string> want;
    };
    // The first dict whose mount-point is a string wins. Entries of another type and dicts with no
    // usable mount point are passed over, so an integer 3 followed by /b gives /b. A root that is
    // not a dict, a system-entities that is not an array, and text that is no plist give no value
    // instead of an error.
    const std::vector<Case> cases = {
        {plist(k_plain + k_plain + entity("<string>/Volumes/x</string>")), "/Volumes/x"},
        {plist(entity("<integer>3</integer>") + entity("<string>/b</string>")), "/b"},
        {plist("<string>not a dict</string>" + entity("<string>/c</string>")), "/c"},
        {plist(k_plain), std::nullopt},
        {plist(""), std::nullopt},
        {R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)", std::nullopt},
        {R"(<?xml version="1.0"?><plist version="1.0"><dict><key>system-entities</key><string>/d</string></dict></plist>)",
         std::nullopt},
        {"hdiutil: attach: not a plist", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dmg_mount_point(c.output), c.want) << c.output;
}

// The attach succeeds but names no mount point, so something may be mounted at an unknown place.
// The install then fails, but first detaches each real folder directly below the mount folder; the
// plain file and the link to a folder elsewhere must be left alone.
TEST(Dmg, NoMountPointDetachesWhatTheAttachMountedBelowTheMountFolder) {
    test::TempDir mount;
    fs::create_directory(mount / "dmg.Xy12");
    fs::create_directory(mount / "dmg.Zz34");
    test::write_file(mount / "stray-file", "");
    test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), mount / "linked");

    FakeProcessRunner runner;
    runner.answer(k_hdiutil, FakeProcessRunner::exited(0, plist(k_plain)));
    runner.answer(k_hdiutil, FakeProcessRunner::exited(0));
    const auto r = install_dmg("/img.dmg", mount.path(), "A.app", "/stage/A.app", runner);
    EXPECT_EQ(outcome(r), "Hilfsprogramm fehlgeschlagen: hdiutil lieferte keinen Einhängepunkt");
    auto detached = detach_calls(runner);
    // Folder listings come in no fixed order, so the calls are sorted before comparing.
    std::ranges::sort(detached);
    EXPECT_EQ(detached, (std::vector<std::vector<std::string>>{{"detach", (mount / "dmg.Xy12").string(), "-force"},
                                                               {"detach", (mount / "dmg.Zz34").string(), "-force"}}));
    // Without a mount point there is no source to copy from, so ditto must not be started.
    for (const auto& call : runner.calls()) EXPECT_NE(call.program, k_ditto);
}

// A detach that runs and exits with 1, as for a busy volume, stays silent. Only a tool that cannot
// start or runs out of time leaves a warning, which names the mount point and the reason.
TEST(Dmg, DetachLogsOnlyWhenTheToolCannotRun) {
    struct Case {
        FakeProcessRunner::Answer answer;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {FakeProcessRunner::exited(1, "", "busy"), {}},
        {FakeProcessRunner::exited(0), {}},
        {FakeProcessRunner::timed_out(), {"dmg konnte nicht ausgehängt werden (/Volumes/x): Zeitlimit überschritten"}},
        {FakeProcessRunner::start_error(),
         {"dmg konnte nicht ausgehängt werden (/Volumes/x): No such file or directory (os error 2)"}},
    };
    for (const auto& c : cases) {
        // Made anew for each case and before the detach, so lines holds the records of that one
        // call.
        log::CapturingSink sink;
        FakeProcessRunner runner;
        runner.answer(k_hdiutil, c.answer);
        detach_dmg("/Volumes/x", runner);
        std::vector<std::string> lines;
        for (const auto& record : sink.records()) {
            EXPECT_EQ(record.level, log::Level::Warn);
            lines.push_back(record.message);
        }
        EXPECT_EQ(lines, c.want);
        EXPECT_EQ(detach_calls(runner).size(), 1u);
    }
}

// A runner whose copy throws, as a dying worker would.
class ThrowingCopy : public FakeProcessRunner {
public:
    auto run(const fs::path& program, const std::vector<std::string>& arguments, std::chrono::seconds limit) const
        -> std::expected<ProcessOutput, SystemError> override {
        // The base class runs first, so the ditto call is recorded before the exception leaves in
        // place of an answer.
        auto answer = FakeProcessRunner::run(program, arguments, limit);
        if (program == k_ditto) throw std::runtime_error("Arbeitsthread stirbt");
        return answer;
    }
};

// After the throw no ordinary line of install_dmg runs any more, so the one detach counted here
// can only come from unwinding the guard.
TEST(Dmg, TheGuardDetachesOnceOnEveryPath) {
    ThrowingCopy runner;
    runner.answer(k_hdiutil, attach_ok());
    runner.answer(k_hdiutil, FakeProcessRunner::exited(0));
    EXPECT_THROW((void)install_dmg("/img.dmg", "/mnt", "A.app", "/stage/A.app", runner), std::runtime_error);
    EXPECT_EQ(detach_calls(runner).size(), 1u);

    FakeProcessRunner plain;
    plain.answer(k_hdiutil, FakeProcessRunner::exited(0));
    {
        MountedImage guard("/Volumes/y", plain);
        // The move hands over the duty to detach: neither guard's destructor nor the second
        // release() may add a call, so the block ends with exactly one.
        MountedImage moved(std::move(guard));
        moved.release();
        moved.release();
    }
    EXPECT_EQ(detach_calls(plain), (std::vector<std::vector<std::string>>{{"detach", "/Volumes/y", "-force"}}));
}

}  // namespace
}  // namespace pv
