/*
 * Exercises the choice of catalog at startup, where a signed copy cached on disk competes with a
 * signed built-in copy and the highest sequence seen so far can rule the cache out. The fixture
 * makes a key, signs small documents with it and places them in a temporary data directory, from
 * which load_startup_catalog builds a store. The tests then inspect the store and the captured log
 * records. A refused cache shows up as a warning and the built-in copy takes over, whereas a
 * refused built-in copy is an error.
 */
#include "core/catalog/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/log/log.h"
#include "core/verify/tools/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

const HostPolicy k_policy{{{"download.kde.org", true}}, false};

// Only the sequence varies. The expiry lies far ahead because an expired catalog yields a warning,
// and the tests here compare log records exactly. Doubled braces are literal braces to fmt.
auto document(std::uint64_t sequence) -> std::string {
    return fmt::format(R"({{"schemaVersion": 1, "sequence": {}, "generatedAt": "2026-10-16T12:00:00Z",
"expiresAt": "2099-04-16T00:00:00Z", "minAppVersion": "0.1.0", "programs": [], "links": [], "printProfiles": []}})",
                       sequence);
}

auto sign(const MinisignSecretKey& key, std::string_view bytes) -> std::string {
    return minisign_sign(key, bytes, "timestamp:1\tfile:catalog.json");
}

class StartupCatalog : public ::testing::Test {
protected:
    // Writes both files exactly as given, without checking that the signature fits the bytes.
    void put_cache(const fs::path& data, std::string_view bytes, std::string_view signature) {
        fs::create_directories(data / "catalog");
        test::write_file(data / "catalog" / "catalog.json", bytes);
        test::write_file(data / "catalog" / "catalog.json.minisig", signature);
    }
    // The document is built once, so the signature covers the same bytes that land on disk.
    void put_cache(const fs::path& data, std::uint64_t sequence) {
        const auto doc = document(sequence);
        put_cache(data, doc, sign(key_, doc));
    }
    // Loads with app version 0.1.0, which just meets the documents' minAppVersion. ASSERT macros
    // need a function returning void, so a failed load is recorded by EXPECT and handed back as
    // nullptr for the caller to deal with.
    auto start(const fs::path& data, std::uint64_t highest) -> std::shared_ptr<CatalogStore> {
        auto store = load_startup_catalog(data, keys_, k_policy, parse_semver("0.1.0").value(), highest,
                                          SignedCatalogText{builtin_, builtin_signature_});
        EXPECT_THAT(store, IsOk());
        return store ? *store : nullptr;
    }
    auto warnings() const -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const auto& r : logs_.records())
            if (r.level == log::Level::Warn) out.push_back(r.message);
        return out;
    }

    // Members are initialised in declaration order, and later ones read earlier ones: key_ must
    // precede keys_ and builtin_signature_, and builtin_ must precede its signature.
    test::TempDir dir_;
    MinisignSecretKey key_ = generate_minisign_key();
    std::vector<TrustedKey> keys_ = parse_minisign_public_key({minisign_public_key_text(key_)}).value();
    std::string builtin_ = document(1);
    std::string builtin_signature_ = sign(key_, builtin_);
    log::CapturingSink logs_;
};

// The cache wins when its sequence is greater than the built-in one, which is 1, and not below the
// highest seen; a tie with the built-in goes to the built-in. Afterwards the highest is the larger
// of the old highest and the chosen sequence: cache 8 with highest 3 gives 8, while cache 5 with
// highest 7 falls back to sequence 1 and keeps 7. The built-in copy is accepted even when it lies
// below the highest.
TEST_F(StartupCatalog, ChoosesBySequenceAgainstTheBuiltInAndTheHighestSeen) {
    // The text spells out 5 and 7, so it must change together with the row that uses it.
    const std::string below = "zwischengespeicherter Katalog (Sequenz 5) liegt unter der höchsten gesehenen (7) und "
                              "wird ignoriert";
    struct Case {
        const char* name;
        std::optional<std::uint64_t> cache;
        std::uint64_t highest;
        CatalogSource source;
        std::uint64_t sequence;
        std::uint64_t highest_after;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"no cache", std::nullopt, 0, CatalogSource::Embedded, 1, 1, {}},
        {"cache below the highest", 5, 7, CatalogSource::Embedded, 1, 7, {below}},
        {"cache at the highest", 7, 7, CatalogSource::Cache, 7, 7, {}},
        {"cache as old as the built-in", 1, 0, CatalogSource::Embedded, 1, 1, {}},
        {"highest above everything, no cache", std::nullopt, 9, CatalogSource::Embedded, 1, 9, {}},
        {"cache above the highest", 8, 3, CatalogSource::Cache, 8, 8, {}},
    };
    for (const auto& c : cases) {
        // A new directory for each row keeps one row's cache from reaching the next.
        test::TempDir dir;
        if (c.cache) put_cache(dir.path(), *c.cache);
        log::CapturingSink logs;
        auto store = start(dir.path(), c.highest);
        ASSERT_TRUE(store) << c.name;
        const auto current = store->current();
        EXPECT_EQ(current->source, c.source) << c.name;
        EXPECT_EQ(current->source_url, std::nullopt) << c.name;
        EXPECT_EQ(current->catalog->sequence, c.sequence) << c.name;
        EXPECT_EQ(store->highest_sequence(), c.highest_after) << c.name;
        EXPECT_EQ(store->catalog_dir(), dir / "catalog") << c.name;
        // Messages of all levels are compared, so an unexpected informational record fails the row
        // too.
        std::vector<std::string> seen;
        for (const auto& r : logs.records()) seen.push_back(r.message);
        EXPECT_EQ(seen, c.warnings) << c.name;
    }
}

// Sequence 4 would beat the built-in 1, so an Embedded result shows that the cache was passed
// over. The bytes \xff\xfe never occur in valid UTF-8, and such a signature file counts as
// unreadable, not as invalid, hence no log record.
TEST_F(StartupCatalog, MissingOrUnreadableCacheFilesAreSilent) {
    const auto doc = document(4);
    struct Case {
        const char* name;
        std::optional<std::string> document;
        std::optional<std::string> signature;
    };
    const std::vector<Case> cases = {
        {"signature missing", doc, std::nullopt},
        {"document missing", std::nullopt, sign(key_, doc)},
        {"signature not UTF-8", doc, std::string("untrusted comment: \xff\xfe\n")},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        fs::create_directories(dir / "catalog");
        if (c.document) test::write_file(dir / "catalog" / "catalog.json", *c.document);
        if (c.signature) test::write_file(dir / "catalog" / "catalog.json.minisig", *c.signature);
        log::CapturingSink logs;
        auto store = load_startup_catalog(dir.path(), keys_, k_policy, parse_semver("0.1.0").value(), 0,
                                          SignedCatalogText{builtin_, builtin_signature_});
        ASSERT_THAT(store, IsOk()) << c.name;
        EXPECT_EQ((*store)->current()->source, CatalogSource::Embedded) << c.name;
        EXPECT_TRUE(logs.records().empty()) << c.name;
    }
    // A folder where the document should be cannot be read either.
    fs::create_directories(dir_ / "catalog" / "catalog.json");
    test::write_file(dir_ / "catalog" / "catalog.json.minisig", sign(key_, doc));
    EXPECT_EQ(start(dir_.path(), 0)->current()->source, CatalogSource::Embedded);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(StartupCatalog, RefusedCacheIsLoggedOnceAndLeftOnDisk) {
    const auto doc = document(6);
    const auto other = generate_minisign_key();
    auto damaged = doc;
    // Index 10 is the r in schemaVersion. The length stays the same, but the bytes no longer match
    // the signature made over doc.
    damaged[10] = 'X';
    auto oversized = doc;
    // One byte above the limit. The padding is whitespace and the padded bytes are signed as a
    // whole, which leaves the size as the sole reason for refusal.
    oversized.resize(k_catalog_max_bytes + 1, ' ');
    struct Case {
        const char* name;
        std::string document;
        std::string signature;
        std::string warning;
    };
    const std::string prefix = "zwischengespeicherter Katalog ungültig und ignoriert: ";
    const std::vector<Case> cases = {
        {"damaged", damaged, sign(key_, doc),
         prefix + "Katalogsignatur ungültig: Signatur ungültig: The signature verification failed"},
        {"another key", doc, sign(other, doc), prefix + "unbekannter Schlüssel: " + minisign_key_id_text(other)},
        {"oversized", oversized, sign(key_, oversized), prefix + "Katalog nicht lesbar: Katalog größer als erlaubt"},
        // What a refresh stopped between its two cache writes leaves behind.
        {"new document beside the old signature", document(7), sign(key_, doc),
         prefix + "Katalogsignatur ungültig: Signatur ungültig: The signature verification failed"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        fs::create_directories(dir / "catalog");
        test::write_file(dir / "catalog" / "catalog.json", c.document);
        test::write_file(dir / "catalog" / "catalog.json.minisig", c.signature);
        log::CapturingSink logs;
        auto store = load_startup_catalog(dir.path(), keys_, k_policy, parse_semver("0.1.0").value(), 0,
                                          SignedCatalogText{builtin_, builtin_signature_});
        ASSERT_THAT(store, IsOk()) << c.name;
        EXPECT_EQ((*store)->current()->source, CatalogSource::Embedded) << c.name;
        const auto records = logs.records();
        // Asserted, not expected, because records[0] below needs an entry to exist.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].message, c.warning) << c.name;
        EXPECT_EQ(test::read_file(dir / "catalog" / "catalog.json"), c.document) << c.name;
    }
}

// The cached document has a good signature and a higher sequence, yet it cannot stand in for a
// built-in copy signed by a key outside keys_.
TEST_F(StartupCatalog, AFailingBuiltInCopyEndsTheStart) {
    put_cache(dir_.path(), 9);
    const auto other = generate_minisign_key();
    auto store = load_startup_catalog(dir_.path(), keys_, k_policy, parse_semver("0.1.0").value(), 0,
                                      SignedCatalogText{builtin_, sign(other, builtin_)});
    ASSERT_THAT(store, IsError());
    EXPECT_TRUE(store.error().is<CatalogError::UnknownKey>());
}

}  // namespace
}  // namespace pv
