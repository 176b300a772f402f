/*
 * Checks the pieces that decide whether a page may run a command: the per-run key, the table of
 * permitted commands and the verdict that combines them. check_call receives the facts of one call
 * together with the expected key, the page origin and the table from build_app_config, and the
 * first failing step determines the verdict. The table is checked against the permission sets it
 * is built from, so a command added on one side only is noticed.
 */
#include <gtest/gtest.h>

#include <set>

#include "desktop/app_config.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/acl.h"
#include "desktop/shell/config.h"
#include "desktop/shell/key.h"

namespace pv::shell {
namespace {

TEST(Key, Z85OfTheReferenceVector) {
    // Z85 turns four bytes into five characters. The first four read as the big-endian number
    // 2253378159; divided by 85 to the fourth power that gives 43, and character 43 of the
    // alphabet is "H".
    const unsigned char bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Key, RunKeysAreTwentyZ85CharactersAndDiffer) {
    auto a = make_invoke_key();
    auto b = make_invoke_key();
    ASSERT_TRUE(a && b);
    // Twenty Z85 characters stand for 16 bytes.
    EXPECT_EQ(a->size(), 20u);
    EXPECT_NE(*a, *b);
    for (char c : *a) EXPECT_NE(std::string_view(".-:+=^!/*?&<>()[]{}@%$#0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").find(c), std::string_view::npos);
}

TEST(Key, ComparesWholeKeys) {
    EXPECT_TRUE(keys_equal("abcdefghij0123456789", "abcdefghij0123456789"));
    // The difference sits in the last character, so a comparison that stops early would miss it.
    // The next check is a true prefix, which must fail on length.
    EXPECT_FALSE(keys_equal("abcdefghij0123456789", "abcdefghij012345678X"));
    EXPECT_FALSE(keys_equal("abcdefghij0123456789", "abcdefghij012345678"));
    EXPECT_FALSE(keys_equal("", "a"));
}

TEST(Acl, ResolvedTableHoldsTheSeventyOneCommandsForMainOnly) {
    auto config = desktop::build_app_config(generated::page_table());
    const auto& entries = config.acl.entries();
    EXPECT_EQ(entries.size(), 71u);
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const auto& set : config.permission_sets) {
        total += set.commands.size();
        // insert reports false for a name already seen. With no duplicates, the total of 71 is
        // also the number of distinct commands.
        for (const auto& c : set.commands) EXPECT_TRUE(seen.insert(c).second) << c << " is in two sets";
    }
    EXPECT_EQ(total, 71u);
    EXPECT_EQ(config.permission_sets.size(), 15u);
    // Strictly ascending, so the entries are sorted and no command occurs twice.
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].command, entries[i].command);
    for (const auto& e : entries) {
        // Must be an ASSERT, because the next statement indexes the first grant.
        ASSERT_EQ(e.grants.size(), 1u);
        EXPECT_EQ(e.grants[0].windows, std::vector<std::string>{"main"});
    }
    EXPECT_EQ(allow_permission_name("library_scan"), "allow-library-scan");
}

TEST(Gate, ChecksKeyThenNameThenWindowAndOrigin) {
    auto config = desktop::build_app_config(generated::page_table());
    const std::string key = "0123456789abcdefghij";
    const std::string origin = "plovan://localhost";
    struct Case {
        const char* what;
        CallFacts call;
        Verdict expected;
    };
    // The row with a wrong key and an unknown name fixes the order: it yields WrongKey, so a
    // caller without the key cannot learn which commands exist. Names match exactly, with no
    // folding of case or dashes. The http origin is listed by page_origins(), yet the gate accepts
    // just the one origin it is given.
    const Case cases[] = {
        {"all right", {"library_scan", key, origin, "main"}, Verdict::Pass},
        {"no key", {"library_scan", std::nullopt, origin, "main"}, Verdict::WrongKey},
        {"wrong key", {"library_scan", "0123456789abcdefghiX", origin, "main"}, Verdict::WrongKey},
        {"wrong key before unknown name", {"nope", "x", origin, "main"}, Verdict::WrongKey},
        {"unknown name", {"app_infos", key, origin, "main"}, Verdict::NotFound},
        {"name in other case", {"App_Info", key, origin, "main"}, Verdict::NotFound},
        {"dashes instead of underscores", {"library-scan", key, origin, "main"}, Verdict::NotFound},
        {"layer service name", {"dialog_open", key, origin, "main"}, Verdict::NotFound},
        {"other window", {"library_scan", key, origin, "other"}, Verdict::NotAllowed},
        {"no window", {"library_scan", key, origin, ""}, Verdict::NotAllowed},
        {"foreign origin", {"library_scan", key, "https://example.com", "main"}, Verdict::NotAllowed},
        {"http form of the page origin", {"library_scan", key, "http://plovan.localhost", "main"}, Verdict::NotAllowed},
        {"no origin", {"library_scan", key, std::nullopt, "main"}, Verdict::NotAllowed},
        {"null origin", {"library_scan", key, "null", "main"}, Verdict::NotAllowed},
    };
    for (const auto& c : cases) EXPECT_EQ(check_call(c.call, key, origin, config.acl), c.expected) << c.what;
}

TEST(Gate, PageOrigins) {
    EXPECT_EQ(page_origins(), (std::vector<std::string>{"plovan://localhost", "http://plovan.localhost",
                                                        "https://plovan.localhost"}));
    // The first entry doubles as the configured page origin, so reordering the list would change
    // what the gate compares with.
    EXPECT_EQ(desktop::build_app_config(generated::page_table()).page_origin(), page_origins().front());
}

TEST(Gate, RefusalTexts) {
    EXPECT_EQ(refusal_text(Verdict::NotFound, "app_infos"), "Command app_infos not found");
    EXPECT_EQ(refusal_text(Verdict::NotAllowed, "library_scan"), "Command library_scan not allowed by ACL");
    EXPECT_EQ(refusal_text(Verdict::WrongKey, "library_scan"), "Aufruf library_scan abgelehnt: ungültiger Schlüssel");
}

TEST(Gate, GlobMatchesWindowLabels) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    EXPECT_TRUE(glob_match("m?in", "main"));
    // "*" also matches an empty label, while an empty pattern does not match a label that has
    // text.
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_FALSE(glob_match("", "main"));
}

}  // namespace
}  // namespace pv::shell
