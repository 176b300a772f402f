#pragma once
// Assembling and running the desktop application: the services and handlers
// are registered in the caller's order, then the configuration is built into
// the windows and the event loop runs on the calling (main) thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/config.h"
#include "desktop/shell/host.h"

namespace pv::shell {

// Hands work to the main thread's event loop; the posted functions run in the
// order they were posted, whichever threads posted them.
void post_to_main(std::function<void()> work);
auto on_main_thread() -> bool;

// The window-state flags that are saved and restored.
enum class WindowStateFlags { All };

// How the layer reads and writes its own small files; the program hands in its
// file reader and atomic writer, so the layer keeps no second copy of either.
struct FileAccess {
    // The file's text; none when it is missing or cannot be read.
    std::function<std::optional<std::string>(const std::filesystem::path&)> read;
    // Replaces the file as a whole; false when that failed.
    std::function<bool(const std::filesystem::path&, std::string_view)> write;
};

// The folders the layer keeps its own files in, resolved by the program: the
// window-state file in `config`, the web view's data and cache below `data` and
// `cache`. Left empty, the web view keeps nothing on disk and no window state
// is read or written.
struct ShellFolders {
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path cache;
};

class Builder {
public:
    auto invoke_key(std::string key) -> Builder&;
    auto folders(ShellFolders folders) -> Builder&;
    auto single_instance(SingleInstanceHandler handler) -> Builder&;
    auto window_state(std::string file_name, WindowStateFlags flags, FileAccess files) -> Builder&;
    auto scheme(std::string name, SchemeHandler handler) -> Builder&;
    auto on_window_event(WindowEventHandler handler) -> Builder&;
    auto setup(SetupHook hook) -> Builder&;
    auto invoke_handler(InvokeHandler handler) -> Builder&;

    // Builds the application (windows, web views, page) and runs the event
    // loop; answers the status of the exit request once the loop has ended. A
    // requested restart starts the program anew from here and does not return.
    auto run(const AppConfig& config) -> std::expected<int, std::string>;

    struct Parts {
        std::string key;
        ShellFolders folders;
        SingleInstanceHandler single_instance;
        std::string window_state_file;
        FileAccess files;
        std::vector<std::pair<std::string, SchemeHandler>> schemes;
        WindowEventHandler window_event;
        SetupHook setup;
        InvokeHandler invoke;
    };

private:
    Parts parts_;
};

}  // namespace pv::shell
