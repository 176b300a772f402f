#pragma once
// Whether the display renders OpenGL in software (a rasteriser on the CPU, as
// under a virtual display or without a graphics driver). There the web view's
// accelerated compositing only runs GL through that rasteriser on extra
// threads: slower than painting without it, and its compositor thread is
// where the web process died. Such a view is set to paint without it.

#include <gtk/gtk.h>

#include <string>

namespace pv::shell::gtk {

struct RendererInfo {
    bool software = true;  // also when no GL context could be made
    std::string renderer;  // the GL renderer's name, or why there is none
};

// Asks GL through a window of its own that is never shown: the answer is
// needed before the views are made, since a realized view keeps its mode.
auto renderer_info() -> RendererInfo;

}  // namespace pv::shell::gtk
