#include "core/jobs/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/util/time.h"

namespace pv {
namespace {

// --- Reading the file.

enum class FileRead { Missing, Failed, Read };

auto read_whole_file(const std::filesystem::path& path, std::string& out) -> FileRead {
    // Non-blocking, and regular files only: something else planted under the
    // name must not stall the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
    struct stat st {};
    FileRead result = FileRead::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = FileRead::Failed;
    } else {
        char buffer[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = FileRead::Failed;
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return result;
}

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
    std::string text;
    switch (read_whole_file(data_dir / k_job_history_file, text)) {
    case FileRead::Missing:
        return {};
    case FileRead::Failed:
        return {.records = {}, .unreadable = true};
    case FileRead::Read:
        break;
    }
    auto records = parse_job_history(text);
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
