/*
 * Describes a mockup as one canvas and one print area shared by a list of variants, each with its
 * own pictures and colour ids. The structs are plain values with member-wise equality, and the
 * tables in the json namespace tie their members to JSON names. Loading takes two steps: file
 * references are first rewritten to URLs in the generic value, then read_mockup_template decodes
 * that value through the tables. A member added to a struct needs a row in its table as well, or
 * reading leaves it at its default.
 */
#pragma once
// Mockup templates: photograph sets of a garment on which the page shows a motif.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/brand/brand.h"
#include "core/brand/geometry.h"
#include "core/json/record.h"

namespace pv {

// A value-initialised product is Tee and a value-initialised view is Front, so neither can stand
// for "not set".
enum class MockupProduct { Tee, Hoodie };
enum class MockupView { Front, Back };

// A variant's pictures, each a URL after loading; the page stretches every one over the canvas.
struct MockupLayerSet {
    // The three plain strings have no state for absence; the optional ones below are nullopt when
    // left out.
    std::string mask;
    std::string shade;
    std::string light;
    std::optional<std::string> displace;
    std::optional<std::string> texture;
    std::optional<std::string> heather;
    std::optional<std::string> background;
    friend auto operator==(const MockupLayerSet&, const MockupLayerSet&) -> bool = default;
};

// The print area's corners: top left, top right, bottom right, bottom left.
struct MockupPrintArea {
    // A corner is known by its index alone: quad[0] is top left and quad[2] bottom right, so
    // reordering the points turns or mirrors the area.
    std::array<Point, 4> quad{};
    friend auto operator==(const MockupPrintArea&, const MockupPrintArea&) -> bool = default;
};

// Variants carry no canvas or corners of their own, so the pictures of one template must show the
// garment in the same place.
struct MockupVariant {
    LogoVariant exposure{};
    MockupLayerSet layers;
    std::vector<std::string> color_ids;
    friend auto operator==(const MockupVariant&, const MockupVariant&) -> bool = default;
};

struct MockupTemplate {
    std::string id;
    std::string title;
    MockupProduct product{};
    MockupView view{};
    Size canvas;
    std::string print_profile_id;
    MockupPrintArea print_area;
    // One strength for the whole template, though the displace picture is optional and set per
    // variant.
    double displace_strength_px = 0;
    std::vector<MockupVariant> variants;
    friend auto operator==(const MockupTemplate&, const MockupTemplate&) -> bool = default;
};

// Reads one "template.json" from its generic value after the loader's rewriting;
// the id is not compared with the folder here.
auto read_mockup_template(const json::Value& value) -> std::expected<MockupTemplate, json::Error>;

}  // namespace pv

namespace pv::json {

// The text is what the JSON holds: an enumerator can be renamed without touching a template, its
// text cannot.
template <> inline constexpr auto enum_names<pv::MockupProduct> =
    names(name(pv::MockupProduct::Tee, "tee"), name(pv::MockupProduct::Hoodie, "hoodie")).null_unit_only();
template <> inline constexpr auto enum_names<pv::MockupView> =
    names(name(pv::MockupView::Front, "front"), name(pv::MockupView::Back, "back")).null_unit_only();

template <> inline constexpr auto members<pv::MockupLayerSet> = fields(
    field("mask", &pv::MockupLayerSet::mask), field("shade", &pv::MockupLayerSet::shade),
    field("light", &pv::MockupLayerSet::light), field("displace", &pv::MockupLayerSet::displace),
    field("texture", &pv::MockupLayerSet::texture), field("heather", &pv::MockupLayerSet::heather),
    field("background", &pv::MockupLayerSet::background));
template <> inline constexpr auto members<pv::MockupPrintArea> = fields(field("quad", &pv::MockupPrintArea::quad));
template <> inline constexpr auto members<pv::MockupVariant> = fields(
    field("exposure", &pv::MockupVariant::exposure), field("layers", &pv::MockupVariant::layers),
    field("colorIds", &pv::MockupVariant::color_ids));
template <> inline constexpr auto members<pv::MockupTemplate> = fields(
    field("id", &pv::MockupTemplate::id), field("title", &pv::MockupTemplate::title),
    field("product", &pv::MockupTemplate::product), field("view", &pv::MockupTemplate::view),
    field("canvas", &pv::MockupTemplate::canvas), field("printProfileId", &pv::MockupTemplate::print_profile_id),
    field("printArea", &pv::MockupTemplate::print_area),
    field("displaceStrengthPx", &pv::MockupTemplate::displace_strength_px),
    field("variants", &pv::MockupTemplate::variants));

// The page's names of the kit's records.
template <> inline constexpr std::string_view ts_name<pv::MockupTemplate> = "MockupTemplate";
template <> inline constexpr std::string_view ts_name<pv::MockupVariant> = "MockupVariant";
template <> inline constexpr std::string_view ts_name<pv::MockupLayerSet> = "MockupLayerSet";
template <> inline constexpr std::string_view ts_name<pv::MockupPrintArea> = "MockupPrintArea";
template <> inline constexpr std::string_view ts_name<pv::MockupProduct> = "MockupProduct";
template <> inline constexpr std::string_view ts_name<pv::MockupView> = "MockupView";

}  // namespace pv::json
