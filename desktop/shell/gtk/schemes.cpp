#include "desktop/shell/gtk/schemes.h"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "desktop/shell/acl.h"
#include "desktop/shell/call.h"
#include "desktop/shell/page_files.h"

namespace pv::shell::gtk {
namespace {

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The body moves into the bytes instead of being copied on the main thread.
    const auto size = response.body.size();
    auto* held = new std::string(std::move(response.body));
    auto* bytes = g_bytes_new_with_free_func(held->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& h : response.headers) {
        if (g_ascii_strcasecmp(h.name.c_str(), "Content-Type") == 0) {
            // The web view wants the bare type here; the charset travels in the header.
            std::string mime = h.value.substr(0, h.value.find(';'));
            while (!mime.empty() && mime.back() == ' ') mime.pop_back();
            webkit_uri_scheme_response_set_content_type(r, mime.c_str());
        }
        // "Content-Length" too: for HEAD it names the full length over an empty body.
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
}

// Answers on the main thread, whichever thread answers; the request stays
// referenced until then. An answer given on the main thread itself (a refusal
// of a request that is no call) goes out there and then.
void finish_on_main(WebKitURISchemeRequest* request, SchemeResponse response) {
    if (on_main_thread()) {
        finish_request(request, std::move(response));
        return;
    }
    auto* held = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
    post_to_main([held, response = std::move(response)]() mutable {
        finish_request(held, std::move(response));
        g_object_unref(held);
    });
}

void unref_on_main(WebKitURISchemeRequest* request) {
    post_to_main([request] { g_object_unref(request); });
}

auto request_headers(WebKitURISchemeRequest* request) -> std::vector<Header> {
    std::vector<Header> out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    if (!h) return out;
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
            static_cast<std::vector<Header>*>(data)->push_back({name, value});
        },
        &out);
    return out;
}

// Reads the whole body on the calling thread (a call's worker: a large body
// would hold the window for as long as it takes to copy); the stream was
// taken on the main thread and is let go there.
auto read_body(GInputStream* stream) -> std::string {
    std::string body;
    if (!stream) return body;
    char buffer[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    post_to_main([stream] { g_object_unref(stream); });
    return body;
}

auto method_of(WebKitURISchemeRequest* request) -> std::string {
    const char* m = webkit_uri_scheme_request_get_http_method(request);
    return m ? m : "GET";
}

class GtkSchemeResponder final : public SchemeResponder {
public:
    explicit GtkSchemeResponder(WebKitURISchemeRequest* request)
        : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}
    ~GtkSchemeResponder() override {
        // A handler that never answered still owes the page an answer.
        if (!responded_.exchange(true))
            finish_on_main(request_, SchemeResponse{404, {{"Content-Type", "text/plain; charset=utf-8"},
                                                          {"Cache-Control", "no-store"}}, {}});
        unref_on_main(request_);
    }
    void respond(SchemeResponse response) override {
        if (responded_.exchange(true)) return;
        finish_on_main(request_, std::move(response));
    }

private:
    WebKitURISchemeRequest* request_;
    std::atomic<bool> responded_{false};
};

// The calling view, for as long as it lives; taken on the main thread, where
// the view is known to be alive, and read from any thread.
class ViewRef {
public:
    explicit ViewRef(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
    ViewRef(const ViewRef&) = delete;
    auto operator=(const ViewRef&) -> ViewRef& = delete;
    ~ViewRef() { g_weak_ref_clear(&ref_); }
    // A strong reference, or null once the view is gone.
    auto get() -> WebKitWebView* { return static_cast<WebKitWebView*>(g_weak_ref_get(&ref_)); }

private:
    GWeakRef ref_;
};

// One page call carried by a POST to ipc://localhost/<command>.
class PageCall final : public CallBase {
public:
    // Takes over the reference on `request`.
    PageCall(CallParts parts, WebKitURISchemeRequest* request, std::unique_ptr<ViewRef> view, std::string origin)
        : CallBase(std::move(parts)), request_(request), view_(std::move(view)), origin_(std::move(origin)) {}
    ~PageCall() override {
        answer_if_unanswered();
        unref_on_main(request_);
    }

    static auto answer_response(const Answer& answer, const std::string& origin) -> SchemeResponse {
        std::string counts;
        for (const auto& [id, count] : answer.channel_counts) {
            if (!counts.empty()) counts += ",";
            counts += fmt::format("{}={}", id, count);
        }
        const char* kind = "text";
        const char* type = "text/plain; charset=utf-8";
        int status = 400;
        switch (answer.kind) {
            case AnswerKind::Result: kind = "result"; type = "application/json"; status = 200; break;
            case AnswerKind::Error: kind = "error"; type = "application/json"; break;
            case AnswerKind::Text: break;
        }
        return SchemeResponse{status,
                              {{"Content-Type", type},
                               {"Cache-Control", "no-store"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Access-Control-Allow-Origin", origin},
                               {"Access-Control-Expose-Headers", "x-plovan-answer, x-plovan-channels"},
                               {"Vary", "Origin"},
                               {"x-plovan-answer", kind},
                               {"x-plovan-channels", counts}},
                              answer.body};
    }

protected:
    void deliver_answer(Answer answer) override { finish_on_main(request_, answer_response(answer, origin_)); }

    auto deliver_message(std::uint32_t channel, std::uint64_t seq, std::string json)
        -> std::expected<void, std::string> override {
        auto* view = view_->get();
        if (!view) return std::unexpected(std::string("Fenster geschlossen"));
        post_to_main([view, channel, seq, json = std::move(json)] {
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "channel", "u", channel);
            g_variant_dict_insert(&args, "seq", "d", static_cast<double>(seq));
            g_variant_dict_insert(&args, "text", "s", json.c_str());
            webkit_web_view_call_async_javascript_function(
                view, "window.__plovanShell && window.__plovanShell.message(channel, seq, text);", -1,
                g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
            g_object_unref(view);
        });
        return {};
    }

private:
    WebKitURISchemeRequest* request_;
    std::unique_ptr<ViewRef> view_;
    std::string origin_;
};


}  // namespace

// What the main thread takes of an "ipc" request before a worker goes on with
// it; whatever the worker has not taken over is let go on the main thread.
struct SchemeGlue::PendingCall {
    CallParts parts;
    std::string method;
    WebKitURISchemeRequest* request = nullptr;  // one reference, or null once taken
    GInputStream* body = nullptr;               // one reference, or null
    std::unique_ptr<ViewRef> view;

    PendingCall() = default;
    PendingCall(const PendingCall&) = delete;
    auto operator=(const PendingCall&) -> PendingCall& = delete;
    ~PendingCall() {
        if (request) unref_on_main(request);
        if (auto* stream = body) post_to_main([stream] { g_object_unref(stream); });
    }
};

SchemeGlue::SchemeGlue(Host& host, const AppConfig& config, Builder::Parts& parts, LabelOf label_of)
    : host_(host),
      config_(config),
      parts_(parts),
      label_of_(std::move(label_of)),
      call_workers_(k_call_workers, k_call_worker_keep_alive) {}

SchemeGlue::~SchemeGlue() { call_workers_.shutdown(); }

void SchemeGlue::register_on(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    auto add = [&](const std::string& scheme, SchemeHandler* handler) {
        auto& reg = registrations_.emplace_back(std::make_unique<Registration>(Registration{this, scheme, handler}));
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), &SchemeGlue::on_request, reg.get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    };
    add(config_.page_scheme, nullptr);
    add("ipc", nullptr);
    for (auto& [name, handler] : parts_.schemes) add(name, &handler);
}

void SchemeGlue::on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* reg = static_cast<Registration*>(data);
    auto& glue = *reg->glue;
    if (reg->handler)
        glue.on_app_request(*reg, request);
    else if (reg->scheme == "ipc")
        glue.on_ipc_request(request);
    else
        glue.on_page_request(request);
}

void SchemeGlue::on_page_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = serve_page_file(config_.page, config_.csp, read_registered_resource, method_of(request),
                                    path ? path : "/");
    finish_request(request, std::move(response));
}

void SchemeGlue::on_app_request(const Registration& reg, WebKitURISchemeRequest* request) {
    SchemeRequest req;
    req.scheme = reg.scheme;
    req.method = method_of(request);
    req.uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    req.path = path && *path ? path : "/";
    req.headers = request_headers(request);
    req.window_label = label_of_(webkit_uri_scheme_request_get_web_view(request));
    (*reg.handler)(host_, req, std::make_shared<GtkSchemeResponder>(request));
}

void SchemeGlue::on_ipc_request(WebKitURISchemeRequest* request) {
    std::string origin = config_.page_origin();
    std::string method = method_of(request);
    if (method == "OPTIONS") {
        finish_request(request, SchemeResponse{204,
                                               {{"Content-Type", "text/plain; charset=utf-8"},
                                                {"Access-Control-Allow-Origin", origin},
                                                {"Access-Control-Allow-Methods", "POST"},
                                                {"Access-Control-Allow-Headers", "*"},
                                                {"Vary", "Origin"}},
                                               {}});
        return;
    }

    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string name = raw_path ? raw_path : "";
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (char* decoded = g_uri_unescape_string(name.c_str(), nullptr)) {
        name = decoded;
        g_free(decoded);
    }

    // Only what needs WebKit is taken here; the body is read, the call checked
    // and dispatched, and a value command answered on a call worker, so that a
    // burst of calls or a large body never holds the window.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto pending = std::make_unique<PendingCall>();
    pending->parts.name = name;
    pending->parts.window_label = label_of_(view);
    pending->parts.headers = request_headers(request);
    pending->method = std::move(method);
    pending->request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
    if (pending->method == "POST") pending->body = webkit_uri_scheme_request_get_http_body(request);
    pending->view = std::make_unique<ViewRef>(view);
    // Refused only while the layer goes away, when no page waits any more.
    (void)call_workers_.submit([this, pending = std::move(pending)]() mutable { start_call(std::move(pending)); });
}

void SchemeGlue::start_call(std::unique_ptr<PendingCall> held) {
    PendingCall& pending = *held;
    const std::string origin = config_.page_origin();
    CallParts& parts = pending.parts;
    auto content_type = find_header(parts.headers, "Content-Type");
    parts.body_kind = content_type && content_type->starts_with("application/json") ? BodyKind::Json : BodyKind::Raw;
    parts.body = read_body(std::exchange(pending.body, nullptr));
    if (parts.body_kind == BodyKind::Json && parts.body.empty()) parts.body = "{}";

    const std::string name = parts.name;
    CallFacts facts{name, find_header(parts.headers, "x-plovan-key"), find_header(parts.headers, "Origin"),
                    parts.window_label};
    const bool post = pending.method == "POST";
    auto verdict = post ? check_call(facts, parts_.key, origin, config_.acl) : Verdict::NotAllowed;
    // A refusal may be read by whoever sent the call, so that it learns why;
    // answers of commands go to the page's own origin only.
    auto call = std::make_shared<PageCall>(std::move(parts), std::exchange(pending.request, nullptr),
                                           std::move(pending.view), verdict == Verdict::Pass ? origin : "*");
    if (!post) {
        call->answer_text(fmt::format("Aufruf {} abgelehnt: nur POST", name));
        return;
    }
    if (verdict != Verdict::Pass) {
        call->answer_text(refusal_text(verdict, name));
        return;
    }
    if (!parts_.invoke || !parts_.invoke(host_, call)) call->answer_text(refusal_text(Verdict::NotFound, name));
}

}  // namespace pv::shell::gtk
