/*
 * Describes what a running scan or pack job reports, and how each report looks as JSON. Plain
 * structs hold the data, a variant per job kind groups them, and the constants in pv::json tie
 * struct members to keys and variant alternatives to tag values. PackProgress{3, 10}, for example,
 * becomes an object with type "progress", done 3 and total 10.
 */
#pragma once
// The progress messages of the library scan and of pack import and export.
// Every message is one object tagged by "type", "started" first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/record.h"
#include "core/json/value.h"
#include "core/library/library.h"

namespace pv {

// ---- library scan ---------------------------------------------------------
struct LibraryScanStarted {
    std::string job_id;
};
struct LibraryScanProgress {
    std::uint32_t scanned = 0;
    std::uint32_t found = 0;
};
struct LibraryScanFinished {
    LibraryStatus status;  // after the scan's result was stored
};
using LibraryScanEvent = std::variant<LibraryScanStarted, LibraryScanProgress, LibraryScanFinished>;

// ---- pack import and export -----------------------------------------------
struct PackStarted {
    std::string job_id;
    std::uint32_t total = 0;  // entries
};
struct PackProgress {
    // import_pack sends 0 first and raises this after each entry it has dealt with, skipped ones
    // included.
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};
struct PackFinished {};
using PackEvent = std::variant<PackStarted, PackProgress, PackFinished>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto members<pv::LibraryScanStarted> = fields(field("jobId", &pv::LibraryScanStarted::job_id));
template <> inline constexpr auto members<pv::LibraryScanProgress> = fields(
    field("scanned", &pv::LibraryScanProgress::scanned), field("found", &pv::LibraryScanProgress::found));
template <> inline constexpr auto members<pv::LibraryScanFinished> = fields(field("status", &pv::LibraryScanFinished::status));
// An alternative added to the variant needs its own tag here. Scan and pack events use the same
// three tags, so the tag alone does not tell the two kinds apart.
template <> inline constexpr auto union_of<pv::LibraryScanEvent> = tagged(
    "type", alt<pv::LibraryScanStarted>("started"), alt<pv::LibraryScanProgress>("progress"),
    alt<pv::LibraryScanFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::LibraryScanEvent> = "LibraryScanEvent";

template <> inline constexpr auto members<pv::PackStarted> = fields(
    field("jobId", &pv::PackStarted::job_id), field("total", &pv::PackStarted::total));
template <> inline constexpr auto members<pv::PackProgress> = fields(
    field("done", &pv::PackProgress::done), field("total", &pv::PackProgress::total));
// No fields of its own, so the message carries nothing but its tag.
template <> inline constexpr auto members<pv::PackFinished> = fields();
template <> inline constexpr auto union_of<pv::PackEvent> = tagged(
    "type", alt<pv::PackStarted>("started"), alt<pv::PackProgress>("progress"), alt<pv::PackFinished>("finished"));
template <> inline constexpr std::string_view ts_name<pv::PackEvent> = "PackEvent";

}  // namespace pv::json
