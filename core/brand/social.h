/*
 * Models a social template as plain values built around two tagged unions: Fill for what colours
 * an area, and SocialLayer for what is placed on the canvas. In JSON each union is an object whose
 * "type" member picks the alternative, and the member tables give the names of the rest.
 * read_social_template decodes through these tables, and the json_field functions write single
 * members with the same names. A new kind of fill or layer needs a struct, a place in the variant,
 * a member table and a tag, and code that visits the variant has to handle it.
 */
#pragma once
// Social templates: a canvas, a background fill, an ordered list of layers, the
// safe zones the platform covers and the part the profile grid shows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/brand/brand.h"
#include "core/brand/geometry.h"
#include "core/json/record.h"

namespace pv {

// The first enumerator of each of these enums is what a {} initialiser gives: Post, Cover, Left,
// Top and None. Putting a new one in front changes those defaults.
enum class SocialFormat { Post, PostTall, Story, ReelCover };
enum class ImageFit { Cover, Contain };
enum class TextAlign { Left, Center, Right };
enum class VerticalAlign { Top, Middle, Bottom };
enum class TextTransform { None, Uppercase };

struct GradientStop {
    double at = 0;
    std::string color;
    friend auto operator==(const GradientStop&, const GradientStop&) -> bool = default;
};

// The variants of `Fill`; messages name them "Fill::Solid" and so on.
namespace fill {
struct Solid {
    std::string color;
    friend auto operator==(const Solid&, const Solid&) -> bool = default;
};
// The stops keep the order of the document, and two gradients with the same stops in another order
// compare unequal.
struct LinearGradient {
    double angle_deg = 0;
    std::vector<GradientStop> stops;
    friend auto operator==(const LinearGradient&, const LinearGradient&) -> bool = default;
};
// By the time this is decoded, url is an asset URL and no longer the reference from the file. A
// reference "bg.png" under the base "social/a" is first joined to "social/a/bg.png" and then
// encoded.
struct Image {
    std::string url;
    ImageFit fit{};
    friend auto operator==(const Image&, const Image&) -> bool = default;
};
}  // namespace fill
using Fill = std::variant<fill::Solid, fill::LinearGradient, fill::Image>;

// The variants of `SocialLayer`; messages name them "SocialLayer::Image" and so on.
namespace layer {
// Unlike fill::Image this holds no URL, just a slot name, so the template itself does not say
// which picture appears. Both types use the tag "image", each in its own union.
struct Image {
    std::string id;
    std::string slot;
    Rect rect;
    ImageFit fit{};
    double radius_px = 0;
    bool required = false;
    friend auto operator==(const Image&, const Image&) -> bool = default;
};
struct Text {
    std::string id;
    std::string slot;
    Rect rect;
    std::string font_family;
    // Unsigned, like max_lines below: both hold whole numbers from 0 up.
    std::uint32_t font_weight = 0;
    double size_px = 0;
    double min_size_px = 0;
    double line_height = 0;
    // An em is one font size, so 0.05 at a size of 40 px is 2 px, and the spacing shrinks along
    // with the text when a smaller size is used.
    double letter_spacing_em = 0;
    std::string color;
    TextAlign align{};
    VerticalAlign valign{};
    TextTransform transform{};
    std::uint32_t max_lines = 0;
    std::string default_text;
    friend auto operator==(const Text&, const Text&) -> bool = default;
};
// Nests one union in another: in {"type":"shape","fill":{"type":"solid","color":"#000"}} the outer
// type picks Shape and the inner one picks Solid.
struct Shape {
    std::string id;
    Rect rect;
    Fill fill;
    double radius_px = 0;
    // The 0 is the start value of a shape built in code; such code has to set the opacity itself.
    double opacity = 0;
    friend auto operator==(const Shape&, const Shape&) -> bool = default;
};
struct Logo {
    std::string id;
    Rect rect;
    LogoVariant variant{};
    friend auto operator==(const Logo&, const Logo&) -> bool = default;
};
struct Grain {
    std::string id;
    double opacity = 0;
    // A double holds whole seeds exactly up to 2^53; above that, neighbouring seeds can become the
    // same value.
    double seed = 0;
    friend auto operator==(const Grain&, const Grain&) -> bool = default;
};
struct Scanlines {
    std::string id;
    double opacity = 0;
    double spacing_px = 0;
    friend auto operator==(const Scanlines&, const Scanlines&) -> bool = default;
};
}  // namespace layer
using SocialLayer = std::variant<layer::Image, layer::Text, layer::Shape, layer::Logo, layer::Grain, layer::Scanlines>;

struct SocialTemplate {
    std::string id;
    std::string title;
    SocialFormat format{};
    Size size;
    // A default Fill holds its first alternative, a Solid with an empty colour, so reordering the
    // variant changes what a fresh template starts with.
    Fill background;
    // The order is part of the value: the same layers in another order compare unequal. A
    // default-constructed element is a layer::Image, the first alternative.
    std::vector<SocialLayer> layers;
    // An empty list already says that there are no zones, so this needs no optional; grid_crop and
    // preview_url show absence as nullopt.
    std::vector<Rect> safe_zones;
    std::optional<Rect> grid_crop;
    std::optional<std::string> preview_url;
    friend auto operator==(const SocialTemplate&, const SocialTemplate&) -> bool = default;
};

// Reads one "template.json" from its generic value after the loader's rewriting;
// the id is not compared with the folder here.
auto read_social_template(const json::Value& value) -> std::expected<SocialTemplate, json::Error>;

// Members of the open object, as the page's forms of templates and documents take them.
void json_field_social_format(json::Writer& writer, SocialFormat format);
// Like its two neighbours this writes a key and then the value, so it must be called where an
// object expects its next member, not inside an array or straight after another key.
void json_field_fill(json::Writer& writer, std::string_view key, const Fill& fill);
void json_field_fit(json::Writer& writer, ImageFit fit);

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::SocialFormat> =
    names(name(pv::SocialFormat::Post, "post"), name(pv::SocialFormat::PostTall, "postTall"),
          name(pv::SocialFormat::Story, "story"), name(pv::SocialFormat::ReelCover, "reelCover"))
        .null_unit_only();
// These four are only ever read inside a fill or a layer, where {} counts as a unit too.
template <> inline constexpr auto enum_names<pv::ImageFit> =
    names(name(pv::ImageFit::Cover, "cover"), name(pv::ImageFit::Contain, "contain"));
template <> inline constexpr auto enum_names<pv::TextAlign> = names(
    name(pv::TextAlign::Left, "left"), name(pv::TextAlign::Center, "center"), name(pv::TextAlign::Right, "right"));
template <> inline constexpr auto enum_names<pv::VerticalAlign> =
    names(name(pv::VerticalAlign::Top, "top"), name(pv::VerticalAlign::Middle, "middle"),
          name(pv::VerticalAlign::Bottom, "bottom"));
template <> inline constexpr auto enum_names<pv::TextTransform> =
    names(name(pv::TextTransform::None, "none"), name(pv::TextTransform::Uppercase, "uppercase"));

template <> inline constexpr auto members<pv::GradientStop> =
    fields(field("at", &pv::GradientStop::at), field("color", &pv::GradientStop::color));
// The "type" tag has no row here because it belongs to the union: this table alone gives a Solid
// no tag.
template <> inline constexpr auto members<pv::fill::Solid> = fields(field("color", &pv::fill::Solid::color));
template <> inline constexpr auto members<pv::fill::LinearGradient> = fields(
    field("angleDeg", &pv::fill::LinearGradient::angle_deg), field("stops", &pv::fill::LinearGradient::stops));
template <> inline constexpr auto members<pv::fill::Image> =
    fields(field("url", &pv::fill::Image::url), field("fit", &pv::fill::Image::fit));
// Ties each tag to an alternative by its type, not by its position in the variant. The tag "image"
// also occurs in SocialLayer without a clash, as each union has its own list.
template <> inline constexpr auto union_of<pv::Fill> =
    tagged("type", alt<pv::fill::Solid>("solid"), alt<pv::fill::LinearGradient>("linearGradient"),
           alt<pv::fill::Image>("image"))
        .named("Fill")
        .buffering();

template <> inline constexpr auto members<pv::layer::Image> = fields(
    field("id", &pv::layer::Image::id), field("slot", &pv::layer::Image::slot), field("rect", &pv::layer::Image::rect),
    field("fit", &pv::layer::Image::fit), field("radiusPx", &pv::layer::Image::radius_px),
    field("required", &pv::layer::Image::required));
template <> inline constexpr auto members<pv::layer::Text> = fields(
    field("id", &pv::layer::Text::id), field("slot", &pv::layer::Text::slot), field("rect", &pv::layer::Text::rect),
    field("fontFamily", &pv::layer::Text::font_family), field("fontWeight", &pv::layer::Text::font_weight),
    field("sizePx", &pv::layer::Text::size_px), field("minSizePx", &pv::layer::Text::min_size_px),
    field("lineHeight", &pv::layer::Text::line_height),
    field("letterSpacingEm", &pv::layer::Text::letter_spacing_em), field("color", &pv::layer::Text::color),
    field("align", &pv::layer::Text::align), field("valign", &pv::layer::Text::valign),
    field("transform", &pv::layer::Text::transform), field("maxLines", &pv::layer::Text::max_lines),
    field("defaultText", &pv::layer::Text::default_text));
template <> inline constexpr auto members<pv::layer::Shape> = fields(
    field("id", &pv::layer::Shape::id), field("rect", &pv::layer::Shape::rect), field("fill", &pv::layer::Shape::fill),
    field("radiusPx", &pv::layer::Shape::radius_px), field("opacity", &pv::layer::Shape::opacity));
template <> inline constexpr auto members<pv::layer::Logo> = fields(
    field("id", &pv::layer::Logo::id), field("rect", &pv::layer::Logo::rect),
    field("variant", &pv::layer::Logo::variant));
template <> inline constexpr auto members<pv::layer::Grain> = fields(
    field("id", &pv::layer::Grain::id), field("opacity", &pv::layer::Grain::opacity),
    field("seed", &pv::layer::Grain::seed));
template <> inline constexpr auto members<pv::layer::Scanlines> = fields(
    field("id", &pv::layer::Scanlines::id), field("opacity", &pv::layer::Scanlines::opacity),
    field("spacingPx", &pv::layer::Scanlines::spacing_px));
// Six tags for the six alternatives of the variant. An alternative left out here would have no
// text by which a document could name it.
template <> inline constexpr auto union_of<pv::SocialLayer> =
    tagged("type", alt<pv::layer::Image>("image"), alt<pv::layer::Text>("text"), alt<pv::layer::Shape>("shape"),
           alt<pv::layer::Logo>("logo"), alt<pv::layer::Grain>("grain"), alt<pv::layer::Scanlines>("scanlines"))
        .named("SocialLayer")
        .buffering();

// These are the names after the loader's rewriting, which can move a reference to a new key, so a
// name here may differ from the one in the file on disk.
template <> inline constexpr auto members<pv::SocialTemplate> = fields(
    field("id", &pv::SocialTemplate::id), field("title", &pv::SocialTemplate::title),
    field("format", &pv::SocialTemplate::format), field("size", &pv::SocialTemplate::size),
    field("background", &pv::SocialTemplate::background), field("layers", &pv::SocialTemplate::layers),
    field("safeZones", &pv::SocialTemplate::safe_zones), field("gridCrop", &pv::SocialTemplate::grid_crop),
    field("previewUrl", &pv::SocialTemplate::preview_url));

// The page's names of the kit's records.
template <> inline constexpr std::string_view ts_name<pv::SocialTemplate> = "SocialTemplate";
template <> inline constexpr std::string_view ts_name<pv::SocialLayer> = "SocialLayer";
template <> inline constexpr std::string_view ts_name<pv::Fill> = "Fill";
template <> inline constexpr std::string_view ts_name<pv::SocialFormat> = "SocialFormat";
template <> inline constexpr std::string_view ts_name<pv::ImageFit> = "ImageFit";

}  // namespace pv::json
