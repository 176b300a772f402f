#pragma once
// The handler behind the page's file schemes pvfile, pvthumb and pvasset:
// checks a request, turns its path into a key and answers with the content
// the application service serves for it, or with the plain 404.

#include <functional>
#include <memory>
#include <string>

#include "core/runtime/task.h"
#include "desktop/shell/app.h"
#include "desktop/shell/host.h"

namespace pv {
struct AppContext;
}

namespace pv::protocols {

// Finds the application context in the layer's managed state: none until the
// set-up hook has registered it, and none for a run whose start failed.
using ContextLookup = std::function<std::shared_ptr<AppContext>(shell::Host&)>;

// Computes the answer to one request. Every failure on the way, a failed
// blocking worker included, is the 404 of not_found_response.
auto serve_scheme_request(std::shared_ptr<AppContext> ctx, std::string scheme, shell::SchemeRequest request)
    -> Task<shell::SchemeResponse>;

// Runs on the main thread and never waits there: without a context it answers
// the 404 at once, else it starts the serving task, whose answer reaches the
// responder exactly once, also when the task is dropped unrun.
void handle_scheme_request(const std::string& scheme, const ContextLookup& lookup, shell::Host& host,
                           const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder);

// The handler for one scheme, with the scheme's name captured.
auto scheme_handler(std::string scheme, ContextLookup lookup) -> shell::SchemeHandler;

// The program's lookup: the context of the managed desktop::AppState.
auto context_from_app_state(shell::Host& host) -> std::shared_ptr<AppContext>;

// Registers pvfile, pvthumb and pvasset, in this order.
void register_schemes(shell::Builder& builder, ContextLookup lookup);

}  // namespace pv::protocols
