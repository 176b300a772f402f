/*
 * Turns a library file into a small PNG preview, choosing the reader by the file's extension.
 * Raster images are decoded at reduced size, drawings are rendered, and painting and Blender files
 * give up the preview embedded in them. The readers deliver a DecodedImage, which encode_thumbnail
 * shrinks if it is still too large and encodes. Limits on file size, member size and pixel area
 * are checked along the way, so that an oversized source ends in an error message. The cache
 * functions only compute names from an index entry; they touch no file.
 */
#include "core/library/thumbs.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/library/blend_thumb.h"
#include "core/platform/read_file.h"
#include "core/util/digest.h"
#include "core/util/libarchive_read.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {

namespace {

// Atomic, so the hook can be exchanged while other threads are making thumbnails; null means that
// none is set.
std::atomic<void (*)()> g_reader_hook{nullptr};

// The order is the preference: thumb_from_zip_container takes the earliest name it can use,
// wherever that member stands in the archive.
constexpr std::array<std::string_view, 2> k_kra_members = {"mergedimage.png", "preview.png"};
constexpr std::array<std::string_view, 2> k_ora_members = {"Thumbnails/thumbnail.png", "mergedimage.png"};

auto read_failure(const std::filesystem::path& path, SystemError cause) -> LibraryError {
    return LibraryError(io_error_read(path, std::move(cause)));
}

auto read_failure(const std::filesystem::path& path, const FileReadError& e) -> LibraryError {
    return read_failure(path, e.cause);
}

// Follows links, so the size checked by the callers is that of the target.
auto stat_source(const std::filesystem::path& path) -> std::expected<struct stat, LibraryError> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(read_failure(path, SystemError::last_os_error()));
    return st;
}

// The decoder's own words behind the context; our wrapper's lead-in would say
// "Bild" twice.
auto decoder_message(const PrintError& e) -> std::string {
    if (const auto* d = std::get_if<PrintError::Decode>(&e.value)) return d->reason;
    if (const auto* t = std::get_if<PrintError::TooLarge>(&e.value))
        return fmt::format("{} × {} Pixel sind zu groß für eine Vorschau", t->width, t->height);
    return display_text(e);
}

auto image_error(const PrintError& e) -> LibraryError { return thumbnail_error("Bild", decoder_message(e)); }

// Expects the extension in lower case, as thumbnail_extension returns it. The empty result also
// serves as the test for "not a raster image".
auto format_for_extension(std::string_view ext) -> std::optional<ImageFormat> {
    if (ext == "png") return ImageFormat::Png;
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "webp") return ImageFormat::Webp;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

auto is_raster_extension(std::string_view ext) -> bool { return format_for_extension(ext).has_value(); }

}  // namespace

// The context leads the message, as in "Bild: zu groß für eine Vorschau".
auto thumbnail_error(std::string_view context, std::string_view message) -> LibraryError {
    return LibraryError(LibraryError::InvalidInput{"thumbnail", fmt::format("{}: {}", context, message)});
}

// Size and modification time are part of the key, so an edited file gets a new cache name and its
// old thumbnail is no longer matched. Changing the trailing "v1" would do the same for every file
// at once.
auto thumbnail_cache_key(const IndexEntry& entry) -> std::string {
    return fmt::format("{}|{}|{}|v1", entry.rel_path, entry.size, entry.modified_ms);
}

auto thumbnail_cache_path(const std::filesystem::path& thumbs_dir, const IndexEntry& entry) -> std::filesystem::path {
    // The key contains the slashes of the relative path, so its hash names the file instead.
    return thumbs_dir / fmt::format("{}.png", short_hash_id(thumbnail_cache_key(entry)));
}

// "Logo.PNG" gives "png" and "a.tar.gz" gives "gz"; ".png" and "name" give an empty text, which
// make_thumbnail_png answers with its "no preview" error.
auto thumbnail_extension(const std::filesystem::path& path) -> std::string {
    const std::string name = lossy_utf8(path.filename().string());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Never enlarges. If the side were 512, 2000 × 1000 would give r = 0.256 and so 512 × 256, while
// 10000 × 5 would round its height of 0.256 down to 0, which the lower bound of 1 prevents.
auto thumbnail_size(std::uint32_t width, std::uint32_t height) -> std::pair<std::uint32_t, std::uint32_t> {
    if (width <= k_thumbnail_side && height <= k_thumbnail_side) return {width, height};
    const double r = std::min(double(k_thumbnail_side) / width, double(k_thumbnail_side) / height);
    const auto side = [r](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::round(v * r))); };
    return {side(width), side(height)};
}

auto read_raster_thumbnail(const std::filesystem::path& path, std::string_view extension)
    -> std::expected<DecodedImage, LibraryError> {
    // The probe takes the format from the content; the decode below insists on
    // the extension's, so a file whose name lies about it fails there.
    auto meta = read_image_meta(path, UINT64_MAX);
    if (!meta) {
        // A failure to read the file keeps its own I/O error; other failures are reported as an
        // unusable image.
        if (const auto* io = std::get_if<PrintError::Io>(&meta.error().value)) return std::unexpected(LibraryError(io->error));
        return std::unexpected(image_error(meta.error()));
    }
    // Widened before multiplying: 100000 × 100000 is 10,000,000,000 and would wrap in 32 bits.
    if (std::uint64_t(meta->width_px) * meta->height_px > k_max_thumbnail_area)
        return std::unexpected(thumbnail_error("Bild", "zu groß für eine Vorschau"));
    const auto format = format_for_extension(extension);
    if (!format) return std::unexpected(thumbnail_error("Bild", fmt::format("Format `{}` wird nicht gelesen", extension)));
    meta->format = *format;
    // Reduced while decoded where the format allows it, so a huge scan is never held whole.
    const auto [width, height] = thumbnail_size(meta->width_px, meta->height_px);
    // The probed dimensions are passed along with the extension's format, and the target size is
    // the one encode_thumbnail would compute for the full image.
    auto image = decode_reduced_image(path, *meta, width, height, k_max_thumbnail_area, CmykHandling::Convert);
    if (!image) return std::unexpected(image_error(image.error()));
    return std::move(*image);
}

// Returns the raw bytes of the best member, still encoded; decoding them is left to
// decode_thumbnail_image.
auto thumb_from_zip_container(const std::filesystem::path& path, std::span<const std::string_view> member_names)
    -> std::expected<std::vector<std::uint8_t>, LibraryError> {
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(read_failure(path, opened.error()));
    if (!*opened) return std::unexpected(read_failure(path, SystemError::from_errno(ENOENT)));
    ArchiveReadPtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), (*opened)->fd(), 8192) != ARCHIVE_OK)
        return std::unexpected(thumbnail_error("ZIP", archive_error_text(a.get())));
    // One pass over the headers: the best-ranked usable member wins; the
    // seekable reader skips every other member's data.
    std::size_t best = member_names.size();
    // Three states: empty while no usable member was seen, an error text when the chosen member
    // could not be read, otherwise its bytes.
    std::optional<std::expected<std::vector<std::uint8_t>, std::string>> chosen;
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Warnings lie at or above ARCHIVE_WARN and do not stop the pass. A harder failure does,
        // but a member chosen before it still counts.
        if (rc < ARCHIVE_WARN) {
            if (chosen) break;
            return std::unexpected(thumbnail_error("ZIP", archive_error_text(a.get())));
        }
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) continue;
        const auto it = std::find(member_names.begin(), member_names.end(), std::string_view(raw));
        // An unlisted name gets the rank member_names.size(), which is also the starting value of
        // best, so the comparison below rejects it. It equally rejects a second member of the same
        // name, so the first usable one stays.
        const auto rank = static_cast<std::size_t>(it - member_names.begin());
        if (rank >= best || archive_entry_filetype(entry) != AE_IFREG || archive_entry_is_encrypted(entry)) continue;
        // A declared size above the limit spares reading the member. The size may be unset, which
        // is why the read loop counts for itself.
        if (archive_entry_size_is_set(entry) && std::uint64_t(archive_entry_size(entry)) > k_max_zip_member_bytes)
            continue;
        std::vector<std::uint8_t> bytes;
        std::array<std::uint8_t, 65536> buffer;
        std::optional<std::string> failure;
        bool too_large = false;
        for (;;) {
            const la_ssize_t got = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (got < 0) {
                failure = archive_error_text(a.get());
                break;
            }
            if (got == 0) break;
            // Checked before appending, so the buffer never grows past the limit.
            if (bytes.size() + std::size_t(got) > k_max_zip_member_bytes) {
                too_large = true;
                break;
            }
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
        }
        // An oversized member leaves best unchanged, so a lower-ranked one can still be chosen.
        if (too_large) continue;
        best = rank;
        // A member whose data failed to read still claims its rank; from then on only a
        // better-ranked one can replace the error.
        if (failure) chosen = std::unexpected(*failure);
        else chosen = std::move(bytes);
        // Nothing can outrank the first name, so the remaining headers need not be read.
        if (best == 0) break;
    }
    if (!chosen) return std::unexpected(thumbnail_error("ZIP", "kein eingebettetes Vorschaubild"));
    if (!*chosen) return std::unexpected(thumbnail_error("ZIP", chosen->error()));
    return std::move(**chosen);
}

// The limit applies to the decoded pixels, since a small compressed member can unfold into a very
// large image.
auto decode_thumbnail_image(std::span<const std::uint8_t> bytes) -> std::expected<DecodedImage, LibraryError> {
    auto image = decode_image_bytes(bytes, k_max_thumbnail_pixel_bytes);
    if (!image) {
        if (std::holds_alternative<PrintError::TooLarge>(image.error().value))
            return std::unexpected(thumbnail_error("Bild", "zu groß für eine Vorschau"));
        return std::unexpected(image_error(image.error()));
    }
    return std::move(*image);
}

auto read_blend_source(const std::filesystem::path& path) -> std::expected<DecodedImage, LibraryError> {
    const auto st = PV_TRY(stat_source(path));
    if (std::uint64_t(st.st_size) > k_max_thumbnail_source_bytes)
        return std::unexpected(thumbnail_error("Blender", "Datei zu groß"));
    // For an uncompressed file this prefix is all that is read, however large the scene is.
    auto head = read_file_head(path, k_blend_prefix_bytes);
    if (!head) return std::unexpected(read_failure(path, head.error()));
    if (!*head) return std::unexpected(read_failure(path, SystemError::from_errno(ENOENT)));
    std::string bytes = std::move(**head);
    // These two bytes mark gzip data. The prefix then covers only part of a compressed stream, so
    // the file is read again as a whole and handed on still compressed.
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0x1F && std::uint8_t(bytes[1]) == 0x8B) {
        // The limit is given again because the file may have grown since the size check above.
        auto whole = read_regular_file(path, k_max_thumbnail_source_bytes);
        if (!whole) return std::unexpected(read_failure(path, whole.error()));
        if (!*whole) return std::unexpected(read_failure(path, SystemError::from_errno(ENOENT)));
        bytes = std::move(**whole);
    }
    auto image = read_blend_thumbnail(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!image) return std::unexpected(thumbnail_error("Blender", "keine eingebettete Vorschau"));
    return std::move(*image);
}

auto encode_thumbnail(const DecodedImage& image) -> std::expected<std::vector<std::uint8_t>, LibraryError> {
    const auto [width, height] = thumbnail_size(image.width, image.height);
    // Filled only when the image has to shrink; one that already fits is encoded directly, without
    // a copy.
    std::optional<DecodedImage> reduced;
    if (width != image.width || height != image.height) reduced = reduce_box(image, width, height);
    auto png = encode_png(reduced ? *reduced : image, k_overlay_png);
    if (!png) {
        const auto* e = std::get_if<PrintError::Encode>(&png.error().value);
        std::string message = e ? e->reason : display_text(png.error());
        // thumbnail_error puts "PNG: " in front, so the encoder's own prefix of five characters is
        // removed to keep it from appearing twice.
        if (message.starts_with("PNG: ")) message.erase(0, 5);
        return std::unexpected(thumbnail_error("PNG", message));
    }
    return std::move(*png);
}

// Entry point for one file: the size check comes first, then the hook, then the reader, then the
// encoder.
auto make_thumbnail_png(const std::filesystem::path& source, std::span<const std::filesystem::path> fonts)
    -> std::expected<std::vector<std::uint8_t>, LibraryError> {
    const std::string ext = thumbnail_extension(source);
    const auto st = PV_TRY(stat_source(source));
    if (std::uint64_t(st.st_size) > k_max_thumbnail_source_bytes)
        return std::unexpected(thumbnail_error("Datei", "zu groß für eine Vorschau"));
    // Loaded once into a local pointer, so the hook cannot become null between the test and the
    // call.
    if (auto* hook = g_reader_hook.load()) hook();
    // Starts out as the error for an unknown extension; each branch below replaces it with its
    // reader's result.
    std::expected<DecodedImage, LibraryError> image = std::unexpected(thumbnail_error("Datei", "keine Vorschau für diese Art"));
    if (is_raster_extension(ext)) {
        image = read_raster_thumbnail(source, ext);
    } else if (ext == "svg") {
        image = thumb_from_svg(source, fonts);
    } else if (ext == "kra" || ext == "ora") {
        auto bytes = thumb_from_zip_container(source, ext == "kra" ? std::span<const std::string_view>(k_kra_members)
                                                                   : std::span<const std::string_view>(k_ora_members));
        PV_TRY_VOID(bytes);
        // The container yields an encoded picture, so it takes this extra decoding step before
        // joining the common path.
        image = decode_thumbnail_image(*bytes);
    } else if (ext == "blend") {
        image = read_blend_source(source);
    }
    PV_TRY_VOID(image);
    return encode_thumbnail(*image);
}

// Passing null removes the hook. A thumbnail already past the load is not affected by the change.
void set_thumbnail_reader_hook(void (*hook)()) { g_reader_hook.store(hook); }

}  // namespace pv
