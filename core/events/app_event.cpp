/*
 * Finds the name and the JSON payload of whichever event the variant holds, by visiting it.
 */
#include "core/events/app_event.h"

#include "core/json/writer.h"

namespace pv {

auto app_event_name(const AppEvent& event) -> std::string_view {
    // A type without its own specialisation would get the primary template's empty name.
    return std::visit([]<class E>(const E&) { return app_event_name_of<E>; }, event);
}

auto app_event_payload(const AppEvent& event) -> json::Value {
    return std::visit([](const auto& e) { return json::sorted(json::encode(app_event_record(e))); }, event);
}

}  // namespace pv
