/*
 * Carries a refused redirect through the HTTP layer's failure type and gets it back out when the
 * failure becomes a DownloadError. The refusal is looked for first, so phase and timeouts matter
 * only without one.
 */
#include "core/download/errors.h"

#include "core/error/debug.h"
#include "core/error/display.h"

namespace pv {

auto blocked_redirect_failure(DownloadError refusal) -> HttpFailure {
    BlockedRedirect blocked{std::move(refusal)};
    HttpFailure failure{.phase = HttpFailurePhase::Redirect, .chain = {}};
    // Initialisers in braces run in order, so the text is made before `blocked` is moved from.
    failure.chain.push_back(HttpFailureLink{.text = display_text(blocked), .blocked = std::move(blocked)});
    return failure;
}

auto display_text(const BlockedRedirect& b) -> std::string { return display_text(b.error); }

auto debug_text(const BlockedRedirect& b) -> std::string { return "BlockedRedirect(" + debug_text(b.error) + ")"; }

auto classify_download_error(const std::string& host, const HttpFailure& failure) -> DownloadError {
    for (const auto& link : failure.chain) {
        if (!link.blocked) continue;
        const auto& carried = link.blocked->error;
        if (carried.is<DownloadError::HostNotAllowed>() || carried.is<DownloadError::InsecureUrl>() ||
            carried.is<DownloadError::Network>())
            return carried;
        // A refusal of some other kind is reported against the host first asked for.
        return DownloadError::HostNotAllowed{host};
    }
    bool timed_out = failure.phase == HttpFailurePhase::Timeout;
    // A timeout counts wherever it sits in the chain, even below a Protocol failure.
    for (const auto& link : failure.chain) timed_out = timed_out || link.timed_out;
    const bool retryable = timed_out || failure.phase == HttpFailurePhase::Connect ||
                           failure.phase == HttpFailurePhase::Transfer;
    std::string message;
    // Links "a", "b", "c" become "a: b: c", outermost failure first.
    for (std::size_t i = 0; i < failure.chain.size(); ++i) {
        if (i > 0) message += ": ";
        message += failure.chain[i].text;
    }
    return DownloadError::Network{host, std::move(message), retryable};
}

}  // namespace pv
