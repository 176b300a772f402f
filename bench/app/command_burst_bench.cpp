// How long a trivial command waits while the page has a burst of library
// queries in flight: `command_burst_bench [entries] [queries]` (50,000 and
// 1,000 by default). The library is a real folder scanned into the open
// library; every call goes through the real command table, as the page's do.
// Printed: the burst's wall time, and the latency of `app_info` and
// `settings_get` calls sent every 2 ms during it (median, p95, maximum).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "desktop/commands/families.h"
#include "desktop/commands/table.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/fake_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void make_tree(const fs::path& root, int entries) {
    for (int i = 0; i < entries; ++i) {
        const auto folder = root / fmt::format("Ordner-{:03}", i % 100);
        if (i < 100) fs::create_directories(folder);
        std::ofstream(folder / fmt::format("datei-{:06}.txt", i)) << i;
    }
}

auto open_into_slot(const std::shared_ptr<AppContext>& ctx, const fs::path& root) -> bool {
    auto state = initialize_library(ctx, root, true);
    if (!state) return false;
    ctx->runtime->block_on([](std::shared_ptr<AppContext> c, LibraryState s) -> Task<void> {
        {
            auto library = co_await c->library.write();
            *library = std::move(s);
        }
        co_await rescan_library(*c);
    }(ctx, std::move(*state)));
    return true;
}

auto wait_answer(const std::shared_ptr<shell::FakeCall>& call) -> Clock::time_point {
    while (!call->answer()) std::this_thread::yield();
    return Clock::now();
}

struct Figures {
    double median = 0, p95 = 0, max = 0;
};

auto figures(std::vector<double> ms) -> Figures {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 50'000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 1'000;
    pv::test::TempDir dir;
    const auto root = dir.path() / "Bibliothek";
    make_tree(root, entries);

    auto config = testing::test_config(dir.path());
    // The program's own scheduler: one worker per hardware thread.
    auto ctx = testing::make_test_context(std::move(config), nullptr, make_runtime());
    if (!ctx || !open_into_slot(ctx, root)) {
        std::fprintf(stderr, "Bibliothek nicht geöffnet\n");
        return 1;
    }
    auto state = std::make_shared<desktop::AppState>(desktop::AppState{ctx});
    const auto table = commands::CommandTable::from({commands::library_commands(), commands::app_commands(),
                                                     commands::settings_commands()});
    shell::FakeHost host;
    host.add_window("main");

    // Text search over every entry, sorted by name: the query a typing user sends.
    const std::string query = R"({"req":{"text":"datei-0","sort":"nameAsc","offset":0,"limit":100}})";
    for (int round = 0; round < 2; ++round) {
        std::vector<std::shared_ptr<shell::FakeCall>> burst;
        burst.reserve(static_cast<std::size_t>(queries));
        const auto start = Clock::now();
        for (int i = 0; i < queries; ++i) {
            burst.push_back(shell::FakeCall::json("library_query", query));
            commands::dispatch(table, host, burst.back(), state);
        }
        std::vector<double> trivial;
        const char* names[] = {"app_info", "settings_get"};
        for (int i = 0; !std::all_of(burst.begin(), burst.end(), [](auto& c) { return c->answer().has_value(); }); ++i) {
            auto call = shell::FakeCall::json(names[i % 2], "{}");
            const auto sent = Clock::now();
            commands::dispatch(table, host, call, state);
            trivial.push_back(std::chrono::duration<double, std::milli>(wait_answer(call) - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const auto f = figures(trivial);
        std::printf("round %d: %d queries over %d entries in %.0f ms; %zu trivial calls: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                    round + 1, queries, entries, wall, trivial.size(), f.median, f.p95, f.max);
    }
    ctx->runtime->shutdown();
    return 0;
}
