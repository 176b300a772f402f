/*
 * Named entry points to the JSON toolkit, all driven by the field tables beside the types. The
 * writing functions leave the layout to the caller's writer, while the value functions build a
 * tree and sort its keys.
 */
#include "core/jobs/records.h"

namespace pv {

void write_job_record(const JobRecord& record, json::Writer& writer) { json::write(writer, record); }

void write_job_result(const JobResult& result, json::Writer& writer) { json::write(writer, result); }

void serialize_job_info(const JobInfo& info, json::Writer& writer) { json::write(writer, info); }

auto job_info_to_value(const JobInfo& info) -> json::Value { return json::sorted(json::encode(info)); }

auto job_record_to_value(const JobRecord& record) -> json::Value { return json::sorted(json::encode(record)); }

// An empty job list still adds the key, with an empty array.
void json_field_job_list(json::Value& payload, std::string_view key, const std::vector<JobInfo>& jobs) {
    auto list = json::Value::array();
    for (const auto& job : jobs) list.push(job_info_to_value(job));
    payload.push(std::string(key), std::move(list));
}

}  // namespace pv
