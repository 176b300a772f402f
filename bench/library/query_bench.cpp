// The library view's query over a generated index held in memory: an empty
// query, a typed filter of two words, those words with a tag, and each sort,
// each timed from the walk to the answer's JSON text, against `grep -F -c` of
// the same words over a file holding the entries' search texts.
//
//   library_query_bench [entries = 100000] [runs = 50]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/library/query.h"

// The rows name only the query keys they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Words a German library uses, umlauts included; titles, tags and notes draw from them.
const std::vector<std::string> k_words = {
    "sommer", "Größe", "logo",   "Straße", "Blüte",  "hemd",   "Übergröße", "druck", "färbung", "winter",
    "motiv",  "Kunde", "Tasche", "löwe",   "schrift", "Grün",  "muster",    "Äpfel", "stoff",   "entwurf"};

auto generate(int n) -> pv::LibraryState {
    pv::LibraryState state;
    std::vector<pv::IndexEntry> entries;
    entries.reserve(n);
    std::uint64_t seed = 12345;
    const auto next = [&] { return static_cast<std::size_t>((seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33); };
    for (int i = 0; i < n; ++i) {
        pv::IndexEntry e;
        e.id = fmt::format("{:08x}-{:04x}", next() % 0xffffffffu, i % 0xffff);
        const auto& a = k_words[next() % k_words.size()];
        const auto& b = k_words[next() % k_words.size()];
        e.rel_path = fmt::format("Motive/{}/{} {} {}.png", k_words[i % k_words.size()], a, b, i);
        e.kind = static_cast<pv::EntryKind>(next() % 9);
        e.size = next() % 10'000'000;
        e.modified_ms = 1'700'000'000'000 + static_cast<std::int64_t>(next() % 100'000'000);
        e.meta.title = fmt::format("{} {}", a, b);
        e.meta.tags = {k_words[next() % k_words.size()], k_words[next() % k_words.size()]};
        if (i % 3) e.meta.collection = fmt::format("kollektion-{}", next() % 12);
        e.meta.notes = fmt::format("Notiz zu {} für {}", b, k_words[next() % k_words.size()]);
        e.meta.created_at = e.meta.updated_at = "2024-05-01T00:00:00Z";
        entries.push_back(std::move(e));
    }
    state.index.merge(std::move(entries));
    return state;
}

struct Figures {
    double p50_ms;
    double p95_ms;
};

auto percentiles(std::vector<double> ms) -> Figures {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

auto time_ms(const std::function<void()>& run) -> double {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

auto run_grep(const std::vector<std::string>& words, const fs::path& file) -> double {
    return time_ms([&] {
        for (const auto& w : words) {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
                ::execlp("grep", "grep", "-F", "-c", w.c_str(), file.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            // 1 is grep's "no line matched".
            if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) std::abort();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    const auto state = generate(n);

    const auto texts = fs::temp_directory_path() / fmt::format("pv-query-bench-{}.txt", ::getpid());
    {
        std::ofstream out(texts, std::ios::binary);
        for (std::size_t i = 0; i < state.index.entries().size(); ++i) out << state.index.search_text_at(i) << '\n';
    }

    struct Row {
        std::string name;
        pv::LibraryQuery query;
        std::vector<std::string> grep_words;
    };
    const std::vector<std::string> two_words = {"größe", "blüte"};
    std::vector<Row> rows;
    rows.push_back({"empty query", {}, {}});
    rows.push_back({"text \"Größe Blüte\"", {.text = "Größe Blüte"}, two_words});
    rows.push_back({"text plus tag \"sommer\"", {.text = "Größe Blüte", .tags = std::vector<std::string>{"sommer"}}, two_words});
    for (auto sort : {pv::LibrarySort::ModifiedDesc, pv::LibrarySort::NameAsc, pv::LibrarySort::Kind, pv::LibrarySort::SizeDesc})
        rows.push_back({fmt::format("empty query, sort {}", pv::json::to_name(sort)), {.sort = sort}, {}});

    std::printf("%d entries, %d runs each\n\n", n, runs);
    std::printf("| query | matches | p50 | p95 | grep -F -c (p50) |\n|---|---|---|---|---|\n");
    for (const auto& row : rows) {
        std::vector<double> ms;
        std::uint32_t total = 0;
        for (int i = 0; i < runs; ++i)
            ms.push_back(time_ms([&] {
                auto result = pv::query_library(state, row.query);
                total = result.total;
                auto text = pv::json::to_text(result);
                if (text.empty()) std::abort();
            }));
        const auto f = percentiles(ms);
        std::string grep = "";
        if (!row.grep_words.empty()) {
            std::vector<double> g;
            for (int i = 0; i < std::min(runs, 11); ++i) g.push_back(run_grep(row.grep_words, texts));
            grep = fmt::format("{:.1f} ms", percentiles(g).p50_ms);
        }
        std::printf("| %s | %u | %.1f ms | %.1f ms | %s |\n", row.name.c_str(), total, f.p50_ms, f.p95_ms, grep.c_str());
    }
    fs::remove(texts);
    return 0;
}
