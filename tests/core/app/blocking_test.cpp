#include "core/app/blocking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "core/error/display.h"
#include "core/runtime/runtime.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// The frame for operations whose caller maps core errors: a lost worker is
// answered as the caller names it, the body's own core error passes as it is,
// and a body that carries its failure in a record of its own keeps it apart.
TEST(CommandBodyAsCoreError, TheDeadWorkerTextIsTheCallersAndTheBodysErrorStaysApart) {
    auto runtime = make_runtime(RuntimeOptions{1, 2, std::chrono::milliseconds(1000), 1});
    auto& pool = runtime->blocking_pool();
    const auto throwing = []() -> std::expected<int, CoreError> { throw std::runtime_error("Speicher voll"); };
    struct Case {
        DeadWorker dead;
        std::string text;
    };
    const Case cases[] = {
        {DeadWorker::TaskAborted, "Aufgabe abgebrochen: Speicher voll"},
        {DeadWorker::WorkerAborted, "Arbeitsthread abgebrochen: Speicher voll"},
    };
    for (const auto& c : cases) {
        auto lost = runtime->block_on(run_command_body<CoreError>(pool, c.dead, throwing));
        ASSERT_THAT(lost, IsError());
        ASSERT_NE(lost.error().get_if<CoreError::Internal>(), nullptr);
        EXPECT_EQ(display_text(lost.error()), c.text);
    }

    const auto refused = []() -> std::expected<int, CoreError> {
        return std::unexpected(not_found_error(EntityKind::Project, "p1"));
    };
    auto passed = runtime->block_on(run_command_body<CoreError>(pool, DeadWorker::TaskAborted, refused));
    ASSERT_THAT(passed, IsError());
    EXPECT_NE(passed.error().get_if<CoreError::NotFound>(), nullptr);

    struct Kept {
        std::expected<int, CoreError> result;
    };
    const auto kept = [] { return Kept{std::unexpected(not_found_error(EntityKind::Project, "p2"))}; };
    auto ran = runtime->block_on(run_command_body<CoreError>(pool, DeadWorker::WorkerAborted, kept));
    ASSERT_THAT(ran, IsOk());
    ASSERT_THAT(ran->result, IsError());
    EXPECT_NE(ran->result.error().get_if<CoreError::NotFound>(), nullptr);

    auto nothing = runtime->block_on(run_command_body<CoreError>(pool, DeadWorker::WorkerAborted, [] {}));
    EXPECT_THAT(nothing, IsOk());
    runtime->shutdown();
}

}  // namespace
}  // namespace pv
