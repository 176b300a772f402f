// Parse and write speed on a 20 MB document of library-index-like records, the
// largest JSON the program reads routinely. The document is generated here so
// the figures do not depend on a fixture file.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/json/reader.h"
#include "core/json/writer.h"

#ifdef PV_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

namespace pj = pv::json;

const std::string& document() {
    static const std::string text = [] {
        std::mt19937_64 rng(42);
        const char* kinds[] = {"image", "vector", "model3d", "video", "audio", "font", "palette", "document"};
        const char* words[] = {"Logo", "Plakat", "Entwurf", "final", "Hintergrund", "Größe", "blau", "Muster",
                               "Tasche", "Übersicht", "Kopie", "v2"};
        auto word = [&] { return std::string(words[rng() % 12]); };
        const char hex[] = "0123456789abcdef";
        pj::Value entries = pj::Value::array();
        std::size_t approx = 0;
        for (std::uint64_t n = 0; approx < 20u * 1000 * 1000; ++n) {
            std::string digest;
            for (int i = 0; i < 64; ++i) digest.push_back(hex[rng() % 16]);
            std::string rel = "Motive/" + word() + " " + word() + "-" + std::to_string(n) + ".png";
            pj::Value tags = pj::Value::array();
            for (std::uint64_t t = rng() % 4; t > 0; --t) tags.push(pj::Value(word()));
            pj::Value meta = pj::Value::object();
            meta.push("title", word() + " " + word());
            meta.push("author", "Jana Beispiel");
            meta.push("tags", std::move(tags));
            meta.push("notes", rng() % 3 ? pj::Value("") : pj::Value("Zeile 1\nZeile \"2\" mit Ä"));
            meta.push("status", "draft");
            meta.push("collection", rng() % 2 ? pj::Value() : pj::Value("c-" + std::to_string(rng() % 5)));
            meta.push("printProfileId", nullptr);
            meta.push("rating", static_cast<double>(rng() % 50) / 10.0);
            pj::Value e = pj::Value::object();
            e.push("id", "f-" + digest.substr(0, 12));
            e.push("relPath", rel);
            e.push("kind", kinds[rng() % 8]);
            e.push("sizeBytes", rng() % 50000000);
            e.push("modifiedAt", "2024-05-17T09:12:" + std::to_string(10 + rng() % 50) + "Z");
            e.push("contentSha256", digest);
            e.push("widthPx", rng() % 8000);
            e.push("heightPx", rng() % 8000);
            e.push("sidecarMissing", rng() % 5 == 0);
            e.push("meta", std::move(meta));
            approx += 640;
            entries.push(std::move(e));
        }
        pj::Value root = pj::Value::object();
        root.push("format", 1);
        root.push("generatedAt", "2024-05-17T09:12:00Z");
        root.push("entries", std::move(entries));
        return pj::to_text(root, pj::Style::Indented);
    }();
    return text;
}

void BM_pv_parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = pj::parse(text);
        if (!v) state.SkipWithError(v.error().to_string().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes");
}

void BM_pv_write_indented(benchmark::State& state) {
    const std::string& text = document();
    auto v = pj::parse(text);
    for (auto _ : state) {
        std::string out = pj::to_text(*v, pj::Style::Indented);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_pv_write_compact(benchmark::State& state) {
    const std::string& text = document();
    auto v = pj::parse(text);
    for (auto _ : state) {
        std::string out = pj::to_text(*v, pj::Style::Compact);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_pv_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_write_indented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_write_compact)->Unit(benchmark::kMillisecond);

#ifdef PV_BENCH_NLOHMANN
void BM_nlohmann_parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann_dump_indented(benchmark::State& state) {
    const std::string& text = document();
    auto v = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = v.dump(2);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann_dump_compact(benchmark::State& state) {
    const std::string& text = document();
    auto v = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_dump_indented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_dump_compact)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
