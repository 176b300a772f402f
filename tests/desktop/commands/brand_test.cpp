/*
 * Runs the brand family's three commands through a command table and compares their answers with
 * stored texts or with the parsed fields of an error. Each of those tests first sets up the packs
 * folder on disk, and some change it between calls, so the answers have to follow the files as
 * they are at the time of the call. The last two tests leave the table aside and hand their own
 * bodies to run_command_body on the app's runtime, to pin how an exception, an error value and a
 * plain value come out.
 */
#include "desktop/commands/brand.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log/log.h"
#include "desktop/commands/blocking.h"
#include "tests/core/brand/kit_fixture.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::testing {
namespace {

class BrandCommandsTest : public FamilyTest {
protected:
    // The table is filled before the test body runs and holds the brand family alone, so a call
    // can reach no other command.
    BrandCommandsTest() { table = commands::CommandTable::from({commands::brand_commands()}); }
    auto packs() const -> fs::path { return app->packs_dir; }
};

constexpr const char* k_commands[] = {"brand_get", "mockup_templates_list", "social_templates_list"};

TEST_F(BrandCommandsTest, AnswersTheKitsThreePartsInTheirCompactWrittenForms) {
    test::write_sample_kit(packs());
    struct Case {
        std::string command;
        std::string file;
    };
    // Bodies are compared byte for byte, so key order, spacing and number format count as much as
    // the values.
    const Case cases[] = {{"brand_get", "brand_get.json"},
                          {"mockup_templates_list", "mockup_templates_list.json"},
                          {"social_templates_list", "social_templates_list.json"}};
    for (const auto& c : cases) {
        auto a = call(c.command);
        EXPECT_EQ(a.kind, shell::AnswerKind::Result) << c.command;
        EXPECT_EQ(a.body, testdata_text(c.file)) << c.command;
    }
}

TEST_F(BrandCommandsTest, WhateverTheCallCarriesIsNotReadAndNeverRefused) {
    test::write_sample_kit(packs());
    for (const char* command : k_commands) {
        // The call without arguments is the yardstick; the variants below include a null req and a
        // bare array, where an argument parser would refuse.
        auto plain = call(command);
        ASSERT_EQ(plain.kind, shell::AnswerKind::Result) << command;
        for (const char* args : {R"({"req":{"x":1}})", R"({"req":null,"other":[1,2]})", R"({"other":"x"})", "[]"}) {
            auto a = call(command, args);
            EXPECT_EQ(a.kind, plain.kind) << command << " " << args;
            EXPECT_EQ(a.body, plain.body) << command << " " << args;
        }
    }
}

TEST_F(BrandCommandsTest, EmptyTemplateFoldersAnswerEmptyLists) {
    // Only the brand file is put here, with no template beside it. It carries all five lists,
    // since a missing one such as garmentColors is packInvalid rather than empty.
    test::put(packs() / "shared/brand/brand.json",
                   R"({"collections":[],"garmentColors":[],"palettes":[],"fonts":[],"logos":[]})");
    EXPECT_EQ(call("brand_get").body, R"({"collections":[],"garmentColors":[],"palettes":[],"fonts":[],"logos":[]})");
    EXPECT_EQ(call("mockup_templates_list").body, "[]");
    EXPECT_EQ(call("social_templates_list").body, "[]");
}

TEST_F(BrandCommandsTest, AMissingBrandFailsAllThreeAsIoUntilItIsBack) {
    const fs::path brand = packs() / "shared/brand/brand.json";
    log::CapturingSink sink;
    for (const char* command : k_commands) {
        // The two template lists need brand.json as well: their error names that file and not a
        // template folder.
        auto a = call(command);
        ASSERT_EQ(a.kind, shell::AnswerKind::Error) << command;
        auto v = parsed(a);
        EXPECT_EQ(v.find("kind")->as_string(), "io") << a.body;
        EXPECT_EQ(v.find("op")->as_string(), "read") << a.body;
        EXPECT_EQ(v.find("path")->as_string(), brand.string()) << a.body;
    }
    // The same app and table go on answering after the file appears, so a failed read must not be
    // remembered.
    test::write_sample_kit(packs());
    for (const char* command : k_commands) EXPECT_EQ(call(command).kind, shell::AnswerKind::Result) << command;
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(BrandCommandsTest, AnUnfitBrandIsPackInvalidWithTheFullPath) {
    test::write_sample_kit(packs());
    // The file is valid JSON and has collections, so the first gap is garmentColors, and the
    // reason joins the full path and that message with a colon.
    test::put(packs() / "shared/brand/brand.json", R"({"collections":[]})");
    for (const char* command : k_commands) {
        auto a = call(command);
        ASSERT_EQ(a.kind, shell::AnswerKind::Error);
        auto v = parsed(a);
        EXPECT_EQ(v.find("kind")->as_string(), "packInvalid");
        EXPECT_EQ(v.find("reason")->as_string(),
                  (packs() / "shared/brand/brand.json").string() + ": missing field `garmentColors`");
    }
}

// The frame the blocking families share: a body that throws answers
// internal "Aufgabe abgebrochen: …" with a fresh id and logs nothing; a core
// error of the body is mapped as such.
TEST_F(BrandCommandsTest, AThrowingBodyAnswersAufgabeAbgebrochenUnlogged) {
    log::CapturingSink sink;
    // The return type is written out because a lambda that only throws would deduce void, and the
    // body has to count as one that can return a CoreError.
    auto throwing = [] () -> std::expected<int, CoreError> { throw std::runtime_error("Speicher voll"); };
    auto first = app->runtime->block_on(commands::run_command_body(*app, commands::DeadWorker::TaskAborted, throwing));
    // The second run has the same body and text, so a differing correlation id can only come from
    // a new id per failure.
    auto second = app->runtime->block_on(commands::run_command_body(*app, commands::DeadWorker::TaskAborted, throwing));
    ASSERT_THAT(first, IsError());
    ASSERT_THAT(second, IsError());
    const auto* internal = first.error().get_if<AppError::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->message, "Aufgabe abgebrochen: Speicher voll");
    EXPECT_EQ(internal->correlation_id.size(), 36u);
    EXPECT_NE(internal->correlation_id, second.error().get_if<AppError::Internal>()->correlation_id);
    EXPECT_TRUE(sink.records().empty());

    auto not_found = [] () -> std::expected<int, CoreError> {
        return std::unexpected(not_found_error(EntityKind::Project, "p1"));
    };
    auto mapped = app->runtime->block_on(commands::run_command_body(*app, commands::DeadWorker::TaskAborted, not_found));
    ASSERT_THAT(mapped, IsError());
    EXPECT_NE(mapped.error().get_if<AppError::NotFound>(), nullptr);
    // A body may also return a bare int instead of an expected; its value arrives inside a
    // successful result.
    auto fine = app->runtime->block_on(commands::run_command_body(*app, commands::DeadWorker::TaskAborted, [] { return 5; }));
    ASSERT_THAT(fine, IsOk());
    EXPECT_EQ(*fine, 5);
}

// The same dead worker answered as the pool reports it, for the families that
// have always passed that text on; an AppError of the body is answered as it is.
TEST_F(BrandCommandsTest, AThrowingBodyAnswersAsItsCommandNamesTheDeadWorker) {
    auto throwing = []() -> std::expected<int, CoreError> { throw std::runtime_error("Speicher voll"); };
    // The exception is the same as in the test above; only the DeadWorker value changes, and with
    // it the German prefix of the message.
    auto pool = app->runtime->block_on(commands::run_command_body(*app, commands::DeadWorker::WorkerAborted, throwing));
    ASSERT_THAT(pool, IsError());
    const auto* internal = pool.error().get_if<AppError::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->message, "Arbeitsthread abgebrochen: Speicher voll");

    // This body fails with an AppError instead of a CoreError, so there is nothing to map and
    // Cancelled has to come out as Cancelled.
    auto refused = []() -> std::expected<int, AppError> { return std::unexpected(AppError(AppError::Cancelled{})); };
    auto passed = app->runtime->block_on(commands::run_command_body(*app, commands::DeadWorker::WorkerAborted, refused));
    ASSERT_THAT(passed, IsError());
    EXPECT_NE(passed.error().get_if<AppError::Cancelled>(), nullptr);
}

}  // namespace
}  // namespace pv::testing
