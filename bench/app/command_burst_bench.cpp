// How long a trivial command waits while the page has a burst of library
// queries in flight: `command_burst_bench [entries] [queries]` (50,000 and
// 1,000 by default). The library is a real folder scanned into the open
// library; every call goes through the real command table, as the page's do.
// Printed: the burst's wall time, the latency of `app_info` and `settings_get`
// calls sent every 2 ms during it (median, p95, maximum), and the same for a
// probe command of the bench's own that runs on the scheduler as every
// command that awaits does; its answer is the time its body began, which
// splits its wait into the way in (queue and wake-up) and the way back.

#include <algorithm>
#include <chrono>
#include <cstdint>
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

auto now_ns() -> std::int64_t {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

auto bench_probe(commands::CommandContext) -> Task<std::expected<std::int64_t, AppError>> { co_return now_ns(); }

void wait_answer(const std::shared_ptr<shell::FakeCall>& call) {
    while (!call->answer()) std::this_thread::yield();
}

struct Figures {
    double median = 0, p95 = 0, max = 0;
};

auto figures(std::vector<double> ms) -> Figures {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

auto ms_between(std::int64_t from_ns, std::int64_t to_ns) -> double { return static_cast<double>(to_ns - from_ns) / 1e6; }

void print_figures(const char* what, const std::vector<double>& ms) {
    const auto f = figures(ms);
    std::printf("  %-28s %5zu calls: median %7.2f ms, p95 %7.2f ms, max %7.2f ms\n", what, ms.size(), f.median, f.p95,
                f.max);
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
                                                     commands::settings_commands(),
                                                     {commands::command<&bench_probe>("bench_probe", "allow-bench")}});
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
        std::vector<double> trivial, probe, probe_in, probe_out;
        const char* names[] = {"app_info", "settings_get", "bench_probe"};
        for (int i = 0; !std::all_of(burst.begin(), burst.end(), [](auto& c) { return c->answer().has_value(); }); ++i) {
            auto call = shell::FakeCall::json(names[i % 3], "{}");
            const auto sent = now_ns();
            commands::dispatch(table, host, call, state);
            wait_answer(call);
            const auto seen = now_ns();
            if (i % 3 < 2) {
                trivial.push_back(ms_between(sent, seen));
            } else {
                const auto began = std::stoll(call->answer()->body);
                probe.push_back(ms_between(sent, seen));
                probe_in.push_back(ms_between(sent, began));
                probe_out.push_back(ms_between(began, seen));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("round %d: %d queries over %d entries in %.0f ms\n", round + 1, queries, entries, wall);
        print_figures("app_info, settings_get", trivial);
        print_figures("probe on the scheduler", probe);
        print_figures("  dispatch to its body", probe_in);
        print_figures("  body to its answer seen", probe_out);
    }
    ctx->runtime->shutdown();
    return 0;
}
