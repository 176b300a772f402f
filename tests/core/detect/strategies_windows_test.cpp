/*
 * Runs Windows program detection against in-memory fakes and compares the resulting hits with
 * short expected lists. A test fills a FakeFsProbe with files, passes it through windows_context,
 * builds the rules with blender and calls detect_windows or recognize_manual_path; found then
 * reduces the hits to the fields worth comparing. Inputs mostly use backslashes while detected
 * locations are expected with forward slashes, so the comparisons also cover path normalising. The
 * last test sends all sources through detect_programs, where duplicates are merged and ids are
 * assigned.
 */
#include <gtest/gtest.h>

#include "core/detect/strategies.h"
#include "core/detect/windows_path.h"
#include "core/error/display.h"
#include "tests/support/fake_services.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using test::FakeFsProbe;
using test::FakeUninstallRegistry;

// The part of a DetectHit that differs between cases. The defaulted comparison lets EXPECT_EQ
// compare whole vectors, order included.
struct Found {
    std::string location;
    std::optional<std::string> version;
    InstallKind kind;
    friend auto operator==(const Found&, const Found&) -> bool = default;
};

void PrintTo(const Found& f, std::ostream* os) {
    *os << f.location << " | " << f.version.value_or("<none>") << " | " << static_cast<int>(f.kind);
}

// Keeps the order of the hits and checks the fields that are the same for every hit, so the
// expected lists need not repeat them.
auto found(const std::vector<DetectHit>& hits) -> std::vector<Found> {
    std::vector<Found> out;
    for (const auto& h : hits) {
        // EXPECT rather than ASSERT: the function returns a value, which fatal assertions do not
        // allow.
        EXPECT_TRUE(h.location_is_path);
        EXPECT_EQ(h.program_id, "blender");
        out.push_back({h.location, h.version, h.kind});
    }
    return out;
}

// Two Program Files folders are set, so a {ProgramFiles} template has to be tried in both, and the
// expected lists show C: before D:.
auto windows_context(std::shared_ptr<FakeFsProbe> fs, std::vector<UninstallEntry> entries = {}) -> DetectContext {
    DetectContext context;
    context.os = Os::Windows;
    context.program_files_dirs = {"C:/Program Files", "D:/Programme"};
    context.local_app_data = "C:/Users/anna/AppData/Local";
    context.fs_probe = std::move(fs);
    context.uninstall_registry = std::make_shared<FakeUninstallRegistry>(std::move(entries));
    return context;
}

// The id has to stay equal to the one found checks, or every hit fails there.
auto blender(WindowsDetect rules) -> ProgramSpec {
    ProgramSpec p;
    p.id = "blender";
    p.name = "Blender";
    p.detect.windows = std::move(rules);
    return p;
}

// Splitting and joining are pure text work: no file has to exist for these cases.
TEST(WindowsPath, ComponentsOfDriveRootAndNames) {
    struct Case {
        std::string path;
        std::vector<std::string> components;
        std::string joined;
    };
    // In the first case the doubled separator, the inner "." and the trailing backslash all
    // vanish. "C:relative\x" has no "/" component, because nothing separates the drive from the
    // name, and joining must not add one. A leading "." and any ".." stay as they are.
    const Case cases[] = {
        {"C:\\Program Files\\\\Blender\\.\\blender.exe\\", {"C:", "/", "Program Files", "Blender", "blender.exe"},
         "C:/Program Files/Blender/blender.exe"},
        {"C:relative\\x", {"C:", "relative", "x"}, "C:relative/x"},
        {"./a/../b", {".", "a", "..", "b"}, "./a/../b"},
        {"/x//y", {"/", "x", "y"}, "/x/y"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_path_components(c.path), c.components) << c.path;
        EXPECT_EQ(join_windows_components(windows_path_components(c.path)), c.joined) << c.path;
    }
    // A drive root has no file name, so the result is empty and not "C:".
    EXPECT_EQ(windows_file_name("C:\\"), "");
    // The slash after the drive stays. "C:" alone would mean the current folder of that drive, not
    // its root.
    EXPECT_EQ(windows_parent("C:\\blender.exe"), "C:/");
    EXPECT_EQ(windows_parent("blender.exe"), "");
    EXPECT_TRUE(windows_is_absolute("C:\\Windows"));
    // A drive letter alone does not make a path absolute; the separator after it does.
    EXPECT_FALSE(windows_is_absolute("C:Windows"));
    EXPECT_FALSE(windows_is_absolute("Windows"));
    EXPECT_TRUE(windows_path_starts_with("C:\\A\\b\\c.exe", "C:/A/b/"));
    // Whole components are compared: "bc" begins with the letters of "b" but is another folder.
    EXPECT_FALSE(windows_path_starts_with("C:/A/bc/c.exe", "C:/A/b"));
}

// The file and a fitting uninstall entry are both present, so only the absent rules can explain
// the empty result.
TEST(DetectWindows, ProgramWithoutWindowsRulesProbesNothing) {
    auto fs = std::make_shared<FakeFsProbe>();
    fs->add_file("C:/Program Files/Blender/blender.exe");
    // Built by hand because blender() would set Windows rules.
    ProgramSpec p;
    p.id = "blender";
    EXPECT_TRUE(detect_windows(windows_context(fs, {{"Blender 4.2", "4.2", "C:\\Program Files\\Blender", {}}}), p)
                    .empty());
}

// Follows uninstall entries from display name to folder to start file. Six entries go in and three
// hits come out, in entry order.
TEST(DetectWindows, UninstallEntries) {
    auto fs = std::make_shared<FakeFsProbe>();
    // Three candidates for one folder: two directly in it and one under "bin". The launcher is
    // expected because it stands first in exe_names.
    fs->add_file("C:/Blender Foundation/Blender 4.1/blender.exe");
    fs->add_file("C:/Blender Foundation/Blender 4.1/bin/blender.exe");
    fs->add_file("C:/Blender Foundation/Blender 4.1/blender-launcher.exe");
    fs->add_file("D:/Apps/Blender 3.6/bin/blender.exe");
    // The folder name carries 2.9, which would show up as the version if an empty display version
    // counted as missing.
    fs->add_file("E:/Icons 2.9/blender.exe");
    // The empty prefix must match nothing. If it matched every name, the "Krita" entry would
    // become a hit, since its folder does hold a start file.
    const WindowsDetect rules{.uninstall_display_name_prefixes = {"", "Blender"},
                              .exe_names = {"blender-launcher.exe", "blender.exe"}};
    // Each entry holds display name, display version, install folder and icon. Quotes and a
    // trailing backslash around the folder are stripped, and so are the blanks, quotes and ",0"
    // around the icon path.
    const std::vector<UninstallEntry> entries = {
        // The start file directly in the folder wins over "bin"; exeNames order
        // decides among names in the same place.
        {"Blender 4.1", "4.1.1", "\"C:\\Blender Foundation\\Blender 4.1\\\"", std::nullopt},
        // No version: the searched folder's name gives it, also for "bin".
        {"Blender (LTS)", std::nullopt, "D:\\Apps\\Blender 3.6", std::nullopt},
        // An empty display version stays empty; the install folder has no start
        // file, so the icon's folder is searched.
        {"Blender Icons", "", "C:\\Nowhere", " \"E:\\Icons 2.9\\blender.exe\" ,0 "},
        // Other letter case, and a name the empty prefix would match.
        {"blender 4.0", "4.0", "C:\\Blender Foundation\\Blender 4.1", std::nullopt},
        {"Krita", "5.2", "C:\\Blender Foundation\\Blender 4.1", std::nullopt},
        // Neither folder holds a start file; an icon without a parent is not used.
        {"Blender old", "2.8", "C:\\Empty", "blender.exe,0"},
    };
    // The first version is the entry's 4.1.1, not the 4.1 of the folder name; the second, 3.6, is
    // read from "Blender 3.6" although the file lies in "bin".
    EXPECT_EQ(found(detect_windows(windows_context(fs, entries), blender(rules))),
              (std::vector<Found>{
                  {"C:/Blender Foundation/Blender 4.1/blender-launcher.exe", "4.1.1", InstallKind::System},
                  {"D:/Apps/Blender 3.6/bin/blender.exe", "3.6", InstallKind::System},
                  {"E:/Icons 2.9/blender.exe", "", InstallKind::System},
              }));
}

// Expands templates with placeholders and a wildcard. Hits follow the order of the templates, then
// of the Program Files folders, then of the matching folder names.
TEST(DetectWindows, KnownPathTemplates) {
    auto fs = std::make_shared<FakeFsProbe>();
    // 4.2 is added before 3.6 but expected after it, so the result does not follow the order of
    // adding.
    fs->add_file("C:/Program Files/Blender Foundation/Blender 4.2/blender.exe");
    fs->add_file("C:/Program Files/Blender Foundation/Blender 3.6/blender.exe");
    fs->add_dir("C:/Program Files/Blender Foundation/Blender 4.0");  // no start file
    // Holds a start file, but "Other 5.0" does not fit "Blender *".
    fs->add_file("C:/Program Files/Blender Foundation/Other 5.0/blender.exe");
    fs->add_file("D:/Programme/Blender Foundation/Blender 4.1/blender.exe");
    fs->add_file("C:/Users/anna/AppData/Local/Blender/blender.exe");
    fs->add_file("X:/Tools/blender.exe");
    // The third template has an unclosed bracket. It gives no hit and does not keep the fourth
    // from being tried; the "." in the fourth is gone from the reported location.
    const WindowsDetect rules{.known_paths = {
                                  "{ProgramFiles}\\Blender Foundation\\Blender *\\blender.exe",
                                  "{LocalAppData}\\Blender\\blender.exe",
                                  "{ProgramFiles}\\Blender Foundation\\Blender [4\\blender.exe",
                                  "X:\\Tools\\.\\blender.exe",
                              }};
    auto context = windows_context(fs);
    // A version appears where the folder name holds a dotted number, as in "Blender 4.2"; the
    // folders "Blender" and "Tools" give none.
    EXPECT_EQ(found(detect_windows(context, blender(rules))),
              (std::vector<Found>{
                  {"C:/Program Files/Blender Foundation/Blender 3.6/blender.exe", "3.6", InstallKind::System},
                  {"C:/Program Files/Blender Foundation/Blender 4.2/blender.exe", "4.2", InstallKind::System},
                  {"D:/Programme/Blender Foundation/Blender 4.1/blender.exe", "4.1", InstallKind::System},
                  {"C:/Users/anna/AppData/Local/Blender/blender.exe", std::nullopt, InstallKind::System},
                  {"X:/Tools/blender.exe", std::nullopt, InstallKind::System},
              }));

    // Without LocalAppData and Program Files folders only the plain template is left.
    context.local_app_data.reset();
    // The files are still in the probe, so the templates drop out only because their placeholders
    // have no value.
    context.program_files_dirs.clear();
    EXPECT_EQ(found(detect_windows(context, blender(rules))),
              (std::vector<Found>{{"X:/Tools/blender.exe", std::nullopt, InstallKind::System}}));
}

// The path runs from a Steam folder under Program Files through its library list to the manifest,
// then to steamapps/common and the start file.
TEST(DetectWindows, SteamLibraries) {
    auto fs = std::make_shared<FakeFsProbe>();
    // The Steam folder lists itself and a second library with doubled backslashes.
    fs->add_file("C:/Program Files/Steam/steamapps/libraryfolders.vdf",
                 "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"C:\\\\Program Files\\\\Steam\"\r\n"
                 "\t}\r\n\t\"1\"\r\n\t{\r\n\t\t\"path\"\t\t\"E:\\\\Games\"\r\n\t}\r\n}\r\n");
    // The number in the file name is the steam_app_id of the rules, and "installdir" names the
    // folder below steamapps/common.
    fs->add_file("C:/Program Files/Steam/steamapps/appmanifest_365670.acf",
                 "\"AppState\"\n{\n\t\"appid\"\t\"365670\"\n\t\"installdir\"\t\"Blender\"\n}\n");
    fs->add_file("C:/Program Files/Steam/steamapps/common/Blender/blender.exe");
    // This manifest has no "installdir", so the start file in the second library is not reported
    // even though it exists.
    fs->add_file("E:/Games/steamapps/appmanifest_365670.acf", "\"AppState\"\n{\n\t\"appid\"\t\"365670\"\n}\n");
    fs->add_file("E:/Games/steamapps/common/Blender/blender.exe");
    // This Steam folder has no library list and its manifest is a bare pair without braces; both
    // are accepted, and the start file is found under "bin".
    fs->add_file("D:/Programme/Steam/steamapps/appmanifest_365670.acf", "\"installdir\" \"Blender\"\n");
    fs->add_file("D:/Programme/Steam/steamapps/common/Blender/bin/blender.exe");
    const WindowsDetect rules{.exe_names = {"blender.exe"}, .steam_app_id = 365670};
    auto context = windows_context(fs);
    EXPECT_EQ(found(detect_windows(context, blender(rules))),
              (std::vector<Found>{
                  {"C:/Program Files/Steam/steamapps/common/Blender/blender.exe", std::nullopt, InstallKind::Steam},
                  {"D:/Programme/Steam/steamapps/common/Blender/bin/blender.exe", std::nullopt, InstallKind::Steam},
              }));
    // Without Program Files there is no Steam folder to start from, so the library on E:, known
    // only from the list on C:, is out of reach too.
    context.program_files_dirs.clear();
    EXPECT_TRUE(detect_windows(context, blender(rules)).empty());
}

// Works line by line on quoted pieces, without regard to braces.
TEST(VdfValues, QuotedPiecesAtAnyDepth) {
    const auto text = "\"a\" {\n  \"path\"  \" C:\\\\\\\\x \\\\y\"\r\n\"path\"\n\"other\" \"v\"\n\t\"path\" \"\" \"z\"\n";
    // Doubled backslashes are halved and the leading blank of the value is kept. The "path" alone
    // on its line gives nothing and does not take "other" from the next one; in the last line the
    // empty piece is passed over and "z" is the value.
    EXPECT_EQ(vdf_values(text, "path"), (std::vector<std::string>{" C:\\\\x \\y", "z"}));
    // Keys are compared with case.
    EXPECT_EQ(vdf_values(text, "Path"), std::vector<std::string>{});
}

// A path chosen by hand is accepted when its file name fits exe_names in any letter case and the
// file exists.
TEST(RecognizeManualPath, WindowsExeNamesWithoutCase) {
    auto fs = std::make_shared<FakeFsProbe>();
    fs->add_file("C:/Tools/Blender 4.2/BLENDER.EXE");
    fs->add_file("C:/Tools/Blender 4.2/krita.exe");
    const auto context = windows_context(fs);
    const auto program = blender({.exe_names = {"blender.exe"}});
    const auto view = recognize_manual_path(context, program, "C:\\Tools\\Blender 4.2\\BLENDER.EXE");
    ASSERT_THAT(view, IsOk());
    EXPECT_EQ(view->kind, InstallKind::Manual);
    EXPECT_EQ(view->version, "4.2");
    // The location stays as entered, backslashes included, unlike the locations from detection.
    EXPECT_EQ(view->location, "C:\\Tools\\Blender 4.2\\BLENDER.EXE");
    // The first path exists but has the wrong name. The second has the right name, but the probe
    // holds that file only in capitals. The third, a drive root, has no file name at all.
    for (const auto* path : {"C:\\Tools\\Blender 4.2\\krita.exe", "C:\\Tools\\Blender 4.2\\blender.exe", "C:\\"}) {
        const auto refused = recognize_manual_path(context, program, path);
        ASSERT_THAT(refused, IsError()) << path;
        EXPECT_EQ(display_text(refused.error()), std::string("keine Blender-Installation erkannt in ") + path);
    }
}

// Reads a path the way Windows does: repeated separators and "." pieces
// name the same file.
class WindowsFsProbe : public FakeFsProbe {
public:
    // Only the lookup is normalised here, so files must be added in the joined form with forward
    // slashes.
    auto exists(const std::filesystem::path& p) const -> bool override {
        return FakeFsProbe::exists(join_windows_components(windows_path_components(p.string())));
    }
};

// Combines the uninstall, known path and Steam sources in one program and checks merging,
// exclusion, order and ids.
TEST(DetectPrograms, WindowsViewsAreNormalisedSortedAndStable) {
    auto fs = std::make_shared<WindowsFsProbe>();
    fs->add_file("C:/Program Files/Blender Foundation/Blender 4.2/blender.exe");
    fs->add_file("C:/Program Files/Steam/steamapps/appmanifest_365670.acf", "\"installdir\" \"Blender\"\n");
    fs->add_file("C:/Program Files/Steam/steamapps/common/Blender/blender.exe");
    fs->add_file("C:/Own/blender/blender.exe");
    // The uninstall entry finds the known path's file again through a
    // denormalised folder; the app's own folder is left out.
    const std::vector<UninstallEntry> entries = {
        {"Blender 4.2", "4.2.0", "C:\\Program Files\\\\Blender Foundation\\.\\Blender 4.2\\", std::nullopt},
        {"Blender own", "4.3", "C:\\Own\\blender", std::nullopt},
    };
    const auto program = blender({.uninstall_display_name_prefixes = {"Blender"},
                                  .exe_names = {"blender.exe"},
                                  .known_paths = {"{ProgramFiles}\\Blender Foundation\\Blender *\\blender.exe"},
                                  .steam_app_id = 365670});
    const auto context = windows_context(fs, entries);
    // The third argument lists folders whose contents are left out: "C:\Own" removes the hit in
    // "C:\Own\blender".
    const auto views = detect_programs(context, {program}, {"C:\\Own"}, {});
    std::vector<std::string> summary;
    for (const auto& v : views) summary.push_back(v.location + " " + v.version.value_or("-"));
    // The uninstall entry and the template lead to the same file, which appears once, with the
    // entry's 4.2.0 instead of the folder's 4.2.
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "C:/Program Files/Blender Foundation/Blender 4.2/blender.exe 4.2.0",
                           "C:/Program Files/Steam/steamapps/common/Blender/blender.exe -",
                       }));
    // A second run over the same input must give the same ids, so an id may not depend on a
    // counter or on the time.
    const auto again = detect_programs(context, {program}, {"C:\\Own"}, {});
    // Fatal on purpose: the loop below indexes both lists with the same i.
    ASSERT_EQ(again.size(), views.size());
    for (std::size_t i = 0; i < views.size(); ++i) EXPECT_EQ(again[i].id, views[i].id);
    EXPECT_EQ(views[1].kind, InstallKind::Steam);
    EXPECT_TRUE(views[0].id.starts_with("system:blender:"));
}

}  // namespace
}  // namespace pv
