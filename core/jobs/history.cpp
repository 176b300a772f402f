#include "core/jobs/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/platform/read_file.h"
#include "core/util/time.h"
#include "core/util/try.h"

namespace pv {
namespace {

// --- Reading the file.

// The record reader would also take a record written as an array of its
// values; a stored record is an object, and anything else is refused.
auto check_objects(const json::Value& doc) -> std::expected<void, json::Error> {
    const json::DecodeOptions options;
    auto object_or_fail = [&](const json::Value& v, std::string_view what) -> std::expected<void, json::Error> {
        if (v.is_object()) return {};
        return std::unexpected(json::invalid_type(v, what, options));
    };
    if (!doc.is_array()) return std::unexpected(json::invalid_type(doc, "a sequence", options));
    for (const auto& record : doc.as_array()) {
        if (auto r = object_or_fail(record, "struct JobRecord"); !r) return r;
        for (const auto& member : record.as_object()) {
            if (member.name == "info") {
                if (auto r = object_or_fail(member.value, "struct JobInfo"); !r) return r;
            } else if (member.name == "result") {
                if (auto r = object_or_fail(member.value, "internally tagged enum"); !r) return r;
                const json::Value* kind = member.value.find("kind");
                if (!kind || !kind->is_string() || kind->as_string() != "file") continue;
                for (const auto& field : member.value.as_object())
                    if (field.name == "handle")
                        if (auto r = object_or_fail(field.value, "struct FileHandleInfo"); !r) return r;
            }
        }
    }
    return {};
}

}  // namespace

auto parse_job_history(std::string_view text) -> std::expected<std::vector<JobRecord>, json::Error> {
    auto doc = PV_TRY(json::parse(text, persisted_json_limits(PersistedFile::JobHistory)));
    PV_TRY_VOID(check_objects(doc));
    return json::decode<std::vector<JobRecord>>(doc);
}

auto read_job_history(const std::filesystem::path& data_dir) -> LoadedJobHistory {
    auto text = read_persisted_file(PersistedFile::JobHistory, data_dir / k_job_history_file);
    if (!text) return {.records = {}, .unreadable = true};
    if (!*text) return {};
    auto records = parse_job_history(**text);
    if (!records) return {.records = {}, .unreadable = true};
    return {.records = std::move(*records), .unreadable = false};
}

auto job_history_text(const std::deque<JobRecord>& history) -> std::string {
    json::Writer writer(json::Style::Indented);
    writer.begin_array();
    for (const auto& record : history) write_job_record(record, writer);
    writer.end_array();
    std::string text = writer.take();
    text.push_back('\n');
    return text;
}

void prune_job_history(std::deque<JobRecord>& history, std::chrono::system_clock::time_point now) {
    const auto oldest = now - k_job_history_max_age;
    std::erase_if(history, [&](const JobRecord& record) {
        auto finished = parse_rfc3339(record.finished_at);
        return finished && *finished < oldest;
    });
    if (history.size() > k_job_history_limit) history.resize(k_job_history_limit);
}

void prune_job_history(std::deque<JobRecord>& history) {
    prune_job_history(history, std::chrono::system_clock::now());
}

}  // namespace pv
