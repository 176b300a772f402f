/*
 * Defines the value types that describe a job and, below them, the compile-time tables that give
 * their members and enumerators JSON names. The registry keeps a JobInfo while the job runs and
 * moves it into a JobRecord at the end, adding time, outcome, error and result. The history file
 * is written and read back through the same tables, so changing a name here also changes what
 * stored histories must contain.
 */
#pragma once
// Jobs as the page sees them: a running job's JobInfo, an ended job's
// JobRecord, and their three JSON forms (indented in the history file, compact
// in command results, byte-ordered values in events).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error/app_error.h"
#include "core/handles/handles.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace pv {

// JSON carries the names from the table below and not the numeric values, so a new kind needs an
// entry there, while reordering the enumerators leaves the stored form alone.
enum class JobKind {
    Install,
    SetupApply,
    SetupUndo,
    LibraryScan,
    PackExport,
    PackImport,
    PrintExport,
    AppUpdate,
    BgremoveModel,
    BgremoveRun,
};

// A job dropped without being ended counts as Failed; Cancelled is recorded when fail_job gets an
// error of that kind.
enum class JobOutcome { Succeeded, Failed, Cancelled };

// Invariant: `progress`, when set, is at most 1 as the registry stores it.
struct JobInfo {
    // Made by the registry at the start; progress, cancellation and the end all find the job by
    // it.
    std::string id;
    JobKind kind = JobKind::Install;
    std::string subject;
    std::string started_at;  // RFC 3339, UTC, whole seconds
    // When false, cancel_job refuses the job and cancel_all_jobs passes over it.
    bool cancellable = false;
    // None at the start and whenever a report gives no number. Success sets it to 1; a failed or
    // cancelled job keeps its last value.
    std::optional<double> progress;
    // None until the first progress report, which sets it even if the text is empty.
    std::optional<std::string> phase;
    // Cleared when the job ends, so an ended record never asks for attention.
    bool needs_attention = false;

    friend auto operator==(const JobInfo&, const JobInfo&) -> bool = default;
};

// The one result with a nested object, which is why reading the history checks its handle
// separately.
struct FileResult {
    FileHandleInfo handle;
    friend auto operator==(const FileResult&, const FileResult&) -> bool = default;
};
// A type of its own although it holds a single string like SetupResult, so that the variant and
// its tag keep the two apart.
struct InstallationResult {
    std::string installation_id;
    friend auto operator==(const InstallationResult&, const InstallationResult&) -> bool = default;
};
struct SetupResult {
    std::string setup_id;
    friend auto operator==(const SetupResult&, const SetupResult&) -> bool = default;
};
// Stands for the absence of a result, so a JobResult always holds an alternative and needs no
// optional around it.
struct NoResult {
    friend auto operator==(const NoResult&, const NoResult&) -> bool = default;
};

// What a job produced; tagged by "kind".
using JobResult = std::variant<FileResult, InstallationResult, SetupResult, NoResult>;

// An ended job; never changes once made.
struct JobRecord {
    // The job's last running state, with progress and needs_attention adjusted at the end.
    JobInfo info;
    // Pruning parses this text to find the record's age.
    std::string finished_at;
    JobOutcome outcome = JobOutcome::Succeeded;
    // Empty for a completed job; set for a failed, cancelled or abandoned one.
    std::optional<AppError> error;
    // Stays NoResult unless the job was completed with something else.
    JobResult result = NoResult{};

    friend auto operator==(const JobRecord&, const JobRecord&) -> bool = default;
};

// One record in the indented form, at the writer's current depth.
void write_job_record(const JobRecord& record, json::Writer& writer);
void write_job_result(const JobResult& result, json::Writer& writer);

// The compact form of command results.
void serialize_job_info(const JobInfo& info, json::Writer& writer);

// The event forms: objects with their keys in ascending byte order.
auto job_info_to_value(const JobInfo& info) -> json::Value;
auto job_record_to_value(const JobRecord& record) -> json::Value;
// Adds `key` with the list as an array of job_info_to_value values.
void json_field_job_list(json::Value& payload, std::string_view key, const std::vector<JobInfo>& jobs);

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::JobKind> = pv::json::names(
    pv::json::name(pv::JobKind::Install, "install"), pv::json::name(pv::JobKind::SetupApply, "setupApply"),
    pv::json::name(pv::JobKind::SetupUndo, "setupUndo"), pv::json::name(pv::JobKind::LibraryScan, "libraryScan"),
    pv::json::name(pv::JobKind::PackExport, "packExport"), pv::json::name(pv::JobKind::PackImport, "packImport"),
    pv::json::name(pv::JobKind::PrintExport, "printExport"), pv::json::name(pv::JobKind::AppUpdate, "appUpdate"),
    pv::json::name(pv::JobKind::BgremoveModel, "bgremoveModel"),
    pv::json::name(pv::JobKind::BgremoveRun, "bgremoveRun"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::JobKind> = "JobKind";

template <>
inline constexpr auto pv::json::enum_names<pv::JobOutcome> = pv::json::names(
    pv::json::name(pv::JobOutcome::Succeeded, "succeeded"), pv::json::name(pv::JobOutcome::Failed, "failed"),
    pv::json::name(pv::JobOutcome::Cancelled, "cancelled"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::JobOutcome> = "JobOutcome";

// The JSON keys are camelCase where the members use underscores, so started_at is stored as
// startedAt.
template <>
inline constexpr auto pv::json::members<pv::JobInfo> = pv::json::fields(
    pv::json::field("id", &pv::JobInfo::id), pv::json::field("kind", &pv::JobInfo::kind),
    pv::json::field("subject", &pv::JobInfo::subject), pv::json::field("startedAt", &pv::JobInfo::started_at),
    pv::json::field("cancellable", &pv::JobInfo::cancellable), pv::json::field("progress", &pv::JobInfo::progress),
    pv::json::field("phase", &pv::JobInfo::phase), pv::json::field("needsAttention", &pv::JobInfo::needs_attention));
template <> inline constexpr std::string_view pv::json::ts_name<pv::JobInfo> = "JobInfo";

template <>
inline constexpr auto pv::json::members<pv::FileResult> = pv::json::fields(
    pv::json::field("handle", &pv::FileResult::handle));
template <>
inline constexpr auto pv::json::members<pv::InstallationResult> = pv::json::fields(
    pv::json::field("installationId", &pv::InstallationResult::installation_id));
template <>
inline constexpr auto pv::json::members<pv::SetupResult> = pv::json::fields(
    pv::json::field("setupId", &pv::SetupResult::setup_id));
// With no fields of its own, this alternative is written as the tag alone: {"kind":"none"}.
template <>
inline constexpr auto pv::json::members<pv::NoResult> = pv::json::fields();

// The tag sits in the same object as the alternative's own fields: a SetupResult with id s1
// becomes {"kind":"setup","setupId":"s1"}.
template <>
inline constexpr auto pv::json::union_of<pv::JobResult> = pv::json::tagged(
    "kind", pv::json::alt<pv::FileResult>("file"), pv::json::alt<pv::InstallationResult>("installation"),
    pv::json::alt<pv::SetupResult>("setup"), pv::json::alt<pv::NoResult>("none"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::JobResult> = "JobResult";

template <>
inline constexpr auto pv::json::members<pv::JobRecord> = pv::json::fields(
    pv::json::field("info", &pv::JobRecord::info), pv::json::field("finishedAt", &pv::JobRecord::finished_at),
    pv::json::field("outcome", &pv::JobRecord::outcome), pv::json::field("error", &pv::JobRecord::error),
    pv::json::field("result", &pv::JobRecord::result));
template <> inline constexpr std::string_view pv::json::ts_name<pv::JobRecord> = "JobRecord";
