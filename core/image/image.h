#pragma once
// Reading, decoding, resizing and encoding of raster images: PNG, JPEG, TIFF,
// WebP, GIF and BMP in, 8-bit RGBA inside, PNG out. Every operation is blocking and
// keeps nothing between calls; pixel and byte limits are enforced from the
// header, before any pixel buffer exists.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.h"
#include "core/jobs/registry.h"

namespace pv {

enum class ImageFormat { Png, Jpeg, Tiff, Webp, Gif, Bmp };
enum class ChannelLayout { Gray, GrayAlpha, Rgb, Rgba, Cmyk, Indexed };
enum class DpiSource { Phys, TiffTags, Jfif, Exif, None };
// Decoding for print refuses CMYK, whose colours it cannot give truthfully;
// analysis, previews and thumbnails take the plain conversion.
enum class CmykHandling { Refuse, Convert };

// The facts of a file's header. Invariant: width and height are never 0.
struct ImageMeta {
    ImageFormat format = ImageFormat::Png;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint8_t bit_depth = 8;
    ChannelLayout channels = ChannelLayout::Rgb;
    bool has_alpha = false;
    bool interlaced = false;
    bool animated = false;
    bool srgb_chunk = false;
    std::uint64_t file_bytes = 0;
    double dpi_x = 0;
    double dpi_y = 0;
    DpiSource dpi_source = DpiSource::None;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> png_density;
    std::optional<std::vector<std::uint8_t>> icc_profile;
};

// 8-bit RGBA, rows from the top, no padding: pixels.size() == 4 * width * height.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Header facts and its pixels, none for a CMYK image; shared read-only once made.
struct AnalyzedImage {
    std::string file_name;
    ImageMeta meta;
    std::optional<DecodedImage> pixels;
};

// A regular file the caller holds open (and keeps open for the call); it is
// read at positions of the reader's own, so its offset is left alone.
struct ImageFile {
    int fd = -1;
    std::uint64_t size = 0;  // as the caller knows it
};

inline constexpr std::uint64_t k_max_image_pixels = 120'000'000;
inline constexpr std::uint64_t k_max_image_bytes = 536'870'912;

auto read_image_meta(const std::filesystem::path& path, std::uint64_t max_pixels)
    -> std::expected<ImageMeta, PrintError>;
// The same for a whole file held in memory; `file_bytes` is its length.
auto read_image_meta(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels)
    -> std::expected<ImageMeta, PrintError>;

auto read_image_meta(const ImageFile& file, std::uint64_t max_pixels) -> std::expected<ImageMeta, PrintError>;

// Expects the header that read_image_meta gave for the same file, and decodes
// strictly in `meta.format`: a file of another format fails. CMYK images are
// refused unless `cmyk` converts them.
auto decode_print_image(const std::filesystem::path& path, const ImageMeta& meta, std::uint64_t max_pixels,
                        std::uint64_t max_bytes, CmykHandling cmyk = CmykHandling::Refuse)
    -> std::expected<DecodedImage, PrintError>;
auto decode_print_image(std::span<const std::uint8_t> bytes, const ImageMeta& meta, std::uint64_t max_pixels,
                        std::uint64_t max_bytes, CmykHandling cmyk = CmykHandling::Refuse)
    -> std::expected<DecodedImage, PrintError>;

// decode_print_image followed by reduce_box to width × height (each at most the
// header's side), with the same pixels; JPEGs and 8-bit RGB TIFFs in strips are
// reduced row by row while they are decoded and never held whole.
auto decode_reduced_image(const std::filesystem::path& path, const ImageMeta& meta, std::uint32_t width,
                          std::uint32_t height, std::uint64_t max_pixels, CmykHandling cmyk)
    -> std::expected<DecodedImage, PrintError>;

// decode_print_image followed by resize_rgba to width × height, with the same
// pixels; 8-bit RGB TIFFs in strips are resized band by band while they are
// decoded and never held whole.
auto decode_resized_image(const ImageFile& file, const ImageMeta& meta, std::uint32_t width, std::uint32_t height,
                          std::uint64_t max_pixels, std::uint64_t max_bytes, CmykHandling cmyk)
    -> std::expected<DecodedImage, PrintError>;

// An image held in memory, its format taken from its first bytes alone. An
// image whose pixels would need more than `max_pixel_bytes` is refused as
// TooLarge before any pixel buffer exists.
auto decode_image_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_pixel_bytes)
    -> std::expected<DecodedImage, PrintError>;

// read_image_meta and decode_print_image under a crash guard, the token tested
// after the header and after decoding; a CMYK image is not decoded.
auto analyze_print_image(const std::filesystem::path& path, const std::string& file_name, std::uint64_t max_pixels,
                         std::uint64_t max_bytes, const CancellationToken& token)
    -> std::expected<AnalyzedImage, PrintError>;

// Lanczos-3, alpha-aware: colours are premultiplied by alpha for the filtering
// and divided again afterwards, so transparent pixels lend no colour to their
// neighbours. Rows are worked on by up to eight threads.
auto resize_rgba(const DecodedImage& image, std::uint32_t width, std::uint32_t height)
    -> std::expected<DecodedImage, PrintError>;

// Box filter: each target pixel is the plain average of the source pixels it
// covers, every channel (alpha too) on its own. Only reduces.
auto reduce_box(const DecodedImage& image, std::uint32_t width, std::uint32_t height) -> DecodedImage;

// Red, green and blue of "#rgb" or "#rrggbb" (blanks around it and any number of
// leading "#" allowed); nothing for any other text.
auto parse_hex_color(std::string_view text) -> std::optional<std::array<std::uint8_t, 3>>;

// How the one PNG writer packs: the deflate level, the row filters, and the
// ancillary chunks it adds (none unless asked).
enum class PngFilters { Sub, Adaptive };
struct PngOptions {
    int deflate_level = 1;
    PngFilters filters = PngFilters::Sub;
    // pHYs, pixels per metre each way.
    std::optional<std::uint32_t> pixels_per_metre;
    // iCCP: the profile's name and its bytes.
    std::optional<std::pair<std::string_view, std::span<const std::uint8_t>>> icc_profile;
    // Where the caller knows the size better; 0 leaves it to the writer.
    std::size_t reserve_bytes = 0;
};

// The previews' form: level 1, the SUB filter, no ancillary chunk.
inline constexpr PngOptions k_preview_png{};
// Overlays and thumbnails: the fastest level with adaptive filtering, no
// ancillary chunk.
inline constexpr PngOptions k_overlay_png{1, PngFilters::Adaptive, std::nullopt, std::nullopt, 0};

// An 8-bit RGBA PNG, not interlaced, of exactly the chunks the options name
// besides IHDR, IDAT and IEND.
auto encode_png(const DecodedImage& image, const PngOptions& options)
    -> std::expected<std::vector<std::uint8_t>, PrintError>;
// A standard 8-bit RGBA PNG with no ancillary chunk.
auto encode_png(const DecodedImage& image) -> std::expected<std::vector<std::uint8_t>, PrintError>;

}  // namespace pv
