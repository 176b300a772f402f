#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/image/image.h"

namespace pv {

namespace {

struct PngWriteState {
    std::vector<std::uint8_t>* out;
    char message[256] = "unbekannter Fehler";
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}
void flush_nothing(png_structp) {}
void error_jump(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}
void warning_quiet(png_structp, png_const_charp) {}

}  // namespace

auto encode_png(const DecodedImage& image, const PngOptions& options)
    -> std::expected<std::vector<std::uint8_t>, PrintError> {
    const auto fail = [](const char* text) {
        return std::unexpected(PrintError(PrintError::Encode{std::string("PNG: ") + text}));
    };
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("Bildgröße passt nicht zum Puffer");
    // Made before the jump point: libpng's error jumps skip destructors.
    const std::string icc_name(options.icc_profile ? options.icc_profile->first : std::string_view{});
    std::vector<std::uint8_t> out;
    out.reserve(options.reserve_bytes ? options.reserve_bytes : image.pixels.size() / 3 + 4096);
    PngWriteState state{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, error_jump, warning_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("kein Speicher");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::unexpected(PrintError(PrintError::Encode{std::string("PNG: ") + state.message}));
    }
    png_set_write_fn(png, &state, write_bytes, flush_nothing);
    png_set_compression_level(png, options.deflate_level);
    png_set_compression_buffer_size(png, 1 << 20);
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   options.filters == PngFilters::Sub ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.pixels_per_metre)
        png_set_pHYs(png, info, *options.pixels_per_metre, *options.pixels_per_metre, PNG_RESOLUTION_METER);
    if (options.icc_profile) {
        const auto& bytes = options.icc_profile->second;
        png_set_iCCP(png, info, icc_name.c_str(), PNG_COMPRESSION_TYPE_BASE, bytes.data(),
                     static_cast<png_uint_32>(bytes.size()));
    }
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.pixels.data() + std::size_t(y) * image.width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Previews favour speed: a light deflate level with the SUB filter packs
// photographs nearly as well as the adaptive default at a fraction of the time.
auto encode_png(const DecodedImage& image) -> std::expected<std::vector<std::uint8_t>, PrintError> {
    return encode_png(image, k_preview_png);
}

}  // namespace pv
