/*
 * Checks how a program start is worked out and then carried out. The table tests take the steps
 * one by one: extra arguments, the target derived from an installation, the command planned for a
 * target and system, and the edits to the environment. The later tests run the steps together with
 * a fake program that records its arguments, working folder and environment. A start is detached,
 * so these records appear some time after the call has returned and the tests poll for them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/app/launch_plan.h"
#include "core/app/programs_ops.h"
#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/settings/store.h"
#include "core/util/home.h"
#include "core/util/overloaded.h"
#include "tests/core/app/programs_support.h"
#include "tests/support/env.h"
#include "tests/support/fake_program.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::ContextDir;
using testing::ViewContext;

// Gives the bare reason of a refusal, so the tables can compare the exact text shown to the user.
// A failed spawn gets a prefix and cannot be mistaken for one.
auto launch_error_text(const LaunchError& e) -> std::string {
    if (const auto* n = e.get_if<LaunchError::NotLaunchable>()) return n->reason;
    if (const auto* s = e.get_if<LaunchError::Spawn>()) return "spawn " + s->program;
    return "other";
}

// Borders between arguments are lost here: a.blend and "b c.blend" read like three words. The real
// launch further down compares the argument list itself and covers that.
auto joined(const std::vector<std::string>& list) -> std::string { return fmt::format("{}", fmt::join(list, " ")); }

// The program id is compared with its letter case: "Blender" gets no extra argument and is refused
// the template. An expected text that starts with an exclamation mark stands for an error.
TEST(LaunchPlan, ExtraArgumentsOfBlenderAndTheAppTemplate) {
    struct Case {
        std::string program;
        LaunchMode mode;
        bool files;
        std::string expected;
    };
    // --disable-autoexec depends on files being opened, not on the mode, and comes before the
    // template arguments.
    const std::vector<Case> cases = {
        {"blender", LaunchMode::Normal, true, "--disable-autoexec"},
        {"blender", LaunchMode::Normal, false, ""},
        {"blender", LaunchMode::BlenderAppTemplate, true, "--disable-autoexec --app-template plovan_ps2"},
        {"blender", LaunchMode::BlenderAppTemplate, false, "--app-template plovan_ps2"},
        {"Blender", LaunchMode::Normal, true, ""},
        {"Blender", LaunchMode::BlenderAppTemplate, false, "!das App-Template gibt es nur für Blender"},
        {"krita", LaunchMode::BlenderAppTemplate, true, "!das App-Template gibt es nur für Blender"},
    };
    for (const auto& c : cases) {
        const auto extra = extra_arguments(c.program, c.mode, c.files);
        EXPECT_EQ(extra ? joined(*extra) : "!" + launch_error_text(extra.error()), c.expected) << c.program;
    }
}

TEST(LaunchPlan, TargetsByKindAndByStoredLauncher) {
    // The same home folder is needed here as in the code under test, because the row with the
    // tilde expects the expanded path.
    const fs::path home = home_folder().value_or("/");
    struct Case {
        InstallKind kind;
        std::string location;
        // Shows in the result for AppImage targets alone; the other rows set it to prove that it
        // changes nothing for them.
        bool extract;
        std::string expected;  // target kind and payload
    };
    // The visitor has no catch-all branch, so a new target kind does not compile here until it has
    // a description.
    const auto describe = [](const LaunchTarget& t) {
        return std::visit(overloaded{
                              [](const TargetExe& x) { return "exe " + x.path.string(); },
                              [](const TargetMacApp& x) { return "mac " + x.bundle.string(); },
                              [](const TargetAppImage& x) {
                                  return "appimage " + x.path.string() + (x.extract_and_run ? " extract" : "");
                              },
                              [](const TargetAppRun& x) { return "apprun " + x.path.string(); },
                              [](const TargetFlatpak& x) { return "flatpak " + x.app_id; },
                              [](const TargetSnap& x) { return "snap " + x.name; },
                              [](const TargetMsStore& x) { return "msstore " + x.app_user_model_id; },
                          },
                          t);
    };
    // The AppImage ending counts in any letter case, while .app must be written exactly so:
    // Blender.APP is a plain executable. A snap location may be a path, of which the last
    // component is the name, so /snap/bin/krita and krita give the same target.
    const std::vector<Case> cases = {
        {InstallKind::System, "/opt/blender/blender", true, "exe /opt/blender/blender"},
        {InstallKind::Manual, "~/Apps/krita-5.2.AppImage", true, "appimage " + (home / "Apps/krita-5.2.AppImage").string() + " extract"},
        {InstallKind::System, "/x/Krita.APPIMAGE", false, "appimage /x/Krita.APPIMAGE"},
        {InstallKind::System, "/Applications/Blender.app", false, "mac /Applications/Blender.app"},
        {InstallKind::System, "/Applications/Blender.APP", false, "exe /Applications/Blender.APP"},
        {InstallKind::Flatpak, "org.kde.krita", true, "flatpak org.kde.krita"},
        {InstallKind::Snap, "/snap/bin/krita", false, "snap krita"},
        {InstallKind::Snap, "krita", false, "snap krita"},
        {InstallKind::Msstore, "Vendor.App_abc!App", false, "msstore Vendor.App_abc!App"},
    };
    for (const auto& c : cases) {
        // These installations have no stored record, so the kind and the location alone decide.
        InstallationView v{"id", "p", true, std::nullopt, c.kind};
        v.location = c.location;
        const auto target = launch_target(v, std::nullopt, std::nullopt, c.extract);
        ASSERT_THAT(target, IsOk());
        EXPECT_EQ(describe(*target), c.expected);
    }
    // An app-made one goes by its launcher; the unpacked AppRun never unpacks again.
    auto record = testing::stored("krita", "5.2.6");
    // With an unpacked AppRun in the record the target is that file, even though extraction is
    // asked for in the call.
    record.launcher = LauncherAppImage{"krita.AppImage", "squashfs-root/AppRun"};
    InstallationView v{record.id, "krita", true, "5.2.6", InstallKind::Plovan};
    EXPECT_EQ(describe(*launch_target(v, record, fs::path("/p/squashfs-root/AppRun"), true)), "apprun /p/squashfs-root/AppRun");
    // Without the unpacked copy the image itself is started, and the wish to extract counts again.
    record.launcher = LauncherAppImage{"krita.AppImage", std::nullopt};
    EXPECT_EQ(describe(*launch_target(v, record, fs::path("/p/krita.AppImage"), true)), "appimage /p/krita.AppImage extract");
    // The record names a launcher, but without a resolved path to it the start is refused rather
    // than guessed from the location.
    const auto refused = launch_target(v, record, std::nullopt, false);
    ASSERT_THAT(refused, IsError());
    EXPECT_EQ(launch_error_text(refused.error()), "Die Startdatei fehlt");
}

// Nothing is started here, so the paths in the rows need not exist. The exception is flatpak,
// which is looked up on the host's search path and therefore needs a real file.
TEST(LaunchPlan, PlanTablePerTargetAndSystem) {
    ContextDir dir;
    const auto flatpak = test::install_fake_program(dir.root() / "bin", "flatpak");
    // The first folder does not exist, so the lookup has to go on to the second entry.
    const std::string path_with_flatpak = "/nonexistent:" + (dir.root() / "bin").string();
    struct Case {
        std::string name;
        LaunchTarget target;
        std::vector<std::string> extra;
        std::vector<fs::path> files;
        // An empty host behaves as Linux: the bundle row with one is refused.
        LaunchHost host;
        std::string expected;  // program | arguments | working folder | variables, or !reason
    };
    // The second name contains a space and must stay one argument.
    const std::vector<fs::path> two = {"/d/a.blend", "/d/b c.blend"};
    // An absolute program gets its parent as working folder, a bare name gets none, and a relative
    // path with a folder in it is refused. On macOS the files go before --args and the extra
    // arguments after it, because open hands what follows --args to the program. A store app is
    // started through explorer.exe without extra arguments or files, and a SystemRoot that is
    // relative or unset falls back to C:\Windows.
    const std::vector<Case> cases = {
        {"exe with extra and files", TargetExe{"/opt/b/blender"}, {"--disable-autoexec"}, {"/d/a.blend"}, {},
         "/opt/b/blender | --disable-autoexec /d/a.blend | /opt/b | "},
        {"appimage unpacking itself", TargetAppImage{"/a/k.AppImage", true}, {}, two, {},
         "/a/k.AppImage | /d/a.blend /d/b c.blend | /a | APPIMAGE_EXTRACT_AND_RUN=1"},
        {"appimage mounted", TargetAppImage{"/a/k.AppImage", false}, {}, {}, {}, "/a/k.AppImage |  | /a | "},
        {"apprun", TargetAppRun{"/a/squashfs-root/AppRun"}, {}, {}, {}, "/a/squashfs-root/AppRun |  | /a/squashfs-root | "},
        {"bare name on the search path", TargetExe{"blender"}, {}, {}, {}, "blender |  | - | "},
        {"relative with two components", TargetExe{"bin/blender"}, {}, {}, {}, "!Programmpfad ist nicht absolut"},
        {"flatpak with files", TargetFlatpak{"org.blender.Blender"}, {"--disable-autoexec"}, two,
         LaunchHost{Os::Linux, path_with_flatpak, std::nullopt},
         flatpak.string() + " | run org.blender.Blender --disable-autoexec /d/a.blend /d/b c.blend | - | "},
        {"flatpak missing", TargetFlatpak{"org.kde.krita"}, {}, {}, LaunchHost{Os::Linux, "/nonexistent:", std::nullopt},
         "!flatpak nicht gefunden"},
        {"snap", TargetSnap{"krita"}, {}, {"/d/a.kra"}, {}, "/snap/bin/krita | /d/a.kra | - | "},
        {"bundle on Linux", TargetMacApp{"/Applications/Blender.app"}, {}, {}, {}, "!.app läuft nur auf macOS"},
        {"bundle with files only", TargetMacApp{"/Applications/Blender.app"}, {}, two, LaunchHost{Os::Macos, {}, {}},
         "/usr/bin/open | -n -a /Applications/Blender.app /d/a.blend /d/b c.blend | - | "},
        {"bundle with extra arguments", TargetMacApp{"/Applications/Blender.app"}, {"--app-template", "plovan_ps2"},
         {"/d/a.blend"}, LaunchHost{Os::Macos, {}, {}},
         "/usr/bin/open | -n -a /Applications/Blender.app /d/a.blend --args --app-template plovan_ps2 | - | "},
        {"store app, SystemRoot absolute", TargetMsStore{"V.App!A"}, {"x"}, two, LaunchHost{Os::Windows, {}, "D:\\Win"},
         "D:\\Win\\explorer.exe | shell:AppsFolder\\V.App!A | - | "},
        {"store app, SystemRoot relative", TargetMsStore{"V.App!A"}, {}, {}, LaunchHost{Os::Windows, {}, "Win"},
         "C:\\Windows\\explorer.exe | shell:AppsFolder\\V.App!A | - | "},
        {"store app, SystemRoot unset", TargetMsStore{"V.App!A"}, {}, {}, LaunchHost{Os::Windows, {}, {}},
         "C:\\Windows\\explorer.exe | shell:AppsFolder\\V.App!A | - | "},
        {"windows exe", TargetExe{"C:\\Program Files\\Krita\\bin\\krita.exe"}, {}, {}, LaunchHost{Os::Windows, {}, {}},
         "C:\\Program Files\\Krita\\bin\\krita.exe |  | C:/Program Files/Krita/bin | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = spawn_plan(c.target, c.extra, c.files, c.host);
        // A refusal has no plan to flatten, so its reason is compared and the loop moves on.
        if (!plan) {
            EXPECT_EQ("!" + launch_error_text(plan.error()), c.expected);
            continue;
        }
        std::vector<std::string> vars;
        for (const auto& [n, v] : plan->env_set) vars.push_back(n + "=" + v);
        // A missing working folder is written as a dash, which sets it apart from an empty one.
        // The Windows row expects forward slashes in its folder: on a POSIX build std::filesystem
        // sees no separators in a path with backslashes, so parent_path alone would return
        // nothing.
        EXPECT_EQ(fmt::format("{} | {} | {} | {}", plan->program.string(), joined(plan->arguments),
                              plan->working_dir ? plan->working_dir->string() : "-", joined(vars)),
                  c.expected);
    }
}

// Entries are dropped when their text begins with the prefix, without regard to folder borders, so
// /application/bin goes along with /app.
TEST(LaunchPlan, SearchPathFilterAndEnvironmentEdits) {
    struct Case {
        std::string value;
        std::string prefix;
        std::string expected;
    };
    // Empty entries are kept, since an empty entry in PATH means the current folder. "/app:"
    // splits into "/app" and an empty entry; dropping the first leaves one empty entry, which
    // joins to an empty text.
    for (const auto& c : std::vector<Case>{
             {"/app/usr/bin:/usr/bin:/app/lib", "/app", "/usr/bin"},
             {"/usr/bin::/bin:", "/app", "/usr/bin::/bin:"},
             {"/application/bin:/usr/bin:/app", "/app", "/usr/bin"},
             {"", "/app", ""},
             {"/app:", "/app", ""},
         })
        EXPECT_EQ(filter_search_path(c.value, c.prefix), c.expected) << c.value;

    // APPDIR supplies the prefix for the two search lists. From the first PATH the entry
    // /app/usr/bin goes, and /usr/bin with the empty entry after it stays.
    const auto edits = launch_env_edits(
        {"APPDIR=/app", "PATH=/app/usr/bin:/usr/bin:", "XDG_DATA_DIRS=/app/share:/usr/share", "WEBKIT_FOO=1",
         "MY_WEBKIT_X=1", "HOME=/h"},
        {{"APPIMAGE_EXTRACT_AND_RUN", "1"}});
    // LD_LIBRARY_PATH is listed for removal although the given environment does not contain it.
    EXPECT_NE(std::ranges::find(edits.remove, "LD_LIBRARY_PATH"), edits.remove.end());
    EXPECT_NE(std::ranges::find(edits.remove, "WEBKIT_FOO"), edits.remove.end());
    // WEBKIT_ counts at the start of a name, not in the middle.
    EXPECT_EQ(std::ranges::find(edits.remove, "MY_WEBKIT_X"), edits.remove.end());
    const std::vector<std::pair<std::string, std::string>> set = {
        {"PATH", "/usr/bin:"}, {"XDG_DATA_DIRS", "/usr/share"}, {"APPIMAGE_EXTRACT_AND_RUN", "1"}};
    // Compared in order: the filtered lists come first and the plan's own variables last. HOME is
    // not changed and so does not appear.
    EXPECT_EQ(edits.set, set);
    // As a text prefix an empty APPDIR would match every entry and wipe the PATH, so it leads to
    // no edit.
    EXPECT_TRUE(launch_env_edits({"PATH=/app/bin", "APPDIR="}, {}).set.empty());
    // The byte 0xff is not valid UTF-8; such a value is left as it is instead of being rewritten.
    EXPECT_TRUE(launch_env_edits({"PATH=/app/\xff", "APPDIR=/app"}, {}).set.empty());
}

// ---- real launches of the fake program ---------------------------------------


// The calls the fake program recorded, once its first start has written them.
auto wait_for_calls(const fs::path& program) -> std::vector<test::FakeCall> {
    // Gives up after 800 rounds of 25 ms, about 20 seconds. The empty list then fails the caller's
    // check of the size.
    for (int i = 0; i < 800; ++i) {
        auto calls = test::fake_calls(program);
        if (!calls.empty()) return calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
}

// Compares the whole NAME=value entry, not just the name.
auto has(const std::vector<std::string>& env, std::string_view entry) -> bool {
    return std::ranges::find(env, entry) != env.end();
}

// The equals sign is part of the comparison, so PATH does not match PATHEXT=. No value means the
// variable is unset, which differs from one set to an empty text.
auto env_value(const std::vector<std::string>& env, std::string_view name) -> std::optional<std::string> {
    for (const auto& e : env)
        if (e.starts_with(std::string(name) + "=")) return e.substr(name.size() + 1);
    return std::nullopt;
}

// Context with two known programs and two registered files. Requests name files by handle, and the
// handles keep the order of the names, which the expected argument list depends on.
struct LaunchContext : ViewContext {
    ContextDir files;
    std::vector<std::string> handles;
    LaunchContext() {
        set_catalog({testing::program("blender", {}), testing::program("krita", {})});
        for (const auto* name : {"a.blend", "b c.blend"}) {
            const auto path = files.file(name, "x");
            handles.push_back(register_file_handle(ctx->handles, path, FileSource::Dialog)->id);
        }
    }
    // Publishes one launchable installation with the id system:<program>:1 and returns a copy,
    // which a test can alter and publish again.
    auto detected(std::string program_id, const fs::path& location) -> InstallationView {
        auto v = testing::view("system:" + program_id + ":1", program_id, true, "4.2");
        v.location = location.string();
        set_detected({v});
        return v;
    }
};

TEST(Launch, ArgvWorkingFolderAndRecordOfATemplateStart) {
    LaunchContext t;
    const auto blender = test::install_fake_program(t.files.root() / "opt/blender", "blender");
    t.detected("blender", blender);
    // The request names no installation; the one detected for the program is taken.
    const auto record = launch_task(*t.ctx, LaunchReq{"blender", std::nullopt, LaunchMode::BlenderAppTemplate, t.handles});
    ASSERT_THAT(record, IsOk());
    EXPECT_EQ(record->installation_id, "system:blender:1");
    EXPECT_TRUE(record->pid.has_value());
    // A UTC time in whole seconds, such as 2026-01-01T00:00:00Z, has 10 + 1 + 8 + 1 = 20
    // characters.
    EXPECT_EQ(record->started_at.size(), 20u);
    EXPECT_TRUE(record->started_at.ends_with("Z"));
    std::string out;
    serialize_launch_record(*record, out);
    // Doubled braces are fmt's way to write a literal one. The order of the keys is part of the
    // check, and the pid is a number without quotes.
    EXPECT_EQ(out, fmt::format(R"({{"programId":"blender","installationId":"system:blender:1","pid":{},"startedAt":"{}"}})",
                               *record->pid, record->started_at));
    const auto calls = wait_for_calls(blender);
    ASSERT_EQ(calls.size(), 1u);
    // The program's full path is argv[0], and the file name with a space arrives as one entry.
    const std::vector<std::string> argv = {blender.string(), "--disable-autoexec", "--app-template", "plovan_ps2",
                                           (t.files.root() / "a.blend").string(), (t.files.root() / "b c.blend").string()};
    EXPECT_EQ(calls[0].argv, argv);
    EXPECT_EQ(fs::path(calls[0].cwd), blender.parent_path());
}

TEST(Launch, HomeLocationStartsExpandedInItsFolder) {
    LaunchContext t;
    test::EnvOverride env;
    // Has to be set before the launch, which expands the tilde in the stored location.
    env.set("HOME", t.files.root().string());
    const auto tool = test::install_fake_program(t.files.root() / "Apps", "krita");
    t.detected("krita", "~/Apps/krita");
    ASSERT_THAT(launch_task(*t.ctx, LaunchReq{"krita", std::nullopt, std::nullopt, std::nullopt}), IsOk());
    const auto calls = wait_for_calls(tool);
    ASSERT_EQ(calls.size(), 1u);
    // Without files and mode the program gets no arguments beyond its own path.
    EXPECT_EQ(calls[0].argv, std::vector<std::string>{tool.string()});
    EXPECT_EQ(fs::path(calls[0].cwd), tool.parent_path());
}

TEST(Launch, VanishedWorkingFolderKeepsOurs) {
    ContextDir dir;
    const auto tool = test::install_fake_program(dir.root() / "bin", "tool");
    // The folder "gone" was not created. The start must still succeed, and the child then stays in
    // the folder of the starting process.
    const auto pid = start_detached(SpawnPlan{tool, {}, dir.root() / "gone", {}});
    ASSERT_THAT(pid, IsOk());
    const auto calls = wait_for_calls(tool);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(fs::path(calls[0].cwd), fs::current_path());
}

TEST(Launch, EnvironmentIsCleanedAndABareNameResolvesOnTheFilteredPath) {
    ContextDir dir;
    const auto appdir = dir.root() / "appdir";
    // Two programs share one name. The bundled one comes first on the PATH, so the other is found
    // only if the lookup uses the filtered list.
    const auto bundled = test::install_fake_program(appdir / "usr/bin", "tool");
    const auto system = test::install_fake_program(dir.root() / "system/bin", "tool");
    test::EnvOverride env;
    env.set("LD_LIBRARY_PATH", "/x/lib");
    env.set("WEBKIT_FOO", "1");
    env.set("MY_WEBKIT_X", "2");
    env.set("APPDIR", appdir.string());
    // Five entries: two begin with the text of APPDIR, the "-other" folder among them, and are
    // dropped. The system folder and the two empty entries behind it remain, hence the "::"
    // expected at the end.
    const std::string path = (appdir / "usr/bin").string() + ":" + appdir.string() + "-other/bin:" +
                             (dir.root() / "system/bin").string() + "::";
    env.set("PATH", path);
    ASSERT_THAT(start_detached(SpawnPlan{"tool", {"--x"}, std::nullopt, {}}), IsOk());
    const auto calls = wait_for_calls(system);
    ASSERT_EQ(calls.size(), 1u);
    // Checked after the system program has recorded its call: there was one start, and by then it
    // is known where it went.
    EXPECT_TRUE(test::fake_calls(bundled).empty());
    const auto& child = calls[0].env;
    for (const auto* gone : {"LD_LIBRARY_PATH", "WEBKIT_FOO", "APPDIR"}) EXPECT_FALSE(env_value(child, gone)) << gone;
    EXPECT_TRUE(has(child, "MY_WEBKIT_X=2"));
    EXPECT_EQ(env_value(child, "PATH"), (dir.root() / "system/bin").string() + "::");
}

TEST(Launch, ExtractAndRunByFuseAndSetting) {
    struct Case {
        bool fuse;
        AppImageMode mode;
        bool expected;
    };
    // Without FUSE an image cannot be mounted, so it extracts itself even when the setting says
    // Direct. With FUSE present, Extract alone leads to extraction.
    for (const auto& c : std::vector<Case>{{false, AppImageMode::Direct, true},
                                           {true, AppImageMode::Auto, false},
                                           {true, AppImageMode::Direct, false},
                                           {true, AppImageMode::Extract, true}}) {
        ContextDir sys;
        // Both the device and the library are plain files in the test's folder. Together they make
        // the detection find FUSE.
        if (c.fuse) {
            sys.file("dev/fuse", "");
            sys.file("lib/libfuse.so.2", "");
        }
        auto detection = std::make_shared<DetectContext>();
        // Points the detection at the test's folder, so the result does not depend on whether the
        // machine running the test has FUSE.
        detection->system_folders = SystemFolders{{}, sys.root() / "dev/fuse", {sys.root() / "lib"}};
        ViewContext t(detection);
        t.set_catalog({testing::program("krita", {})});
        ASSERT_THAT(t.ctx->settings->change([&](Settings& s) { s.linux_settings.app_image_mode = c.mode; }), IsOk());
        // The ending of the name makes the launch treat this fake program as an AppImage.
        const auto image = test::install_fake_program(sys.root() / "apps", "krita-5.2.AppImage");
        auto v = testing::view("system:krita:1", "krita", true, "5.2");
        v.location = image.string();
        ASSERT_THAT(launch_program(*t.ctx, v, {}, LaunchMode::Normal), IsOk());
        const auto calls = wait_for_calls(image);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(has(calls[0].env, "APPIMAGE_EXTRACT_AND_RUN=1"), c.expected) << c.fuse << static_cast<int>(c.mode);
    }
}

TEST(Launch, OwnProcessGroupAndNoZombie) {
    LaunchContext t;
    // The sleep keeps the process alive long enough for getpgid, which fails for a process that is
    // gone.
    const auto tool = test::install_fake_program(t.files.root() / "bin", "blender", "sleep 0.5\n");
    t.detected("blender", tool);
    const auto record = launch_task(*t.ctx, LaunchReq{"blender", std::nullopt, std::nullopt, std::vector<std::string>{}});
    ASSERT_THAT(record, IsOk());
    const auto pid = static_cast<pid_t>(*record->pid);
    // Leading its own group keeps the program out of signals sent to ours, such as Ctrl-C in a
    // terminal.
    EXPECT_EQ(::getpgid(pid), pid);
    // Gone from the process table once it ended: something reaped it.
    const auto proc = fs::path("/proc") / std::to_string(pid);
    // A process that ended but was not waited for keeps its entry under /proc, so the entry's
    // disappearance proves the reaping.
    bool gone = false;
    for (int i = 0; i < 800 && !gone; ++i) {
        gone = !fs::exists(proc);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(wait_for_calls(tool)[0].argv, std::vector<std::string>{tool.string()});
}

TEST(Launch, RefusalsStartNothing) {
    LaunchContext t;
    const auto tool = test::install_fake_program(t.files.root() / "bin", "blender");
    auto broken = t.detected("blender", tool);
    struct Case {
        std::string name;
        LaunchReq req;
        std::string expected;  // the page's error kind and detail
    };
    // An unknown handle refuses the whole request instead of opening the remaining files, and the
    // error names that handle. A known program without installations is reported as a missing
    // installation under the program's id.
    const std::vector<Case> cases = {
        {"unknown handle among known ones",
         LaunchReq{"blender", std::nullopt, std::nullopt, std::vector<std::string>{t.handles[0], "nope", t.handles[1]}},
         "notFound fileHandle nope"},
        {"unknown program", LaunchReq{"gimp", std::nullopt, std::nullopt, std::nullopt}, "notFound program gimp"},
        {"unknown installation", LaunchReq{"blender", "system:blender:2", std::nullopt, std::nullopt},
         "notFound installation system:blender:2"},
        {"a program without installations", LaunchReq{"krita", std::nullopt, std::nullopt, std::nullopt},
         "notFound installation krita"},
    };
    for (const auto& c : cases) {
        const auto refused = launch_task(*t.ctx, c.req);
        ASSERT_THAT(refused, IsError()) << c.name;
        // The error is checked in the form the page receives, so the mapping is covered along with
        // the launch.
        const auto page = app_error_from_core(refused.error());
        const auto* nf = std::get_if<AppError::NotFound>(&page.value);
        ASSERT_NE(nf, nullptr) << c.name << ": " << display_text(refused.error());
        EXPECT_EQ(fmt::format("notFound {} {}", json::to_name(nf->entity), nf->id), c.expected) << c.name;
    }
    // The stored preference is started even when it cannot start.
    broken.launchable = false;
    // A second installation that could start. It is listed first, so falling back to it, or simply
    // taking the first, would leave a recorded call.
    auto good = testing::view("system:blender:2", "blender", true, "4.2");
    good.location = tool.string();
    t.set_detected({good, broken});
    t.set_state({}, {{"blender", broken.id}});
    const auto refused = launch_task(*t.ctx, LaunchReq{"blender", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_THAT(refused, IsError());
    const auto page = app_error_from_core(refused.error());
    const auto* failed = std::get_if<AppError::LaunchFailed>(&page.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->program_id, "");
    // The file does exist here. The refusal comes from the launchable flag, not from a look at the
    // disk.
    EXPECT_EQ(failed->reason, "Die Startdatei fehlt");
    // Covers the table rows as well, since the installations in this test point to the same
    // program file.
    EXPECT_TRUE(test::fake_calls(tool).empty());
}

}  // namespace
}  // namespace pv
