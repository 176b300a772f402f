#pragma once
// Sizes, rectangles and points in pixels, measured from the top-left corner with
// y growing downward; shared by the templates, the documents and the print report.

#include <optional>
#include <string_view>

#include "core/json/record.h"

namespace pv {

struct Size {
    double width = 0;
    double height = 0;
    friend auto operator==(const Size&, const Size&) -> bool = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend auto operator==(const Rect&, const Rect&) -> bool = default;
};

struct Point {
    double x = 0;
    double y = 0;
    friend auto operator==(const Point&, const Point&) -> bool = default;
};

// {"width": …, "height": …} as the value the writer expects next.
void serialize_size(json::Writer& writer, const Size& size);
// {"x": …, "y": …, "width": …, "height": …} as the value the writer expects next.
void serialize_rect(json::Writer& writer, const Rect& rect);
// The member `key` of the open object: the rectangle, or null without one.
void json_field_opt_rect(json::Writer& writer, std::string_view key, const std::optional<Rect>& rect);

}  // namespace pv

template <> inline constexpr auto pv::json::members<pv::Size> =
    pv::json::fields(pv::json::field("width", &pv::Size::width), pv::json::field("height", &pv::Size::height));
template <> inline constexpr std::string_view pv::json::ts_name<pv::Size> = "Size";
template <> inline constexpr auto pv::json::members<pv::Rect> = pv::json::fields(
    pv::json::field("x", &pv::Rect::x), pv::json::field("y", &pv::Rect::y), pv::json::field("width", &pv::Rect::width),
    pv::json::field("height", &pv::Rect::height));
template <> inline constexpr auto pv::json::members<pv::Point> =
    pv::json::fields(pv::json::field("x", &pv::Point::x), pv::json::field("y", &pv::Point::y));
template <> inline constexpr std::string_view pv::json::ts_name<pv::Rect> = "Rect";
template <> inline constexpr std::string_view pv::json::ts_name<pv::Point> = "Point";
