#pragma once
// Thumbnails of library files: the cache key and file, the readers of each
// source kind, and the reduction to an 8-bit RGBA PNG of at most 512 pixels a
// side. Every reader blocks and keeps nothing between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.h"
#include "core/image/image.h"
#include "core/library/model.h"

namespace pv {

inline constexpr std::uint64_t k_max_thumbnail_source_bytes = 536'870'912;
inline constexpr std::uint64_t k_max_thumbnail_area = 120'000'000;
inline constexpr std::uint64_t k_max_thumbnail_pixel_bytes = 536'870'912;
inline constexpr std::uint64_t k_max_svg_bytes = 33'554'432;
inline constexpr std::uint64_t k_max_zip_member_bytes = 67'108'864;
inline constexpr std::uint32_t k_thumbnail_side = 512;

// InvalidInput, field "thumbnail", reason "{context}: {message}".
auto thumbnail_error(std::string_view context, std::string_view message) -> LibraryError;

// "{relPath}|{size}|{modifiedMs}|v1", from the index, not from the disk.
auto thumbnail_cache_key(const IndexEntry& entry) -> std::string;
auto thumbnail_cache_path(const std::filesystem::path& thumbs_dir, const IndexEntry& entry) -> std::filesystem::path;

// The lower-cased text after the last "." of the name, unless that dot is the
// name's first character; empty when there is none.
auto thumbnail_extension(const std::filesystem::path& path) -> std::string;

// The size a w × h image is reduced to; never enlarged.
auto thumbnail_size(std::uint32_t width, std::uint32_t height) -> std::pair<std::uint32_t, std::uint32_t>;

auto read_raster_thumbnail(const std::filesystem::path& path, std::string_view extension)
    -> std::expected<DecodedImage, LibraryError>;
auto thumb_from_svg(const std::filesystem::path& path, std::span<const std::filesystem::path> fonts)
    -> std::expected<DecodedImage, LibraryError>;
auto thumb_from_zip_container(const std::filesystem::path& path, std::span<const std::string_view> member_names)
    -> std::expected<std::vector<std::uint8_t>, LibraryError>;
auto decode_thumbnail_image(std::span<const std::uint8_t> bytes) -> std::expected<DecodedImage, LibraryError>;
auto read_blend_source(const std::filesystem::path& path) -> std::expected<DecodedImage, LibraryError>;

// Reduce and encode: IHDR, IDAT and IEND, RGBA 8 bits, fastest deflate,
// adaptive row filters.
auto encode_thumbnail(const DecodedImage& image) -> std::expected<std::vector<std::uint8_t>, LibraryError>;

// The PNG bytes of a source file: size test, reader by extension, reduce and
// encode. The caller runs it under the decoder crash guard.
auto make_thumbnail_png(const std::filesystem::path& source, std::span<const std::filesystem::path> fonts)
    -> std::expected<std::vector<std::uint8_t>, LibraryError>;

// For tests: called inside the guarded work, before the reader, so that a
// decoder crash can be forced. Null in production.
void set_thumbnail_reader_hook(void (*hook)());

}  // namespace pv
