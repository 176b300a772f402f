// The vector reader of the thumbnails, kept apart because its rasteriser
// brings its own object system along.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/library/thumbs.h"
#include "core/platform/read_file.h"
#include "core/util/unicode.h"

namespace pv {

namespace {

constexpr std::uint64_t k_max_canvas_width = 536'870'911;

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

auto svg_error(GError* error) -> LibraryError {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "nicht lesbar";
    if (error != nullptr) g_error_free(error);
    return thumbnail_error("SVG", text);
}

// The system's fonts, loaded once and asked under a lock: where the library
// ships a font only as a web font (which the text shaper cannot read) the
// system's file of the same family and style stands in for it, and the
// system's sans-serif face is the fallback behind them all, so that text in a
// family nobody shipped, or a character the brand fonts lack, still draws
// glyphs.
class SystemFonts {
public:
    static auto instance() -> SystemFonts& {
        static SystemFonts fonts;
        return fonts;
    }
    // The file of the best system font for the pattern text, when its family
    // is the one asked for (`any_family`: whatever family it is).
    auto file_for(const FcChar8* family, const FcChar8* style, bool any_family) -> std::string {
        std::lock_guard lock(mutex_);
        if (config_ == nullptr) return {};
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, family);
        if (style != nullptr) FcPatternAddString(pattern, FC_STYLE, style);
        FcConfigSubstitute(config_, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        std::string found;
        if (FcPattern* match = FcFontMatch(config_, pattern, &result)) {
            FcChar8* got_family = nullptr;
            FcChar8* file = nullptr;
            const bool same = any_family || (FcPatternGetString(match, FC_FAMILY, 0, &got_family) == FcResultMatch &&
                                             FcStrCmpIgnoreCase(got_family, family) == 0);
            if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
                found = reinterpret_cast<const char*>(file);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        return found;
    }
    // The stand-in for a web font, looked up once per file.
    auto twin_of(const std::filesystem::path& web_font) -> std::string {
        {
            std::lock_guard lock(mutex_);
            if (auto it = twins_.find(web_font); it != twins_.end()) return it->second;
        }
        std::string twin;
        int count = 0;
        if (FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(web_font.c_str()), 0, nullptr, &count)) {
            FcChar8* family = nullptr;
            FcChar8* style = nullptr;
            if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch) {
                if (FcPatternGetString(face, FC_STYLE, 0, &style) != FcResultMatch) style = nullptr;
                twin = file_for(family, style, false);
            }
            FcPatternDestroy(face);
        }
        std::lock_guard lock(mutex_);
        twins_.emplace(web_font, twin);
        return twin;
    }
    auto fallback() -> const std::string& {
        std::call_once(fallback_once_, [this] {
            fallback_ = file_for(reinterpret_cast<const FcChar8*>("sans-serif"), nullptr, true);
        });
        return fallback_;
    }

private:
    SystemFonts() : config_(FcInitLoadConfigAndFonts()) {}
    std::mutex mutex_;
    FcConfig* config_;  // kept for the life of the process
    std::map<std::filesystem::path, std::string> twins_;
    std::once_flag fallback_once_;
    std::string fallback_;
};

auto is_web_font(const std::filesystem::path& font) -> bool {
    std::string ext = font.extension().string();
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".woff" || ext == ".woff2";
}

void add_font(FcConfig* config, const std::string& file) {
    // A file that cannot be read adds nothing.
    if (!file.empty()) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
}

// A font map that knows only the library's fonts and the fallback, the
// default of this thread while it lives: the rasteriser takes the thread's
// default map for text.
class PrivateFontScope {
public:
    explicit PrivateFontScope(std::span<const std::filesystem::path> fonts) {
        FcConfig* config = FcConfigCreate();
        auto& system = SystemFonts::instance();
        for (const auto& font : fonts) add_font(config, is_web_font(font) ? system.twin_of(font) : font.string());
        add_font(config, system.fallback());
        map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (map_ != nullptr) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config);
        FcConfigDestroy(config);
        pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map_));
    }
    PrivateFontScope(const PrivateFontScope&) = delete;
    PrivateFontScope& operator=(const PrivateFontScope&) = delete;
    ~PrivateFontScope() {
        pango_cairo_font_map_set_default(nullptr);
        if (map_ != nullptr) g_object_unref(map_);
    }

private:
    PangoFontMap* map_ = nullptr;
};

auto drawing_size(RsvgHandle* handle) -> std::pair<double, double> {
    double w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
        RsvgLength lw{}, lh{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
        if (has_box) {
            w = box.width;
            h = box.height;
        }
    }
    return {std::max(w, 1.0), std::max(h, 1.0)};
}

auto canvas_side(float v) -> std::uint64_t {
    const double r = std::round(double(v));
    return std::max<std::uint64_t>(1, std::uint64_t(std::clamp(r, 0.0, 4294967295.0)));
}

}  // namespace

auto thumb_from_svg(const std::filesystem::path& path, std::span<const std::filesystem::path> fonts)
    -> std::expected<DecodedImage, LibraryError> {
    auto read = read_regular_file(path, k_max_svg_bytes);
    if (!read) {
        if (read.error().failure == FileReadFailure::TooLarge) return std::unexpected(thumbnail_error("SVG", "Datei zu groß"));
        return std::unexpected(LibraryError(io_error_read(path, read.error().cause)));
    }
    if (!*read) return std::unexpected(LibraryError(io_error_read(path, SystemError::from_errno(ENOENT))));
    const std::string& bytes = **read;
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0x1F && std::uint8_t(bytes[1]) == 0x8B)
        return std::unexpected(thumbnail_error("SVG", "gzip-komprimierte Zeichnungen werden nicht gelesen"));
    if (!is_valid_utf8(bytes)) return std::unexpected(thumbnail_error("SVG", "Inhalt ist kein UTF-8-Text"));

    PrivateFontScope font_scope(fonts);
    GError* error = nullptr;
    // No base file: links to outside files resolve to nothing, data: URLs load.
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
    if (!handle) return std::unexpected(svg_error(error));

    const auto [w, h] = drawing_size(handle.get());
    const float s = static_cast<float>(std::min(512.0 / std::max(w, h), 4.0));
    const std::uint64_t width = canvas_side(static_cast<float>(w) * s);
    const std::uint64_t height = canvas_side(static_cast<float>(h) * s);
    if (width > k_max_canvas_width) return std::unexpected(thumbnail_error("SVG", "Größe ungültig"));

    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(std::min<std::uint64_t>(height, INT32_MAX))));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(thumbnail_error("SVG", cairo_status_to_string(cairo_surface_status(surface.get()))));
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), s, s);
    const RsvgRectangle viewport{0, 0, w, h};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
        return std::unexpected(svg_error(error));
    cairo_surface_flush(surface.get());

    DecodedImage out{std::uint32_t(width), std::uint32_t(height), {}};
    out.pixels.resize(std::size_t(width) * height * 4);
    const int stride = cairo_image_surface_get_stride(surface.get());
    const std::uint8_t* data = cairo_image_surface_get_data(surface.get());
    for (std::uint64_t y = 0; y < height; ++y) {
        // ARGB32 is a native-endian word: B, G, R, A in memory here.
        const std::uint8_t* src = data + y * std::size_t(stride);
        std::uint8_t* dst = out.pixels.data() + y * width * 4;
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint32_t a = src[4 * x + 3];
            std::uint32_t rgb[3] = {src[4 * x + 2], src[4 * x + 1], src[4 * x]};
            if (a > 0 && a < 255)
                for (auto& c : rgb) c = std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
            dst[4 * x] = std::uint8_t(rgb[0]);
            dst[4 * x + 1] = std::uint8_t(rgb[1]);
            dst[4 * x + 2] = std::uint8_t(rgb[2]);
            dst[4 * x + 3] = std::uint8_t(a);
        }
    }
    return out;
}

}  // namespace pv
