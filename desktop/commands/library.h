#pragma once
// The library family: the page's commands on the open library. Each takes the
// library slot on the side its work needs, answers what it built under the
// lock after releasing it, and announces a change only once the lock is free.

#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/library/progress.h"
#include "desktop/commands/command.h"

namespace pv::commands {

struct LibraryGetReq {
    std::string entry_id;
};

// One "progress" message with the scan's two counts; every call sends, the
// scan paces them.
void forward_scan_progress(ProgressSink<LibraryScanEvent>& sink, std::uint32_t scanned, std::uint32_t found);

auto library_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::LibraryGetReq> =
    pv::json::fields(pv::json::field("entryId", &pv::commands::LibraryGetReq::entry_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::LibraryGetReq> = "LibraryGetReq";
