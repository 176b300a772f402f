/*
 * Runs load_catalog_document on small catalog documents that are built and signed in memory, with
 * keys generated per test. document() makes the JSON text, sign() signs exactly those bytes, and
 * load() hands both over with a trust list, a host policy, an application version and a fixed
 * clock. Together the tests pin the order of the checks: size, then signature, then parsing. They
 * also cover the version rules and expiry, which gives a warning and not a refusal.
 */
#include "core/catalog/load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/verify/tools/signing.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;
using pv::test::IsOkWhen;

namespace pv {
namespace {

using namespace std::chrono;

// Midnight UTC at the start of 1 December 2026. The default expiry in document(), 16 April 2027,
// lies after it, so documents built with the defaults carry no expiry warning.
const auto k_now = sys_days{2026y / 12 / 1};
const HostPolicy k_policy{{{"download.kde.org", true}}, false};

auto document(std::uint32_t schema = 1, std::string_view min_app = "0.1.0",
              std::string_view expires = "2027-04-16T00:00:00Z") -> std::string {
    return fmt::format(R"({{"schemaVersion": {}, "sequence": 3, "generatedAt": "2026-10-16T12:00:00Z",
"expiresAt": "{}", "minAppVersion": "{}", "programs": [], "links": [], "printProfiles": []}})",
                       schema, expires, min_app);
}

struct Keys {
    MinisignSecretKey trusted = generate_minisign_key();
    MinisignSecretKey other = generate_minisign_key();
    // Declared after `trusted`, because members initialise in declaration order and this one reads
    // it. `other` is left out, which makes it the unknown key.
    std::vector<TrustedKey> list = parse_minisign_public_key({minisign_public_key_text(trusted)}).value();
};

auto sign(const MinisignSecretKey& key, std::string_view bytes, SignatureForm form = SignatureForm::Prehashed)
    -> std::string {
    return minisign_sign(key, bytes, "timestamp:1\tfile:catalog.json", form);
}

auto load(const Keys& keys, std::string_view bytes, std::string_view signature, std::string_view app = "0.1.0")
    -> std::expected<LoadedCatalog, CatalogError> {
    return load_catalog_document(bytes, signature, keys.list, k_policy, parse_semver(app).value(),
                                 CatalogSource::Remote, "https://download.kde.org/c.json", k_now);
}

TEST(LoadCatalogDocument, AcceptsASignedDocumentWithItsSourceAndNoWarning) {
    Keys keys;
    const auto doc = document();
    auto loaded = load(keys, doc, sign(keys.trusted, doc));
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ(loaded->catalog->sequence, 3u);
    EXPECT_EQ(loaded->source, CatalogSource::Remote);
    EXPECT_EQ(loaded->source_url, "https://download.kde.org/c.json");
    EXPECT_TRUE(loaded->warnings.empty());
}

TEST(LoadCatalogDocument, SizeLimitComesBeforeTheSignature) {
    Keys keys;
    // White space after the document is allowed, so padding keeps it valid.
    auto exact = document();
    // The padded text is what gets signed, so the signature covers the padding too. A document of
    // exactly the limit loads; one byte more is refused.
    exact.resize(k_catalog_max_bytes, ' ');
    auto loaded = load(keys, exact, sign(keys.trusted, exact));
    EXPECT_THAT(loaded, IsOk());

    const auto over = exact + " ";
    // A good, an unreadable and an untrusted signature all give the size message, which shows that
    // the size is tested before the signature plays a part.
    for (const auto& signature : {sign(keys.trusted, over), std::string("kaputt"), sign(keys.other, over)}) {
        auto refused = load(keys, over, signature);
        ASSERT_THAT(refused, IsError());
        EXPECT_EQ(display_text(refused.error()), "Katalog nicht lesbar: Katalog größer als erlaubt");
    }
}

TEST(LoadCatalogDocument, EveryChangedByteFailsTheSignatureBeforeAnyParse) {
    Keys keys;
    const auto doc = document() + "\n";
    const auto signature = sign(keys.trusted, doc);
    for (std::size_t i = 0; i < doc.size(); ++i) {
        auto changed = doc;
        // Flipping the lowest bit turns `{` (0x7B) into `z` and so breaks the JSON as well, yet
        // the error has to be the signature's.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        auto refused = load(keys, changed, signature);
        ASSERT_THAT(refused, IsError()) << i;
        ASSERT_TRUE(refused.error().is<CatalogError::Signature>()) << i << ": " << display_text(refused.error());
        EXPECT_EQ(display_text(refused.error()),
                  "Katalogsignatur ungültig: Signatur ungültig: The signature verification failed");
    }
    // A well-signed text that is no catalog is read only after the check.
    const std::string not_json = "kein JSON";
    auto parse = load(keys, not_json, sign(keys.trusted, not_json));
    ASSERT_THAT(parse, IsError());
    EXPECT_TRUE(parse.error().is<CatalogError::Parse>()) << display_text(parse.error());
}

TEST(LoadCatalogDocument, RefusesForeignKeysLegacySignaturesAndTrailingText) {
    Keys keys;
    const auto doc = document();
    struct Case {
        const char* name;
        std::string bytes;
        std::string signature;
        std::string display;
    };
    // The trailing text is signed along with the document, so the signature holds and it is the
    // parser that refuses it.
    const std::vector<Case> cases = {
        {"untrusted key", doc, sign(keys.other, doc), "unbekannter Schlüssel: " + minisign_key_id_text(keys.other)},
        {"legacy", doc, sign(keys.trusted, doc, SignatureForm::Legacy),
         "Katalogsignatur ungültig: Signatur ungültig: Unexpected signature algorithm"},
        {"trailing text", doc + " x", sign(keys.trusted, doc + " x"),
         "Katalog nicht lesbar: trailing characters at line 2 column 114"},
    };
    for (const auto& c : cases) {
        auto refused = load(keys, c.bytes, c.signature);
        ASSERT_THAT(refused, IsError()) << c.name;
        EXPECT_EQ(display_text(refused.error()), c.display) << c.name;
    }
    auto unknown = load(keys, doc, sign(keys.other, doc));
    ASSERT_TRUE(unknown.error().is<CatalogError::UnknownKey>());
    EXPECT_EQ(unknown.error().get_if<CatalogError::UnknownKey>()->key.size(), 16u);
}

TEST(LoadCatalogDocument, CompatibilityOfSchemaAndApplicationVersion) {
    Keys keys;
    struct Case {
        std::uint32_t schema;
        const char* min_app;
        const char* app;
        bool loads;
    };
    // Schema 2 is refused although the application is newer than the document asks for. The last
    // row needs a numeric comparison: 0.10.0 is above 0.2.0, while as text it would sort below.
    const std::vector<Case> cases = {
        {2, "0.1.0", "0.10.0", false}, {1, "0.2.0", "0.1.0", false},
        {1, "0.2.0", "0.2.0", true},   {1, "0.2.0", "0.10.0", true},
    };
    for (const auto& c : cases) {
        const auto doc = document(c.schema, c.min_app);
        auto loaded = load(keys, doc, sign(keys.trusted, doc), c.app);
        EXPECT_THAT(loaded, IsOkWhen(c.loads)) << c.schema << " " << c.min_app << " " << c.app;
        if (!c.loads) {
            const auto* incompatible = loaded.error().get_if<CatalogError::Incompatible>();
            ASSERT_TRUE(incompatible);
            EXPECT_EQ(incompatible->schema, c.schema);
            EXPECT_EQ(incompatible->min_app, c.min_app);
        }
    }
}

TEST(LoadCatalogDocument, AnExpiredDocumentLoadsWithItsExpiryAsTheWarning) {
    Keys keys;
    // One second on each side of k_now. The warning repeats the document's expiry text unchanged.
    for (const auto& [expires, expired] :
         std::vector<std::pair<std::string, bool>>{{"2026-11-30T23:59:59Z", true}, {"2026-12-01T00:00:01Z", false}}) {
        const auto doc = document(1, "0.1.0", expires);
        auto loaded = load(keys, doc, sign(keys.trusted, doc));
        ASSERT_THAT(loaded, IsOk());
        EXPECT_EQ(loaded->warnings, expired ? std::vector<std::string>{expires} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace pv
