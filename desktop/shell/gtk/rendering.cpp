/*
 * Creates a GL context on a realized but unshown popup window, reads the renderer's name and
 * searches it for names of software rasterisers; without a context it reports software rendering
 * with the reason.
 */
#include "desktop/shell/gtk/rendering.h"

#include <epoxy/gl.h>

namespace pv::shell::gtk {

auto renderer_info() -> RendererInfo {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(probe);
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
    // Clearing the context sends a failed realize down the same path as a failed creation.
    if (context && !gdk_gl_context_realize(context, &error)) g_clear_object(&context);
    if (!context) {
        RendererInfo info{true, error ? error->message : "kein GL-Kontext"};
        g_clear_error(&error);
        gtk_widget_destroy(probe);
        return info;
    }
    gdk_gl_context_make_current(context);
    // The name needs a current context and is copied before that is cleared.
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::string renderer = name ? name : "unbekannt";
    gdk_gl_context_clear_current();
    g_object_unref(context);
    gtk_widget_destroy(probe);
    // Mesa's rasterisers on the CPU.
    bool software = renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
                    renderer.find("Software Rasterizer") != std::string::npos ||
                    renderer.find("SWR") != std::string::npos;
    return {software, renderer};
}

}  // namespace pv::shell::gtk
