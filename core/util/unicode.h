#pragma once
// Unicode services that must give the same answer on every machine: no locale,
// no C library classification, only the character database of ICU.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv {

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
auto is_valid_utf8(std::string_view text) -> bool;

// `bytes` as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
auto lossy_utf8(std::string_view bytes) -> std::string;
void append_lossy_utf8(std::string& out, std::string_view bytes);

// Decodes the code point that starts at byte `pos` of `text` and moves `pos`
// past it. A negative result stands for one maximal ill-formed subsequence,
// which `pos` then skips: the unit a lossy conversion replaces by one U+FFFD.
auto next_code_point(std::string_view text, std::size_t& pos) -> std::int32_t;

// The code points of well-formed UTF-8; nullopt for ill-formed input.
auto utf8_code_points(std::string_view text) -> std::optional<std::u32string>;

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value
// above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Normal forms and full (one-to-many) case mappings of the root locale. Input
// that is not well-formed UTF-8 is read as its lossy form.
auto to_nfc(std::string_view text) -> std::string;
auto to_nfkc(std::string_view text) -> std::string;
auto to_upper_full(std::string_view text) -> std::string;
auto to_lower_full(std::string_view text) -> std::string;

// The comparison key of a relative path: every "\" made "/", then NFC, then
// the full lower-case mapping. Fotos/A.PNG, fotos\a.png and fotos/a.png share one.
auto normalize_rel_path(std::string_view text) -> std::string;

// The Unicode White_Space property.
auto is_white_space(char32_t c) -> bool;

// `text` without White_Space characters at its end, or at both ends. An
// ill-formed byte is not white space and stops the trimming.
auto trim_white_space_end(std::string_view text) -> std::string_view;
auto trim_white_space(std::string_view text) -> std::string_view;

// The control characters that no file name may hold: C0, DEL and C1.
constexpr auto is_control_char(char32_t c) -> bool { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace pv
