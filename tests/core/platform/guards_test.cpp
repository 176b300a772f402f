/*
 * Checks the rules that decide which folders and names may be used, mostly as tables of input and
 * expected answer. System folders are recognised for a platform given as an argument, so Windows
 * rules are tested on any host. Protected folders are read from the environment, file names are
 * repaired by sanitize_file_name, and reserved paths are recognised by their first name.
 */
#include "core/platform/guards.h"

#include "core/platform/rel_path.h"
#include "tests/support/env.h"

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(SystemFolder, Posix) {
    struct Case {
        std::string_view path;
        bool system;
    };
    // Names match whole and with their case: "/usr/local/bin" lies below "/usr", while "/usrx" and
    // "/USR" do not count. A system name deeper in the path, as in "/home/user/usr", has no
    // effect.
    const Case cases[] = {
        {"/usr", true},          {"/usr/", true},       {"/usr/local/bin", true}, {"/etc/x", true},
        {"/", true},             {"", true},            {"/Library/Fonts", true}, {"/System", true},
        {"/lib64/x", true},      {"/usrx", false},      {"/binaries", false},     {"/home/user", false},
        {"/opt/app", false},     {"/tmp", false},       {"/USR", false},          {"/home/user/usr", false},
    };
    for (Os os : {Os::Linux, Os::Macos}) {
        for (const auto& c : cases) EXPECT_EQ(is_system_folder(os, {}, c.path), c.system) << c.path;
    }
    // Program folders only count on Windows.
    EXPECT_FALSE(is_system_folder(Os::Linux, {"/opt"}, "/opt/app"));
}

TEST(SystemFolder, Windows) {
    // One entry ends in a separator and the other uses forward slashes; neither may affect the
    // match, so "e:\apps" is found through "E:/Apps".
    const std::vector<fs::path> programs = {"D:\\Programme\\", "E:/Apps"};
    struct Case {
        std::string_view path;
        bool system;
    };
    const Case cases[] = {
        {"C:\\", true},
        {"d:", true},
        {"", true},
        {"C:\\Windows\\System32", true},
        {"c:\\program files (x86)\\x", true},
        {"C:\\PROGRAM FILES", true},
        {"\\\\?\\C:\\Windows", true},
        {"\\\\?\\\\\\?\\C:\\Windows", true},  // every leading prefix goes
        {"\\\\?\\D:\\", true},
        {"C:\\ProgramData", true},
        {"D:\\Programme\\x", true},
        {"e:\\apps", true},
        {"C:\\Users\\x", false},
        {"C:\\Windowsx", false},
        {"D:\\Programmex", false},
        {"\\\\server\\share\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_folder(Os::Windows, programs, c.path), c.system) << c.path;
    // The same path counted above, so it was the list of program folders that made it a system
    // folder.
    EXPECT_FALSE(is_system_folder(Os::Windows, {}, "D:\\Programme\\x"));
    // Full case mapping, not ASCII only: "İ" (U+0130) does not fold to "i" and so is no match.
    EXPECT_FALSE(is_system_folder(Os::Windows, {}, "C:\\W\xC4\xB0NDOWS"));
}

TEST(ProtectedFolders, ReadsTheEnvironment) {
    test::EnvOverride env;
    env.set("ProgramFiles", "C:/Program Files");
    // A null value removes the variable for this test.
    env.set("ProgramFiles(x86)", nullptr);
    env.set("ProgramW6432", "C:/Program Files/");
    env.set("APPDATA", "/a/roaming");
    env.set("LOCALAPPDATA", "");
    env.set("XDG_CONFIG_HOME", "");
    env.set("XDG_DATA_HOME", "/home/anna/.local/share");
    env.set("HOME", "/home/anna");
    const ProtectedFolders folders = protected_folders();
    // ProgramFiles and ProgramW6432 differ only in the trailing slash, so they are folded into one
    // entry.
    EXPECT_EQ(folders.program_files, std::vector<fs::path>{"C:/Program Files"});
    EXPECT_EQ(folders.home, fs::path("/home/anna"));
    EXPECT_EQ(folders.app_data, fs::path("/a/roaming"));
    EXPECT_EQ(folders.local_app_data, std::nullopt);
    EXPECT_EQ(folders.xdg_config_home, std::nullopt);
    EXPECT_EQ(folders.xdg_data_home, fs::path("/home/anna/.local/share"));

    env.set("ProgramFiles", nullptr);
    env.set("ProgramW6432", nullptr);
    EXPECT_TRUE(protected_folders().program_files.empty());
    env.set("ProgramFiles(x86)", "C:/x86");
    env.set("ProgramW6432", "C:/w64");
    // With ProgramFiles still unset, the two remaining folders are listed with the x86 one first.
    EXPECT_EQ(protected_folders().program_files, (std::vector<fs::path>{"C:/x86", "C:/w64"}));
}

TEST(SanitizeFileName, MakesAcceptedNames) {
    std::string umlauts_200;
    // Two bytes per character in UTF-8, 400 in total. The limit is 120 bytes, so 60 characters
    // remain.
    for (int i = 0; i < 200; ++i) umlauts_200 += "\xC3\xA4";
    struct Case {
        std::string text;
        std::string expected;
    };
    // The limit counts bytes but cuts between characters: 119 letters plus a two-byte one make
    // 121, so the last character goes entirely. Device names such as CON get an underscore
    // whatever their case or extension, and an invalid byte becomes U+FFFD.
    const Case cases[] = {
        {"a/b:c", "a-b-c"},
        {"  ..Bild..  ", "Bild"},
        {"...", "Unbenannt"},
        {"", "Unbenannt"},
        {" \xC2\xA0\xE2\x80\x83 ", "Unbenannt"},
        {" \t ", "-"},  // a control character is replaced, not dropped
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"LPT1 .log", "_LPT1 .log"},
        {"Logo \"neu\"?.png", "Logo -neu--.png"},
        {"a\x01" "b\xC2\x85" "c", "a-b-c"},
        {umlauts_200, umlauts_200.substr(0, 120)},
        {std::string(119, 'x') + " .yz", std::string(119, 'x')},  // the cut ends in " .", which goes too
        {std::string(119, 'x') + "\xC3\xA4", std::string(119, 'x')},  // a character is never split
        {"Gr\xFF\xC3\xBC\xC3\x9F" "e", "Gr\xEF\xBF\xBD\xC3\xBC\xC3\x9F" "e"},
        // Trimming must not uncover a hidden name.
        {". .plovan", "plovan"},
        {".\xC2\xA0.x", "x"},
        {". . x", "x"},
        {".. ..", "Unbenannt"},
    };
    for (const auto& c : cases) {
        const std::string name = sanitize_file_name(c.text);
        EXPECT_EQ(name, c.expected) << c.text;
        // Beyond the expected text, a repaired name has to pass the component check, so the two
        // functions must agree on what is acceptable.
        EXPECT_THAT(check_path_component(name), IsOk()) << name;
        EXPECT_FALSE(name.starts_with('.')) << name;
    }
}

TEST(ReservedFolderPath, OnlyTheFirstNameDecides) {
    struct Case {
        std::string_view text;
        bool reserved;
    };
    // Case, leading separators and trailing dots or blanks are ignored, and both slashes separate
    // names. The tilde form needs digits and nothing else after the tilde: "PLOVAN~12" matches,
    // "plovan~" and "plovan~1a" do not. "Motive/.plovan" is free because the reserved name comes
    // second.
    const Case cases[] = {
        {".plovan", true},           {".PLOVAN", true},        {".plovan.", true},       {".plovan. .", true},
        {".plovan/meta/x.json", true}, {"\\.plovan\\x", true}, {"//.plovan", true},     {"plovan~1", true},
        {"PLOVAN~12/x", true},       {"plovan~", false},       {"plovan~1a", false},     {"Motive/.plovan", false},
        {".plovanx", false},         {"..", false},            {"", false},              {"/", false},
        {".plov\xC3\xA4n", false},
        // NFC, not NFKC: fullwidth letters stay different.
        {".\xEF\xBD\x90lovan", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reserved_folder_path(c.text), c.reserved) << c.text;
}

}  // namespace
}  // namespace pv
