#pragma once
// The progress messages of applying a setup, and the plan step they report.
// Every message is one object tagged by "type", "started" first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.h"
#include "core/json/value.h"
#include "core/setup/actions/kinds.h"
#include "core/setup/history.h"

namespace pv {

// ---- setup packs ----------------------------------------------------------
// One step of a setup plan, as the preview lists it and the apply reports it.
struct SetupPlanItem {
    SetupPlanItemKind kind = SetupPlanItemKind::Create;
    std::string target;
    std::string source_id;
    std::uint64_t bytes = 0;
    std::optional<std::string> conflict_id;

    friend auto operator==(const SetupPlanItem&, const SetupPlanItem&) -> bool = default;
};
struct SetupStarted {
    std::string job_id;
    std::uint32_t total = 0;  // steps
};
struct SetupStep {
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::string component_id;
    SetupPlanItem operation;
};
struct SetupFinished {
    SetupHistoryEntry record;
};
using SetupEvent = std::variant<SetupStarted, SetupStep, SetupFinished>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto members<pv::SetupPlanItem> = fields(
    field("kind", &pv::SetupPlanItem::kind), field("target", &pv::SetupPlanItem::target),
    field("sourceId", &pv::SetupPlanItem::source_id), field("bytes", &pv::SetupPlanItem::bytes),
    field("conflictId", &pv::SetupPlanItem::conflict_id));
template <> inline constexpr std::string_view ts_name<pv::SetupPlanItem> = "SetupPlanItem";
template <> inline constexpr auto members<pv::SetupStarted> = fields(
    field("jobId", &pv::SetupStarted::job_id), field("total", &pv::SetupStarted::total));
template <> inline constexpr auto members<pv::SetupStep> = fields(
    field("index", &pv::SetupStep::index), field("total", &pv::SetupStep::total),
    field("componentId", &pv::SetupStep::component_id), field("operation", &pv::SetupStep::operation));
template <> inline constexpr auto members<pv::SetupFinished> = fields(field("record", &pv::SetupFinished::record));
template <> inline constexpr auto union_of<pv::SetupEvent> = tagged(
    "type", alt<pv::SetupStarted>("started"), alt<pv::SetupStep>("step"), alt<pv::SetupFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::SetupEvent> = "SetupEvent";

}  // namespace pv::json
