/*
 * Gives an AppEvent the two things it is sent with: a fixed name and a JSON payload. Both
 * functions visit the same variant with one branch per alternative and no catch-all, so a new
 * event type does not compile until it has a name and a payload. They keep no state and can be
 * called in either order.
 */
#include "core/jobs/events.h"

#include "core/util/overloaded.h"

#include <type_traits>

namespace pv {

// The names are string literals, so the returned view stays valid after the event is gone.
auto app_event_name(const AppEvent& event) -> std::string_view {
    return std::visit(overloaded{
                          [](const CatalogUpdated&) -> std::string_view { return "catalog:updated"; },
                          [](const ProgramsChanged&) -> std::string_view { return "programs:changed"; },
                          [](const LibraryChanged&) -> std::string_view { return "library:changed"; },
                          [](const ProjectsChanged&) -> std::string_view { return "projects:changed"; },
                          [](const FilesDropped&) -> std::string_view { return "files:dropped"; },
                          [](const UpdateAvailable&) -> std::string_view { return "update:available"; },
                          [](const CloseRequested&) -> std::string_view { return "app:closeRequested"; },
                          [](const JobsChanged&) -> std::string_view { return "jobs:changed"; },
                      },
                      event);
}

// std::visit needs one return type from all its branches, so each yields a json::Value, including
// those that hand on a copy of a member.
auto app_event_payload(const AppEvent& event) -> json::Value {
    json::Value payload = std::visit(
        overloaded{
            [](const CatalogUpdated& e) { return e.status; },
            [](const ProgramsChanged& e) {
                return json::Value::object().push("reason", json::encode(e.reason));
            },
            [](const LibraryChanged& e) {
                return json::Value::object()
                    .push("reason", json::encode(e.reason))
                    .push("changedCount", json::Value(e.changed_count));
            },
            [](const ProjectsChanged& e) {
                return json::Value::object().push("projectId", json::encode(e.project_id));
            },
            [](const FilesDropped& e) {
                auto handles = json::Value::array();
                // The handles keep their order, and an empty list still gives an empty array.
                for (const auto& h : e.handles) handles.push(file_handle_info_to_value(h));
                auto position = json::Value::object().push("x", e.position.x).push("y", e.position.y);
                return json::Value::object().push("handles", std::move(handles)).push("position", std::move(position));
            },
            [](const UpdateAvailable& e) { return e.info; },
            [](const CloseRequested& e) {
                auto payload = json::Value::object();
                json_field_job_list(payload, "activeJobs", e.active_jobs);
                return payload;
            },
            [](const JobsChanged& e) {
                // The key "finished" is present even when no job has ended, as null, so a receiver
                // tests its value and not its presence.
                auto payload = json::Value::object();
                json_field_job_list(payload, "active", e.active);
                payload.push("finished", e.finished ? job_record_to_value(*e.finished) : json::Value(nullptr));
                return payload;
            },
        },
        event);
    // The branches push keys in whatever order reads well; sorting here gives them one order, so
    // LibraryChanged goes out with changedCount before reason.
    return json::sorted(std::move(payload));
}

}  // namespace pv
