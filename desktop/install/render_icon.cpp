// Draws the program's scalable icon as a square PNG of the given size, for the
// icon theme's fixed-size folder:
//   pv_render_icon <svg> <png> <pixels>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Exit status 2 stands for a wrong call, 1 for an icon that could not be loaded, drawn or written.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Aufruf: pv_render_icon <svg> <png> <Pixel>\n");
        return 2;
    }
    // Text without leading digits gives 0, so "abc" is turned away below just like "0" or "-5",
    // while "48px" counts as 48.
    const int pixels = std::atoi(argv[3]);
    if (pixels <= 0) {
        std::fprintf(stderr, "ungültige Größe: %s\n", argv[3]);
        return 2;
    }
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file(argv[1], &error);
    if (!handle) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "nicht lesbar");
        return 1;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    // The drawing is scaled into this square with its proportions kept, so an icon that is not
    // square leaves transparent margins.
    const RsvgRectangle viewport{0, 0, static_cast<double>(pixels), static_cast<double>(pixels)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    int status = 0;
    if (!drawn) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "nicht darstellbar");
        status = 1;
    } else if (cairo_surface_write_to_png(surface, argv[2]) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: nicht geschrieben\n", argv[2]);
        status = 1;
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    // Still null when nothing failed, which g_clear_error accepts.
    g_clear_error(&error);
    return status;
}
