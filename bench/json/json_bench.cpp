// Parse and write speed on a 20 MB document of library-index-like records, the
// largest JSON the program reads routinely. The document is generated here so
// the figures do not depend on a fixture file.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/jobs/history.h"
#include "core/json/document.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

#ifdef PV_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef PV_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#endif

namespace bench {

// The document's entries as a program would declare them.
struct Meta {
    std::string title, author;
    std::vector<std::string> tags;
    std::string notes, status;
    // Optional because the generator pushes nullptr for printProfileId in each entry, and an empty
    // Value for collection in about half of them.
    std::optional<std::string> collection, printProfileId;
    double rating = 0;
};
// The member names equal the JSON keys, but the link between them is the table further down: a
// member added here is not read until it is listed there.
struct Entry {
    std::string id, relPath, kind;
    std::uint64_t sizeBytes = 0;
    std::string modifiedAt, contentSha256;
    std::uint32_t widthPx = 0, heightPx = 0;
    bool sidecarMissing = false;
    Meta meta;
};
struct Index {
    std::uint32_t format = 0;
    std::string generatedAt;
    std::vector<Entry> entries;
};

}  // namespace bench

// Ties each JSON key to a member pointer; both ways of reading records, from_text and decode, work
// from these tables. The specialisations stand at global scope because C++ wants them in a
// namespace that encloses pv::json, and they must come before the first use that would instantiate
// the template.
template <> inline constexpr auto pv::json::members<bench::Meta> = pv::json::fields(
    pv::json::field("title", &bench::Meta::title), pv::json::field("author", &bench::Meta::author),
    pv::json::field("tags", &bench::Meta::tags), pv::json::field("notes", &bench::Meta::notes),
    pv::json::field("status", &bench::Meta::status), pv::json::field("collection", &bench::Meta::collection),
    pv::json::field("printProfileId", &bench::Meta::printProfileId), pv::json::field("rating", &bench::Meta::rating));
// The meta field is itself a record, so reading an entry leads on to the table for Meta above.
template <> inline constexpr auto pv::json::members<bench::Entry> = pv::json::fields(
    pv::json::field("id", &bench::Entry::id), pv::json::field("relPath", &bench::Entry::relPath),
    pv::json::field("kind", &bench::Entry::kind), pv::json::field("sizeBytes", &bench::Entry::sizeBytes),
    pv::json::field("modifiedAt", &bench::Entry::modifiedAt),
    pv::json::field("contentSha256", &bench::Entry::contentSha256), pv::json::field("widthPx", &bench::Entry::widthPx),
    pv::json::field("heightPx", &bench::Entry::heightPx),
    pv::json::field("sidecarMissing", &bench::Entry::sidecarMissing), pv::json::field("meta", &bench::Entry::meta));
// The root record; its entries are a vector, whose elements are read through the table for Entry.
template <> inline constexpr auto pv::json::members<bench::Index> = pv::json::fields(
    pv::json::field("format", &bench::Index::format), pv::json::field("generatedAt", &bench::Index::generatedAt),
    pv::json::field("entries", &bench::Index::entries));

namespace {

namespace pj = pv::json;

// Builds the text on the first call and returns the same string from then on, so the benchmarks
// that use it work on identical input. Callers fetch it before their timed loop, which keeps the
// generation out of the figures.
const std::string& document() {
    static const std::string text = [] {
        // A fixed seed gives the same sequence of numbers in each run. Adding or removing a draw
        // shifts all the values after it and so changes the document.
        std::mt19937_64 rng(42);
        const char* kinds[] = {"image", "vector", "model3d", "video", "audio", "font", "palette", "document"};
        const char* words[] = {"Logo", "Plakat", "Entwurf", "final", "Hintergrund", "Größe", "blau", "Muster",
                               "Tasche", "Übersicht", "Kopie", "v2"};
        // The 12 has to match the number of words, just as the 8 for kinds further down has to
        // match that array.
        auto word = [&] { return std::string(words[rng() % 12]); };
        const char hex[] = "0123456789abcdef";
        pj::Value entries = pj::Value::array();
        std::size_t approx = 0;
        // The size is estimated, not measured: each entry adds 640 to approx, so the loop ends
        // after exactly 31250 entries. The true size appears as the label of BM_pv_parse.
        for (std::uint64_t n = 0; approx < 20u * 1000 * 1000; ++n) {
            std::string digest;
            // 64 random hex digits have the shape of a SHA-256 but are no hash of anything; the
            // first 12 also form the id.
            for (int i = 0; i < 64; ++i) digest.push_back(hex[rng() % 16]);
            std::string rel = "Motive/" + word() + " " + word() + "-" + std::to_string(n) + ".png";
            pj::Value tags = pj::Value::array();
            // Draws the count once, so an entry has 0 to 3 tags.
            for (std::uint64_t t = rng() % 4; t > 0; --t) tags.push(pj::Value(word()));
            pj::Value meta = pj::Value::object();
            meta.push("title", word() + " " + word());
            meta.push("author", "Jana Beispiel");
            meta.push("tags", std::move(tags));
            // Two entries in three have empty notes. The others carry a line break, quotes and a
            // non-ASCII letter, so that reader and writer also meet characters that need escaping.
            meta.push("notes", rng() % 3 ? pj::Value("") : pj::Value("Zeile 1\nZeile \"2\" mit Ä"));
            meta.push("status", "draft");
            meta.push("collection", rng() % 2 ? pj::Value() : pj::Value("c-" + std::to_string(rng() % 5)));
            meta.push("printProfileId", nullptr);
            // Gives 0.0 to 4.9 in steps of a tenth. Most of these have no exact binary form, so
            // the writer has to find a short decimal for them.
            meta.push("rating", static_cast<double>(rng() % 50) / 10.0);
            pj::Value e = pj::Value::object();
            e.push("id", "f-" + digest.substr(0, 12));
            e.push("relPath", rel);
            e.push("kind", kinds[rng() % 8]);
            e.push("sizeBytes", rng() % 50000000);
            // 10 + 0..49 stays within 10 to 59, so the seconds always have two digits without
            // padding.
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
        // Written in the indented style because BM_pv_document_parse_write_indented compares its
        // own indented output with this text byte for byte.
        return pj::to_text(root, pj::Style::Indented);
    }();
    return text;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
auto status_kib(const char* key) -> double {
    // Stays 0 if the file cannot be opened or no line has the key.
    double kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        // The key must be followed directly by a colon, so a mere beginning such as "Vm" matches
        // no line. atof skips the blanks before the number and stops at the unit after it.
        const std::size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0 && line[n] == ':') kib = std::atof(line + n + 1);
        std::fclose(f);
    }
    return kib;
}

// How much one run of `work` grows the resident memory at its peak. It runs in a
// child that first hands the heap's free pages back and resets its peak, so
// neither the generated document's garbage nor earlier runs count.
auto peak_growth_mib(const std::function<void()>& work) -> double {
    // The child works on its own copy of the memory, so the result has to come back through a
    // pipe. The function returns -1 if the pipe cannot be made or no result arrives.
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::malloc_trim(0);
        // Writing 5 sets the recorded peak back to the present resident size. The order matters:
        // trim the heap, reset the peak, then read the starting value, so that start and peak
        // begin at the same level.
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const double before = status_kib("VmRSS");
        work();
        // Uses the peak rather than the size after the run, because work has freed its results by
        // then. A start of 102400 KiB and a peak of 153600 KiB give 50 MiB.
        const double growth = (status_kib("VmHWM") - before) / 1024.0;
        if (::write(fds[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    double growth = -1;
    // If work aborts in the child, nothing is written and read returns 0, which turns into -1.
    // This depends on the parent having closed its own write end just above; otherwise read would
    // wait forever.
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return growth;
}

// Times a whole read and rewrite of the document, and one run's peak.
void rewrite_benchmark(benchmark::State& state, void (*rewrite)(const std::string&)) {
    // Also makes sure that the text exists before the fork in peak_growth_mib, so the child
    // inherits it and its size does not count as growth.
    const std::string& text = document();
    for (auto _ : state) rewrite(text);
    // Counts the bytes of the input, not those of the output, so the rates of the rewrites share
    // one basis.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // One extra run after the timed loop, in a child process, so it does not affect the times.
    state.counters["peak_MiB"] = peak_growth_mib([&] { rewrite(text); });
}

// The tree is still alive while the text is built, so the peak covers both. DoNotOptimize makes
// the compiler treat the result as used, so the work cannot be dropped.
void pv_parse_write_indented(const std::string& text) {
    auto v = pj::parse(text);
    std::string out = pj::to_text(*v, pj::Style::Indented);
    benchmark::DoNotOptimize(out);
}

// What a rewrite of a stored document costs: read it whole, write it whole.
void BM_pv_parse_write_indented(benchmark::State& state) { rewrite_benchmark(state, pv_parse_write_indented); }

void pv_document_parse_write_indented(const std::string& text) {
    auto doc = pj::parse_document(text);
    std::string out = pj::to_text(*doc, pj::Style::Indented);
    benchmark::DoNotOptimize(out);
}

// The same rewrite through the compact document; it must give the same text.
void BM_pv_document_parse_write_indented(benchmark::State& state) {
    // Runs ahead of the timed loop and so costs no measured time. The parsed document is a
    // temporary that lives until the comparison is done.
    if (pj::to_text(*pj::parse_document(document()), pj::Style::Indented) != document())
        state.SkipWithError("text differs");
    rewrite_benchmark(state, pv_document_parse_write_indented);
}

// Reading the document's entries as records: what from_text does now (through
// the compact document), and what it did before (the tree, then decoding it).
void records_benchmark(benchmark::State& state, void (*read)(const std::string&)) {
    const std::string& text = document();
    // The records are destroyed inside read, so each iteration also pays for freeing them.
    for (auto _ : state) read(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MiB"] = peak_growth_mib([&] { read(text); });
}

void pv_records_from_text(const std::string& text) {
    auto index = pj::from_text<bench::Index>(text);
    // Stops the whole program, because the time of a failed read would look like a result.
    if (!index) std::abort();
    benchmark::DoNotOptimize(index);
}

// Both the tree and the decoded records exist when decode finishes, so the peak holds the two
// together.
void pv_records_tree(const std::string& text) {
    auto tree = pj::parse(text);
    auto index = pj::decode<bench::Index>(*tree);
    if (!index) std::abort();
    benchmark::DoNotOptimize(index);
}

void BM_pv_records_from_text(benchmark::State& state) { records_benchmark(state, pv_records_from_text); }
void BM_pv_records_tree(benchmark::State& state) { records_benchmark(state, pv_records_tree); }

void BM_pv_parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // v is destroyed at the end of each iteration, so the time includes freeing the tree as
        // well as building it.
        auto v = pj::parse(text);
        if (!v) state.SkipWithError(v.error().to_string().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes");
}

void BM_pv_write_indented(benchmark::State& state) {
    const std::string& text = document();
    // Parsed once before the loop, so only the writing is timed; out is built anew each time, with
    // its allocations.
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
    // The rate is based on the indented input, while the compact output is shorter. It compares
    // directly with the indented benchmark but is not the rate of bytes written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The job history as the start reads it (a full one: 200 records), through
// the compact document, beside the tree it was read through before.
auto job_history() -> const std::string& {
    static const std::string text = [] {
        std::string t = "[";
        for (int i = 0; i < 200; ++i) {
            // A separator goes before each record but the first, which keeps the array valid JSON.
            // The records differ only in their id, from job-0 to job-199.
            if (i) t += ",\n";
            t += R"({"info":{"id":"job-)" + std::to_string(i) +
                 R"(","kind":"install","subject":"Paket Druckvorlagen","startedAt":"2026-01-01T00:00:00Z",)"
                 R"("cancellable":true,"progress":0.5,"phase":"laden","needsAttention":false},)"
                 R"("finishedAt":"2026-01-01T00:01:00Z","outcome":"succeeded","error":null,"result":{"kind":"file",)"
                 R"("handle":{"id":"h1","name":"motiv.png","displayPath":"~/Bilder/motiv.png","size":3,)"
                 R"("mime":"image/png","url":null,"source":"export"}}})";
        }
        return t + "]";
    }();
    return text;
}

void BM_pv_job_history_document(benchmark::State& state) {
    for (auto _ : state) {
        auto records = pv::parse_job_history(job_history());
        // The count must match the loop in job_history. Checking it keeps a reader that drops
        // records from passing as a fast one.
        if (!records || records->size() != 200) std::abort();
        benchmark::DoNotOptimize(records);
    }
}

void BM_pv_job_history_tree(benchmark::State& state) {
    for (auto _ : state) {
        // Builds the generic tree first and then decodes the same text into the same record type,
        // so the difference between the two history benchmarks is the way of reading.
        auto tree = pj::parse(job_history());
        auto records = pj::decode<std::vector<pv::JobRecord>>(*tree);
        if (!records || records->size() != 200) std::abort();
        benchmark::DoNotOptimize(records);
    }
}

// Each line registers its function before main starts. The history is small and shown in
// microseconds; the 20 MB document needs milliseconds.
BENCHMARK(BM_pv_job_history_document)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pv_job_history_tree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pv_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_write_indented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_write_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_parse_write_indented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_document_parse_write_indented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_records_from_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pv_records_tree)->Unit(benchmark::kMillisecond);

#ifdef PV_BENCH_RAPIDJSON
void rapidjson_parse_write_indented(const std::string& text) {
    rapidjson::Document d;
    // Passing the length spares RapidJSON from looking for a terminator.
    d.Parse(text.data(), text.size());
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    // PrettyWriter indents by four by default; two matches the dump(2) used for nlohmann below.
    w.SetIndent(' ', 2);
    d.Accept(w);
    // The pointer belongs to buffer and is valid only while buffer lives and is not changed.
    benchmark::DoNotOptimize(buffer.GetString());
}

void BM_rapidjson_parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("parse error");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_rapidjson_write_indented(benchmark::State& state) {
    const std::string& text = document();
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    for (auto _ : state) {
        // A fresh buffer in each iteration makes its growth part of the time, as with the new
        // string in the pv writers.
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
        w.SetIndent(' ', 2);
        d.Accept(w);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_rapidjson_parse_write_indented(benchmark::State& state) {
    // Shares the harness with the pv rewrites, so time and peak are taken in the same way.
    rewrite_benchmark(state, rapidjson_parse_write_indented);
}

BENCHMARK(BM_rapidjson_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_write_indented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rapidjson_parse_write_indented)->Unit(benchmark::kMillisecond);
#endif

#ifdef PV_BENCH_NLOHMANN
void BM_nlohmann_parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        // This call throws on invalid input, which is why no result is checked here.
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann_dump_indented(benchmark::State& state) {
    const std::string& text = document();
    auto v = nlohmann::json::parse(text);
    for (auto _ : state) {
        // The argument is the indent width; dump() without one, as in the next benchmark, writes
        // everything on one line.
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

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
