/*
 * Wraps the cause of a failed job in an internal error behind one shared prefix, and strips that
 * prefix again for callers that want the bare cause.
 */
#include "core/runtime/run_blocking.h"

#include <string_view>

#include <fmt/format.h>

#include "core/error/display.h"

namespace pv {
namespace {

constexpr std::string_view k_worker_prefix = "Arbeitsthread abgebrochen: ";

}  // namespace

auto worker_failure_cause(const CoreError& error) -> std::string {
    if (const auto* internal = error.get_if<CoreError::Internal>()) {
        std::string_view message = internal->message;
        // "Arbeitsthread abgebrochen: x" gives "x"; an internal message without the prefix stays
        // whole.
        if (message.starts_with(k_worker_prefix)) message.remove_prefix(k_worker_prefix.size());
        return std::string(message);
    }
    return display_text(error);
}

namespace detail {

auto worker_failure(std::string cause) -> CoreError {
    return CoreError(CoreError::Internal{fmt::format("{}{}", k_worker_prefix, cause)});
}

auto worker_failure_from_current_exception() -> CoreError {
    try {
        // Rethrows the exception being handled, so a call outside a catch block would end in
        // std::terminate.
        throw;
    } catch (const std::exception& e) {
        return worker_failure(e.what());
    } catch (...) {
        return worker_failure("unbekannter Fehler");
    }
}

}  // namespace detail
}  // namespace pv
