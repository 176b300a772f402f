#include "desktop/shell/gtk/file_chooser.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <utility>

#include "desktop/shell/app.h"
#include "desktop/shell/gtk/signals.h"

namespace pv::shell::gtk {
namespace {

using Paths = std::vector<std::filesystem::path>;

// One shown dialog. It owns the native dialog and its handler; the worker's
// answer is set once. It is released on the next idle, after the response has
// returned, so that no widget of the dialog goes while GTK still handles the
// click or key press that answered it.
class ShownChooser {
public:
    ShownChooser(GtkFileChooserNative* native, std::shared_ptr<std::promise<Paths>> answer)
        : native_(native), answer_(std::move(answer)) {
        connections_.connect(native_, "response", &ShownChooser::on_response, this);
    }
    ShownChooser(const ShownChooser&) = delete;
    auto operator=(const ShownChooser&) -> ShownChooser& = delete;
    ~ShownChooser() {
        connections_.disconnect_all();
        if (answer_) answer_->set_value({});
        g_object_unref(native_);
    }

    void show() {
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native_), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native_));
    }

private:
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
        auto* shown = static_cast<ShownChooser*>(self);
        Paths paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (GSList* it = files; it; it = it->next) {
                char* path = g_file_get_path(G_FILE(it->data));
                if (path) paths.emplace_back(path);  // not a local file: dropped
                g_free(path);
            }
            g_slist_free_full(files, g_object_unref);
        }
        if (auto answer = std::exchange(shown->answer_, nullptr)) answer->set_value(std::move(paths));
        shown->connections_.disconnect_all();
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
            delete static_cast<ShownChooser*>(data);
            return G_SOURCE_REMOVE;
        }, shown, nullptr);
    }

    GtkFileChooserNative* native_;
    std::shared_ptr<std::promise<Paths>> answer_;
    SignalConnections connections_;
};

// Both cases of each letter ("*.[pP][nN][gG]"), since the file names come from users.
auto extension_pattern(const std::string& extension) -> std::string {
    std::string pattern = "*.";
    for (char c : extension) {
        char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
        pattern += lo == up ? std::string(1, c) : fmt::format("[{}{}]", lo, up);
    }
    return pattern;
}

void show_chooser(const ChooserRequest& request, GtkWindow* parent, std::shared_ptr<std::promise<Paths>> answer) {
    const char* accept = request.action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Speichern" : "_Auswählen";
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(request.title.c_str(), parent, request.action, accept, "_Abbrechen");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    // Without a folder of its own the dialog would open on the recently used
    // files, which is an empty list for a new user.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    if (request.filter) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, request.filter->name.c_str());
        for (const auto& ext : request.filter->extensions) gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, f);
    }
    (new ShownChooser(native, std::move(answer)))->show();
}

}  // namespace

auto choose_files(ChooserRequest request, std::function<GtkWindow*()> parent) -> Paths {
    if (on_main_thread()) return {};
    auto answer = std::make_shared<std::promise<Paths>>();
    auto future = answer->get_future();
    post_to_main([request = std::move(request), parent = std::move(parent), answer] {
        show_chooser(request, parent(), answer);
    });
    answer.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return {};  // the main loop ended before the dialog was shown: as cancelled
    }
}

}  // namespace pv::shell::gtk
