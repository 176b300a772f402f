#pragma once
// "jobs-history.json": the ended jobs, newest first, as one indented array.

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs/records.h"
#include "core/json/reader.h"
#include "core/platform/read_persisted.h"

namespace pv {

inline constexpr std::string_view k_job_history_file = persisted(PersistedFile::JobHistory).name;
inline constexpr std::size_t k_job_history_limit = 200;
inline constexpr std::chrono::seconds k_job_history_max_age{86'400};

struct LoadedJobHistory {
    std::vector<JobRecord> records;  // newest first
    // A file was there but could not be read as a history; it starts empty.
    bool unreadable = false;
};

// Never fails: a missing file is an empty history, and so is one that cannot
// be read or does not read as a whole (then `unreadable` is set). The file is
// left as it is.
auto read_job_history(const std::filesystem::path& data_dir) -> LoadedJobHistory;

// The strict reading of the file's text: one array of record objects, every
// member of its type, no key twice, nothing after the array.
auto parse_job_history(std::string_view text) -> std::expected<std::vector<JobRecord>, json::Error>;

// The file's whole text: the indented array and one line feed.
auto job_history_text(const std::deque<JobRecord>& history) -> std::string;

// Drops records that ended more than a day before `now` (a time that does not
// read as RFC 3339 keeps its record), then all but the 200 newest.
void prune_job_history(std::deque<JobRecord>& history, std::chrono::system_clock::time_point now);
void prune_job_history(std::deque<JobRecord>& history);

}  // namespace pv
