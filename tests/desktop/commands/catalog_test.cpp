/*
 * Checks the catalog commands against a real store loaded from the built-in copy. Status reads the
 * store in app->catalog and refresh records its outcome there, so a failed refresh shows up in the
 * next status call.
 */
#include "desktop/commands/catalog.h"

#include <gtest/gtest.h>

#include "core/catalog/status.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/catalog_signing.h"

namespace pv::testing {
namespace {

class CatalogCommands : public FamilyTest {
protected:
    // The store has to be in place before a command is called; value() throws if loading fails,
    // which fails the test before its body.
    CatalogCommands() {
        app->catalog = load_startup_catalog(data, build_catalog_keys(), builtin_catalog_policy(),
                                            parse_semver("0.1.0").value(), 0)
                           .value();
        table = commands::CommandTable::from({commands::catalog_commands()});
    }
};

TEST_F(CatalogCommands, StatusAnswersTheCompactStatusOfTheBuiltInCopy) {
    auto a = call("catalog_status");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    // The expected text comes from the same store, so the prefix below pins actual values too.
    EXPECT_EQ(a.body, serialize_catalog_status(catalog_status_snapshot(*app->catalog)));
    EXPECT_TRUE(a.body.starts_with(R"({"sourceUrl":null,"schemaVersion":1,"sequence":1,)")) << a.body;
}

// Without any source nothing is fetched: the refresh fails at once, the
// status records it, and the answer is the mapped error.
TEST_F(CatalogCommands, RefreshWithoutSourcesAnswersTheMappedErrorAndRecordsIt) {
    app->endpoints = Endpoints{};
    auto a = call("catalog_refresh");
    ASSERT_EQ(a.kind, shell::AnswerKind::Error) << a.body;
    EXPECT_NE(a.body.find(R"("kind":"invalidInput")"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("keine Katalogquelle konfiguriert"), std::string::npos) << a.body;
    auto status = parsed(call("catalog_status"));
    // A failed attempt still counts as a check, so the time is set alongside the error.
    EXPECT_FALSE(status.find("lastCheckAt")->is_null());
    EXPECT_EQ(status.find("lastError")->find("kind")->as_string(), "invalidInput");
}

}  // namespace
}  // namespace pv::testing
