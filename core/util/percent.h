#pragma once
// Percent-encoding, the one coder behind URLs, scheme paths and header values.
// Which bytes a caller escapes and how it takes a broken escape differ; the
// coding itself does not.

#include <optional>
#include <string>
#include <string_view>

namespace pv {

inline constexpr char k_percent_hex_digits[] = "0123456789ABCDEF";

// Each byte for which `escaped(byte)` holds is appended as "%" and two
// upper-case hexadecimal digits; every other byte is appended as it is.
template <class Escaped>
void percent_encode_into(std::string& out, std::string_view text, Escaped&& escaped) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (escaped(byte)) {
            out.push_back('%');
            out.push_back(k_percent_hex_digits[byte >> 4]);
            out.push_back(k_percent_hex_digits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

template <class Escaped>
auto percent_encode(std::string_view text, Escaped&& escaped) -> std::string {
    std::string out;
    out.reserve(text.size());
    percent_encode_into(out, text, escaped);
    return out;
}

// What the decoder does with a "%" that is not followed by two hexadecimal
// digits: keep it as text, or refuse the whole text.
enum class BadEscape { Keep, Refuse };

// Each "%" with two hexadecimal digits (either case) becomes the byte they
// name. None only under BadEscape::Refuse, for a broken escape. The bytes are
// not checked to be UTF-8.
auto percent_decode(std::string_view text, BadEscape bad) -> std::optional<std::string>;

// Under BadEscape::Keep, which never fails.
auto percent_decode(std::string_view text) -> std::string;

}  // namespace pv
