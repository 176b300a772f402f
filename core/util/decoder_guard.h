#pragma once
// Decoders of outside formats are C and C++ libraries that may throw or abort
// on a damaged file; one broken file must not end the scan or the thumbnail.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pv {

// Logs "{label}: Absturz im Dekoder abgefangen ({what})" at error level and
// returns "{label}: interner Fehler beim Lesen der Datei". An empty `what`
// reads as "unbekannt".
auto report_decoder_crash(std::string_view label, std::string_view what) -> std::string;

// The work's own result, or the text of report_decoder_crash when the work
// throws instead of returning.
template <class Work>
auto catch_decoder_crash(std::string_view label, Work&& work)
    -> std::expected<std::invoke_result_t<Work&>, std::string> {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& e) {
        return std::unexpected(report_decoder_crash(label, e.what()));
    } catch (...) {
        return std::unexpected(report_decoder_crash(label, {}));
    }
}

}  // namespace pv
