/*
 * Defines the events an installation reports as plain structs gathered into one variant, and
 * describes in pv::json how each of them looks in JSON. The tables pair every struct member with a
 * wire name by member pointer, so a C++ member can be renamed without changing the message as long
 * as its string stays. A new event needs four things: its struct, a place in the variant, a table
 * of its fields and a tag in the union table.
 */
#pragma once
// The progress messages of a program installation.
// Every message is one object tagged by "type", "started" first; fields that
// may be empty are written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/detect/installation.h"
#include "core/json/record.h"

namespace pv {

enum class InstallPhase { Download, VerifyChecksum, VerifySignature, Extract, CheckContent, Register };
struct InstallStarted {
    std::string job_id;
    std::uint64_t total_bytes = 0;
};
struct InstallPhaseReached {
    InstallPhase phase = InstallPhase::Download;
};
// The total is repeated here, so one message is enough to compute a share: 5000000 of 20000000
// bytes is 25 percent, without remembering the started event.
struct InstallDownloadProgress {
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t bytes_per_second = 0;
};
struct InstallResumed {
    std::uint64_t from_byte = 0;
};
struct InstallRetrying {
    std::uint32_t attempt = 0;
    std::uint32_t max_attempts = 0;
    std::uint64_t delay_ms = 0;
    std::string reason;
};
struct InstallVerified {
    std::string sha256;
    // Starts as false, so an event that is filled with a digest alone does not claim a signature
    // check.
    bool signature_checked = false;
};
struct InstallExtractProgress {
    std::uint64_t entries_done = 0;
    // Optional rather than 0, because 0 is a valid total for an archive without entries.
    std::optional<std::uint64_t> entries_total;  // unknown for some archives
    std::uint64_t bytes_written = 0;
};
struct InstallFinished {
    InstallationView installation;  // the view of the new installation
};
using InstallEvent = std::variant<InstallStarted, InstallPhaseReached, InstallDownloadProgress, InstallResumed,
                                  InstallRetrying, InstallVerified, InstallExtractProgress, InstallFinished>;

}  // namespace pv

namespace pv::json {

// The strings are the wire values and do not depend on the order or spelling of the enumerators. A
// new phase needs its own entry here.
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
// With from_byte at 4096 the message carries "fromByte": 4096 beside its tag "resumed".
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
// The tags are chosen apart from the struct names. InstallPhaseReached goes out under the tag
// "phase" and also has a field of that name, as in type "phase" with phase "extract".
template <> inline constexpr auto union_of<pv::InstallEvent> = tagged(
    "type", alt<pv::InstallStarted>("started"), alt<pv::InstallPhaseReached>("phase"),
    alt<pv::InstallDownloadProgress>("downloadProgress"), alt<pv::InstallResumed>("resumed"),
    alt<pv::InstallRetrying>("retrying"), alt<pv::InstallVerified>("verified"),
    alt<pv::InstallExtractProgress>("extractProgress"), alt<pv::InstallFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::InstallEvent> = "InstallEvent";

}  // namespace pv::json
