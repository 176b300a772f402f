#pragma once
// Background removal by colour key: the key colour is measured on the image's
// edge, every pixel connected to the border through pixels near that colour
// becomes transparent, and the foreground's outline is softened. The task
// reads the source, writes one PNG and keeps nothing between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/image/image.h"
#include "core/json/record.h"
#include "core/progress/progress.h"
#include "core/util/cancellation.h"

namespace pv {

// Where the key colour is measured.
enum class ColorKeySample { Corners, Border };

// "infer" belongs to the model method and is never reported here.
enum class BgRemoveStage { Load, Infer, Compose, Encode };

struct BgRemoveStarted {
    std::string job_id;
};
struct BgRemoveStageReached {
    BgRemoveStage stage = BgRemoveStage::Load;
};
struct BgRemoveFinished {};
// The messages of a removal on its channel, tagged by "type".
using BgRemoveEvent = std::variant<BgRemoveStarted, BgRemoveStageReached, BgRemoveFinished>;

// Hands the event to the sink, which writes it compact and only logs a failed send.
void send_bgremove_event(ProgressSink<BgRemoveEvent>& sink, const BgRemoveEvent& event);

// The key colour: the unrounded mean red, green and blue of the sampled pixels.
struct KeyColor {
    double red = 255;
    double green = 255;
    double blue = 255;
    friend auto operator==(const KeyColor&, const KeyColor&) -> bool = default;
};

// 255 × √3, the largest distance of two RGB colours.
inline constexpr double k_max_rgb_distance = 441.6729559300637;
// The fill asks whether it should stop once per this many pixels taken.
inline constexpr std::uint64_t k_fill_cancel_interval = 65'536;

// Everything the task is given, owned by it.
struct BgRemoveTask {
    std::filesystem::path source;
    std::string file_name;
    std::filesystem::path output;
    std::shared_ptr<ProgressSink<BgRemoveEvent>> progress;  // never null
    CancellationToken token;
    double tolerance = 0;
    ColorKeySample sample = ColorKeySample::Corners;
};

// Mean of the sampled pixels that are not fully transparent; white when all
// are. A pixel that two sides or blocks share counts once for each.
auto measure_key_color(const DecodedImage& image, ColorKeySample sample) -> KeyColor;

// clamp(tolerance, 0, 1) × k_max_rgb_distance.
auto key_threshold(double tolerance) -> double;

// One byte per pixel, 1 for background: the pixels reached from the border
// through 4-connected pixels that match the key (alpha 0, or distance at most
// `threshold`). `stop` is asked at every k_fill_cancel_interval-th pixel
// taken; when it answers true the fill ends with CoreError cancelled.
auto background_mask(const DecodedImage& image, const KeyColor& key, double threshold,
                     const std::function<bool()>& stop) -> std::expected<std::vector<std::uint8_t>, CoreError>;

// The image with background pixels at alpha 0 and the outline's alpha ramped
// over 0.6 × threshold above the threshold; colours are kept everywhere.
auto compose_cutout(const DecodedImage& image, const std::vector<std::uint8_t>& mask, const KeyColor& key,
                    double threshold) -> DecodedImage;

// Load, compose and encode, each announced on the sink; the PNG reaches
// `output` only through its final atomic rename.
auto remove_background_task(BgRemoveTask task) -> std::expected<void, CoreError>;

// "Corners" or "Border", as the output name's digest spells the sample.
auto color_key_sample_word(ColorKeySample sample) -> std::string_view;

// The tolerance as the shortest text that reads back as the same value, in
// plain notation, without a fraction when whole.
auto tolerance_text(double tolerance) -> std::string;

// The source's last path component as text, "" when it has none.
auto bgremove_subject(const std::filesystem::path& source) -> std::string;

// <cache>/bgremove/<stem>-freigestellt-<digest>.png: the same handle and
// settings always name the same file.
auto bgremove_output_path(const std::filesystem::path& cache_dir, const std::filesystem::path& source,
                          std::string_view handle_id, double tolerance, ColorKeySample sample)
    -> std::filesystem::path;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::ColorKeySample> = names(
    name(pv::ColorKeySample::Corners, "corners"), name(pv::ColorKeySample::Border, "border"));
template <> inline constexpr std::string_view ts_name<pv::ColorKeySample> = "ColorKeySample";

template <> inline constexpr auto enum_names<pv::BgRemoveStage> = names(
    name(pv::BgRemoveStage::Load, "load"), name(pv::BgRemoveStage::Infer, "infer"),
    name(pv::BgRemoveStage::Compose, "compose"), name(pv::BgRemoveStage::Encode, "encode"));
template <> inline constexpr std::string_view ts_name<pv::BgRemoveStage> = "BgRemoveStage";

template <> inline constexpr auto members<pv::BgRemoveStarted> = fields(field("jobId", &pv::BgRemoveStarted::job_id));
template <> inline constexpr auto members<pv::BgRemoveStageReached> = fields(
    field("stage", &pv::BgRemoveStageReached::stage));
template <> inline constexpr auto members<pv::BgRemoveFinished> = fields();
template <> inline constexpr auto union_of<pv::BgRemoveEvent> = tagged(
    "type", alt<pv::BgRemoveStarted>("started"), alt<pv::BgRemoveStageReached>("stage"),
    alt<pv::BgRemoveFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::BgRemoveEvent> = "BgRemoveEvent";

}  // namespace pv::json
