#pragma once
// The application events the core pushes to the page, and the one sink they
// go through. This module sits above the ones whose changes it reports, so
// each event holds its module's record by value; the core knows no window:
// the desktop shell implements the sink.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/status.h"
#include "core/handles/handles.h"
#include "core/jobs/events.h"
#include "core/jobs/records.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace pv {

enum class ProgramsChangeReason { Installed, Removed, Rescanned, SetupChanged, PreferredChanged, CatalogChanged };
enum class LibraryChangeReason { Watcher, Import, Scan, Meta, PackImport, RootChanged };

// The result of an update check; "update:available" sends it as it is.
struct UpdateInfo {
    bool available = false;
    std::string current_version;
    std::optional<std::string> version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string checked_at;
};

// The catalog status as the page sees it; its emitter builds it.
struct CatalogUpdated {
    CatalogStatus status;
};
struct ProgramsChanged {
    ProgramsChangeReason reason;
};
struct LibraryChanged {
    LibraryChangeReason reason;
    std::uint32_t changed_count = 0;
};
struct ProjectsChanged {
    std::optional<std::string> project_id;
};
struct DropPosition {
    double x = 0;  // logical pixels of the window
    double y = 0;
};
struct FilesDropped {
    std::vector<FileHandleInfo> handles;
    DropPosition position;
};
struct UpdateAvailable {
    UpdateInfo info;
};
struct CloseRequested {
    std::vector<JobInfo> active_jobs;
};

using AppEvent = std::variant<CatalogUpdated, ProgramsChanged, LibraryChanged, ProjectsChanged, FilesDropped,
                              UpdateAvailable, CloseRequested, JobsChanged>;

// "jobs:changed" and its seven siblings, one per alternative.
template <class E> inline constexpr std::string_view app_event_name_of = {};
template <> inline constexpr std::string_view app_event_name_of<CatalogUpdated> = "catalog:updated";
template <> inline constexpr std::string_view app_event_name_of<ProgramsChanged> = "programs:changed";
template <> inline constexpr std::string_view app_event_name_of<LibraryChanged> = "library:changed";
template <> inline constexpr std::string_view app_event_name_of<ProjectsChanged> = "projects:changed";
template <> inline constexpr std::string_view app_event_name_of<FilesDropped> = "files:dropped";
template <> inline constexpr std::string_view app_event_name_of<UpdateAvailable> = "update:available";
template <> inline constexpr std::string_view app_event_name_of<CloseRequested> = "app:closeRequested";
template <> inline constexpr std::string_view app_event_name_of<JobsChanged> = "jobs:changed";

// The record an event sends. Most events are their own payload; two send the
// record they carry, whose members become the payload's.
template <class E>
auto app_event_record(const E& event) -> const E& {
    return event;
}
inline auto app_event_record(const CatalogUpdated& event) -> const CatalogStatus& { return event.status; }
inline auto app_event_record(const UpdateAvailable& event) -> const UpdateInfo& { return event.info; }

auto app_event_name(const AppEvent& event) -> std::string_view;

// The payload as a JSON value whose objects list their keys in byte order.
auto app_event_payload(const AppEvent& event) -> json::Value;

// Sends events to the page. Implementations are thread-safe, take no lock of
// their caller's and never report a failure back: a failed emit is theirs to log.
class AppEventSink {
public:
    virtual ~AppEventSink() = default;
    virtual void emit(AppEvent event) = 0;
};

// The job registry's changes as "jobs:changed" on the application's sink.
class JobsChangeForwarder final : public JobsChangeSink {
public:
    explicit JobsChangeForwarder(std::shared_ptr<AppEventSink> sink) : sink_(std::move(sink)) {}
    void jobs_changed(JobsChanged change) override { sink_->emit(std::move(change)); }

private:
    std::shared_ptr<AppEventSink> sink_;
};

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<ProgramsChangeReason> = names(
    name(ProgramsChangeReason::Installed, "installed"), name(ProgramsChangeReason::Removed, "removed"),
    name(ProgramsChangeReason::Rescanned, "rescanned"), name(ProgramsChangeReason::SetupChanged, "setupChanged"),
    name(ProgramsChangeReason::PreferredChanged, "preferredChanged"),
    name(ProgramsChangeReason::CatalogChanged, "catalogChanged"));
template <> inline constexpr std::string_view ts_name<ProgramsChangeReason> = "ProgramsChangeReason";
template <> inline constexpr auto enum_names<LibraryChangeReason> = names(
    name(LibraryChangeReason::Watcher, "watcher"), name(LibraryChangeReason::Import, "import"),
    name(LibraryChangeReason::Scan, "scan"), name(LibraryChangeReason::Meta, "meta"),
    name(LibraryChangeReason::PackImport, "packImport"), name(LibraryChangeReason::RootChanged, "rootChanged"));
template <> inline constexpr std::string_view ts_name<LibraryChangeReason> = "LibraryChangeReason";

template <> inline constexpr auto members<UpdateInfo> = fields(
    field("available", &UpdateInfo::available), field("currentVersion", &UpdateInfo::current_version),
    field("version", &UpdateInfo::version), field("date", &UpdateInfo::date), field("notes", &UpdateInfo::notes),
    field("checkedAt", &UpdateInfo::checked_at));
template <> inline constexpr std::string_view ts_name<UpdateInfo> = "UpdateInfo";

template <> inline constexpr auto members<ProgramsChanged> = fields(field("reason", &ProgramsChanged::reason));
template <> inline constexpr std::string_view ts_name<ProgramsChanged> = "ProgramsChanged";
template <> inline constexpr auto members<LibraryChanged> = fields(
    field("reason", &LibraryChanged::reason), field("changedCount", &LibraryChanged::changed_count));
template <> inline constexpr std::string_view ts_name<LibraryChanged> = "LibraryChanged";
template <> inline constexpr auto members<ProjectsChanged> = fields(field("projectId", &ProjectsChanged::project_id));
template <> inline constexpr std::string_view ts_name<ProjectsChanged> = "ProjectsChanged";
template <> inline constexpr auto members<DropPosition> = fields(
    field("x", &DropPosition::x), field("y", &DropPosition::y));
template <> inline constexpr std::string_view ts_name<DropPosition> = "DropPosition";
template <> inline constexpr auto members<FilesDropped> = fields(
    field("handles", &FilesDropped::handles), field("position", &FilesDropped::position));
template <> inline constexpr std::string_view ts_name<FilesDropped> = "FilesDropped";
template <> inline constexpr auto members<CloseRequested> = fields(field("activeJobs", &CloseRequested::active_jobs));
template <> inline constexpr std::string_view ts_name<CloseRequested> = "CloseRequested";

}  // namespace pv::json
