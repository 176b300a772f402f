#include "core/util/unicode.h"

#include <gtest/gtest.h>

#include <clocale>

namespace pv {
namespace {

TEST(Unicode, LossyReplacesEachIllFormedPart) {
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated sequence is one replacement, a surrogate encoding three.
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
    EXPECT_TRUE(is_valid_utf8("Gr\xC3\xBC\xC3\x9F" "e"));
}

TEST(Unicode, CaseMappingIgnoresTheProcessLocale) {
    // A Turkish locale must not turn "i" into a dotted capital I.
    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(to_upper_full("coni"), "CONI");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(to_upper_full("stra\xC3\x9F" "e"), "STRASSE");  // full mapping: one to many
    EXPECT_EQ(to_lower_full("\xC3\x84RGER"), "\xC3\xA4rger");
}

TEST(Unicode, NormalFormsAndWhiteSpace) {
    EXPECT_EQ(to_nfkc("\xEF\xBC\xA3\xEF\xBC\xAF\xEF\xBC\xAE"), "CON");  // fullwidth letters
    EXPECT_EQ(to_nfkc("COM\xC2\xB9"), "COM1");
    EXPECT_EQ(to_nfc("a\xCC\x88"), "\xC3\xA4");
    EXPECT_EQ(to_nfc("\xEF\xBC\xA3"), "\xEF\xBC\xA3");
    EXPECT_EQ(trim_white_space(" \t\xC2\xA0x y\xE2\x80\x83\n"), "x y");
    EXPECT_EQ(trim_white_space_end(" x "), " x");
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero width space is not White_Space
}

}  // namespace
}  // namespace pv
