#include "core/util/file_types.h"

#include "core/util/path_text.h"
#include "core/util/unicode.h"

#include <array>
#include <utility>

namespace pv {
namespace {

constexpr std::string_view k_octet_stream = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, std::string_view>, 38> k_mime_types{{
    {"md", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"kra", "application/x-krita"},
    {"ora", "image/openraster"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"xcf", "image/x-xcf"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"obj", "model/obj"},
    {"stl", "model/stl"},
    {"blend", "application/x-blender"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"kdenlive", "application/x-kdenlive"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/plain"},
    {"json", "application/json"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_programs{{
    {"kra", "krita"},
    {"svg", "inkscape"},
    {"blend", "blender"},
    {"kdenlive", "kdenlive"},
}};

// The last component when it is a name; none for "", "/" and a trailing "..".
auto last_name(const std::filesystem::path& path) -> std::optional<std::string> {
    auto parts = path_components(path);
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
    return std::move(parts.back());
}

}  // namespace

auto mime_for_extension(std::string_view extension) -> std::string_view {
    for (const auto& [key, mime] : k_mime_types) {
        if (key == extension) return mime;
    }
    return k_octet_stream;
}

auto lowercase_extension(const std::filesystem::path& path) -> std::string {
    const auto name = last_name(path);
    if (!name) return {};
    const size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return to_lower_full(std::string_view(*name).substr(dot + 1));
}

auto mime_for_path(const std::filesystem::path& path) -> std::string_view {
    return mime_for_extension(lowercase_extension(path));
}

auto program_for_file(std::string_view path) -> std::optional<std::string_view> {
    const auto name = last_name(std::filesystem::path(path));
    if (!name) return std::nullopt;
    const std::string lower = to_lower_full(*name);
    if (lower.ends_with(".mockup.json") || lower.ends_with(".social.json")) return std::nullopt;
    const size_t dot = lower.rfind('.');
    const std::string_view ending = dot == std::string::npos ? std::string_view(lower)
                                                             : std::string_view(lower).substr(dot + 1);
    for (const auto& [key, program] : k_programs) {
        if (key == ending) return program;
    }
    return std::nullopt;
}

}  // namespace pv
