#pragma once
// The background-removal family: the colour-key run as a job, the status of
// the methods this build offers, and the two commands of the model method,
// which this build does not offer and answers with a fixed refusal.

#include <string>
#include <variant>
#include <vector>

#include "core/bgremove/colorkey.h"
#include "core/json/record.h"
#include "desktop/commands/command.h"

namespace pv::commands {

struct ColorKeyMethod {
    ColorKeySample sample = ColorKeySample::Corners;
    double tolerance = 0;  // clamped by the worker, not checked here
};
struct ModelMethod {
    std::string model_id;
    bool refine_edges = false;
};
using BgRemoveMethod = std::variant<ColorKeyMethod, ModelMethod>;

struct BgRemoveRunReq {
    std::string handle_id;
    BgRemoveMethod method;
};

struct BgRemoveModelReq {
    std::string model_id;
};

// Fixed in this build: only the colour key.
struct BgRemoveStatus {
    bool color_key_available = true;
    bool model_feature = false;
    bool runtime_installed = false;
    std::vector<std::string> models;  // model ids; always empty here
};

// bgremove_status, bgremove_run, bgremove_model_preview, bgremove_model_install.
auto bgremove_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

namespace pv::json {

template <> inline constexpr auto members<pv::commands::ColorKeyMethod> = fields(
    field("sample", &pv::commands::ColorKeyMethod::sample), field("tolerance", &pv::commands::ColorKeyMethod::tolerance));
template <> inline constexpr auto members<pv::commands::ModelMethod> = fields(
    field("modelId", &pv::commands::ModelMethod::model_id),
    field("refineEdges", &pv::commands::ModelMethod::refine_edges));
template <> inline constexpr auto union_of<pv::commands::BgRemoveMethod> = tagged(
    "kind", alt<pv::commands::ColorKeyMethod>("colorKey"), alt<pv::commands::ModelMethod>("model"));
template <> inline constexpr std::string_view ts_name<pv::commands::BgRemoveMethod> = "BgRemoveMethod";

template <> inline constexpr auto members<pv::commands::BgRemoveRunReq> = fields(
    field("handleId", &pv::commands::BgRemoveRunReq::handle_id), field("method", &pv::commands::BgRemoveRunReq::method));
template <> inline constexpr std::string_view ts_name<pv::commands::BgRemoveRunReq> = "BgRemoveRunReq";

template <> inline constexpr auto members<pv::commands::BgRemoveModelReq> = fields(
    field("modelId", &pv::commands::BgRemoveModelReq::model_id));
template <> inline constexpr std::string_view ts_name<pv::commands::BgRemoveModelReq> = "BgRemoveModelReq";

template <> inline constexpr auto members<pv::commands::BgRemoveStatus> = fields(
    field("colorKeyAvailable", &pv::commands::BgRemoveStatus::color_key_available),
    field("modelFeature", &pv::commands::BgRemoveStatus::model_feature),
    field("runtimeInstalled", &pv::commands::BgRemoveStatus::runtime_installed),
    field("models", &pv::commands::BgRemoveStatus::models));
template <> inline constexpr std::string_view ts_name<pv::commands::BgRemoveStatus> = "BgRemoveStatus";

}  // namespace pv::json
