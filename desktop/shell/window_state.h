#pragma once
// The saved geometry of the windows (".window-state.json"): size, position and
// the maximized, visible, decorations and fullscreen flags, by window label.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pv::shell {

struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

auto format_window_states(const WindowStates& states) -> std::string;
// A damaged or foreign file gives no states; the windows then open as configured.
auto parse_window_states(std::string_view text) -> WindowStates;

// A rectangle of the screen in logical pixels.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The saved geometry made to fit the work area of the monitor the window opens
// on, so that a window saved on a larger or a removed monitor still opens
// wholly in view: no larger than the area and, with a position, inside it. An
// empty area (no monitor known) changes nothing.
auto fit_to_work_area(WindowState state, const ScreenArea& area) -> WindowState;

}  // namespace pv::shell
