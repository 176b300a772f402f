#pragma once
// The progress messages of the self-update.
// Every message is one object tagged by "type", "started" first; fields that
// may be empty are written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/record.h"

namespace pv {

struct AppUpdateStarted {
    std::string job_id;
    std::optional<std::uint64_t> content_length;  // none until the size is known
};
struct AppUpdateProgress {
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> content_length;
};
struct AppUpdateInstalling {};
using AppUpdateEvent = std::variant<AppUpdateStarted, AppUpdateProgress, AppUpdateInstalling>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto members<pv::AppUpdateStarted> = fields(
    field("jobId", &pv::AppUpdateStarted::job_id), field("contentLength", &pv::AppUpdateStarted::content_length));
template <> inline constexpr auto members<pv::AppUpdateProgress> = fields(
    field("downloadedBytes", &pv::AppUpdateProgress::downloaded_bytes),
    field("contentLength", &pv::AppUpdateProgress::content_length));
template <> inline constexpr auto members<pv::AppUpdateInstalling> = fields();
template <> inline constexpr auto union_of<pv::AppUpdateEvent> = tagged(
    "type", alt<pv::AppUpdateStarted>("started"), alt<pv::AppUpdateProgress>("progress"),
    alt<pv::AppUpdateInstalling>("installing"));
template <> inline constexpr std::string_view ts_name<pv::AppUpdateEvent> = "AppUpdateEvent";

}  // namespace pv::json
