#pragma once
// What every command test needs around the real table: a sink that drops the
// events (test_context.h), and a call that waits for the task's answer within a bound.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/app/context.h"
#include "desktop/commands/table.h"
#include "desktop/shell/fake_host.h"
#include "tests/support/test_context.h"

namespace pv::testing {

// Dispatches the call and waits for its answer; a call that never answers
// fails the test through the bound rather than hanging it.
inline auto answer_of(const commands::CommandTable& table, shell::Host& host, const std::shared_ptr<shell::FakeCall>& c,
                      const std::shared_ptr<desktop::AppState>& state) -> shell::Answer {
    EXPECT_TRUE(commands::dispatch(table, host, c, state)) << c->name();
    for (int i = 0; i < 20000 && !c->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto answer = c->answer();
    if (!answer) {
        ADD_FAILURE() << "no answer for " << c->name();
        return {};
    }
    return *answer;
}

}  // namespace pv::testing
