#pragma once
// The application events the core pushes to the page, and the one sink they
// go through. The core knows no window: the desktop shell implements the sink.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/handles.h"
#include "core/jobs/records.h"
#include "core/json/value.h"

namespace pv {

enum class ProgramsChangeReason { Installed, Removed, Rescanned, SetupChanged, PreferredChanged, CatalogChanged };
enum class LibraryChangeReason { Watcher, Import, Scan, Meta, PackImport, RootChanged };

// The catalog status and the update information are records of modules above
// this one; their emitters hand in the payload object already built.
struct CatalogUpdated {
    json::Value status;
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
    json::Value info;
};
struct CloseRequested {
    std::vector<JobInfo> active_jobs;
};
// `finished` is the record of the job that has just ended; none when the
// change is a start or a progress update.
struct JobsChanged {
    std::vector<JobInfo> active;
    std::optional<JobRecord> finished;
};

using AppEvent = std::variant<CatalogUpdated, ProgramsChanged, LibraryChanged, ProjectsChanged, FilesDropped,
                              UpdateAvailable, CloseRequested, JobsChanged>;

// "jobs:changed" and its seven siblings.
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

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ProgramsChangeReason> = pv::json::names(
    pv::json::name(pv::ProgramsChangeReason::Installed, "installed"),
    pv::json::name(pv::ProgramsChangeReason::Removed, "removed"),
    pv::json::name(pv::ProgramsChangeReason::Rescanned, "rescanned"),
    pv::json::name(pv::ProgramsChangeReason::SetupChanged, "setupChanged"),
    pv::json::name(pv::ProgramsChangeReason::PreferredChanged, "preferredChanged"),
    pv::json::name(pv::ProgramsChangeReason::CatalogChanged, "catalogChanged"));

template <>
inline constexpr auto pv::json::enum_names<pv::LibraryChangeReason> = pv::json::names(
    pv::json::name(pv::LibraryChangeReason::Watcher, "watcher"),
    pv::json::name(pv::LibraryChangeReason::Import, "import"), pv::json::name(pv::LibraryChangeReason::Scan, "scan"),
    pv::json::name(pv::LibraryChangeReason::Meta, "meta"),
    pv::json::name(pv::LibraryChangeReason::PackImport, "packImport"),
    pv::json::name(pv::LibraryChangeReason::RootChanged, "rootChanged"));
