/*
 * Turns a page request into one serving task and makes sure its answer reaches the responder. The
 * handler looks up the context on each request, spawns serve_scheme_request on the context's
 * runtime and leaves the responder in a shared OnceResponder held by the completion callback. The
 * coroutine checks method, path and key in that order, and only then starts the application
 * service's task. Each step that yields nothing ends in the same 404, so the page cannot tell the
 * reasons apart.
 */
#include "desktop/protocols/schemes.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/app/context.h"
#include "core/app/serve.h"
#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "desktop/lib/app_state.h"
#include "desktop/protocols/responses.h"

namespace pv::protocols {
namespace {

// Holds the layer's responder until the one answer is given; dropped without
// one (a task that never ran), it still gives the page its 404.
class OnceResponder {
public:
    OnceResponder(std::shared_ptr<shell::SchemeResponder> responder, std::string origin)
        : responder_(std::move(responder)), origin_(std::move(origin)) {}
    // A copy would hold the same responder and could answer a second time.
    OnceResponder(const OnceResponder&) = delete;
    OnceResponder& operator=(const OnceResponder&) = delete;
    // Runs when the last copy of the completion callback is gone. After an answer responder_ is
    // null and nothing more is sent.
    ~OnceResponder() {
        if (responder_) responder_->respond(not_found_response(std::move(origin_)));
    }

    void respond(shell::SchemeResponse response) {
        // The member is cleared before the call, so a second respond() or the destructor finds
        // null and does nothing.
        if (auto responder = std::exchange(responder_, nullptr)) responder->respond(std::move(response));
    }
    // Copies origin_ instead of moving it, since the argument is built even when an answer was
    // already given.
    void fail() { respond(not_found_response(origin_)); }

private:
    std::shared_ptr<shell::SchemeResponder> responder_;
    std::string origin_;
};

// The serving task for a key, made outside any co_await.
auto serving_task(const std::shared_ptr<AppContext>& ctx, std::string_view scheme, std::string key)
    -> std::optional<Task<std::optional<ServedFile>>> {
    // Two levels of "none" meet here: an empty outer optional means that no task was made (unknown
    // scheme or refused asset key), an empty ServedFile that the task ran and found nothing to
    // serve. Only pvasset keys are checked here; the other two go to their service as decoded.
    if (scheme == k_pvfile) return serve_file_handle(ctx, std::move(key));
    if (scheme == k_pvthumb) return serve_thumbnail(ctx, std::move(key));
    if (scheme == k_pvasset && is_servable_asset_key(key)) return serve_asset(ctx, std::move(key));
    return std::nullopt;
}

}  // namespace

// The parameters are taken by value because the coroutine may outlive the caller's request and
// scheme.
auto serve_scheme_request(std::shared_ptr<AppContext> ctx, std::string scheme, shell::SchemeRequest request)
    -> Task<shell::SchemeResponse> {
    auto origin = allowed_origin(request);
    auto method = served_method(request.method);
    if (!method) co_return not_found_response(std::move(origin));
    auto key = decode_scheme_path(request.path);
    if (!key) co_return not_found_response(std::move(origin));

    auto task = serving_task(ctx, scheme, std::move(*key));
    if (!task) co_return not_found_response(std::move(origin));
    auto served = co_await std::move(*task);
    if (!served) co_return not_found_response(std::move(origin));

    // User files and thumbnails change under the same URL; only shipped assets
    // may stay in the web view's cache, whatever a reader says.
    auto max_age = scheme == k_pvasset ? served->max_age_seconds : std::nullopt;
    // Built from the byte range, so zero bytes in the content are kept and the size is the true
    // length, which HEAD needs as well.
    std::string body(served->bytes.begin(), served->bytes.end());
    served->bytes = {};
    co_return content_response(std::move(origin), *method, std::move(served->mime), std::move(body), max_age);
}

void handle_scheme_request(const std::string& scheme, const ContextLookup& lookup, shell::Host& host,
                           const shell::SchemeRequest& request, std::shared_ptr<shell::SchemeResponder> responder) {
    // An empty std::function would throw when called, so it counts as having no context.
    auto ctx = lookup ? lookup(host) : nullptr;
    if (!ctx || !ctx->runtime) {
        responder->respond(not_found_response(allowed_origin(request)));
        return;
    }
    auto once = std::make_shared<OnceResponder>(std::move(responder), allowed_origin(request));
    // Own copy of the runtime handle, because ctx is moved into the task in the statement that
    // calls spawn.
    auto runtime = ctx->runtime;
    runtime->spawn(serve_scheme_request(std::move(ctx), scheme, request),
                   std::function<void(std::expected<shell::SchemeResponse, CoreError>)>(
                       [once](std::expected<shell::SchemeResponse, CoreError> response) {
                           // An error here is a task that ended abnormally.
                           if (response)
                               once->respond(std::move(*response));
                           else
                               once->fail();
                       }));
}

auto context_from_app_state(shell::Host& host) -> std::shared_ptr<AppContext> {
    auto state = host.state<desktop::AppState>();
    return state ? state->ctx : nullptr;
}

auto scheme_handler(std::string scheme, ContextLookup lookup) -> shell::SchemeHandler {
    // Captures by value: the handler is kept and called long after scheme_handler has returned.
    return [scheme = std::move(scheme), lookup = std::move(lookup)](
               shell::Host& host, const shell::SchemeRequest& request,
               std::shared_ptr<shell::SchemeResponder> responder) {
        handle_scheme_request(scheme, lookup, host, request, std::move(responder));
    };
}

}  // namespace pv::protocols
