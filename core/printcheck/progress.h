/*
 * Defines the events a running print export can report and the JSON form of each. An export event
 * is a variant of three structs; the templates in the second half give each struct its tag and
 * keys, so generic JSON code can handle it. A stage travels as its name, not its number.
 */
#pragma once
// The progress messages of a print export.
// Every message is one object tagged by "type", "started" first; fields that
// may be empty are written as null.

#include <string>
#include <variant>

#include "core/json/record.h"

namespace pv {

enum class PrintExportStage { Decode, Analyze, Fix, Resample, ColorConvert, Encode, Verify };
struct PrintExportStarted {
    // Only this message carries the id; the stage and finished messages do not, so a receiver has
    // to remember it from here.
    std::string job_id;
};
struct PrintExportStageReached {
    PrintExportStage stage = PrintExportStage::Decode;
};
struct PrintExportFinished {};
using PrintExportEvent = std::variant<PrintExportStarted, PrintExportStageReached, PrintExportFinished>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::PrintExportStage> = names(
    name(pv::PrintExportStage::Decode, "decode"), name(pv::PrintExportStage::Analyze, "analyze"),
    name(pv::PrintExportStage::Fix, "fix"), name(pv::PrintExportStage::Resample, "resample"),
    name(pv::PrintExportStage::ColorConvert, "colorConvert"), name(pv::PrintExportStage::Encode, "encode"),
    name(pv::PrintExportStage::Verify, "verify"));
template <> inline constexpr std::string_view ts_name<pv::PrintExportStage> = "PrintExportStage";
template <> inline constexpr auto members<pv::PrintExportStarted> = fields(field("jobId", &pv::PrintExportStarted::job_id));
template <> inline constexpr auto members<pv::PrintExportStageReached> = fields(
    field("stage", &pv::PrintExportStageReached::stage));
template <> inline constexpr auto members<pv::PrintExportFinished> = fields();
// The tag is added to the struct's own keys: reaching Fix gives {"type":"stage","stage":"fix"},
// where "stage" is both a tag value and a key.
template <> inline constexpr auto union_of<pv::PrintExportEvent> = tagged(
    "type", alt<pv::PrintExportStarted>("started"), alt<pv::PrintExportStageReached>("stage"),
    alt<pv::PrintExportFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::PrintExportEvent> = "PrintExportEvent";

}  // namespace pv::json
