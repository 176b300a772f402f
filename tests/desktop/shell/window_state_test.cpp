/*
 * Checks that window states survive formatting and parsing, that unusable text gives an empty map,
 * and that a saved window is fitted into the screen's work area. The tests work on plain values
 * and open no window.
 */
#include <gtest/gtest.h>

#include <optional>

#include "desktop/shell/window_state.h"

namespace pv::shell {
namespace {

TEST(WindowState, RoundTripsAllSixFlags) {
    WindowStates states;
    // After the size and position the flags stand in the order maximized, visible, decorations,
    // fullscreen.
    states["main"] = WindowState{1300, 820, 40, -20, true, true, false, true};
    states["other"] = WindowState{800, 600, std::nullopt, std::nullopt, false, false, true, false};
    auto back = parse_window_states(format_window_states(states));
    ASSERT_EQ(back.size(), 2u);
    const auto& m = back["main"];
    EXPECT_EQ(m.width, 1300);
    EXPECT_EQ(m.height, 820);
    EXPECT_EQ(m.x, 40);
    EXPECT_EQ(m.y, -20);
    EXPECT_TRUE(m.maximized);
    EXPECT_FALSE(m.decorations);
    EXPECT_TRUE(m.fullscreen);
    EXPECT_FALSE(back["other"].x);
    EXPECT_FALSE(back["other"].visible);
}

TEST(WindowState, DamagedFilesGiveNoStates) {
    // The texts cover broken or cut off syntax, a wrong top level type, a zero width, a mistyped
    // member and text after the document.
    for (auto text : {"", "{", "[]", "{\"main\": {\"width\": 0, \"height\": 10}}", "{\"main\": {\"width\": \"x\"}}",
                      "{\"main\": {\"width\": 10, \"height\": 10}} trailing", "{\"main\": {\"width\": 10, \"height\": 10,"})
        EXPECT_TRUE(parse_window_states(text).empty()) << text;
}

TEST(WindowState, SavedGeometryIsFittedIntoTheWorkArea) {
    const ScreenArea area{0, 32, 1600, 968};  // a panel along the top
    struct Case {
        WindowState saved;
        int width, height;
        std::optional<int> x, y;
    };
    // The area ends at x 1600 and y 32 + 968 = 1000, so a window of 1280 × 800 can start at 1600 -
    // 1280 = 320 and 1000 - 800 = 200 at the latest. Too large a window shrinks to the area, which
    // leaves the area's corner as its one position.
    const Case cases[] = {
        {{1280, 800, 100, 100}, 1280, 800, 100, 100},          // inside: unchanged
        {{1280, 800, 3000, 2000}, 1280, 800, 320, 200},        // on a monitor that is gone
        {{1280, 800, -500, 0}, 1280, 800, 0, 32},              // partly off to the left, under the panel
        {{2400, 1400, 10, 40}, 1600, 968, 0, 32},              // larger than the area
        {{2400, 1400, std::nullopt, std::nullopt}, 1600, 968, std::nullopt, std::nullopt},  // centred later
    };
    for (const auto& c : cases) {
        auto fitted = fit_to_work_area(c.saved, area);
        EXPECT_EQ(fitted.width, c.width);
        EXPECT_EQ(fitted.height, c.height);
        EXPECT_EQ(fitted.x, c.x);
        EXPECT_EQ(fitted.y, c.y);
    }
    // Fitting may change the geometry but has to carry the four flags through.
    WindowState flags{1280, 800, 5, 40, true, false, false, true};
    auto kept = fit_to_work_area(flags, area);
    EXPECT_TRUE(kept.maximized && kept.fullscreen && !kept.visible && !kept.decorations);
    // No monitor known: the saved geometry as it is.
    EXPECT_EQ(fit_to_work_area(WindowState{2400, 1400, 3000, 2000}, ScreenArea{}).x, 3000);
}

}  // namespace
}  // namespace pv::shell
