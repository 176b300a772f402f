#pragma once
// What the HTTP layer reports when a request fails, and its translation into a
// DownloadError: a refused redirect comes back as the refusal itself, anything
// else as a Network error that says whether a retry may help.

#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"

namespace pv {

// The redirect rule's refusal, kept unchanged in the failed request's chain.
struct BlockedRedirect {
    DownloadError error;
};

// In which phase a request failed; decides whether a retry may help.
enum class HttpFailurePhase {
    Timeout,     // a time limit of ours or of the library
    Connect,     // name resolution, TCP connect or TLS set-up
    Transfer,    // sending the request, receiving or decoding a body
    Request,     // the request could not be built or was refused before sending
    Redirect,    // the redirect rule refused a hop
    Protocol,    // anything else the library reports
};

// One element of a failure's cause chain.
struct HttpFailureLink {
    std::string text;
    std::optional<BlockedRedirect> blocked;
    bool timed_out = false;
};

// Invariant: `chain` is never empty; its first element is the failure itself,
// each further one the cause of the one before.
struct HttpFailure {
    HttpFailurePhase phase = HttpFailurePhase::Protocol;
    std::vector<HttpFailureLink> chain;
};

auto blocked_redirect_failure(DownloadError refusal) -> HttpFailure;

// The text of the carried error; the debug form wraps the error's own.
auto display_text(const BlockedRedirect& b) -> std::string;
auto debug_text(const BlockedRedirect& b) -> std::string;

// `host` is the host of the request's address as written in it.
auto classify_download_error(const std::string& host, const HttpFailure& failure) -> DownloadError;

}  // namespace pv
