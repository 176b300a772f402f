#pragma once
// JSON text out: whole values, and a streaming writer for members written by hand.
//
//   json::Writer w(json::Style::Indented);
//   w.begin_object();
//   w.key("kind"); w.value("io");
//   w.key("path"); w.null();
//   w.end_object();
//   std::string text = w.take();   // "{\n  \"kind\": \"io\",\n  \"path\": null\n}"
//
// Indented: a unit of two spaces, every member and element on its own line one
// unit deeper than the line that opened its object or array, "name": value, the
// closing bracket on its own line at the depth of the opening line, and empty
// arrays and objects as [] and {} on one line. Compact: no white space at all.
// Strings escape only '"', '\\' and characters below U+0020 (\b \t \n \f \r, the
// rest as \u00xx in lower-case hex); all else, U+007F and non-ASCII included, is
// written unchanged. Integers are plain decimal; floats take the shortest text
// that reads back to the same double, always with a fraction or an exponent
// ("1.0", "0.6", "1e-7", "1e21", "1.5e300"); a float that is not finite is null.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace pv::json {

enum class Style : std::uint8_t { Compact, Indented };

// Appends JSON text to its buffer. Its state always tells where the next token
// goes: at the top, after a key, or as the next element or member of the open
// container. Writing into memory cannot fail, so no call returns an error.
class Writer {
public:
    explicit Writer(Style style = Style::Compact) : style_(style) {}
    // Writes into an outside buffer (appending); it must outlive the writer.
    Writer(std::string& out, Style style) : out_(&out), style_(style) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Starts a member of the open object: separator, line break and indentation
    // (indented), the name and the colon. The member's value follows.
    void key(std::string_view name);

    void null();
    void value(std::nullptr_t) { null(); }
    void value(bool b);
    void value(std::uint64_t u);
    void value(std::int64_t i);
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, std::uint64_t> && !std::same_as<I, std::int64_t> &&
                 !std::same_as<I, char>)
    void value(I i) {
        if constexpr (std::is_signed_v<I>) value(static_cast<std::int64_t>(i));
        else value(static_cast<std::uint64_t>(i));
    }
    void value(double d);
    void value(std::string_view s);
    void value(const char* s) { value(std::string_view(s)); }
    void value(const std::string& s) { value(std::string_view(s)); }
    // A whole value, laid out in this writer's style.
    void value(const Value& v);
    // Text that is already JSON, placed where a value goes, unchanged.
    void raw(std::string_view json_text);

    Style style() const noexcept { return style_; }
    // Number of arrays and objects open.
    int depth() const noexcept { return static_cast<int>(stack_.size()); }
    // Whether the innermost open array or object has a member or element yet.
    bool has_members() const noexcept { return !stack_.empty() && stack_.back().has_members; }
    const std::string& text() const noexcept { return *out_; }
    std::string& buffer() noexcept { return *out_; }
    std::string take() { return std::move(*out_); }

private:
    struct Frame {
        bool is_object;
        bool has_members;
    };
    void before_value();
    void newline_indent(std::size_t depth);

    std::string own_;
    std::string* out_ = &own_;
    Style style_;
    bool after_key_ = false;
    std::vector<Frame> stack_;
};

// Appends the JSON string (with quotes) for `s`.
void append_string(std::string& out, std::string_view s);
// Appends the number texts described above.
void append_u64(std::string& out, std::uint64_t u);
void append_i64(std::string& out, std::int64_t i);
void append_double(std::string& out, double d);
// The float spelling alone ("1.0", "1e-7"; "NaN"/"inf" for what is not finite),
// as also used inside messages.
std::string format_double(double d);

// The whole value as text.
std::string to_text(const Value& v, Style style = Style::Compact);

// A copy whose objects list their members in ascending byte order of the names,
// at every level; of repeated names only the last stays, as in a map.
Value sorted(Value v);

}  // namespace pv::json
