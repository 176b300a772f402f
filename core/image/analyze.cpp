#include "core/image/image.h"

#include <exception>
#include <new>

#include <fmt/format.h>

#include "core/image/detail.h"
#include "core/log/log.h"
#include "core/util/try.h"

namespace pv {

namespace {

constexpr std::string_view k_crash_context = "Druckprüfung";

auto analyze_unguarded(const std::filesystem::path& path, const std::string& file_name, std::uint64_t max_pixels,
                       std::uint64_t max_bytes, const CancellationToken& token)
    -> std::expected<AnalyzedImage, PrintError> {
    auto meta = PV_TRY(read_image_meta(path, max_pixels));
    // GIF and BMP are read for the library's thumbnails only; print takes
    // the four formats its report and its errors name.
    if (meta.format == ImageFormat::Gif || meta.format == ImageFormat::Bmp)
        return std::unexpected(image_detail::unsupported_format(path));
    if (token.is_cancelled()) return std::unexpected(PrintError(PrintError::Cancelled{}));
    // Ink values say nothing true about the colours on a shirt, so a CMYK
    // image is judged by its header alone: its report has no pixel rows and
    // its verdict is already an error.
    if (meta.channels == ChannelLayout::Cmyk) return AnalyzedImage{file_name, meta, std::nullopt};
    auto pixels = PV_TRY(decode_print_image(path, meta, max_pixels, max_bytes));
    if (token.is_cancelled()) return std::unexpected(PrintError(PrintError::Cancelled{}));
    return AnalyzedImage{file_name, meta, std::move(pixels)};
}

auto crashed(std::string_view what) -> PrintError {
    log::error("plovan_core::image", fmt::format("{}: Absturz im Dekoder abgefangen ({})", k_crash_context, what));
    return PrintError(PrintError::Decode{fmt::format("{}: interner Fehler beim Lesen der Datei", k_crash_context)});
}

}  // namespace

auto analyze_print_image(const std::filesystem::path& path, const std::string& file_name, std::uint64_t max_pixels,
                         std::uint64_t max_bytes, const CancellationToken& token)
    -> std::expected<AnalyzedImage, PrintError> {
    // The C decoders report through longjmp, which the readers catch; what is
    // left to catch here is what C++ can: exceptions from our own code and
    // from allocation. A memory fault inside a decoder cannot be caught, which
    // is why every limit is applied before a decoder sees the file.
    try {
        return analyze_unguarded(path, file_name, max_pixels, max_bytes, token);
    } catch (const std::bad_alloc&) {
        return std::unexpected(crashed("kein Speicher"));
    } catch (const std::exception& e) {
        return std::unexpected(crashed(*e.what() ? e.what() : "unbekannt"));
    } catch (...) {
        return std::unexpected(crashed("unbekannt"));
    }
}

}  // namespace pv
