/*
 * Defines the messages that long-running jobs send and the tables that turn them into JSON. Each
 * job has a std::variant of small structs; the json specializations in the lower half give every
 * struct its keys and every variant its tags, so a message is described in two places that have to
 * change together. The job id travels only in the opening message of a family, and later messages
 * must be matched to their job by the channel they arrive on. Nothing here enforces the order of
 * messages, which is up to the code that sends them.
 */
#pragma once
// The progress message families of the long-running commands. Every message is
// one object tagged by "type", "started" first; fields that may be empty are
// written as null. Records owned by modules above this one (a library status,
// an installation, a setup record) arrive already encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace pv {

// ---- library scan ---------------------------------------------------------
struct LibraryScanStarted {
    std::string job_id;
};
// Carries no total, unlike PackProgress, so a receiver can show counts from it but no percentage.
struct LibraryScanProgress {
    std::uint32_t scanned = 0;
    std::uint32_t found = 0;
};
struct LibraryScanFinished {
    json::Value status;  // the library status after the scan
};
using LibraryScanEvent = std::variant<LibraryScanStarted, LibraryScanProgress, LibraryScanFinished>;

// ---- pack import and export -----------------------------------------------
struct PackStarted {
    std::string job_id;
    std::uint32_t total = 0;  // entries
};
// The total is repeated from PackStarted so that each message can be drawn without remembering an
// earlier one: done 3 of total 12 is 25 percent. The type allows a total of 0, which is also the
// default, so check it before dividing.
struct PackProgress {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};
// Empty, yet it needs a type of its own, because the variant and its tag table tell messages apart
// by type.
struct PackFinished {};
using PackEvent = std::variant<PackStarted, PackProgress, PackFinished>;

// ---- print export ---------------------------------------------------------
enum class PrintExportStage { Decode, Analyze, Fix, Resample, ColorConvert, Encode, Verify };
struct PrintExportStarted {
    std::string job_id;
};
// Says which stage the export is at and nothing about how far that stage has come, so progress can
// only be shown in whole stages.
struct PrintExportStageReached {
    PrintExportStage stage = PrintExportStage::Decode;
};
struct PrintExportFinished {};
using PrintExportEvent = std::variant<PrintExportStarted, PrintExportStageReached, PrintExportFinished>;

// ---- program installation -------------------------------------------------
enum class InstallPhase { Download, VerifyChecksum, VerifySignature, Extract, CheckContent, Register };
struct InstallStarted {
    std::string job_id;
    std::uint64_t total_bytes = 0;
};
struct InstallPhaseReached {
    InstallPhase phase = InstallPhase::Download;
};
// The rate is sent ready-made, so a receiver needs no clock of its own: at 600 of 1000 bytes and
// 100 bytes per second, 4 seconds remain. A rate of 0 is possible and must not be divided by.
struct InstallDownloadProgress {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_per_second = 0;
};
struct InstallResumed {
    std::uint64_t from_byte = 0;
};
// The delay is in whole milliseconds, so 1500 means one and a half seconds. The reason is free
// text and not an enum: fit to be shown, but not to be branched on.
struct InstallRetrying {
    std::uint32_t attempt = 0;
    std::uint32_t max_attempts = 0;
    std::uint64_t delay_ms = 0;
    std::string reason;
};
// The flag starts as false, so a sender that fills in only the checksum does not claim a signature
// check by accident.
struct InstallVerified {
    std::string sha256;
    bool signature_checked = false;
};
// Without entries_total no share can be formed, and a receiver has to fall back on the two plain
// counts.
struct InstallExtractProgress {
    std::uint64_t entries_done = 0;
    std::optional<std::uint64_t> entries_total;  // unknown for some archives
    std::uint64_t bytes_written = 0;
};
struct InstallFinished {
    json::Value installation;  // the view of the new installation
};
using InstallEvent = std::variant<InstallStarted, InstallPhaseReached, InstallDownloadProgress, InstallResumed,
                                  InstallRetrying, InstallVerified, InstallExtractProgress, InstallFinished>;

// ---- setup packs ----------------------------------------------------------
enum class SetupPlanItemKind { Create, Update, Skip, Conflict, InstallFont, BlenderExtension, WriteConfig };
// One step of a setup plan, as the preview lists it and the apply reports it.
struct SetupPlanItem {
    SetupPlanItemKind kind = SetupPlanItemKind::Create;
    std::string target;
    std::string source_id;
    std::uint64_t bytes = 0;
    // Independent of kind as far as the type goes: a Conflict item may lack an id and another kind
    // may have one, so test the optional itself instead of inferring it from kind.
    std::optional<std::string> conflict_id;

    // Compares all five fields; an absent conflict_id is not equal to one that holds an empty
    // string.
    friend auto operator==(const SetupPlanItem&, const SetupPlanItem&) -> bool = default;
};
struct SetupStarted {
    std::string job_id;
    std::uint32_t total = 0;  // steps
};
// Embeds the complete plan item, so a step can be shown without looking it up in the plan.
struct SetupStep {
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::string component_id;
    SetupPlanItem operation;
};
struct SetupFinished {
    json::Value record;  // the history entry of the applied setup
};
using SetupEvent = std::variant<SetupStarted, SetupStep, SetupFinished>;

// ---- self-update ----------------------------------------------------------
struct AppUpdateStarted {
    std::string job_id;
    std::optional<std::uint64_t> content_length;  // none until the size is known
};
// The length is repeated here because it may still have been unknown at the start: a null in
// AppUpdateStarted can be followed by 500 of 2000 bytes, from which a receiver can begin to show
// 25 percent.
struct AppUpdateProgress {
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> content_length;
};
// Last alternative of this family, which has no finished message; a receiver must not wait for
// one.
struct AppUpdateInstalling {};
using AppUpdateEvent = std::variant<AppUpdateStarted, AppUpdateProgress, AppUpdateInstalling>;

// ---- shared ---------------------------------------------------------------
struct Size {
    // The equality below compares doubles exactly, so sizes that differ only by rounding, such as
    // 0.1 + 0.2 against 0.3, are unequal.
    double width = 0;
    double height = 0;
    friend auto operator==(const Size&, const Size&) -> bool = default;
};

// {"width": …, "height": …} as the value the writer expects next.
void serialize_size(json::Writer& writer, const Size& size);

}  // namespace pv

namespace pv::json {

// The quoted strings are what the receiver sees: renaming a C++ member leaves the JSON as it is,
// while editing a string changes the format. These specializations must be visible before the
// first use of the template for the same type, so keep them in this header beside the types;
// inline lets many source files include it.
template <> inline constexpr auto members<pv::LibraryScanStarted> = fields(field("jobId", &pv::LibraryScanStarted::job_id));
template <> inline constexpr auto members<pv::LibraryScanProgress> = fields(
    field("scanned", &pv::LibraryScanProgress::scanned), field("found", &pv::LibraryScanProgress::found));
template <> inline constexpr auto members<pv::LibraryScanFinished> = fields(field("status", &pv::LibraryScanFinished::status));
// LibraryScanProgress{20, 3} becomes {"type":"progress","scanned":20,"found":3}. Tags are unique
// only within one family, and "started" occurs in all of them, so a message can be read only by
// someone who knows its family.
template <> inline constexpr auto union_of<pv::LibraryScanEvent> = tagged(
    "type", alt<pv::LibraryScanStarted>("started"), alt<pv::LibraryScanProgress>("progress"),
    alt<pv::LibraryScanFinished>("finished"));
// Names are given to the unions, the enums and two structs, SetupPlanItem and Size; the single
// message structs have none.
template <> inline constexpr std::string_view ts_name<pv::LibraryScanEvent> = "LibraryScanEvent";

template <> inline constexpr auto members<pv::PackStarted> = fields(
    field("jobId", &pv::PackStarted::job_id), field("total", &pv::PackStarted::total));
template <> inline constexpr auto members<pv::PackProgress> = fields(
    field("done", &pv::PackProgress::done), field("total", &pv::PackProgress::total));
// An empty field list leaves just the tag in the message: {"type":"finished"}.
template <> inline constexpr auto members<pv::PackFinished> = fields();
template <> inline constexpr auto union_of<pv::PackEvent> = tagged(
    "type", alt<pv::PackStarted>("started"), alt<pv::PackProgress>("progress"), alt<pv::PackFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::PackEvent> = "PackEvent";

// Pairs each enumerator with its text explicitly, so reordering the enum does not shift the names.
// A new enumerator needs an entry of its own here.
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
// The word stage serves both as tag and as key: {"type":"stage","stage":"colorConvert"}.
template <> inline constexpr auto union_of<pv::PrintExportEvent> = tagged(
    "type", alt<pv::PrintExportStarted>("started"), alt<pv::PrintExportStageReached>("stage"),
    alt<pv::PrintExportFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::PrintExportEvent> = "PrintExportEvent";

template <> inline constexpr auto enum_names<pv::InstallPhase> = names(
    name(pv::InstallPhase::Download, "download"), name(pv::InstallPhase::VerifyChecksum, "verifyChecksum"),
    name(pv::InstallPhase::VerifySignature, "verifySignature"), name(pv::InstallPhase::Extract, "extract"),
    name(pv::InstallPhase::CheckContent, "checkContent"), name(pv::InstallPhase::Register, "register"));
template <> inline constexpr std::string_view ts_name<pv::InstallPhase> = "InstallPhase";
template <> inline constexpr auto members<pv::InstallStarted> = fields(
    field("jobId", &pv::InstallStarted::job_id), field("totalBytes", &pv::InstallStarted::total_bytes));
template <> inline constexpr auto members<pv::InstallPhaseReached> = fields(field("phase", &pv::InstallPhaseReached::phase));
template <> inline constexpr auto members<pv::InstallDownloadProgress> = fields(
    field("downloadedBytes", &pv::InstallDownloadProgress::downloaded_bytes),
    field("totalBytes", &pv::InstallDownloadProgress::total_bytes),
    field("bytesPerSecond", &pv::InstallDownloadProgress::bytes_per_second));
template <> inline constexpr auto members<pv::InstallResumed> = fields(field("fromByte", &pv::InstallResumed::from_byte));
template <> inline constexpr auto members<pv::InstallRetrying> = fields(
    field("attempt", &pv::InstallRetrying::attempt), field("maxAttempts", &pv::InstallRetrying::max_attempts),
    field("delayMs", &pv::InstallRetrying::delay_ms), field("reason", &pv::InstallRetrying::reason));
template <> inline constexpr auto members<pv::InstallVerified> = fields(
    field("sha256", &pv::InstallVerified::sha256), field("signatureChecked", &pv::InstallVerified::signature_checked));
template <> inline constexpr auto members<pv::InstallExtractProgress> = fields(
    field("entriesDone", &pv::InstallExtractProgress::entries_done),
    field("entriesTotal", &pv::InstallExtractProgress::entries_total),
    field("bytesWritten", &pv::InstallExtractProgress::bytes_written));
template <> inline constexpr auto members<pv::InstallFinished> = fields(
    field("installation", &pv::InstallFinished::installation));
// Two kinds of progress share this family, so their tags are spelled out and there is no plain
// "progress" as in the library scan. The phase message doubles its word like the export's stage:
// {"type":"phase","phase":"extract"}.
template <> inline constexpr auto union_of<pv::InstallEvent> = tagged(
    "type", alt<pv::InstallStarted>("started"), alt<pv::InstallPhaseReached>("phase"),
    alt<pv::InstallDownloadProgress>("downloadProgress"), alt<pv::InstallResumed>("resumed"),
    alt<pv::InstallRetrying>("retrying"), alt<pv::InstallVerified>("verified"),
    alt<pv::InstallExtractProgress>("extractProgress"), alt<pv::InstallFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::InstallEvent> = "InstallEvent";

template <> inline constexpr auto enum_names<pv::SetupPlanItemKind> = names(
    name(pv::SetupPlanItemKind::Create, "create"), name(pv::SetupPlanItemKind::Update, "update"),
    name(pv::SetupPlanItemKind::Skip, "skip"), name(pv::SetupPlanItemKind::Conflict, "conflict"),
    name(pv::SetupPlanItemKind::InstallFont, "installFont"),
    name(pv::SetupPlanItemKind::BlenderExtension, "blenderExtension"),
    name(pv::SetupPlanItemKind::WriteConfig, "writeConfig"));
template <> inline constexpr std::string_view ts_name<pv::SetupPlanItemKind> = "SetupPlanItemKind";
// A plan item has no "type" tag, since it is not a member of a variant; "kind" tells its sort.
// Within a step it is nested: {"type":"step", ..., "operation":{"kind":"installFont", ...}}.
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

template <> inline constexpr auto members<pv::AppUpdateStarted> = fields(
    field("jobId", &pv::AppUpdateStarted::job_id), field("contentLength", &pv::AppUpdateStarted::content_length));
// Uses the same "contentLength" key as the started message, so a receiver can read the size alike
// from both.
template <> inline constexpr auto members<pv::AppUpdateProgress> = fields(
    field("downloadedBytes", &pv::AppUpdateProgress::downloaded_bytes),
    field("contentLength", &pv::AppUpdateProgress::content_length));
template <> inline constexpr auto members<pv::AppUpdateInstalling> = fields();
// The closing tag is "installing", where the other five families have "finished".
template <> inline constexpr auto union_of<pv::AppUpdateEvent> = tagged(
    "type", alt<pv::AppUpdateStarted>("started"), alt<pv::AppUpdateProgress>("progress"),
    alt<pv::AppUpdateInstalling>("installing"));
template <> inline constexpr std::string_view ts_name<pv::AppUpdateEvent> = "AppUpdateEvent";

// These keys must stay the same as those serialize_size writes, or one size would have two JSON
// forms.
template <> inline constexpr auto members<pv::Size> = fields(field("width", &pv::Size::width), field("height", &pv::Size::height));
template <> inline constexpr std::string_view ts_name<pv::Size> = "Size";

}  // namespace pv::json
