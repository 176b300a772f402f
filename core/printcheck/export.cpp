#include "core/printcheck/export.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error/display.h"

namespace pv {
namespace {

auto cancelled() -> PrintError { return PrintError(PrintError::Cancelled{}); }
auto encode_error(std::string_view prefix, std::string_view message) -> PrintError {
    return PrintError(PrintError::Encode{std::string(prefix) + std::string(message)});
}

// The reference profiles are shared by every thread; lcms2 reads their tags
// while it builds a transform, so the builds take turns.
std::mutex g_reference_profiles_mutex;

void quiet(cmsContext, cmsUInt32Number, const char*) {}

auto reference_profile(PrintColorProfile target) -> cmsHPROFILE {
    const ReferenceProfiles& refs = reference_profiles();
    switch (target) {
        case PrintColorProfile::Srgb: return refs.srgb;
        case PrintColorProfile::AdobeRgb: return refs.adobe_rgb;
    }
    return refs.srgb;
}

// 2000-01-01 00:00:00 in the header's dateTimeNumber (offset 24): lcms2
// stamps the moment the profile was made.
void fix_creation_date(std::vector<std::uint8_t>& icc) {
    constexpr std::array<std::uint8_t, 12> k_date{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (icc.size() >= 36) std::copy(k_date.begin(), k_date.end(), icc.begin() + 24);
}

auto make_icc_bytes(PrintColorProfile target) -> std::optional<std::vector<std::uint8_t>> {
    std::lock_guard lock(g_reference_profiles_mutex);
    cmsHPROFILE profile = reference_profile(target);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return std::nullopt;
    bytes.resize(size);
    fix_creation_date(bytes);
    return bytes;
}

}  // namespace

auto resize_image(const DecodedImage& image, const PixelBox& bounds, std::uint32_t width, std::uint32_t height,
                  const CancellationToken& cancel) -> std::expected<DecodedImage, PrintError> {
    if (cancel.is_cancelled()) return std::unexpected(cancelled());
    const std::uint32_t bw = bounds.max_x - bounds.min_x, bh = bounds.max_y - bounds.min_y;
    DecodedImage crop{bw, bh, std::vector<std::uint8_t>(std::size_t(bw) * bh * 4)};
    for (std::uint32_t y = 0; y < bh; ++y) {
        const auto* from = image.pixels.data() + ((std::size_t(bounds.min_y) + y) * image.width + bounds.min_x) * 4;
        std::copy(from, from + std::size_t(bw) * 4, crop.pixels.data() + std::size_t(y) * bw * 4);
    }
    if (width == bw && height == bh) return crop;
    if (cancel.is_cancelled()) return std::unexpected(cancelled());
    auto resized = resize_rgba(crop, width, height);
    if (!resized) return std::unexpected(encode_error("Skalierung: ", display_text(resized.error())));
    if (cancel.is_cancelled()) return std::unexpected(cancelled());
    return std::move(*resized);
}

auto source_color_space(const ImageMeta& meta) -> ColorClass {
    const bool cmyk = meta.channels == ChannelLayout::Cmyk;
    if (meta.icc_profile) return cmyk ? ColorClass::Cmyk : classify_icc_profile(*meta.icc_profile).color_class;
    if (cmyk) return ColorClass::Cmyk;
    return meta.srgb_chunk ? ColorClass::Srgb : ColorClass::None;
}

auto convert_to_export_profile(std::span<std::uint8_t> rgba, const ImageMeta& meta, ColorClass source,
                               PrintColorProfile target) -> std::expected<void, PrintError> {
    if ((source == ColorClass::Srgb && target == PrintColorProfile::Srgb) ||
        (source == ColorClass::AdobeRgb && target == PrintColorProfile::AdobeRgb))
        return {};
    std::unique_ptr<_cmsContext_struct, void (*)(cmsContext)> ctx(cmsCreateContext(nullptr, nullptr), &cmsDeleteContext);
    cmsSetLogErrorHandlerTHR(ctx.get(), quiet);
    std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)> embedded(nullptr, &cmsCloseProfile);
    if (meta.icc_profile)
        embedded.reset(cmsOpenProfileFromMemTHR(ctx.get(), meta.icc_profile->data(),
                                                static_cast<cmsUInt32Number>(meta.icc_profile->size())));
    if (embedded && cmsGetColorSpace(embedded.get()) != cmsSigRgbData) embedded.reset();
    cmsHTRANSFORM transform = nullptr;
    {
        std::lock_guard lock(g_reference_profiles_mutex);
        cmsHPROFILE from = embedded ? embedded.get() : reference_profiles().srgb;
        transform = cmsCreateTransformTHR(ctx.get(), from, TYPE_RGBA_8, reference_profile(target), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    }
    if (!transform) return std::unexpected(encode_error("Farbumrechnung: ", "Umrechnung nicht möglich"));
    // In row-sized pieces, so a huge motif needs no second buffer.
    constexpr std::size_t k_piece = 1 << 20;
    for (std::size_t at = 0; at < rgba.size() / 4; at += k_piece) {
        const std::size_t n = std::min(k_piece, rgba.size() / 4 - at);
        cmsDoTransform(transform, rgba.data() + at * 4, rgba.data() + at * 4, static_cast<cmsUInt32Number>(n));
    }
    cmsDeleteTransform(transform);
    return {};
}

auto export_icc_profile(PrintColorProfile target) -> std::expected<ExportIccProfile, PrintError> {
    static const auto srgb = make_icc_bytes(PrintColorProfile::Srgb);
    static const auto adobe = make_icc_bytes(PrintColorProfile::AdobeRgb);
    const auto& bytes = target == PrintColorProfile::Srgb ? srgb : adobe;
    if (!bytes) return std::unexpected(encode_error("ICC-Profil: ", "nicht kodierbar"));
    return ExportIccProfile{target == PrintColorProfile::Srgb ? "sRGB" : "Adobe RGB (1998)", *bytes};
}

auto encode_print_png(const DecodedImage& canvas, const ExportIccProfile& profile)
    -> std::expected<std::vector<std::uint8_t>, PrintError> {
    PngOptions options;
    options.deflate_level = 6;
    options.filters = PngFilters::Adaptive;
    options.pixels_per_metre = k_print_png_pixels_per_metre;
    options.icc_profile = std::pair{profile.name, profile.bytes};
    options.reserve_bytes = canvas.pixels.size() / 3 + 4096;
    return encode_png(canvas, options);
}

}  // namespace pv
