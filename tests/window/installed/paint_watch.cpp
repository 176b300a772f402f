// Waits for a program's window to show a painted page and saves a picture of it:
//   pv_paint_watch <WM_CLASS name or class> <png> <seconds>
// Prints the window's WM_CLASS. A window counts as painted once its picture has
// more colours than a blank web view or an empty GTK window (a page with text
// and a logo has hundreds); exit 0 then, 1 when the time is up.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

// A match with its names copied into std::string, because find_window frees the strings Xlib gave
// it before it returns.
struct Found {
    Window window;
    std::string name;
    std::string klass;
};

// Searches depth first and stops at the first match, testing a window before its descendants. The
// recursion is needed because window managers often put a program's window inside a frame, so it
// need not be a direct child of the root. Gives nullopt when the tree can't be read or nothing
// fits.
auto find_window(Display* display, Window parent, const std::string& klass) -> std::optional<Found> {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<Found> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        // Xlib allocates the two strings and either may be null, so each is copied first and then
        // freed on its own.
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (XGetClassHint(display, children[i], &hint)) {
            std::string name = hint.res_name ? hint.res_name : "";
            std::string cls = hint.res_class ? hint.res_class : "";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            // Either half of WM_CLASS may match, in exact letter case. Viewable means the window
            // and all its ancestors are mapped, and the size limit passes over small helper
            // windows of the same class: 200 by 600 is refused, 201 by 201 is taken.
            if ((cls == klass || name == klass) && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width > 200 && attributes.height > 200)
                found = Found{children[i], name, cls};
        }
        // Also reached when the class fits but the window is hidden or too small, so a usable
        // window below it is still found.
        if (!found) found = find_window(display, children[i], klass);
    }
    if (children) XFree(children);
    return found;
}

// Counts distinct colours on every second pixel of every second row; a 400 by 300 picture costs
// 30000 lookups instead of 120000.
auto colours(GdkPixbuf* shot) -> std::size_t {
    const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    std::set<unsigned> seen;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            // Rows may be padded, so the row offset comes from the stride and not from w *
            // channels. A fourth channel, alpha, is stepped over and not counted.
            const guchar* p = pixels + y * stride + x * channels;
            seen.insert((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]);
        }
    return seen.size();
}

}  // namespace

// Besides 0 and 1 there is exit code 2, for wrong arguments or a missing X display.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pv_paint_watch <class> <png> <seconds>\n");
        return 2;
    }
    gdk_init(&argc, &argv);
    GdkDisplay* gdisplay = gdk_display_get_default();
    if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdisplay);
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    bool reported = false;
    std::size_t best = 0;
    while (std::chrono::steady_clock::now() < end) {
        // The tree is searched anew in each round, since the window may appear late or be replaced
        // by another.
        if (auto found = find_window(display, DefaultRootWindow(display), argv[1])) {
            if (!reported) std::printf("WM_CLASS %s %s\n", found->name.c_str(), found->klass.c_str());
            reported = true;
            GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdisplay, found->window);
            if (foreign) {
                GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign),
                                                              gdk_window_get_height(foreign));
                if (shot) {
                    // Below 64 the loop goes on, so the round that first reaches 64 is also the
                    // one whose picture is saved. Until then best only feeds the closing message.
                    best = std::max(best, colours(shot));
                    const bool painted = best >= 64;
                    if (painted) gdk_pixbuf_save(shot, argv[2], "png", nullptr, nullptr);
                    // Picture and window wrapper are both owned here and released before the
                    // return, or each round would leak a full screenshot.
                    g_object_unref(shot);
                    g_object_unref(foreign);
                    if (painted) {
                        std::printf("painted\n");
                        return 0;
                    }
                } else {
                    g_object_unref(foreign);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Tells a program that never showed a window from one that showed it but stayed too plain,
    // with the best count as a hint.
    std::printf("%s, %zu colours at most\n", reported ? "window never painted" : "no window", best);
    return 1;
}
