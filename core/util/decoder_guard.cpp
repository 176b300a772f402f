/*
 * Turns a caught decoder failure into a detailed log line and a shorter text for the caller, which
 * leaves out the exception's own message.
 */
#include "core/util/decoder_guard.h"

#include <fmt/format.h>

#include "core/log/log.h"

namespace pv {

auto report_decoder_crash(std::string_view label, std::string_view what) -> std::string {
    log::error("plovan_core::library", fmt::format("{}: Absturz im Dekoder abgefangen ({})", label,
                                                   what.empty() ? std::string_view("unbekannt") : what));
    return fmt::format("{}: interner Fehler beim Lesen der Datei", label);
}

}  // namespace pv
