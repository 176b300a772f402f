/*
 * Writes window geometry as a small JSON text, reads that text back and fits a saved window to a
 * screen area. Reader walks the text once with a single position that its helper methods advance;
 * the first mismatch ends the reading, and parse_window_states then returns an empty map. Format
 * and reader must change together, since the reader accepts only strings, integers and booleans in
 * fixed places.
 */
#include "desktop/shell/window_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace pv::shell {

auto format_window_states(const WindowStates& states) -> std::string {
    std::string out = "{";
    bool first = true;
    for (const auto& [label, s] : states) {
        if (!first) out += ",";
        first = false;
        out += fmt::format("\n  \"{}\": {{\"width\": {}, \"height\": {}, ", label, s.width, s.height);
        // The position is written only as a pair; a state with just one coordinate loses it here.
        if (s.x && s.y) out += fmt::format("\"x\": {}, \"y\": {}, ", *s.x, *s.y);
        out += fmt::format("\"maximized\": {}, \"visible\": {}, \"decorations\": {}, \"fullscreen\": {}}}",
                           s.maximized, s.visible, s.decorations, s.fullscreen);
    }
    out += "\n}\n";
    return out;
}

namespace {

// A reader for exactly the shape written above: an object of objects whose
// members are integers or booleans. Labels are window labels of our own.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    auto read() -> std::optional<WindowStates> {
        WindowStates states;
        if (!eat('{')) return std::nullopt;
        // An empty map is written as braces around a line break, which this accepts because eat
        // skips white space first.
        if (eat('}')) return states;
        do {
            auto label = string();
            if (!label || !eat(':') || !eat('{')) return std::nullopt;
            WindowState s;
            if (!eat('}')) {
                do {
                    auto key = string();
                    if (!key || !eat(':')) return std::nullopt;
                    if (!member(*key, s)) return std::nullopt;
                } while (eat(','));
                if (!eat('}')) return std::nullopt;
            }
            // Width and height start at 0, so an entry that omits either one is refused too, and
            // with it the whole text.
            if (s.width <= 0 || s.height <= 0) return std::nullopt;
            // A label that occurs twice keeps its last entry.
            states[*label] = s;
        } while (eat(','));
        if (!eat('}')) return std::nullopt;
        skip();
        // Anything but white space after the closing brace rejects the text.
        if (i_ != t_.size()) return std::nullopt;
        return states;
    }

private:
    void skip() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    auto eat(char c) -> bool {
        skip();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    auto string() -> std::optional<std::string> {
        if (!eat('"')) return std::nullopt;
        auto end = t_.find('"', i_);
        if (end == std::string_view::npos) return std::nullopt;
        std::string s(t_.substr(i_, end - i_));
        // Escapes are not decoded. A backslash refuses the string, because the quote found above
        // might be an escaped one.
        if (s.find('\\') != std::string::npos) return std::nullopt;
        i_ = end + 1;
        return s;
    }
    auto integer() -> std::optional<int> {
        skip();
        int v = 0;
        // from_chars skips no white space itself, hence the skip before it. A value beyond int is
        // an error; "12.5" reads as 12, and the leftover ".5" then fails at the next expected
        // comma or brace.
        auto [p, ec] = std::from_chars(t_.data() + i_, t_.data() + t_.size(), v);
        if (ec != std::errc()) return std::nullopt;
        i_ = static_cast<std::size_t>(p - t_.data());
        return v;
    }
    auto boolean() -> std::optional<bool> {
        skip();
        if (t_.substr(i_).starts_with("true")) {
            i_ += 4;
            return true;
        }
        if (t_.substr(i_).starts_with("false")) {
            i_ += 5;
            return false;
        }
        return std::nullopt;
    }
    auto member(const std::string& key, WindowState& s) -> bool {
        if (key == "width" || key == "height" || key == "x" || key == "y") {
            auto v = integer();
            if (!v) return false;
            if (key == "width") s.width = *v;
            else if (key == "height") s.height = *v;
            else if (key == "x") s.x = *v;
            else s.y = *v;
            return true;
        }
        // Every other key must hold a boolean. An unknown key with a boolean is ignored, while one
        // with a number or string rejects the whole text.
        auto b = boolean();
        if (!b) return false;
        if (key == "maximized") s.maximized = *b;
        else if (key == "visible") s.visible = *b;
        else if (key == "decorations") s.decorations = *b;
        else if (key == "fullscreen") s.fullscreen = *b;
        return true;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

auto parse_window_states(std::string_view text) -> WindowStates {
    auto states = Reader(text).read();
    return states ? std::move(*states) : WindowStates{};
}

auto fit_to_work_area(WindowState state, const ScreenArea& area) -> WindowState {
    if (area.width <= 0 || area.height <= 0) return state;
    // The size is reduced before the position, which keeps the upper bound of each clamp from
    // falling below its lower one. In an area from 0 with width 1920, a window 800 wide at x 3000
    // moves to 1120; one 2560 wide shrinks to 1920 and moves to 0.
    state.width = std::min(state.width, area.width);
    state.height = std::min(state.height, area.height);
    if (state.x && state.y) {
        state.x = std::clamp(*state.x, area.x, area.x + area.width - state.width);
        state.y = std::clamp(*state.y, area.y, area.y + area.height - state.height);
    }
    return state;
}

}  // namespace pv::shell
