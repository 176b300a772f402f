#pragma once
// The desktop web-application layer as the rest of the shell sees it: the host
// (window, dialogs, opener, events, process, managed state) and the objects of
// one page call and one scheme request. Only desktop/shell/*.cpp knows GTK and
// WebKit; everything here is plain C++ so that a fake host can stand in.

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace pv::shell {

struct Header {
    std::string name;
    std::string value;
};

// Case-insensitive lookup, as HTTP header names compare.
auto find_header(const std::vector<Header>& headers, std::string_view name) -> std::optional<std::string>;

// One progress channel of one call. send may be called from any thread; the
// messages reach the page in the order of the calls, all before the call's
// answer. After the answer every send fails.
class Channel {
public:
    virtual ~Channel() = default;
    virtual auto send(std::string json_message) -> std::expected<void, std::string> = 0;
};

enum class BodyKind { Json, Raw };

// One command call of the page. Exactly one answer is delivered: the first of
// answer_result / answer_error / answer_text wins, later ones return false. A
// call dropped without an answer answers the text "Befehl {} ohne Antwort beendet".
class Call {
public:
    virtual ~Call() = default;

    virtual auto name() const -> const std::string& = 0;
    virtual auto window_label() const -> const std::string& = 0;
    // Json: body() is the text of the argument object ("{}" when the page sent
    // nothing). Raw: body() holds the bytes as sent.
    virtual auto body_kind() const -> BodyKind = 0;
    virtual auto body() const -> const std::string& = 0;
    virtual auto header(std::string_view name) const -> std::optional<std::string> = 0;

    // The channel the page opened under this id ({"channelId": id} in its
    // arguments). Asking twice for one id gives the same channel.
    virtual auto channel(std::uint32_t id) -> std::shared_ptr<Channel> = 0;

    // A result as JSON text (compact), an AppError object as JSON text, or a
    // plain text of the layer or the command table. Any thread.
    virtual auto answer_result(std::string json) -> bool = 0;
    virtual auto answer_error(std::string app_error_json) -> bool = 0;
    virtual auto answer_text(std::string text) -> bool = 0;
    virtual auto answered() const -> bool = 0;
};

// A request of one of the application's URI schemes (pvfile, pvthumb, pvasset).
struct SchemeRequest {
    std::string scheme;
    std::string method;
    std::string uri;
    std::string path;  // the URI's path, before any "?" or "#"; "/" when empty
    std::vector<Header> headers;
    std::string window_label;  // empty when the request has no known window

    auto header(std::string_view name) const -> std::optional<std::string> { return find_header(headers, name); }
};

struct SchemeResponse {
    int status = 200;
    std::vector<Header> headers;  // in order; "Content-Type" is taken from here too
    std::string body;
};

// Accepts exactly one response, from any thread; later ones are dropped.
class SchemeResponder {
public:
    virtual ~SchemeResponder() = default;
    virtual void respond(SchemeResponse response) = 0;
};

struct FileDrop {
    std::vector<std::string> paths;
    double x = 0;  // physical pixels of the window
    double y = 0;
};

struct CloseRequested {
    bool prevent = false;  // set by the handler to keep the window open
};

struct WindowEvent {
    std::string label;
    std::variant<FileDrop, CloseRequested> event;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::Info;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct SaveDialog {
    std::string title;
    std::string proposed_name;
    std::optional<FileFilter> filter;
};

struct FolderDialog {
    std::string title;
};

struct OpenDialog {
    std::string title;
    std::optional<FileFilter> filter;
    bool multiple = false;
};

// The running application. Every operation may be called from any thread
// unless it says otherwise; window operations are carried out on the main
// thread. The blocking dialogs must not be called on the main thread.
class Host {
public:
    virtual ~Host() = default;

    // Sends an application event to every listener of the page in every window.
    virtual auto emit(std::string_view event, std::string payload_json) -> std::expected<void, std::string> = 0;

    // Ends the event loop; the process ends with this status.
    virtual void exit(int status) = 0;
    // Ends the event loop and starts the program anew once it has ended.
    virtual void restart() = 0;
    // As restart, but starts `executable`: after a self-update the running
    // image is the old one. A host that cannot start another program restarts.
    virtual void restart_into(std::filesystem::path executable) {
        (void)executable;
        restart();
    }

    virtual auto has_window(std::string_view label) -> bool = 0;
    virtual void window_unminimize(std::string_view label) = 0;
    virtual void window_focus(std::string_view label) = 0;
    virtual auto window_scale_factor(std::string_view label) -> std::optional<double> = 0;

    // Shown on the main thread without waiting; on_closed runs once it is closed.
    virtual void show_message(MessageDialog dialog, std::function<void()> on_closed) = 0;
    // Blocking, parent "main" when it exists; nothing / empty when cancelled.
    virtual auto pick_save_file(SaveDialog dialog) -> std::optional<std::filesystem::path> = 0;
    virtual auto pick_folder(FolderDialog dialog) -> std::optional<std::filesystem::path> = 0;
    virtual auto pick_files(OpenDialog dialog) -> std::vector<std::filesystem::path> = 0;

    // Opener: default handler of a path or address; a path shown selected in the file manager.
    virtual auto open_path(const std::filesystem::path& path) -> std::expected<void, std::string> = 0;
    virtual auto open_url(std::string_view url) -> std::expected<void, std::string> = 0;
    virtual auto reveal(const std::filesystem::path& path) -> std::expected<void, std::string> = 0;

    // Always absolute when it succeeds.
    virtual auto resource_dir() -> std::expected<std::filesystem::path, std::string> = 0;
    virtual auto package_version() -> std::string = 0;

    // Managed state: one value per type; the first registration of a type is
    // kept and later ones are dropped (returns false).
    template <class T>
    auto manage(std::shared_ptr<T> value) -> bool {
        std::lock_guard lock(state_mutex_);
        return managed_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }
    template <class T>
    auto state() -> std::shared_ptr<T> {
        std::lock_guard lock(state_mutex_);
        auto it = managed_.find(std::type_index(typeid(T)));
        return it == managed_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // A step for the end of the run: once the event loop has ended, on the main
    // thread, before the windows and the host go away; the last registered runs
    // first. What the program runs on threads of its own is stopped here, while
    // everything those threads may still call exists (from then on the host
    // drops what they hand to the main thread).
    void at_exit(std::function<void()> step) {
        std::lock_guard lock(state_mutex_);
        exit_steps_.push_back(std::move(step));
    }

protected:
    // Called once by the layer when the event loop has ended.
    void run_exit_steps() {
        std::vector<std::function<void()>> steps;
        {
            std::lock_guard lock(state_mutex_);
            steps.swap(exit_steps_);
        }
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
    }

private:
    std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
    std::vector<std::function<void()>> exit_steps_;
};

// The handlers that run() of the program registers with the layer.
using SingleInstanceHandler = std::function<void(Host&, std::vector<std::string> arguments, std::string working_folder)>;
using SchemeHandler = std::function<void(Host&, const SchemeRequest&, std::shared_ptr<SchemeResponder>)>;
using WindowEventHandler = std::function<void(Host&, WindowEvent&)>;
using SetupHook = std::function<void(Host&)>;
// true when the name is a command and its task has started.
using InvokeHandler = std::function<bool(Host&, std::shared_ptr<Call>)>;

}  // namespace pv::shell
