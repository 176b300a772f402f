// The brand kit's first load, its cached call, and the copy and compact
// writing of the social template list, on a kit generated here: a brand
// description with 40 garment colours and 4 font families, 30 mockup
// templates and 100 social templates of 50 layers each. The yardstick is
// nlohmann-json parsing the same files from memory.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/brand/kit.h"
#include "core/json/writer.h"

#ifdef PV_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

namespace fs = std::filesystem;
namespace pj = pv::json;

void write(const fs::path& file, const pj::Value& value) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before kit() reads it back.
    std::ofstream(file, std::ios::binary) << pj::to_text(value, pj::Style::Indented);
}

// Only the position varies; every rectangle measures 320 by 120.5.
auto rect(double x, double y) -> pj::Value {
    return pj::Value::object().push("x", x).push("y", y).push("width", 320.0).push("height", 120.5);
}

// The flags cycle with the index so that the loader meets both forms of each field. Colour 3 has a
// provider name and is heather without underbase; colour 6 has a null name and is both heather and
// underbase.
auto brand() -> pj::Value {
    pj::Value colors = pj::Value::array();
    for (int i = 0; i < 40; ++i)
        colors.push(pj::Value::object()
                        .push("id", "farbe-" + std::to_string(i))
                        .push("name", "Farbe " + std::to_string(i))
                        .push("hex", "#1a2b3c")
                        .push("textileHex", "#1b2c3d")
                        .push("providerColorName", i % 2 ? pj::Value("Sport Grey") : pj::Value())
                        .push("heather", i % 3 == 0)
                        .push("underbase", i % 2 == 0)
                        .push("textOnGarment", "#ffffff"));
    pj::Value fonts = pj::Value::array();
    for (int i = 0; i < 4; ++i) {
        pj::Value files = pj::Value::array();
        // Two weights for each of the four families make eight font entries. The .woff2 files are
        // only named here, and nothing in this bench writes them.
        for (int w : {400, 700})
            files.push(pj::Value::object()
                           .push("file", "shared/brand/fonts/Familie" + std::to_string(i) + "-" + std::to_string(w) + ".woff2")
                           .push("weight", w)
                           .push("style", "normal"));
        fonts.push(pj::Value::object()
                       .push("family", "Familie " + std::to_string(i))
                       .push("usage", "text")
                       .push("license", "OFL-1.1")
                       .push("files", std::move(files)));
    }
    return pj::Value::object()
        .push("collections", pj::Value::array().push(pj::Value::object().push("id", "s").push("name", "Sommer").push("hex", "#f5a623")))
        .push("garmentColors", std::move(colors))
        .push("palettes", pj::Value::array().push(pj::Value::object().push("id", "p").push("name", "Haupt").push(
                              "colors", pj::Value::array().push(pj::Value::object().push("name", "Rot").push("hex", "#f00")))))
        .push("fonts", std::move(fonts))
        .push("logos", pj::Value::array().push(pj::Value::object().push("id", "wort").push("variant", "light").push("file", "shared/brand/logo.svg")));
}

// The colour ids and the layer paths are text only: "farbe-1" and "farbe-2" match ids that brand()
// generates, while the PNG files are never written. The two variants differ only in their
// exposure, and both carry a null texture.
auto mockup(const std::string& id) -> pj::Value {
    pj::Value quad = pj::Value::array();
    for (int i = 0; i < 4; ++i) quad.push(pj::Value::object().push("x", 600.0 + i).push("y", 500.0 + i));
    pj::Value variants = pj::Value::array();
    for (const char* exposure : {"light", "dark"})
        variants.push(pj::Value::object()
                          .push("exposure", exposure)
                          .push("layers", pj::Value::object()
                                              .push("mask", "mask.png")
                                              .push("shade", "../common/shade.png")
                                              .push("light", "../common/light.png")
                                              .push("displace", "displace.png")
                                              .push("texture", nullptr))
                          .push("colorIds", pj::Value::array().push("farbe-1").push("farbe-2")));
    return pj::Value::object()
        .push("id", id).push("title", "T-Shirt " + id).push("product", "tee").push("view", "front")
        .push("canvas", pj::Value::object().push("width", 2000).push("height", 2400))
        .push("printProfileId", "dtg-a3")
        .push("printArea", pj::Value::object().push("quad", std::move(quad)))
        .push("displaceStrengthPx", 12.5)
        .push("variants", std::move(variants));
}

// The layer types rotate by i % 5, so 50 layers hold ten of each type. Layer 7 gives 7 % 5 = 2 and
// becomes the shape "form-7". The index in the id keeps ids unique within a template.
auto social(const std::string& id) -> pj::Value {
    pj::Value layers = pj::Value::array();
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
            case 0:
                layers.push(pj::Value::object().push("type", "image").push("id", "bild-" + n).push("slot", "motiv")
                                .push("rect", rect(i, i)).push("fit", "cover").push("radiusPx", 8.0).push("required", true));
                break;
            case 1:
                // "Familie 1" has to stay one of the families brand() generates, and 700 one of
                // its weights, if the text layers are to name a font the kit describes.
                layers.push(pj::Value::object().push("type", "text").push("id", "text-" + n).push("slot", "titel")
                                .push("rect", rect(i, i)).push("fontFamily", "Familie 1").push("fontWeight", 700)
                                .push("sizePx", 96.0).push("minSizePx", 48.0).push("lineHeight", 1.1)
                                .push("letterSpacingEm", -0.01).push("color", "#1a1a1a").push("align", "center")
                                .push("valign", "bottom").push("transform", "uppercase").push("maxLines", 2)
                                .push("defaultText", "Neue Kollektion"));
                break;
            case 2:
                layers.push(pj::Value::object().push("type", "shape").push("id", "form-" + n).push("rect", rect(i, i))
                                .push("fill", pj::Value::object().push("type", "image").push("url", "textur.png").push("fit", "contain"))
                                .push("radiusPx", 0.0).push("opacity", 0.8));
                break;
            case 3:
                layers.push(pj::Value::object().push("type", "logo").push("id", "logo-" + n).push("rect", rect(i, i))
                                .push("variant", "dark"));
                break;
            default:
                layers.push(pj::Value::object().push("type", "grain").push("id", "korn-" + n).push("opacity", 0.1)
                                .push("seed", 7));
        }
    }
    return pj::Value::object()
        .push("id", id).push("title", "Beitrag " + id).push("format", "post")
        .push("size", pj::Value::object().push("width", 1080).push("height", 1350))
        .push("background", pj::Value::object().push("type", "image").push("url", "hintergrund.jpg").push("fit", "cover"))
        .push("layers", std::move(layers))
        .push("safeZones", pj::Value::array().push(rect(0, 0)))
        .push("gridCrop", rect(0, 135))
        .push("preview", "vorschau.png");
}

// The generated folder goes with the program's exit.
struct Kit {
    // A subfolder of the temporary folder, which is why the destructor removes its parent.
    fs::path packs;
    std::vector<std::string> texts;  // every file the loader reads, for the yardstick
    // Destroying any Kit deletes the folder on disk, a copy included, so the benchmarks hold the
    // one from kit() by reference. The error_code overload reports a failed removal through ec
    // instead of throwing out of the destructor.
    ~Kit() {
        std::error_code ec;
        fs::remove_all(packs.parent_path(), ec);
    }
};

// The static is built on the first call, and later calls only return the reference. BM_first_load
// calls it before its loop, which keeps generating the files out of the measured time.
auto kit() -> const Kit& {
    static const Kit k = [] {
        std::string pattern = (fs::temp_directory_path() / "pv-brand-bench-XXXXXX").string();
        // mkdtemp writes the final name into the buffer of pattern, so the string must not be
        // const.
        Kit out{fs::path(::mkdtemp(pattern.data())) / "packs", {}};
        std::vector<fs::path> files;
        write(out.packs / "shared/brand/brand.json", brand());
        files.push_back(out.packs / "shared/brand/brand.json");
        for (int i = 0; i < 30; ++i) {
            const std::string id = "tee-" + std::to_string(i);
            write(out.packs / "mockups" / id / "template.json", mockup(id));
            files.push_back(out.packs / "mockups" / id / "template.json");
        }
        for (int i = 0; i < 100; ++i) {
            const std::string id = "post-" + std::to_string(i);
            write(out.packs / "social" / id / "template.json", social(id));
            files.push_back(out.packs / "social" / id / "template.json");
        }
        // The files are read back from disk, so the texts have exactly the bytes the loader sees,
        // indentation included. There are 1 + 30 + 100 = 131 of them.
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            out.texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return k;
}

// Serves as the bytes per iteration for both the first load and the yardstick, so their throughput
// figures share one base. A change to the generated files moves both.
auto total_bytes() -> std::int64_t {
    std::int64_t n = 0;
    for (const auto& t : kit().texts) n += static_cast<std::int64_t>(t.size());
    return n;
}

// Measures a load into an empty cache, from reading the files to the finished kit. The cache is
// empty, but the operating system may still hold the files in memory, since kit() has just written
// and read them.
void BM_first_load(benchmark::State& state) {
    const Kit& k = kit();
    for (auto _ : state) {
        // A new cache in each iteration forces the full load; moved out of the loop, it would turn
        // this into BM_cached_call. Its construction and destruction are part of the measured
        // time.
        pv::BrandKitCache cache;
        auto loaded = pv::load_brand_kit(cache, k.packs);
        // The 100 must match the number of social templates kit() writes. A failed or short load
        // marks the benchmark as an error, so that an incomplete kit doesn't pass for a fast one.
        if (!loaded || (*loaded)->social_templates.size() != 100) state.SkipWithError("kit incomplete");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

// The load before the loop fills the cache, so the iterations measure repeated calls for the same
// folder. The kit() call inside the loop adds just the check that its static is already built.
void BM_cached_call(benchmark::State& state) {
    pv::BrandKitCache cache;
    (void)pv::load_brand_kit(cache, kit().packs);
    for (auto _ : state) {
        auto loaded = pv::load_brand_kit(cache, kit().packs);
        benchmark::DoNotOptimize(loaded);
    }
}

// The kit is loaded once outside the loop. Each iteration then pays for a deep copy of the
// template vector, for writing it as compact JSON, and for freeing both.
void BM_social_templates_list_copy_and_write(benchmark::State& state) {
    pv::BrandKitCache cache;
    auto loaded = pv::load_brand_kit(cache, kit().packs);
    std::size_t written = 0;
    for (auto _ : state) {
        std::vector<pv::SocialTemplate> copy = (*loaded)->social_templates;
        std::string out = pj::to_text(copy, pj::Style::Compact);
        // Kept outside the loop for the label, which shows the size of the JSON text from the last
        // iteration.
        written = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::to_string(written) + " bytes");
}

BENCHMARK(BM_first_load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cached_call)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_social_templates_list_copy_and_write)->Unit(benchmark::kMillisecond);

#ifdef PV_BENCH_NLOHMANN
// Parses from memory into generic JSON values, without file access or conversion to the kit's own
// types, so it covers less work than BM_first_load. One iteration goes through all the texts, as
// one first load does.
void BM_nlohmann_parse_same_files(benchmark::State& state) {
    const Kit& k = kit();
    for (auto _ : state) {
        for (const auto& text : k.texts) {
            auto v = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_nlohmann_parse_same_files)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
// Defines main, so it has to stand outside the anonymous namespace, where main would have internal
// linkage and not be the program's entry point.
BENCHMARK_MAIN();
