#include "core/runtime/run_blocking.h"

#include <fmt/format.h>

namespace pv::detail {

auto worker_failure(std::string cause) -> CoreError {
    return CoreError(CoreError::Internal{fmt::format("Arbeitsthread abgebrochen: {}", cause)});
}

auto worker_failure_from_current_exception() -> CoreError {
    try {
        throw;
    } catch (const std::exception& e) {
        return worker_failure(e.what());
    } catch (...) {
        return worker_failure("unbekannter Fehler");
    }
}

}  // namespace pv::detail
