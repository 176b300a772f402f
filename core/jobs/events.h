#pragma once
// The change the job registry reports: the running jobs after a start, an end
// or a progress update. The registry knows nothing of the other events; the
// application context turns this one into "jobs:changed".

#include <optional>
#include <string_view>
#include <vector>

#include "core/jobs/records.h"
#include "core/json/record.h"

namespace pv {

// `finished` is the record of the job that has just ended; none when the
// change is a start or a progress update.
struct JobsChanged {
    std::vector<JobInfo> active;
    std::optional<JobRecord> finished;
};

// Where the registry reports its changes. Implementations are thread-safe,
// take no lock of their caller's and never report a failure back.
class JobsChangeSink {
public:
    virtual ~JobsChangeSink() = default;
    virtual void jobs_changed(JobsChanged change) = 0;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::JobsChanged> = pv::json::fields(
    pv::json::field("active", &pv::JobsChanged::active), pv::json::field("finished", &pv::JobsChanged::finished));
template <> inline constexpr std::string_view pv::json::ts_name<pv::JobsChanged> = "JobsChanged";
