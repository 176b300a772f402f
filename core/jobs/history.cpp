#include "core/jobs/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/platform/read_file.h"

namespace pv {
namespace {

// --- RFC 3339 date-times, for the age of a record.

auto digits(std::string_view s, std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

auto parse_rfc3339(std::string_view s) -> std::optional<std::chrono::sys_seconds> {
    using namespace std::chrono;
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s.size() < 20) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                        std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    std::size_t i = 19;
    if (s[i] == '.') {
        std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
    }
    seconds offset{0};
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto off_hour = digits(s, i + 1, 2), off_minute = digits(s, i + 4, 2);
        if (!off_hour || !off_minute || s.size() < i + 6 || s[i + 3] != ':' || *off_hour > 23 || *off_minute > 59)
            return std::nullopt;
        offset = hours{*off_hour} + minutes{*off_minute};
        if (s[i] == '-') offset = -offset;
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
}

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
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(std::move(doc).error());
    if (auto checked = check_objects(*doc); !checked) return std::unexpected(std::move(checked).error());
    return json::decode<std::vector<JobRecord>>(*doc);
}

auto read_job_history(const std::filesystem::path& data_dir) -> LoadedJobHistory {
    auto text = read_regular_file(data_dir / k_job_history_file);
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
