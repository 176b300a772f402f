#pragma once
// Drives the real program's page from a window test: the program starts with
// its real configuration, set-up hook, command table and embedded page under
// a bus name of the test's own; the test then lists steps that run one after
// the other on the main loop. The page is read by evaluating scripts in its
// web view, and acted on only as a user acts, with real pointer and key input
// (xdotool). A step that waits and never sees what it waits for fails its
// check and ends the run, so a broken page ends the test instead of hanging it.
//
//   int main() {
//       return probe::run_program({.identifier = "de.tarnwick.studio.my-test"}, [](probe::Page& page) {
//           page.go("/bibliothek")
//               .wait_text("h1", "Bibliothek")
//               .click("button", "Ordner wählen")
//               .read("h1", [](const std::string& t) { probe::result(t == "Bibliothek", "title", t); });
//       });
//   }
//
// Steps added inside a step (in `then`, `read`, `step` …) run right after
// that step, before the steps listed after it. The run ends with the last
// step; its exit status is 0 only when every check passed.
//
// The run script exports HOME and the XDG folders below a temporary folder
// and PV_PROBE_DIR; run alone without them, the program sets them below
// PV_PROBE_DIR (or a new temporary folder) before it starts.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/context.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/settings/store.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/main_window.h"
#include "desktop/process_entry.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/window/support/drag_files.h"
#include "tests/window/support/probe_support.h"
#include "tests/window/support/toplevel.h"

namespace pv::probe {

// A colour of the window as painted.
struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A point of the page in CSS pixels.
struct PagePoint {
    double x = 0, y = 0;
};

// One command the page called, as it arrived.
struct PageCall {
    std::string name;
    std::string body;
    // When it arrived, in milliseconds of the wall clock (the page's Date.now()).
    double arrived_ms = 0;
};

struct ProgramOptions {
    // The bus name, so that no other instance on the bus takes the start over.
    std::string identifier{};
    // Called on the main thread before the window opens, e.g. to prepare files.
    std::function<void()> before_start{};
    // A fresh data folder sends every route to the first-start assistant; a
    // test of another view starts as a user who has finished it.
    bool onboarded = true;
    // The whole run must end within this bound.
    guint timeout_seconds = 150;
    // How long one waiting step waits before it fails.
    int wait_seconds = 20;
    // Called on the program's configuration before the context loads, e.g. to
    // send HTTPS to a loopback test server.
    std::function<void(CoreConfig&)> configure{};
};

class Page {
public:
    using Next = std::function<void()>;

    // --- acting -------------------------------------------------------------
    // Shows the route ("/druck"), as a link inside the page would, and waits
    // until the router has taken it.
    auto go(std::string route) -> Page&;
    // A real click at the centre of the first visible element matching the
    // selector whose text contains `text` (any text when empty).
    auto click(std::string selector, std::string text = "") -> Page&;
    // Real key presses, in xdotool's names: "Tab", "ctrl+Return", "shift+Right".
    auto press(std::string keys) -> Page&;
    // Real typing into whatever has the keyboard.
    auto type(std::string text) -> Page&;
    // Resizes the main window and waits until the page has the new size.
    auto resize(int width, int height) -> Page&;

    // --- waiting and reading ------------------------------------------------
    // Until a visible element matches the selector.
    auto wait(std::string selector) -> Page&;
    // Until a visible element matches the selector and its text contains `text`.
    auto wait_text(std::string selector, std::string text) -> Page&;
    // Until no visible element matches the selector.
    auto wait_gone(std::string selector) -> Page&;
    // The text of the first visible match ("" when there is none).
    auto read(std::string selector, std::function<void(const std::string&)> got) -> Page&;
    // The texts of every visible match, in document order.
    auto read_all(std::string selector, std::function<void(const std::vector<std::string>&)> got) -> Page&;
    // Evaluates `script`, an expression that gives a JSON text, until its
    // answer has "ready": true; `got` then has the answer.
    auto eval(std::string check, std::string script, std::function<void(const json::Value&)> got) -> Page&;
    // Until `ready` holds on the program's side (a file written, a call made).
    auto until(std::string check, std::function<bool()> ready) -> Page&;
    // Until a visible top-level window of the title is there (the program's
    // GTK dialogs); `got` answers it.
    auto dialog(std::string title, std::function<void(GtkWindow*)> got) -> Page&;

    // --- own steps ----------------------------------------------------------
    auto then(std::function<void()> run) -> Page&;
    // A step that ends when it calls `next`.
    auto step(std::function<void(Next next)> run) -> Page&;
    // The window as a picture in PV_PROBE_DIR, a moment after the last change.
    auto screenshot(std::string file) -> Page&;
    // The same picture, and the colours it shows at points of the page, which
    // `points` names when the step runs (after the steps before it have read
    // where things lie).
    auto sample(std::string file, std::function<std::vector<PagePoint>()> points,
                std::function<void(const std::vector<Rgb>&)> got) -> Page&;
    // Drags the files onto the main window for real, as from a file manager,
    // and releases them at (x, y); a drag that cannot start ends the run.
    auto drop_files(std::vector<std::filesystem::path> files, int x, int y) -> Page&;

    // --- what the test may look at ------------------------------------------
    auto host() -> shell::Host& { return *host_; }
    auto context() -> const std::shared_ptr<AppContext>& { return ctx_; }
    // Every command the page has called so far, oldest first.
    auto calls() -> std::vector<PageCall> {
        std::lock_guard lock(calls_mutex_);
        return calls_;
    }
    // Ends the run now (1 when a check failed).
    void finish() { end_run(*host_); }

    // --- used by run_program ------------------------------------------------
    void start(shell::Host& host, std::shared_ptr<AppContext> ctx) {
        host_ = &host;
        ctx_ = std::move(ctx);
        run_next();
    }
    void note_call(const shell::Call& call) {
        std::lock_guard lock(calls_mutex_);
        calls_.push_back({call.name(), call.body(), static_cast<double>(g_get_real_time()) / 1000.0});
    }
    void release() { ctx_.reset(); }
    int wait_seconds = 20;

private:
    using Step = std::function<void(Next)>;

    auto add(Step s) -> Page& {
        (running_ ? added_ : steps_).push_back(std::move(s));
        return *this;
    }
    void run_next() {
        // Steps a step added run before the ones listed after it.
        while (!added_.empty()) {
            steps_.push_front(std::move(added_.back()));
            added_.pop_back();
        }
        if (steps_.empty()) {
            finish();
            return;
        }
        auto s = std::move(steps_.front());
        steps_.pop_front();
        running_ = true;
        s([this] {
            running_ = false;
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer self) -> gboolean {
                static_cast<Page*>(self)->run_next();
                return G_SOURCE_REMOVE;
            }, this, nullptr);
        });
    }

    static auto attempts_for(int seconds) -> int { return seconds * 1000 / k_poll_ms; }
    static constexpr int k_poll_ms = 150;

    void click_where_still(const std::string& selector, const std::string& text, int tries);

    shell::Host* host_ = nullptr;
    std::shared_ptr<AppContext> ctx_;
    std::deque<Step> steps_;
    std::deque<Step> added_;
    bool running_ = false;
    std::mutex calls_mutex_;
    std::vector<PageCall> calls_;
};

namespace page_detail {

inline auto js_string(std::string_view s) -> std::string { return json::to_text(json::Value(s), json::Style::Compact); }

inline auto main_window() -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Plovan Studio") == 0 &&
            GTK_IS_APPLICATION_WINDOW(l->data) && !found)
            found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

inline auto web_view() -> WebKitWebView* {
    GtkWindow* main = main_window();
    GtkWidget* child = main ? gtk_bin_get_child(GTK_BIN(main)) : nullptr;
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

inline auto flag(const json::Value& v, std::string_view name) -> bool {
    const auto* m = member(&v, name);
    return m && m->is_bool() && m->as_bool();
}

inline auto number(const json::Value& v, std::string_view name) -> double {
    const auto* m = member(&v, name);
    return m && m->is_number() ? m->as_double() : 0.0;
}

// The visible elements of a selector, optionally with a text; `body` is a
// function body over `found` (that array) which returns the JSON answer.
inline auto over_matches(const std::string& selector, const std::string& text, const std::string& body) -> std::string {
    return "(() => { const sel = " + js_string(selector) + ", want = " + js_string(text) +
           "; let all = []; try { all = [...document.querySelectorAll(sel)]; } catch (e) {"
           " return JSON.stringify({ ready: false, error: 'bad selector: ' + e.message }); }"
           " const found = all.filter((el) => el.getClientRects().length > 0 &&"
           " (want === '' || (el.textContent || '').includes(want)));"
           " const seen = all.map((el) => (el.textContent || '').trim().slice(0, 80));"
           " const texts = found.map((el) => (el.innerText ?? el.textContent ?? '').trim()); " +
           body + " })()";
}

inline auto xdotool(const std::vector<std::string>& words) -> bool {
    std::vector<std::string> args{"xdotool"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err,
                           &status, &error) &&
              g_spawn_check_wait_status(status, nullptr);
    if (!ok) {
        std::string all;
        for (auto& a : args) all += a + " ";
        result(false, "xdotool " + all, error ? error->message : (err ? err : ""));
    }
    if (error) g_error_free(error);
    g_free(err);
    return ok;
}

// The screen position of a point of the page in CSS pixels.
inline auto screen_point(double x, double y) -> std::optional<std::pair<int, int>> {
    WebKitWebView* view = web_view();
    GtkWindow* main = main_window();
    if (!view || !main) return std::nullopt;
    int wx = 0, wy = 0, vx = 0, vy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &wx, &wy);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(main), 0, 0, &vx, &vy);
    double zoom = webkit_web_view_get_zoom_level(view);
    return std::pair{wx + vx + static_cast<int>(x * zoom), wy + vy + static_cast<int>(y * zoom)};
}

inline void after_ms(guint ms, std::function<void()> run) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(run)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Evaluates `script`, an expression that gives a JSON text, in the main
// window's web view every `every_ms` until its answer has "ready": true, and
// hands that answer to `ready`. After `attempts` tries the check fails with
// the last answer and `gave_up` runs. The windows are built after the set-up
// hook, so a missing web view is one more try.
struct PagePoll {
    std::string check, script;
    int attempts = 1;
    guint every_ms = 150;
    std::function<void(const json::Value&)> ready;
    std::function<void()> gave_up;
    std::string last{};
};

inline void poll_page_once(std::shared_ptr<PagePoll> p);

inline void poll_page_later(std::shared_ptr<PagePoll> p) {
    const guint every_ms = p->every_ms;
    g_timeout_add_full(G_PRIORITY_DEFAULT, every_ms, [](gpointer data) -> gboolean {
        poll_page_once(*static_cast<std::shared_ptr<PagePoll>*>(data));
        return G_SOURCE_REMOVE;
    }, new std::shared_ptr<PagePoll>(std::move(p)), [](gpointer data) { delete static_cast<std::shared_ptr<PagePoll>*>(data); });
}

// One more try used up: true when that was the last, after failing the check.
inline auto poll_gives_up(PagePoll& p) -> bool {
    if (--p.attempts > 0) return false;
    result(false, p.check, p.last);
    if (p.gave_up) p.gave_up();
    return true;
}

inline void poll_page_once(std::shared_ptr<PagePoll> p) {
    WebKitWebView* view = web_view();
    if (!view) {
        p->last = "no web view in the main window";
        if (!poll_gives_up(*p)) poll_page_later(std::move(p));
        return;
    }
    // The script's text lives in the poll, which the callback's data owns.
    const char* script = p->script.c_str();
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<PagePoll>> held(static_cast<std::shared_ptr<PagePoll>*>(data));
            auto p = std::move(*held);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (value && jsc_value_is_string(value)) {
                gchar* s = jsc_value_to_string(value);
                p->last = s;
                g_free(s);
            } else {
                p->last = error ? std::string("script failed: ") + error->message : "no text from the script";
            }
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            auto answer = json::parse(p->last);
            if (answer && flag(*answer, "ready")) {
                p->ready(*answer);
                return;
            }
            if (!poll_gives_up(*p)) poll_page_later(std::move(p));
        },
        new std::shared_ptr<PagePoll>(p));
}

inline void poll_page(PagePoll poll) { poll_page_once(std::make_shared<PagePoll>(std::move(poll))); }

}  // namespace page_detail

inline auto Page::eval(std::string check, std::string script, std::function<void(const json::Value&)> got) -> Page& {
    return add([this, check = std::move(check), script = std::move(script), got = std::move(got)](Next next) {
        page_detail::poll_page({.check = check,
                                .script = script,
                                .attempts = attempts_for(wait_seconds),
                                .every_ms = k_poll_ms,
                                .ready = [got, next](const json::Value& answer) {
                                    got(answer);
                                    next();
                                },
                                .gave_up = [this] { finish(); }});
    });
}

inline auto Page::go(std::string route) -> Page& {
    const std::string hash = "#" + route;
    return eval("route " + route, "(() => { const want = " + page_detail::js_string(hash) +
                                      "; if (location.hash !== want) location.hash = want;"
                                      " return JSON.stringify({ ready: location.hash === want &&"
                                      " document.querySelector('#root') !== null &&"
                                      " document.querySelector('#root').childElementCount > 0, at: location.hash }); })()",
                [](const json::Value&) {});
}

inline auto Page::resize(int width, int height) -> Page& {
    const auto w = std::to_string(width), h = std::to_string(height);
    then([width, height] { gtk_window_resize(page_detail::main_window(), width, height); });
    return eval("window " + w + "x" + h,
                "JSON.stringify({ ready: innerWidth === " + w + " && innerHeight === " + h +
                    ", at: innerWidth + 'x' + innerHeight })",
                [](const json::Value&) {});
}

inline auto Page::wait(std::string selector) -> Page& { return wait_text(std::move(selector), ""); }

inline auto Page::wait_text(std::string selector, std::string text) -> Page& {
    auto check = "page shows " + selector + (text.empty() ? "" : " \"" + text + "\"");
    return eval(check,
                page_detail::over_matches(selector, text, "return JSON.stringify({ ready: found.length > 0, seen });"),
                [](const json::Value&) {});
}

inline auto Page::wait_gone(std::string selector) -> Page& {
    return eval("page no longer shows " + selector,
                page_detail::over_matches(selector, "", "return JSON.stringify({ ready: found.length === 0, texts });"),
                [](const json::Value&) {});
}

inline auto Page::read(std::string selector, std::function<void(const std::string&)> got) -> Page& {
    return eval("read " + selector,
                page_detail::over_matches(selector, "", "return JSON.stringify({ ready: true, text: texts[0] ?? '' });"),
                [got = std::move(got)](const json::Value& a) { got(text_of(member(&a, "text"))); });
}

inline auto Page::read_all(std::string selector, std::function<void(const std::vector<std::string>&)> got) -> Page& {
    return eval("read " + selector,
                page_detail::over_matches(selector, "", "return JSON.stringify({ ready: true, texts });"),
                [got = std::move(got)](const json::Value& a) {
                    std::vector<std::string> texts;
                    if (const auto* list = member(&a, "texts"); list && list->is_array())
                        for (const auto& t : list->as_array()) texts.push_back(text_of(&t));
                    got(texts);
                });
}

inline auto Page::click(std::string selector, std::string text) -> Page& {
    return add([this, selector = std::move(selector), text = std::move(text)](Next next) {
        click_where_still(selector, text, 5);
        next();
    });
}

// The element is scrolled into view and measured until it has stayed where it
// was over two looks and nothing covers its centre; the pointer goes there, and
// only if the element is still in that place is the button pressed. A view that
// lays out again meanwhile (an answer arriving under load) moves the target away,
// and a click at the old place would land on whatever took its place.
inline void Page::click_where_still(const std::string& selector, const std::string& text, int tries) {
    auto check = "click " + selector + (text.empty() ? "" : " \"" + text + "\"");
    const std::string measure =
        "const el = found[0]; if (!el) return JSON.stringify({ ready: false, seen });"
        " el.scrollIntoView({ block: 'center', inline: 'center' });"
        " const r = el.getBoundingClientRect(), x = r.x + r.width / 2, y = r.y + r.height / 2;"
        " const top = document.elementFromPoint(x, y);"
        " const free = !!top && (el === top || el.contains(top) || top.contains(el)) && r.width > 0;"
        " const key = JSON.stringify([sel, want]), was = window.__pvClickAt;"
        " const same = !!was && was.key === key && Math.abs(was.x - x) < 0.5 && Math.abs(was.y - y) < 0.5"
        " && Math.abs(was.w - r.width) < 0.5 && Math.abs(was.h - r.height) < 0.5;"
        " const covered = top ? top.outerHTML.slice(0, 120) : '';";
    auto at = std::make_shared<std::pair<double, double>>();
    auto still = std::make_shared<bool>(false);
    eval(check, page_detail::over_matches(selector, text, measure +
                " window.__pvClickAt = { key, x, y, w: r.width, h: r.height };"
                " return JSON.stringify({ ready: free && same, x, y, covered });"),
         [at](const json::Value& a) { *at = {page_detail::number(a, "x"), page_detail::number(a, "y")}; });
    add([this, at, check](Next next) {
        auto point = page_detail::screen_point(at->first, at->second);
        if (!point || !page_detail::xdotool({"mousemove", std::to_string(point->first), std::to_string(point->second)})) {
            result(false, check, "no window to click in");
            finish();
            return;
        }
        next();
    });
    eval(check, page_detail::over_matches(selector, text, measure + " return JSON.stringify({ ready: true, still: free && same });"),
         [still](const json::Value& a) { *still = page_detail::flag(a, "still"); });
    add([this, still, check, selector, text, tries](Next next) {
        if (*still) {
            if (!page_detail::xdotool({"click", "1"})) {
                finish();
                return;
            }
        } else if (tries > 1) {
            click_where_still(selector, text, tries - 1);
        } else {
            result(false, check, "the element kept moving under the pointer");
            finish();
            return;
        }
        next();
    });
}

inline auto Page::press(std::string keys) -> Page& {
    return add([this, keys = std::move(keys)](Next next) {
        if (!page_detail::xdotool({"key", "--delay", "60", keys})) {
            finish();
            return;
        }
        next();
    });
}

inline auto Page::type(std::string text) -> Page& {
    return add([this, text = std::move(text)](Next next) {
        // After "--" a text such as "-12" is typed, not read as an option.
        if (!page_detail::xdotool({"type", "--delay", "40", "--", text})) {
            finish();
            return;
        }
        next();
    });
}

inline auto Page::until(std::string check, std::function<bool()> ready) -> Page& {
    return add([this, check = std::move(check), ready = std::move(ready)](Next next) {
        struct Wait {
            Page* page;
            std::string check;
            std::function<bool()> ready;
            Next next;
            int attempts;
        };
        auto* w = new Wait{this, check, ready, std::move(next), attempts_for(wait_seconds)};
        g_timeout_add_full(G_PRIORITY_DEFAULT, k_poll_ms, [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            if (w->ready()) {
                w->next();
                return G_SOURCE_REMOVE;
            }
            if (--w->attempts > 0) return G_SOURCE_CONTINUE;
            result(false, w->check, "did not happen in time");
            w->page->finish();
            return G_SOURCE_REMOVE;
        }, w, [](gpointer data) { delete static_cast<Wait*>(data); });
    });
}

inline auto Page::dialog(std::string title, std::function<void(GtkWindow*)> got) -> Page& {
    auto found = std::make_shared<GtkWindow*>(nullptr);
    until("dialog \"" + title + "\" opens", [found, title] { return (*found = find_toplevel(title.c_str())) != nullptr; });
    return then([found, got = std::move(got)] { got(*found); });
}

inline auto Page::then(std::function<void()> run) -> Page& {
    return add([run = std::move(run)](Next next) {
        run();
        next();
    });
}

inline auto Page::step(std::function<void(Next)> run) -> Page& { return add(std::move(run)); }

inline auto Page::drop_files(std::vector<std::filesystem::path> files, int x, int y) -> Page& {
    return add([this, files = std::move(files), x, y](Next next) {
        drag_files_onto_main(files, x, y, [this](const std::string& why) {
            result(false, "drag: " + why);
            finish();
        });
        next();
    });
}

inline auto Page::screenshot(std::string file) -> Page& {
    return sample(std::move(file), {}, {});
}

inline auto Page::sample(std::string file, std::function<std::vector<PagePoint>()> points,
                         std::function<void(const std::vector<Rgb>&)> got) -> Page& {
    return add([file = std::move(file), points = std::move(points), got = std::move(got)](Next next) {
        // The page paints in its own time after the DOM has changed.
        page_detail::after_ms(600, [file, points, got, next] {
            GtkWindow* main = page_detail::main_window();
            WebKitWebView* view = page_detail::web_view();
            GdkWindow* gw = main ? gtk_widget_get_window(GTK_WIDGET(main)) : nullptr;
            GdkPixbuf* shot =
                gw ? gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)) : nullptr;
            GError* error = nullptr;
            bool saved = shot && gdk_pixbuf_save(shot, (probe_dir() / file).c_str(), "png", &error, nullptr);
            result(saved, "screenshot " + file, error ? error->message : "not taken");
            if (error) g_error_free(error);
            if (got) {
                std::vector<Rgb> colours;
                if (shot && view) {
                    // The same mapping as a click's, relative to the window instead of the screen.
                    int vx = 0, vy = 0;
                    gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(main), 0, 0, &vx, &vy);
                    const double zoom = webkit_web_view_get_zoom_level(view);
                    const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
                    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
                    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
                    for (const auto& p : points ? points() : std::vector<PagePoint>{}) {
                        const int x = vx + static_cast<int>(p.x * zoom), y = vy + static_cast<int>(p.y * zoom);
                        if (x < 0 || y < 0 || x >= w || y >= h) {
                            colours.push_back({-1, -1, -1});
                            continue;
                        }
                        const guchar* px = pixels + y * stride + x * channels;
                        colours.push_back({px[0], px[1], px[2]});
                    }
                }
                got(colours);
            }
            if (shot) g_object_unref(shot);
            next();
        });
    });
}

namespace page_detail {

inline void ensure_private_folders() {
    if (std::getenv("XDG_DATA_HOME") && std::getenv("XDG_CONFIG_HOME")) return;
    std::filesystem::path base;
    if (const char* d = std::getenv("PV_PROBE_DIR")) {
        base = d;
    } else {
        char templ[] = "/tmp/plovan-page.XXXXXX";
        base = mkdtemp(templ);
        setenv("PV_PROBE_DIR", base.c_str(), 1);
    }
    for (auto [var, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                            {"XDG_CACHE_HOME", "cache"}}) {
        std::filesystem::create_directories(base / sub);
        setenv(var, (base / sub).c_str(), 1);
    }
}

inline auto mark_onboarded() -> bool {
    auto folders = boot::resolve_user_folders();
    if (!folders) return false;
    auto settings = load_settings(SettingsFolders{folders->config_dir, folders->data_dir, folders->documents_dir});
    return settings.change([](Settings& s) { s.onboarding.status = OnboardingStatus::Done; }).has_value();
}

inline Page* g_page = nullptr;
inline ProgramOptions* g_options = nullptr;

}  // namespace page_detail

// The program's configuration, its page and whole command table, under the
// test's identifier, so that no other instance on the bus takes the start over.
inline auto program_config(std::string identifier) -> shell::AppConfig {
    std::optional<shell::AppConfig> config;
    desktop::run_on_big_stack([&] {
        config = desktop::build_app_config(shell::generated::page_table());
        const auto& table = commands::application_commands();
        config->permission_sets = commands::permission_sets(table);
        config->capabilities = commands::capabilities(table);
        config->acl = commands::resolve_acl(table);
    });
    config->identifier = std::move(identifier);
    return std::move(*config);
}

// The builder as the program's entry makes it: its folders under the test's
// identifier, its single instance, window state and file schemes.
inline auto program_builder(std::string key, std::string_view identifier) -> shell::Builder {
    shell::Builder builder;
    if (auto folders = boot::resolve_user_folders(identifier)) builder.folders(desktop::shell_folders(*folders));
    builder.invoke_key(std::move(key))
        .single_instance(desktop::focus_main_window)
        .window_state(".window-state.json", shell::WindowStateFlags::All, desktop::shell_file_access());
    protocols::register_schemes(builder, protocols::context_from_app_state);
    return builder;
}

namespace page_detail {

}  // namespace page_detail

// Starts the real program, lets `script` list the steps, runs them once the
// application context is loaded, and answers the exit status for main.
inline auto run_program(ProgramOptions options, std::function<void(Page&)> script) -> int {
    page_detail::ensure_private_folders();
    auto key = start_process();
    if (!key) return 1;
    if (options.onboarded) result(page_detail::mark_onboarded(), "settings.json: the first start is done");
    if (options.before_start) options.before_start();

    static Page page;
    page.wait_seconds = options.wait_seconds;
    page_detail::g_page = &page;
    page_detail::g_options = &options;
    script(page);

    auto config = program_config(options.identifier);
    auto builder = program_builder(*key, config.identifier);
    builder.on_window_event(desktop::handle_main_window_event)
        .setup([](shell::Host& host) {
            std::shared_ptr<AppContext> loaded;
            boot::setup_app(host, boot::SetupParts{
                                      boot::resolve_user_folders(),
                                      [](CoreConfig config, std::shared_ptr<AppEventSink> events) {
                                          if (page_detail::g_options->configure) page_detail::g_options->configure(config);
                                          return load_app_context(std::move(config), std::move(events));
                                      },
                                      std::make_shared<desktop::HostEventSink>(host),
                                      [&loaded](shell::Host& h, std::shared_ptr<AppContext> ctx) {
                                          loaded = ctx;
                                          desktop::start_background_tasks(h, std::move(ctx));
                                      }});
            fail_after(host, page_detail::g_options->timeout_seconds, "finished in time",
                       "a step of the page did not complete");
            if (!loaded) {
                result(false, "application context loaded");
                return;
            }
            page_detail::g_page->start(host, std::move(loaded));
        })
        .invoke_handler([](shell::Host& host, std::shared_ptr<shell::Call> call) {
            page_detail::g_page->note_call(*call);
            return commands::invoke_handler(host, std::move(call));
        });
    auto status = builder.run(config);
    page.release();
    if (start_failed(status)) return 1;
    return failed ? 1 : *status;
}

}  // namespace pv::probe
