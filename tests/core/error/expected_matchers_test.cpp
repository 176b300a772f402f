// The expected matchers of the tests: what they accept, and that a failure
// says the error's kind and text, or the value that came instead.
#include "tests/support/expected.h"

#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/error/debug.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace pv {
namespace {

using ::testing::Eq;
using ::testing::ExplainMatchResult;
using ::testing::HasSubstr;
using ::testing::StringMatchResultListener;
using pv::test::HasMessage;
using pv::test::IsError;
using pv::test::IsOk;
using pv::test::IsOkAnd;

// Runs a matcher outside any gtest assertion, so a test can examine a refusal and its reason
// without failing itself. The pair holds the verdict first and the explanation second.
template <class M, class R>
auto explained(const M& matcher, const R& result) -> std::pair<bool, std::string> {
    StringMatchResultListener listener;
    // Matching fills the listener, so it has to come before the text is read.
    const bool matched = ExplainMatchResult(matcher, result, &listener);
    return {matched, listener.str()};
}

TEST(ExpectedMatchers, AFailedCheckNamesTheErrorsKindAndText) {
    const std::expected<int, CoreError> missing = std::unexpected(not_found_error(EntityKind::FileHandle, "h-17"));
    auto [ok, why] = explained(IsOk(), missing);
    EXPECT_FALSE(ok);
    EXPECT_THAT(why, HasSubstr("NotFound"));
    EXPECT_THAT(why, HasSubstr("h-17"));

    const std::expected<void, AppError> refused = std::unexpected(AppError(AppError::InvalidInput{"width", "zu klein"}));
    // IsOkAnd compares a value, and a void result has none, so the error is moved into an
    // expected<int, AppError> first.
    auto [app_ok, app_why] = explained(IsOkAnd(Eq(3)), std::expected<int, AppError>(std::unexpected(refused.error())));
    EXPECT_FALSE(app_ok);
    EXPECT_THAT(app_why, HasSubstr("invalidInput"));
    EXPECT_THAT(app_why, HasSubstr("zu klein"));
    // The void result itself goes through IsOk, which must also work where there is no value to
    // print.
    EXPECT_FALSE(explained(IsOk(), refused).first);
}

TEST(ExpectedMatchers, AcceptWhatTheyNameAndSayWhatCameInstead) {
    const std::expected<int, std::string> three = 3;
    const std::expected<int, std::string> broken = std::unexpected(std::string("kaputt"));
    EXPECT_TRUE(explained(IsOk(), three).first);
    EXPECT_TRUE(explained(IsOkAnd(Eq(3)), three).first);
    EXPECT_FALSE(explained(IsOkAnd(Eq(4)), three).first);
    EXPECT_TRUE(explained(IsError(), broken).first);
    // Part of the text is enough: "kap" matches "kaputt", while "heil" does not.
    EXPECT_TRUE(explained(HasMessage("kap"), broken).first);
    EXPECT_FALSE(explained(HasMessage("heil"), broken).first);

    auto [error_ok, error_why] = explained(IsError(), three);
    EXPECT_FALSE(error_ok);
    // When an error was wanted, the explanation has to show the value that came, here 3.
    EXPECT_THAT(error_why, HasSubstr("is ok with 3"));
    EXPECT_THAT(explained(IsOk(), broken).second, HasSubstr("kaputt"));
}

TEST(ExpectedMatchers, IsErrorOfAKindTellsTheVariantsApart) {
    const std::expected<void, CoreError> missing = std::unexpected(not_found_error(EntityKind::Project, "p"));
    const std::expected<void, CoreError> invalid = std::unexpected(invalid_input_error("name", "leer"));
    EXPECT_TRUE(explained(IsError<CoreError::NotFound>(), missing).first);
    // The result is an error but of a different variant, so the matcher refuses it and still
    // passes on its text, "leer".
    auto [ok, why] = explained(IsError<CoreError::NotFound>(), invalid);
    EXPECT_FALSE(ok);
    EXPECT_THAT(why, HasSubstr("another error"));
    EXPECT_THAT(why, HasSubstr("leer"));
}

}  // namespace
}  // namespace pv
