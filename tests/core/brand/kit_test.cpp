/*
 * Runs load_brand_kit against real temporary folders and checks the kit, the cache and the log. A
 * fault in brand.json fails the load and leaves the cache empty, while a faulty template costs
 * only itself and one warning. Once a load succeeds, later calls on the same cache return that kit
 * without the files. Each load test therefore makes its own folder and cache, and a test that
 * checks the log creates its sink before the call it watches.
 */
#include "core/brand/kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/error/display.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "tests/core/brand/kit_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;

// Drops level and fields so that the log can be compared as a plain list, order included. A test
// that cares about those looks at the records itself.
auto messages(const log::CapturingSink& sink) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& r : sink.records()) out.push_back(r.message);
    return out;
}

// Gives null for a successful load as well as for an error of another kind, so one ASSERT_NE
// covers both. The pointer leads into the argument's error, so the caller must keep the result in
// a variable for as long as it uses the pointer.
auto setup_error(const std::expected<std::shared_ptr<const BrandKit>, CoreError>& loaded) -> const SetupError* {
    if (loaded) return nullptr;
    const auto* setup = loaded.error().get_if<CoreError::Setup>();
    return setup ? &setup->error : nullptr;
}

// A reference is joined to its template's folder and then encoded piece by piece, slashes kept:
// p.png under "a b" becomes social/a%20b/p.png. For mockups ../common/ is resolved to
// mockups/common/, while another ".." stays in the address as written, as in
// mockups/tee/../other/x.png. A null layer stays empty instead of becoming an address.
TEST(BrandKitLoader, RewritesEveryFileReferenceIntoAnAssetUrlUnderItsBase) {
    test::TempDir dir("pv-kit");
    test::write_sample_kit(dir.path());
    BrandKitCache cache;
    auto kit = load_brand_kit(cache, dir.path());
    ASSERT_THAT(kit, IsOk());
    const BrandKit& k = **kit;
    ASSERT_EQ(k.mockup_templates.size(), 1u);
    ASSERT_EQ(k.social_templates.size(), 1u);
    // These references point into the kit held by the shared pointer above. at() throws on a
    // missing entry, which fails the test instead of reading past the end.
    const auto& layers = k.mockup_templates[0].variants.at(0).layers;
    const auto& social = k.social_templates[0];
    struct Case {
        std::string what;
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {"logo", k.brand.logos.at(0).url, "pvasset://localhost/shared/brand/logo%20wort.svg"},
        {"font file with file and url", k.brand.fonts.at(0).files.at(0).url,
         "pvasset://localhost/shared/brand/fonts/BrandSans-Bold.woff2"},
        {"mockup layer", layers.mask, "pvasset://localhost/mockups/tee/mask.png"},
        {"mockup ../common/", layers.shade, "pvasset://localhost/mockups/common/shade.png"},
        {"mockup other ..", layers.light, "pvasset://localhost/mockups/tee/../other/x.png"},
        {"mockup null layer", layers.displace.value_or("(none)"), "(none)"},
        {"social preview", social.preview_url.value_or("(none)"), "pvasset://localhost/social/a%20b/p.png"},
        {"background image", json::to_text(social.background),
         R"({"type":"image","url":"pvasset://localhost/social/a%20b/bg.png","fit":"cover"})"},
        {"shape solid fill", json::to_text(std::get<layer::Shape>(social.layers.at(1)).fill),
         R"({"type":"solid","color":"#fff"})"},
        {"shape image fill url", json::to_text(std::get<layer::Shape>(social.layers.at(0)).fill),
         R"({"type":"image","url":"pvasset://localhost/social/a%20b/../x.png","fit":"contain"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// A file that is not text is removed and no url is put in its place, so a required url is then
// reported as missing by the reader. Values that are not objects, and objects without the key,
// stay as they were.
TEST(BrandKitLoader, RewritesLeaveOtherShapesAlone) {
    struct Case {
        std::string what;
        std::string input;
        std::string expected;
    };
    const Case refs[] = {
        {"text reference", R"({"file":"x.svg"})", R"({"url":"pvasset://localhost/b/x.svg"})"},
        {"replaces an existing new key", R"({"url":"alt","file":"x.svg"})", R"({"url":"pvasset://localhost/b/x.svg"})"},
        {"number dropped", R"({"file":7,"id":"a"})", R"({"id":"a"})"},
        {"no key", R"({"previewUrl":"mine"})", R"({"previewUrl":"mine"})"},
        {"no object", R"(["file"])", R"(["file"])"},
        {"backslash encoded", R"({"file":"a\\b c.png"})", R"({"url":"pvasset://localhost/b/a%5Cb%20c.png"})"},
    };
    for (const auto& c : refs) {
        auto v = *json::parse(c.input);
        // Changes v in place, which is why the check writes v out again. In the backslash row the
        // JSON escape stands for a single backslash, and that becomes %5C.
        rewrite_asset_ref(v, "file", "url", "b");
        EXPECT_EQ(json::to_text(v), c.expected) << c.what;
    }
    const Case fills[] = {
        {"image fill", R"({"type":"image","url":"i.png"})", R"({"type":"image","url":"pvasset://localhost/b/i.png"})"},
        {"other type", R"({"type":"solid","url":"i.png"})", R"({"type":"solid","url":"i.png"})"},
        {"url not text", R"({"type":"image","url":3})", R"({"type":"image","url":3})"},
        {"no type", R"({"url":"i.png"})", R"({"url":"i.png"})"},
    };
    // Both conditions must hold before a fill is changed: type is "image" and url is text. Where
    // one fails, the value is written back unaltered.
    for (const auto& c : fills) {
        auto v = *json::parse(c.input);
        rewrite_fill_image_url(v, "b");
        EXPECT_EQ(json::to_text(v), c.expected) << c.what;
    }
    // An empty base must not leave a leading slash, which would put a double slash into the
    // address.
    EXPECT_EQ(join_asset_path("", "x/y.png"), "x/y.png");
    EXPECT_EQ(json::to_text(asset_url_value("x/y.png")), R"("pvasset://localhost/x/y.png")");
}

// Byte order puts "." (0x2E) before "C" (0x43) before "a" (0x61), and the byte 0xFF last. Names
// with a colon or a backslash are left out, a leading dot is no obstacle.
TEST(BrandKitLoader, ListsUsableFoldersInByteOrderAndSkipsTheRestSilently) {
    test::TempDir dir("pv-kit");
    const fs::path mockups = dir / "mockups";
    // The last literal is split because a hex escape takes in as many hex digits as follow, and b,
    // a and d are all hex digits.
    for (const char* name : {"b", "a", "C", ".hidden", "with:colon", "back\\slash", "\xff" "bad"})
        put(mockups / name / "template.json", "{}");
    // Three entries that must not be listed: a folder without template.json, one where that name
    // is itself a folder, and a plain file among the folders.
    fs::create_directories(mockups / "empty");
    fs::create_directories(mockups / "folder" / "template.json");
    put(mockups / "plain-file", "{}");
    log::CapturingSink sink;
    std::vector<std::string> names;
    for (const auto& d : list_template_dirs(dir.path(), "mockups")) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C", "a", "b", "\xEF\xBF\xBD" "bad"}));
    auto listed = list_template_dirs(dir.path(), "mockups");
    // The byte 0xFF is not valid UTF-8, so the name shows the replacement character, but the path
    // must keep the original byte or the folder could not be opened.
    EXPECT_EQ(listed.back().path, mockups / "\xff" "bad");
    // The social folder was not created here, which counts as having no templates.
    EXPECT_TRUE(list_template_dirs(dir.path(), "social").empty());
    EXPECT_TRUE(sink.records().empty());
}

// Two kinds of fault are covered: a text that cannot be read, and a good one whose id differs from
// its folder. Neighbours of a faulty template must still load.
TEST(BrandKitLoader, LeavesOutBrokenTemplatesWithOneWarningEach) {
    test::TempDir dir("pv-kit");
    test::write_sample_kit(dir.path());
    put(dir / "mockups/kaputt/template.json", "{\"id\": ");
    put(dir / "mockups/falsch/template.json", std::string(test::k_mockup_json));  // id "tee"
    put(dir / "social/leer/template.json", R"({"id":"leer"})");
    std::string other(test::k_social_json);
    // The 5 counts the quotes, so the whole JSON string is swapped and the text stays valid.
    other.replace(other.find("\"a b\""), 5, "\"y\"");
    put(dir / "social/x/template.json", other);
    // The position is found in a second copy of the same text, so it fits the copy being changed.
    // This id matches its folder, which shows that a dot folder really loads.
    put(dir / "social/.punkt/template.json", std::string(test::k_social_json).replace(
                                                      std::string(test::k_social_json).find("\"a b\""), 5, "\".punkt\""));
    log::CapturingSink sink;
    BrandKitCache cache;
    auto kit = load_brand_kit(cache, dir.path());
    ASSERT_THAT(kit, IsOk());
    ASSERT_EQ((*kit)->mockup_templates.size(), 1u);
    EXPECT_EQ((*kit)->mockup_templates[0].id, "tee");
    ASSERT_EQ((*kit)->social_templates.size(), 2u);
    EXPECT_EQ((*kit)->social_templates[0].id, ".punkt");
    EXPECT_EQ((*kit)->social_templates[1].id, "a b");
    const std::string broken = (dir / "mockups/kaputt/template.json").string();
    // Comparing the whole list also proves that nothing else was logged. Mockups come before
    // social templates, each in folder order. The broken text {"id": is 7 characters long with its
    // final space, hence column 7.
    EXPECT_EQ(messages(sink),
              (std::vector<std::string>{
                  "Mockup-Vorlage falsch: id `tee` passt nicht zum Ordner",
                  "Mockup-Vorlage kaputt übersprungen: Paket ungültig: " + broken +
                      ": EOF while parsing a value at line 1 column 7",
                  "Social-Vorlage leer übersprungen: Paket ungültig: missing field `title`",
                  "Social-Vorlage x: id `y` passt nicht zum Ordner",
              }));
    for (const auto& r : sink.records()) {
        EXPECT_EQ(r.level, log::Level::Warn);
        EXPECT_TRUE(r.fields.empty());
    }
}

// A failure must not be remembered: the same cache has to succeed once the file exists. The kit
// then loads without template folders, with both lists empty.
TEST(BrandKitLoader, AMissingBrandFailsUncachedAndLoadsOnceItIsBack) {
    test::TempDir dir("pv-kit");
    BrandKitCache cache;
    const fs::path brand = dir / "shared/brand/brand.json";
    auto missing = load_brand_kit(cache, dir.path());
    const SetupError* e = setup_error(missing);
    ASSERT_NE(e, nullptr);
    const auto* io = e->get_if<SetupError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, brand);
    EXPECT_EQ(io->error.source.code(), ENOENT);
    EXPECT_EQ(cache.snapshot(), nullptr);

    put(brand, test::k_brand_json);
    auto kit = load_brand_kit(cache, dir.path());
    ASSERT_THAT(kit, IsOk());
    EXPECT_TRUE((*kit)->mockup_templates.empty());
    EXPECT_TRUE((*kit)->social_templates.empty());
    // Compares pointers, so the cache must hold the very kit that was returned and not an equal
    // copy.
    EXPECT_EQ(cache.snapshot(), *kit);
    // Filled: the files are not read again.
    fs::remove(brand);
    // With brand.json gone, a fresh read would fail as it did at the start of the test, so success
    // can only come from the cache.
    auto again = load_brand_kit(cache, dir.path());
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, *kit);
}

TEST(BrandKitLoader, AnUnfitBrandFailsWithItsPathAndTheReadersMessage) {
    struct Case {
        std::string what;
        std::string text;
        std::string reason;  // after "<path>: "
    };
    const Case cases[] = {
        {"logo file is a number", R"({"collections":[],"garmentColors":[],"palettes":[],"fonts":[],
           "logos":[{"id":"l","variant":"dark","file":3}]})",
         "missing field `url`"},
        {"not JSON", "{\n  \"collections\": [,", "expected value at line 2 column 19"},
    };
    for (const auto& c : cases) {
        test::TempDir dir("pv-kit");
        const fs::path brand = dir / "shared/brand/brand.json";
        put(brand, c.text);
        BrandKitCache cache;
        auto loaded = load_brand_kit(cache, dir.path());
        const SetupError* e = setup_error(loaded);
        ASSERT_NE(e, nullptr) << c.what;
        const auto* invalid = e->get_if<SetupError::InvalidPack>();
        ASSERT_NE(invalid, nullptr) << c.what;
        EXPECT_EQ(invalid->reason, brand.string() + ": " + c.reason) << c.what;
        EXPECT_EQ(cache.snapshot(), nullptr);
    }
}

// Callers that start together may each build a kit, so their results are compared by content. Only
// after the cache is filled is the same pointer demanded.
TEST(BrandKitLoader, ConcurrentFirstCallersEachGetACompleteKitAndTheCacheKeepsOne) {
    test::TempDir dir("pv-kit");
    test::write_sample_kit(dir.path());
    BrandKitCache cache;
    // Each thread writes just its own slot and the vector is not resized, so the slots need no
    // lock. The failure count is shared and therefore atomic.
    std::vector<std::shared_ptr<const BrandKit>> got(32);
    std::atomic<int> failures{0};
    {
        // The jthreads join when this vector is destroyed at the end of the block, so the slots
        // are complete before they are read below.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                auto kit = load_brand_kit(cache, dir.path());
                if (!kit) ++failures;
                else got[i] = *kit;
            });
    }
    EXPECT_EQ(failures.load(), 0);
    const auto cached = cache.snapshot();
    ASSERT_NE(cached, nullptr);
    for (const auto& kit : got) {
        ASSERT_NE(kit, nullptr);
        EXPECT_EQ(kit->brand, cached->brand);
        EXPECT_EQ(kit->mockup_templates, cached->mockup_templates);
        EXPECT_EQ(kit->social_templates, cached->social_templates);
    }
    // Takes away the brand description, so a call that went back to the disk would fail in the
    // loop below.
    fs::remove_all(dir.path() / "shared");
    fs::remove_all(dir.path() / "mockups");
    for (int i = 0; i < 32; ++i) {
        auto kit = load_brand_kit(cache, dir.path());
        ASSERT_THAT(kit, IsOk());
        EXPECT_EQ(*kit, cached);
    }
}

}  // namespace
}  // namespace pv
