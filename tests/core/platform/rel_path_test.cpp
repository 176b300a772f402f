/*
 * Pins down which relative paths and single names are accepted, and which rule is reported when
 * several are broken. Tables pair a text with its expected error or its split names. The path
 * table also goes through a real write, so the parser and the code that writes below a root cannot
 * drift apart. Names that Windows reserves or cannot hold are refused on this platform as well.
 */
#include "core/platform/rel_path.h"

#include "core/platform/under_root.h"
#include "tests/core/platform/fs_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using Names = std::vector<std::string>;

// One row for both tables. The names are compared only for accepted paths, and only where a whole
// path is parsed.
struct PathCase {
    std::string text;
    std::optional<PathError> error;  // nullopt: accepted
    Names names = {};
};

// Every case also goes through a real write below a fresh root: a refused path
// leaves the root empty, an accepted one lands exactly at root/names.
void expect_same_on_disk(const PathCase& c) {
    // A new root per case, so that the emptiness check below speaks about this path alone.
    test::TempDir root;
    const auto written = write_atomic_under_root(root.path(), c.text, std::string_view("x"));
    if (c.error) {
        ASSERT_THAT(written, IsError()) << c.text;
        // The write must report the very rule that the parser reports for the same text.
        EXPECT_EQ(written.error(), FsError(*c.error)) << c.text;
        EXPECT_TRUE(std::filesystem::is_empty(root.path())) << c.text;
    } else {
        ASSERT_THAT(written, IsOk()) << c.text;
        std::filesystem::path expected = root.path();
        for (const auto& name : c.names) expected /= name;
        EXPECT_EQ(*written, expected);
        EXPECT_EQ(test::read_file(expected), "x");
    }
}

TEST(ParseRelativePath, AcceptsAndRefuses) {
    // One letter before a colon makes a drive, as in "C:x" and "a:b"; in "ab:c" the colon is
    // merely a forbidden character. Both slashes separate names, so "a\\..\\b" is a climb to the
    // parent. Dots matter only when they are the whole name or its end: "a..b" and ".hidden" pass.
    const PathCase cases[] = {
        {"", PathError::Empty},
        {"/a", PathError::Absolute},
        {"\\\\server\\share", PathError::Absolute},
        {"\\a", PathError::Absolute},
        {"C:x", PathError::DriveOrUnc},
        {"c:", PathError::DriveOrUnc},
        {"a:b", PathError::DriveOrUnc},
        {"ab:c", PathError::InvalidChars},
        {"c", std::nullopt, {"c"}},
        {"a//b", PathError::CurrentDirOrEmpty},
        {"a/", PathError::CurrentDirOrEmpty},
        {"a/./b", PathError::CurrentDirOrEmpty},
        {".", PathError::CurrentDirOrEmpty},
        {"a/../b", PathError::ParentTraversal},
        {"..", PathError::ParentTraversal},
        {"a\\..\\b", PathError::ParentTraversal},
        // Control characters are found before the leading separator.
        {"/\x07", PathError::InvalidChars},
        {"a/b\xC2\x85", PathError::InvalidChars},  // U+0085, a C1 control
        {"a/\x7F", PathError::InvalidChars},
        {"a/\xFF", PathError::InvalidChars},  // not UTF-8
        {"a\\b", std::nullopt, {"a", "b"}},
        {"Motive/Logos/logo.png", std::nullopt, {"Motive", "Logos", "logo.png"}},
        {"a..b/.hidden/x", std::nullopt, {"a..b", ".hidden", "x"}},
        {"Projekte/CON/x", PathError::ReservedName},
        {"Projekte/name./x", PathError::TrailingDotOrSpace},
        {"a/b?c", PathError::InvalidChars},
        {std::string("a/") + std::string(241, 'x'), PathError::TooLong},
        // The first broken name decides.
        {"a./CON", PathError::TrailingDotOrSpace},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_relative_path(c.text);
        if (c.error) {
            ASSERT_THAT(parsed, IsError()) << c.text;
            // The text and the name of the rule go into the message, as a bare enum value would
            // not tell which row failed.
            EXPECT_EQ(parsed.error(), *c.error) << c.text << ": " << path_error_name(parsed.error());
        } else {
            ASSERT_THAT(parsed, IsOk());
            EXPECT_EQ(*parsed, c.names) << c.text;
        }
        expect_same_on_disk(c);
    }
}

TEST(CheckPathComponent, Rules) {
    // The letters C, O and N in their fullwidth forms, three bytes each. They fold to plain "CON"
    // and are refused with it.
    const std::string fullwidth_con = "\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAE";
    const std::string two_byte = "\xC3\xA4";
    std::string two_byte_121;
    // 121 characters of two bytes make 242 bytes. The limit of 240 counts bytes, since 121
    // characters alone would fit.
    for (int i = 0; i < 121; ++i) two_byte_121 += two_byte;
    // The order of the checks shows in names that break two rules: 300 letters and "?" give
    // InvalidChars, 299 letters and "." give TooLong, and "CON." gives TrailingDotOrSpace before
    // ReservedName. A device name is looked for in the part before the first dot, with white space
    // at its end trimmed: "nul.tar.gz" is judged as "nul" and "Con .txt" as "Con". A blank in
    // front is kept, so " CON" passes.
    const PathCase cases[] = {
        {"", PathError::CurrentDirOrEmpty},
        {"CON", PathError::ReservedName},
        {"con.txt", PathError::ReservedName},
        {"Con .txt", PathError::ReservedName},
        {"LPT9.log", PathError::ReservedName},
        {"COM0", PathError::ReservedName},
        {"clock$", PathError::ReservedName},
        {"conout$.x", PathError::ReservedName},
        {"conin$", PathError::ReservedName},
        {"nul.tar.gz", PathError::ReservedName},
        {"AUX\xC2\xA0.txt", PathError::ReservedName},  // White_Space before the dot is trimmed
        {fullwidth_con, PathError::ReservedName},
        {"COM\xC2\xB9", PathError::ReservedName},  // superscript one becomes 1
        {" CON", std::nullopt},
        {"COM10", std::nullopt},
        {"CONX", std::nullopt},
        {".con", std::nullopt},
        {"_CON", std::nullopt},
        {"name.", PathError::TrailingDotOrSpace},
        {"name ", PathError::TrailingDotOrSpace},
        {"...", PathError::TrailingDotOrSpace},
        {"CON.", PathError::TrailingDotOrSpace},
        {"name\xC2\xA0", std::nullopt},  // only blank and dot count at the end
        {"a<b", PathError::InvalidChars},
        {"a\"b", PathError::InvalidChars},
        {"a|b", PathError::InvalidChars},
        {"a*b", PathError::InvalidChars},
        {"a/b", PathError::InvalidChars},
        {".hidden", std::nullopt},
        {std::string(240, 'x'), std::nullopt},
        {std::string(241, 'x'), PathError::TooLong},
        {two_byte_121, PathError::TooLong},
        {std::string(299, 'x') + ".", PathError::TooLong},
        {std::string(300, 'x') + "?", PathError::InvalidChars},
    };
    for (const auto& c : cases) {
        const auto checked = check_path_component(c.text);
        if (c.error) {
            ASSERT_THAT(checked, IsError()) << c.text;
            EXPECT_EQ(checked.error(), *c.error) << c.text << ": " << path_error_name(checked.error());
        } else {
            EXPECT_THAT(checked, IsOk());
        }
    }
}

TEST(CheckPathComponent, EveryDeviceNameInEveryCase) {
    // These seven have no number; the loop adds COM and LPT with the digits 0 to 9.
    std::vector<std::string> names = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CLOCK$", "CONOUT$"};
    for (char digit = '0'; digit <= '9'; ++digit) {
        names.push_back(std::string("COM") + digit);
        names.push_back(std::string("LPT") + digit);
    }
    // 7 + 2 * 10 = 27, a guard against a loop that silently adds too few names.
    ASSERT_EQ(names.size(), 27u);
    for (const auto& name : names) {
        std::string lower = name;
        // tolower takes an int that must fit unsigned char, hence the inner cast; a negative char
        // would be undefined behaviour.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // For "CON" these are "CON", "con", "con.png" and "CON .x", so case, extension and a blank
        // before the dot are all covered.
        for (const auto& form : {name, lower, lower + ".png", name + " .x"}) {
            const auto checked = check_path_component(form);
            ASSERT_THAT(checked, IsError()) << form;
            EXPECT_EQ(checked.error(), PathError::ReservedName) << form;
        }
    }
}

TEST(JoinRelative, AppendsTheNames) {
    // The backslash separates names here too; it does not become part of a file name on disk.
    EXPECT_EQ(join_relative("/lib", "Motive\\a.png"), std::filesystem::path("/lib/Motive/a.png"));
    EXPECT_EQ(join_relative("/lib", "../x").error(), PathError::ParentTraversal);
}

}  // namespace
}  // namespace pv
