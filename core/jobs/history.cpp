/*
 * Converts the job history between its file text and records, and keeps the list within its age
 * and length limits. Reading goes from text to a JSON document, then through a shape check, then
 * to decoded records; a failure at any stage ends as an empty history flagged unreadable. Writing
 * stops at the text, which the registry puts on disk. Pruning works on the deque in place and
 * relies on its newest-first order.
 */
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
// Checked on the document the records are then read from, through the
// record toolkit's view of it, so the messages are the toolkit's own.
using Read = json::detail::NodeRead;
// Stops at the first value of the wrong shape and returns its error. Only the nested objects are
// looked at here; members with other names pass through to the decoder.
auto check_objects(const Read& doc) -> std::expected<void, json::Error> {
    const json::DecodeOptions options;
    auto object_or_fail = [&](const Read& v, std::string_view what) -> std::expected<void, json::Error> {
        if (v.is_object()) return {};
        return std::unexpected(json::detail::invalid_type(v, what, options));
    };
    if (!doc.is_array()) return std::unexpected(json::detail::invalid_type(doc, "a sequence", options));
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const Read record = doc.element(i);
        if (auto r = object_or_fail(record, "struct JobRecord"); !r) return r;
        for (std::size_t m = 0; m < record.size(); ++m) {
            const std::string_view name = record.name(m);
            const Read value = record.member(m);
            if (name == "info") {
                if (auto r = object_or_fail(value, "struct JobInfo"); !r) return r;
            } else if (name == "result") {
                if (auto r = object_or_fail(value, "internally tagged enum"); !r) return r;
                // The tag may stand anywhere among the members, so it is searched for before the
                // handle is checked.
                std::size_t kind = 0;
                while (kind < value.size() && value.name(kind) != "kind") ++kind;
                // Only a "file" result holds a nested object. A missing, non-string or other kind
                // is left for the decoder to judge.
                if (kind == value.size() || !value.member(kind).is_string() || value.member(kind).as_string() != "file")
                    continue;
                for (std::size_t f = 0; f < value.size(); ++f)
                    if (value.name(f) == "handle")
                        if (auto r = object_or_fail(value.member(f), "struct FileHandleInfo"); !r) return r;
            }
        }
    }
    return {};
}

}  // namespace

auto parse_job_history(std::string_view text) -> std::expected<std::vector<JobRecord>, json::Error> {
    // Read into the compact document: the records are all that is kept.
    auto doc = PV_TRY(json::parse_document(text, persisted_json_limits(PersistedFile::JobHistory)));
    // Root is a view of doc, so doc has to live until the decoding is done.
    const Read root(doc);
    PV_TRY_VOID(check_objects(root));
    return json::detail::decode_read<std::vector<JobRecord>>(root, json::DecodeOptions{});
}

auto read_job_history(const std::filesystem::path& data_dir) -> LoadedJobHistory {
    // The result has two layers: the outer one fails when reading failed, the inner one is empty
    // when there is no file. Only the first counts as unreadable.
    auto text = read_persisted_file(PersistedFile::JobHistory, data_dir / k_job_history_file);
    if (!text) return {.records = {}, .unreadable = true};
    if (!*text) return {};
    auto records = parse_job_history(**text);
    // One bad record rejects the whole file. The error's details are dropped; the flag is what
    // makes the registry move the file aside before replacing it.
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

// The comparison is strict: at noon, a job that ended at noon yesterday stays and one that ended a
// second earlier goes. Age is applied first, so expired records take no places within the limit.
void prune_job_history(std::deque<JobRecord>& history, std::chrono::system_clock::time_point now) {
    const auto oldest = now - k_job_history_max_age;
    std::erase_if(history, [&](const JobRecord& record) {
        auto finished = parse_rfc3339(record.finished_at);
        return finished && *finished < oldest;
    });
    // Shrinking cuts from the back, where the oldest are. Without the size test, resize would pad
    // a short history with default records.
    if (history.size() > k_job_history_limit) history.resize(k_job_history_limit);
}

void prune_job_history(std::deque<JobRecord>& history) {
    prune_job_history(history, std::chrono::system_clock::now());
}

}  // namespace pv
