/*
 * Turns an event into its name and compact JSON text and passes both to the host, whose error text
 * goes into the warning.
 */
#include "desktop/events/app_events.h"

#include <fmt/format.h>

#include "core/json/writer.h"
#include "core/log/log.h"

namespace pv::desktop {

void emit_app_event(shell::Host& host, const AppEvent& event) {
    auto name = app_event_name(event);
    auto sent = host.emit(name, json::to_text(app_event_payload(event), json::Style::Compact));
    if (!sent) log::warn(k_events_log_target, fmt::format("Ereignis {} nicht gesendet: {}", name, sent.error()));
}

}  // namespace pv::desktop
