#pragma once
// The strict JSON reader.
//
//   auto doc = PV_TRY(json::parse(bytes));            // std::expected<Value, json::Error>
//   log(err.to_string());   // "expected `,` or `}` at line 3 column 7"
//
// One value, then only white space (space, tab, line feed, carriage return).
// Strings must be valid UTF-8 after unescaping; surrogate escapes must pair up.
// Arrays and objects nest at most `k_max_depth - 1` deep.
// Messages and positions are the conventional ones of streaming JSON readers:
// the position is where the reader stands when it notices the fault (line from 1,
// column = bytes of that line already read), e.g. "EOF while parsing a value at
// line 1 column 0" for empty input, "trailing characters at line 1 column 4" for "{} x".

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace pv::json {

inline constexpr int k_max_depth = 128;

// A reading or decoding fault; line 0 means the fault has no place in a text.
struct Error {
    std::string message;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    // The text is JSON as far as read, but holds more than the ParseLimits allow.
    bool beyond_limits = false;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string msg, Position at) : message(std::move(msg)), line(at.line), column(at.column) {}

    bool has_position() const noexcept { return line != 0; }
    // "{message} at line {line} column {column}", or the message alone without a position.
    std::string to_string() const;
    friend bool operator==(const Error&, const Error&) = default;
};

// What a reader of a file that others may have written bounds. A string (a
// member's name or value) longer than `max_string_bytes` after unescaping
// fails the parse with "Text ist länger als {} Bytes".
struct ParseLimits {
    std::size_t max_string_bytes = std::numeric_limits<std::size_t>::max();
};

// Parses one whole document.
auto parse(std::string_view text, const ParseLimits& limits = {}) -> std::expected<Value, Error>;

// Parses one value at `offset` (white space may precede it) and leaves `offset`
// right after it; the rest of the text is not looked at. Positions count from the
// start of `text`.
auto parse_prefix(std::string_view text, std::size_t& offset) -> std::expected<Value, Error>;

}  // namespace pv::json
