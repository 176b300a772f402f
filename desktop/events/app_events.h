#pragma once
// Application events on their way to the page: the event's name and payload
// handed to the layer's event facility, and the sink the core reports through.

#include <memory>

#include "core/events/app_event.h"
#include "desktop/shell/host.h"

namespace pv::desktop {

inline constexpr std::string_view k_events_log_target = "plovan_studio::events";

// Sends the event to every listener of the page. A failure is logged as a
// warning and the event dropped; the caller never learns of it.
void emit_app_event(shell::Host& host, const AppEvent& event);

// The one sink of a run. It holds the host, which outlives every emitter, and
// takes no lock: emitters call it after releasing theirs.
class HostEventSink final : public AppEventSink {
public:
    explicit HostEventSink(shell::Host& host) : host_(host) {}
    void emit(AppEvent event) override { emit_app_event(host_, event); }

private:
    shell::Host& host_;
};

}  // namespace pv::desktop
