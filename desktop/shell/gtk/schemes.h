#pragma once
// The URI schemes of the web context: the page scheme with the page's files,
// "ipc" for the page's calls and the application's own schemes with their
// handlers. Answers may come from any thread; they reach WebKit on the main
// thread, each request answered exactly once. A page call leaves the main
// thread as soon as WebKit has handed it over: its body is read, it is
// checked and dispatched on a call worker.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/blocking_pool.h"
#include "desktop/shell/app.h"

namespace pv::shell::gtk {

class SchemeGlue {
public:
    // The label of the window that shows a view ("" for none).
    using LabelOf = std::function<std::string(WebKitWebView*)>;

    SchemeGlue(Host& host, const AppConfig& config, Builder::Parts& parts, LabelOf label_of);
    SchemeGlue(const SchemeGlue&) = delete;
    auto operator=(const SchemeGlue&) -> SchemeGlue& = delete;
    // Waits for the calls the workers are starting.
    ~SchemeGlue();

    // Registers every scheme on the context, each as secure and CORS-enabled.
    // The glue must outlive the context's use.
    void register_on(WebKitWebContext* context);

private:
    struct Registration {
        SchemeGlue* glue;
        std::string scheme;
        SchemeHandler* handler;  // null for the page scheme and "ipc"
    };
    static void on_request(WebKitURISchemeRequest* request, gpointer data);
    void on_page_request(WebKitURISchemeRequest* request);
    void on_ipc_request(WebKitURISchemeRequest* request);
    void on_app_request(const Registration& reg, WebKitURISchemeRequest* request);
    struct PendingCall;
    void start_call(std::unique_ptr<PendingCall> pending);

    // A few: dispatching only hands a call on, or answers from memory, and a
    // large body read on one of them leaves the others to the rest.
    static constexpr std::size_t k_call_workers = 4;
    static constexpr std::chrono::milliseconds k_call_worker_keep_alive{10'000};

    Host& host_;
    const AppConfig& config_;
    Builder::Parts& parts_;
    LabelOf label_of_;
    std::vector<std::unique_ptr<Registration>> registrations_;
    BlockingPool call_workers_;  // last: its jobs use the members above
};

}  // namespace pv::shell::gtk
