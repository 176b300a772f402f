#pragma once
// The job family: the page lists the running and the ended jobs and asks a
// running job to stop. The registry owns the jobs; these only read or signal.

#include <string>
#include <vector>

#include "core/json/record.h"
#include "desktop/commands/command.h"

namespace pv::commands {

struct JobCancelReq {
    std::string job_id;
};

// jobs_active, jobs_recent and job_cancel.
auto jobs_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::JobCancelReq> =
    pv::json::fields(pv::json::field("jobId", &pv::commands::JobCancelReq::job_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::JobCancelReq> = "JobCancelReq";
