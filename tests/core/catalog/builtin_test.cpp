// The catalog this build carries, loaded as the program loads it at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/builtin_catalog.h"
#include "core/catalog/status.h"
#include "core/catalog/store.h"
#include "core/error/display.h"
#include "tests/support/catalog_signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

// Loads the embedded document with its signature, using the build's keys and host policy. On
// failure it records the error and returns an empty LoadedCatalog, so each caller has to assert
// that catalog is set before dereferencing it.
auto load_builtin() -> LoadedCatalog {
    auto text = builtin_catalog_text();
    // The app version passed here, 0.1.0, equals the catalog's own min_app_version, so the load
    // also shows that the minimum itself is accepted.
    auto loaded = load_catalog_document(text.document, text.signature, testing::build_catalog_keys(),
                                        testing::builtin_catalog_policy(), parse_semver("0.1.0").value(),
                                        CatalogSource::Embedded, std::nullopt);
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_THAT(loaded, IsOk());
    return loaded ? *loaded : LoadedCatalog{};
}

TEST(BuiltinCatalog, LoadsWithTheStartUpKeyAndHostsAndHasTheDocumentedContent) {
    const auto loaded = load_builtin();
    ASSERT_TRUE(loaded.catalog);
    // A reference into loaded, which must therefore stay alive for the rest of the test.
    const Catalog& c = *loaded.catalog;
    EXPECT_TRUE(loaded.warnings.empty());
    // Totals gathered over the nested loops and compared in one table afterwards. Adding a
    // program, release or artifact to the catalog means updating the wanted numbers there.
    std::size_t releases = 0, artifacts = 0, pgp = 0;
    std::vector<std::string> ids;
    for (const auto& p : c.programs) {
        ids.push_back(p.id);
        // The setup is optional and the next line dereferences it, so a program without one ends
        // the test here, with its id in the message.
        ASSERT_TRUE(p.setup) << p.id;
        EXPECT_EQ(p.setup->pack_id, p.id);
        releases += p.releases.size();
        for (const auto& r : p.releases)
            for (const auto& a : r.artifacts) {
                ++artifacts;
                // The signature is optional, and the short-circuit keeps the type from being read
                // when there is none.
                if (a.signature && a.signature->type == SignatureType::Pgp) ++pgp;
                EXPECT_EQ(a.launch.file_args, FileArgs::Append);
                // Every artifact's unpacked size limit has to lie between 900 million and 2
                // billion, both ends included.
                EXPECT_GE(a.unpacked_size_max, 900'000'000u);
                EXPECT_LE(a.unpacked_size_max, 2'000'000'000u);
            }
    }
    // Pairs each total with a label, so a failure names the quantity and not just two numbers.
    struct Count {
        const char* what;
        std::size_t got;
        std::size_t want;
    };
    // Five releases over four programs means that one program carries two. The empty model list is
    // checked as well, so adding a model also requires a change here.
    for (const auto& n : std::vector<Count>{{"programs", c.programs.size(), 4}, {"releases", releases, 5},
                                            {"artifacts", artifacts, 15}, {"pgp rules", pgp, 2},
                                            {"links", c.links.size(), 1}, {"profiles", c.print_profiles.size(), 10},
                                            {"models", c.models.size(), 0}})
        EXPECT_EQ(n.got, n.want) << n.what;
    // Compares the sequence, not just the set, so reordering the programs in the document fails
    // too.
    EXPECT_EQ(ids, (std::vector<std::string>{"blender", "krita", "inkscape", "kdenlive"}));
    EXPECT_EQ(c.schema_version, 1u);
    EXPECT_EQ(c.sequence, 1u);
    EXPECT_EQ(c.generated_at, "2026-10-16T12:00:00Z");
    EXPECT_EQ(c.expires_at, "2027-04-16T00:00:00Z");
    EXPECT_EQ(c.min_app_version, "0.1.0");
}

TEST(BuiltinCatalog, TheTenPrintProfiles) {
    // The columns that differ between profiles. Values shared by all ten are checked directly in
    // the loop below.
    struct Row {
        const char* id;
        PrintProductKind product;
        PrintPlacement placement;
        std::size_t techniques;
        const char* title;
        SizeMm area;
        std::optional<SizeMm> safe;
        std::optional<double> top;
        std::size_t presets;
        double default_width;
    };
    using K = PrintProductKind;
    using P = PrintPlacement;
    // The rows follow the order of the document, since they are matched by index. An empty {} in
    // the safe or top column means the profile must have no such value, which is different from
    // zero: "shirtigo-hoodie-front" has no safe area but a top margin of 40. The sleeve and
    // inside-back rows have neither, and no width presets, yet still a default width.
    const std::vector<Row> rows = {
        {"shirtigo-tee-front", K::Tee, P::Front, 2, "T-Shirt Vorderseite", {330, 450}, SizeMm{280, 360}, 26, 2, 280},
        {"shirtigo-tee-back", K::Tee, P::Back, 2, "T-Shirt Rückseite", {330, 450}, SizeMm{280, 360}, 74, 1, 300},
        {"shirtigo-tee-sleeve-left", K::Tee, P::SleeveLeft, 1, "T-Shirt Ärmel links", {100, 100}, {}, {}, 0, 80},
        {"shirtigo-tee-sleeve-right", K::Tee, P::SleeveRight, 1, "T-Shirt Ärmel rechts", {100, 100}, {}, {}, 0, 80},
        {"shirtigo-tee-back-inside", K::Tee, P::BackInside, 1, "T-Shirt Nacken innen", {70, 50}, {}, {}, 0, 60},
        {"shirtigo-hoodie-front", K::Hoodie, P::Front, 2, "Hoodie Vorderseite", {330, 280}, {}, 40, 2, 280},
        {"shirtigo-hoodie-back", K::Hoodie, P::Back, 2, "Hoodie Rückseite", {330, 390}, {}, 1, 1, 300},
        {"shirtigo-hoodie-sleeve-left", K::Hoodie, P::SleeveLeft, 1, "Hoodie Ärmel links", {100, 400}, {}, {}, 0, 80},
        {"shirtigo-hoodie-sleeve-right", K::Hoodie, P::SleeveRight, 1, "Hoodie Ärmel rechts", {100, 400}, {}, {}, 0, 80},
        {"shirtigo-hoodie-back-inside", K::Hoodie, P::BackInside, 1, "Hoodie Nacken innen", {70, 50}, {}, {}, 0, 60},
    };
    const auto loaded = load_builtin();
    ASSERT_TRUE(loaded.catalog);
    const auto& profiles = loaded.catalog->print_profiles;
    // Fatal on purpose: the loop indexes both lists with the same i and would run past the end of
    // a shorter profile list.
    ASSERT_EQ(profiles.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const auto& p = profiles[i];
        // Carries no extra label because the two ids already appear in the failure text; the
        // checks after it add r.id to show which row they belong to.
        EXPECT_EQ(p.id, r.id);
        EXPECT_EQ(p.product.id, r.product) << r.id;
        EXPECT_EQ(p.placement, r.placement) << r.id;
        EXPECT_EQ(p.techniques.size(), r.techniques) << r.id;
        EXPECT_EQ(p.title, r.title) << r.id;
        EXPECT_EQ(p.print_area_mm, r.area) << r.id;
        EXPECT_EQ(p.safe_area_mm, r.safe) << r.id;
        EXPECT_EQ(p.top_margin_hint_mm, r.top) << r.id;
        EXPECT_EQ(p.width_presets.size(), r.presets) << r.id;
        EXPECT_EQ(p.default_width_mm, r.default_width) << r.id;
        EXPECT_EQ(p.target_dpi, 300u);
        // 67108864 bytes is 64 * 1024 * 1024, or 64 MiB.
        EXPECT_EQ(p.max_file_bytes, 67108864u);
        EXPECT_TRUE(p.assumption);
    }
}

// The committed file is what the toolkit writes: keys in declaration order,
// two-space indentation, one final line feed.
TEST(BuiltinCatalog, TheDocumentIsInTheToolkitsIndentedForm) {
    const auto loaded = load_builtin();
    ASSERT_TRUE(loaded.catalog);
    // Writes the loaded catalog again and compares it with the embedded text. The writer ends
    // without a line feed, so one is added. Any difference in key order, spacing or number format
    // fails, even if the document would still load.
    EXPECT_EQ(json::to_text(*loaded.catalog, json::Style::Indented) + "\n", builtin::k_catalog_document);
}

TEST(BuiltinCatalog, StatusOfAFreshStartInBothForms) {
    // A new directory holds no catalog from an earlier run, so the store falls back to the
    // embedded one, seen below as "source":"embedded".
    test::TempDir dir;
    auto store = load_startup_catalog(dir.path(), testing::build_catalog_keys(), testing::builtin_catalog_policy(),
                                      parse_semver("0.1.0").value(), 0);
    ASSERT_THAT(store, IsOk());
    // The result holds a pointer to the store, hence the double dereference. This snapshot is
    // taken before any check status is set, so both lastCheckAt and lastError are null in the
    // compact form.
    const auto status = catalog_status_snapshot(**store);
    EXPECT_EQ(serialize_catalog_status(status),
              R"({"sourceUrl":null,"schemaVersion":1,"sequence":1,"generatedAt":"2026-10-16T12:00:00Z",)"
              R"("expiresAt":"2027-04-16T00:00:00Z","expired":false,"source":"embedded","lastCheckAt":null,)"
              R"("lastError":null})");
    (*store)->set_check_status({"2026-12-01T10:00:00Z", AppError::CatalogRollback{9, 4}});
    // Needs a new snapshot to pick up the check status set just above. The rollback error {9, 4}
    // appears as currentSequence 9 and offeredSequence 4, while the catalog's own sequence stays
    // 1: recording a check does not alter the loaded catalog's data.
    EXPECT_EQ(catalog_status_json_pretty(catalog_status_snapshot(**store)),
              "{\n"
              "  \"sourceUrl\": null,\n"
              "  \"schemaVersion\": 1,\n"
              "  \"sequence\": 1,\n"
              "  \"generatedAt\": \"2026-10-16T12:00:00Z\",\n"
              "  \"expiresAt\": \"2027-04-16T00:00:00Z\",\n"
              "  \"expired\": false,\n"
              "  \"source\": \"embedded\",\n"
              "  \"lastCheckAt\": \"2026-12-01T10:00:00Z\",\n"
              "  \"lastError\": {\n"
              "    \"kind\": \"catalogRollback\",\n"
              "    \"currentSequence\": 9,\n"
              "    \"offeredSequence\": 4\n"
              "  }\n"
              "}");
}

}  // namespace
}  // namespace pv
