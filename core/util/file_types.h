#pragma once
// What a file is, judged by its name or by the signature in its first bytes:
// the MIME type the application announces for it and the outside program that
// opens it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pv {

// The MIME type of an extension given without the dot and already lower-cased;
// "application/octet-stream" for any other text, upper case included.
auto mime_for_extension(std::string_view extension) -> std::string_view;

// The extension as callers hand it to mime_for_extension: the text after the
// last dot of the last component, lower-cased with the full case mapping; empty
// when there is none (".kra" has none, "a." has the empty one).
auto lowercase_extension(const std::filesystem::path& path) -> std::string;

auto mime_for_path(const std::filesystem::path& path) -> std::string_view;

// "krita", "inkscape", "blender" or "kdenlive" for the file's ending; none for
// other endings, for mockup and social documents, and for a path without a name.
auto program_for_file(std::string_view path) -> std::optional<std::string_view>;

// At most this many leading bytes are looked at; no signature needs more.
inline constexpr std::size_t k_sniff_bytes = 8192;

// The MIME type of the first signature, in a fixed order, that matches the
// bytes; none when no signature matches. The order decides between signatures
// that overlap (a raw camera TIFF before plain TIFF, zip-based documents
// before plain zip).
auto sniff_mime(std::span<const std::uint8_t> head) -> std::optional<std::string_view>;

}  // namespace pv
