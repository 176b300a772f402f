#pragma once
// Problem overlays: a transparent picture of the source's size in which only
// the pixels of one kind of problem are coloured, for the page to lay over
// the source 1:1.

#include <expected>
#include <filesystem>

#include "core/catalog/print_profile.h"
#include "core/error/core_error.h"
#include "core/image/image.h"
#include "core/json/record.h"

namespace pv {

enum class OverlayKind { SemiTransparent, GhostPixels, Bounds, ThinLines, AlphaOnly };

// The overlay's pixels; fails for an image without pixels (CMYK) and for one
// too large for memory.
auto render_overlay(const PrintProfile& profile, const AnalyzedImage& image, OverlayKind kind)
    -> std::expected<DecodedImage, PrintError>;

// render_overlay, encoded with the overlay form of the PNG writer and written
// atomically to `path` (its folder made when missing). Blocking.
auto render_overlay_task(const PrintProfile& profile, const std::filesystem::path& path, const AnalyzedImage& image,
                         OverlayKind kind) -> std::expected<void, PrintError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::OverlayKind> = pv::json::names(
    pv::json::name(pv::OverlayKind::SemiTransparent, "semiTransparent"),
    pv::json::name(pv::OverlayKind::GhostPixels, "ghostPixels"), pv::json::name(pv::OverlayKind::Bounds, "bounds"),
    pv::json::name(pv::OverlayKind::ThinLines, "thinLines"), pv::json::name(pv::OverlayKind::AlphaOnly, "alphaOnly"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::OverlayKind> = "OverlayKind";
