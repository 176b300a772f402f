/*
 * Tests colour-key background removal both as a whole task, from source file to written PNG, and
 * step by step on images in memory. A key colour is measured at the image's edge, a fill from the
 * border marks the matching pixels, and composing clears those and softens the outline next to
 * them. The images are small patterns with known pixels, so most results can be worked out by hand
 * or compared with a simpler fill. A recording sink collects the stage events and lets a test step
 * in during a run.
 */
#include "core/bgremove/colorkey.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/platform/atomic_write.h"
#include "core/util/digest.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

struct Rgba {
    std::uint8_t r, g, b, a;
    friend auto operator==(const Rgba&, const Rgba&) -> bool = default;
};
constexpr Rgba k_white{255, 255, 255, 255};
constexpr Rgba k_red{200, 20, 20, 255};

auto make_image(std::uint32_t w, std::uint32_t h, Rgba fill) -> DecodedImage {
    DecodedImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        image.pixels[i * 4] = fill.r;
        image.pixels[i * 4 + 1] = fill.g;
        image.pixels[i * 4 + 2] = fill.b;
        image.pixels[i * 4 + 3] = fill.a;
    }
    return image;
}
// x and y must lie inside the image. The offset is (y × width + x) × 4, so in an image 11 pixels
// wide (1, 5) starts at byte 224.
void put(DecodedImage& image, std::uint32_t x, std::uint32_t y, Rgba c) {
    std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}
auto at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) -> Rgba {
    const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Records the stages the task announces; `on_compose` runs on the task's thread.
class RecordingSink final : public ProgressSink<BgRemoveEvent> {
public:
    std::function<void()> on_compose;
    // The callback runs with the mutex held, so it must not call texts(), which would lock the
    // same mutex again. The event is stored first, so it is listed even if the callback cancels
    // the run.
    void send(const BgRemoveEvent& event) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(json::to_text(event, json::Style::Compact));
        if (auto* s = std::get_if<BgRemoveStageReached>(&event); s && s->stage == BgRemoveStage::Compose && on_compose)
            on_compose();
    }
    auto texts() -> std::vector<std::string> {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

auto stage_texts(std::initializer_list<const char*> stages) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const char* s : stages) out.push_back(std::string(R"({"type":"stage","stage":")") + s + "\"}");
    return out;
}

class ColorKeyTask : public ::testing::Test {
protected:
    test::TempDir dir{"pv-bgremove"};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    CancellationToken token;

    auto write_source(const DecodedImage& image, const std::string& name = "motiv.png") -> fs::path {
        auto png = encode_png(image);
        EXPECT_THAT(png, IsOk());
        const fs::path path = dir / name;
        EXPECT_THAT(write_atomic(path, std::span<const std::uint8_t>(*png)), IsOk());
        return path;
    }
    // Neither folder exists at first, so a test can take a missing parent folder as proof that no
    // write was begun.
    auto output() const -> fs::path { return dir / "cache" / "bgremove" / "motiv-freigestellt-0.png"; }
    auto run(const fs::path& source, double tolerance, ColorKeySample sample) -> std::expected<void, CoreError> {
        return remove_background_task(
            BgRemoveTask{source, source.filename().string(), output(), sink, token, tolerance, sample});
    }
    // The written file decoded again.
    auto result_image() -> DecodedImage {
        auto analyzed = analyze_print_image(output(), "out.png", k_max_image_pixels, k_max_image_bytes, {});
        EXPECT_THAT(analyzed, IsOk());
        return analyzed && analyzed->pixels ? *analyzed->pixels : DecodedImage{};
    }
};

// 11 × 11 white with a red ring around an enclosed white patch, and one
// near-white pixel on the open background; none of them is sampled.
auto ringed_image() -> DecodedImage {
    auto image = make_image(11, 11, k_white);
    for (std::uint32_t i = 3; i <= 7; ++i) {
        put(image, i, 3, k_red);
        put(image, i, 7, k_red);
        put(image, 3, i, k_red);
        put(image, 7, i, k_red);
    }
    // One step away from white, which at tolerance 0 is enough to keep it.
    put(image, 1, 5, {254, 255, 255, 255});
    return image;
}

// The alpha expected at tolerance 0: the ring is closed, so the fill cannot reach the white patch
// inside although it matches the key.
auto ring_alpha(std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    const bool ring = x >= 3 && x <= 7 && y >= 3 && y <= 7;  // with the patch inside
    return ring || (x == 1 && y == 5) ? 255 : 0;
}

TEST_F(ColorKeyTask, KeepsExactlyWhatTheBorderDoesNotReachForEachToleranceAndSample) {
    struct Case {
        const char* name;
        DecodedImage image;
        double tolerance;
        std::function<std::uint8_t(std::uint32_t, std::uint32_t)> alpha;
    };
    // The sampled pixels are all transparent, so the key falls back to white. The fill crosses the
    // clear frame, takes the white block at 3 to 6 and leaves only the red pixel at (5, 5).
    auto clear_frame = make_image(10, 10, {0, 0, 0, 0});
    for (std::uint32_t y = 3; y < 7; ++y)
        for (std::uint32_t x = 3; x < 7; ++x) put(clear_frame, x, y, k_white);
    put(clear_frame, 5, 5, k_red);
    // After clamping, the tolerances are 0 or 1, so no pixel is partly faded and the expected
    // alpha is all or nothing.
    const Case cases[] = {
        {"exact key at tolerance 0, enclosed patch kept", ringed_image(), 0, ring_alpha},
        {"a negative tolerance acts as 0", ringed_image(), -0.5, ring_alpha},
        {"tolerance 1 lets every colour match", ringed_image(), 1, [](auto, auto) { return std::uint8_t(0); }},
        {"a tolerance above 1 acts as 1", ringed_image(), 7.5, [](auto, auto) { return std::uint8_t(0); }},
        {"a transparent edge gives white and lets the fill pass", clear_frame, 0,
         [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(x == 5 && y == 5 ? 255 : 0); }},
        {"1 x 1 matches itself", make_image(1, 1, {10, 20, 30, 255}), 0, [](auto, auto) { return std::uint8_t(0); }},
    };
    for (const auto& c : cases) {
        for (auto sample : {ColorKeySample::Corners, ColorKeySample::Border}) {
            SCOPED_TRACE(std::string(c.name) + (sample == ColorKeySample::Corners ? " / corners" : " / border"));
            auto source = write_source(c.image);
            ASSERT_THAT(run(source, c.tolerance, sample), IsOk());
            auto out = result_image();
            ASSERT_EQ(out.width, c.image.width);
            ASSERT_EQ(out.height, c.image.height);
            for (std::uint32_t y = 0; y < out.height; ++y)
                for (std::uint32_t x = 0; x < out.width; ++x) {
                    // The colour bytes must survive even where the alpha falls to 0; only the
                    // alpha is cut, and it does not rise above its source value.
                    Rgba expected = at(c.image, x, y);
                    expected.a = std::min(expected.a, c.alpha(x, y));
                    ASSERT_EQ(at(out, x, y), expected) << x << "," << y;
                }
        }
    }
}

TEST_F(ColorKeyTask, AnnouncesItsStagesWritesOnlyItsOwnChunksAndReplacesAnEarlierFile) {
    auto source = write_source(ringed_image());
    fs::create_directories(output().parent_path());
    test::write_file(output(), "altes Ergebnis");
    ASSERT_THAT(run(source, 0.1, ColorKeySample::Border), IsOk());
    EXPECT_EQ(sink->texts(), stage_texts({"load", "compose", "encode"}));
    auto bytes = test::read_file(output());
    auto facts = test::png_facts(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(facts.color_type, 6);
    EXPECT_EQ(facts.bit_depth, 8);
    // These are the chunks a PNG of this type cannot do without, so no text, time or colour
    // profile has been added.
    for (const auto& chunk : facts.chunks) EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
    EXPECT_EQ(test::entries_with_prefix(output().parent_path(), ".").size(), 0u);
}

TEST_F(ColorKeyTask, RefusesACmykImageAfterLoadingAndBeforeComposing) {
    const fs::path source = dir / "druck.jpg";
    test::write_jpeg(source, 16, 16, 4);
    auto ended = run(source, 0.2, ColorKeySample::Corners);
    ASSERT_THAT(ended, IsError());
    const auto* invalid = ended.error().get_if<CoreError::InvalidInput>();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->field, "handleId");
    EXPECT_EQ(invalid->reason, "Dieses Bild lässt sich nicht freistellen");
    EXPECT_EQ(sink->texts(), stage_texts({"load"}));
    EXPECT_FALSE(fs::exists(output().parent_path()));
}

TEST_F(ColorKeyTask, AnUnreadableSourceEndsAsAPrintErrorAtLoad) {
    auto ended = run(dir / "fehlt.png", 0.2, ColorKeySample::Corners);
    ASSERT_THAT(ended, IsError());
    EXPECT_TRUE(ended.error().is<CoreError::Print>());
    // The stage is announced before the file is read, so a failed load still lists it.
    EXPECT_EQ(sink->texts(), stage_texts({"load"}));
}

TEST(ColorKeyMeasure, CountsAPixelOnceForEverySideOrBlockThatHoldsIt) {
    struct Case {
        const char* name;
        DecodedImage image;
        ColorKeySample sample;
        KeyColor expected;
    };
    // 4 × 4 black with (1, 1) white: the four 3 × 3 corner blocks all hold it.
    auto overlap = make_image(4, 4, {0, 0, 0, 255});
    // Each block gives nine pixels, 36 in all, and the white one is counted four times: 4 × 255 /
    // 36 is about 28.33.
    put(overlap, 1, 1, k_white);
    // 1 × 3: the middle pixel is both the left and the right column.
    auto column = make_image(1, 3, {0, 0, 0, 255});
    // The top and bottom rows give one pixel each, and the two side columns add only the rows
    // between them. The middle pixel is thus two of four samples: 2 × 90 / 4 = 45 for red.
    put(column, 0, 1, {90, 30, 60, 255});
    // 2 × 6 with corners: both columns lie in the left and the right blocks.
    auto narrow = make_image(2, 6, {0, 0, 0, 255});
    // The blocks are cut to the width of 2, and together they count each pixel twice: 2 × 150 /
    // 24, the same as the expected 150 / 12 = 12.5.
    for (std::uint32_t y = 0; y < 6; ++y) put(narrow, 1, y, {std::uint8_t(y * 10), 0, 0, 255});
    auto transparent = make_image(5, 5, {10, 10, 10, 0});
    auto half = make_image(3, 3, {100, 100, 100, 255});
    // Counting this pixel would pull the mean down to 800 / 9, about 88.9; leaving it out keeps
    // 100.
    put(half, 0, 0, {0, 0, 0, 0});
    const Case cases[] = {
        {"overlapping corner blocks", overlap, ColorKeySample::Corners, {4 * 255.0 / 36, 4 * 255.0 / 36, 4 * 255.0 / 36}},
        {"a one-pixel-wide border", column, ColorKeySample::Border, {180.0 / 4, 60.0 / 4, 120.0 / 4}},
        {"two pixels wide with corners", narrow, ColorKeySample::Corners, {150.0 / 12, 0, 0}},
        {"a fully transparent sample is white", transparent, ColorKeySample::Border, {255, 255, 255}},
        {"transparent pixels are skipped", half, ColorKeySample::Corners, {100, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = measure_key_color(c.image, c.sample);
        EXPECT_DOUBLE_EQ(key.red, c.expected.red);
        EXPECT_DOUBLE_EQ(key.green, c.expected.green);
        EXPECT_DOUBLE_EQ(key.blue, c.expected.blue);
    }
}

TEST(ColorKeyCompose, RampsTheOutlineAlphaLinearlyAboveTheThreshold) {
    // Row 0 is background; row 1 holds outline pixels at distances from the
    // black key; row 2 lies further inside.
    struct Case {
        std::uint8_t red;
        std::uint8_t alpha;
        std::uint8_t expected;
    };
    // With threshold 100 the ramp runs from 100 to 160, so t = (distance − 100) / 60, and the
    // result is the pixel's alpha × t, rounded. Distance 115 gives 15 / 60 × 255 = 63.75, hence
    // 64.
    const Case cases[] = {
        {101, 255, 4},    // t = 1/60: 4.25
        {115, 255, 64},   // t = 0.25: 63.75
        {145, 255, 191},  // t = 0.75: 191.25
        {130, 200, 100},  // t = 0.5 of a lower alpha
        {160, 255, 255},  // 1.6 × threshold keeps the full alpha
        {250, 17, 17},
        {140, 0, 0},
    };
    const std::uint32_t w = std::size(cases);
    auto image = make_image(w, 3, {0, 0, 0, 255});
    std::vector<std::uint8_t> mask(std::size_t(w) * 3, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
        // A mask byte of 1 marks background. Only row 0 has it, so row 1 touches the background
        // and row 2 does not.
        mask[x] = 1;
        put(image, x, 1, {cases[x].red, 0, 0, cases[x].alpha});
        // 110 lies inside the ramp, so full alpha here shows that only pixels next to the
        // background fade.
        put(image, x, 2, {110, 0, 0, 255});
    }
    const KeyColor black{0, 0, 0};
    auto out = compose_cutout(image, mask, black, 100);
    for (std::uint32_t x = 0; x < w; ++x) {
        EXPECT_EQ(at(out, x, 0), (Rgba{0, 0, 0, 0}));
        EXPECT_EQ(at(out, x, 1), (Rgba{cases[x].red, 0, 0, cases[x].expected})) << int(cases[x].red);
        EXPECT_EQ(at(out, x, 2), (Rgba{110, 0, 0, 255}));
    }
    // Without a threshold there is no ramp.
    auto flat = compose_cutout(image, mask, black, 0);
    // At threshold 0 the ramp would start and end at the same distance, leaving no width to divide
    // by.
    for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ(at(flat, x, 1), at(image, x, 1));
}

// The fill written the plain way: breadth first, from every matching border pixel.
auto naive_mask(const DecodedImage& image, const KeyColor& key, double threshold) -> std::vector<std::uint8_t> {
    const std::uint32_t w = image.width, h = image.height;
    // A transparent pixel matches whatever its colour. The comparison is inclusive, so at
    // threshold 0 an exact match still counts.
    auto matches = [&](std::uint32_t x, std::uint32_t y) {
        Rgba p = at(image, x, y);
        const double dr = p.r - key.red, dg = p.g - key.green, db = p.b - key.blue;
        return p.a == 0 || std::sqrt(dr * dr + dg * dg + db * db) <= threshold;
    };
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    std::deque<std::pair<std::uint32_t, std::uint32_t>> queue;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && matches(x, y)) {
                // Marked when queued, not when taken out, so each pixel enters the queue at most
                // once.
                mask[std::size_t(y) * w + x] = 1;
                queue.emplace_back(x, y);
            }
    while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop_front();
        // Signed values let x − 1 at the left edge become −1, which the range check rejects;
        // unsigned it would wrap to a huge number. Diagonal neighbours are absent, so the fill
        // does not slip through where two kept pixels touch at a corner.
        const std::pair<long, long> next[] = {{long(x) - 1, y}, {long(x) + 1, y}, {x, long(y) - 1}, {x, long(y) + 1}};
        for (auto [nx, ny] : next) {
            if (nx < 0 || ny < 0 || nx >= long(w) || ny >= long(h)) continue;
            auto& m = mask[std::size_t(ny) * w + std::size_t(nx)];
            if (!m && matches(std::uint32_t(nx), std::uint32_t(ny))) {
                m = 1;
                queue.emplace_back(nx, ny);
            }
        }
    }
    return mask;
}

TEST(ColorKeyFill, MarksWhatABreadthFirstFillMarksOnRandomImages) {
    // The fixed seed repeats the same images on each run, so the round printed on failure is
    // enough to find the case.
    std::mt19937 random(5417);
    const Rgba palette[] = {{250, 250, 250, 255}, {240, 245, 250, 255}, {30, 60, 90, 255}, {200, 30, 30, 0},
                            {128, 128, 128, 255}};
    const double tolerances[] = {0, 0.02, 0.1, 0.5};
    for (int round = 0; round < 60; ++round) {
        const std::uint32_t w = 1 + random() % 48, h = 1 + random() % 48;
        auto image = make_image(w, h, palette[0]);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if (random() % 3 == 0) put(image, x, y, palette[random() % std::size(palette)]);
        for (auto sample : {ColorKeySample::Corners, ColorKeySample::Border}) {
            const auto key = measure_key_color(image, sample);
            const double threshold = key_threshold(tolerances[round % std::size(tolerances)]);
            auto mask = background_mask(image, key, threshold, [] { return false; });
            ASSERT_THAT(mask, IsOk());
            ASSERT_EQ(*mask, naive_mask(image, key, threshold)) << "round " << round << " " << w << "x" << h;
        }
    }
}

// 8000 × 8000 with a white background over 90 % and a grey block in the middle.
auto large_image() -> DecodedImage {
    // The white part is 64,000,000 − 2530 × 2530 = 57,599,100 pixels, roughly 879 slices of
    // 65,536, so a cancel near the start leaves nearly all of a white fill undone.
    auto image = make_image(8000, 8000, k_white);
    for (std::uint32_t y = 1470; y < 1470 + 2530; ++y)
        for (std::uint32_t x = 2000; x < 2000 + 2530; ++x) put(image, x, y, {90, 90, 90, 255});
    return image;
}

TEST(ColorKeyFill, StopsWithinOneSliceOfTakenPixelsAfterTheCancel) {
    auto image = large_image();
    int asked = 0;
    // Counts its own calls and says yes on the third. A fill that asked again would raise the
    // count, and one that ran on would return a mask.
    auto mask = background_mask(image, KeyColor{}, 0, [&] { return ++asked == 3; });
    ASSERT_THAT(mask, IsError());
    EXPECT_TRUE(mask.error().is<CoreError::Cancelled>());
    // Cancelled after the second test, noticed at the third: 65,536 pixels later.
    EXPECT_EQ(asked, 3);
}

TEST_F(ColorKeyTask, ACancelDuringTheFillLeavesNeitherOutputNorTemporaryFile) {
    auto source = write_source(large_image());
    // Sent from the task's own thread just before the fill starts.
    sink->on_compose = [this] { token.cancel(); };
    auto ended = run(source, 0.1, ColorKeySample::Border);
    ASSERT_THAT(ended, IsError());
    EXPECT_TRUE(ended.error().is<CoreError::Cancelled>());
    // Encode is missing: the cancel set at compose ended the run before a file or its folder was
    // created.
    EXPECT_EQ(sink->texts(), stage_texts({"load", "compose"}));
    EXPECT_FALSE(fs::exists(output().parent_path()));
}

TEST(ColorKeyNames, WritesTheToleranceAsItsShortestPlainDecimal) {
    // The text has the fewest digits that read back as the same double, without an exponent. 0.3
    // stays short, while 0.1 + 0.2 is a different double and needs 17 digits.
    const std::pair<double, const char*> cases[] = {
        {0.35, "0.35"}, {1, "1"}, {0.3, "0.3"}, {0, "0"}, {-0.25, "-0.25"}, {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(tolerance_text(value), text);
    // Only the last extension is dropped from the name. The hash covers the id, the tolerance text
    // and the sample, so a change to one of them leads to another file name, and the same settings
    // lead back to the same one.
    EXPECT_EQ(bgremove_output_path("/c", "/m/Motiv.final.png", "h1", 0.35, ColorKeySample::Border),
              fs::path("/c/bgremove/Motiv.final-freigestellt-" + short_hash_id("h1|0.35|Border") + ".png"));
    // A source path without a file name falls back to bild.
    EXPECT_EQ(bgremove_output_path("/c", "/", "h1", 1, ColorKeySample::Corners),
              fs::path("/c/bgremove/bild-freigestellt-" + short_hash_id("h1|1|Corners") + ".png"));
    EXPECT_EQ(bgremove_subject("/m/Motiv.final.png"), "Motiv.final.png");
    // The subject has no such fallback and stays empty.
    EXPECT_EQ(bgremove_subject("/"), "");
}

}  // namespace
}  // namespace pv
