#include "core/json/record.h"

#include <fmt/format.h>

namespace pv::json {

namespace {

// Strings inside messages are quoted and escaped the way debug output of
// strings usually is, so a control character stays visible.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string describe(const Value& v, const DecodeOptions& options) {
    if (v.is_null() && options.null_word == NullWord::UnitValue) return "unit value";
    return describe(v);
}

std::string describe(const Value& v) {
    switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
        switch (v.number_class()) {
        case NumberClass::Unsigned: return fmt::format("integer `{}`", v.as_u64());
        case NumberClass::Negative: return fmt::format("integer `{}`", v.as_i64());
        case NumberClass::Float: return fmt::format("floating point `{}`", format_double(v.as_double()));
        }
        return {};
    case Kind::String: return "string " + quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return {};
}

Error error_at(std::string message, Position at, const DecodeOptions& options) {
    if (options.positions == Positions::Omit) return Error(std::move(message));
    return Error(std::move(message), at);
}

Error invalid_type(const Value& v, std::string_view expected, const DecodeOptions& options) {
    return error_at(fmt::format("invalid type: {}, expected {}", describe(v, options), expected), v.position(),
                    options);
}

Error invalid_value(const Value& v, std::string_view expected, const DecodeOptions& options) {
    return error_at(fmt::format("invalid value: {}, expected {}", describe(v, options), expected), v.position(),
                    options);
}

std::string with_elements(std::size_t count) {
    return fmt::format("with {} element{}", count, count == 1 ? "" : "s");
}

Error too_many_elements(std::size_t given, std::size_t takes, const Value& array, const DecodeOptions& options) {
    std::string expected = options.in_buffered_union
                               ? fmt::format("{} element{} in sequence", takes, takes == 1 ? "" : "s")
                               : std::string("fewer elements in array");
    return error_at(fmt::format("invalid length {}, expected {}", given, expected), array.end(), options);
}

Error missing_field(std::string_view name, const Value& object, const DecodeOptions& options) {
    return error_at(fmt::format("missing field `{}`", name), object.end(), options);
}

Error duplicate_field(const Member& member, const DecodeOptions& options) {
    return error_at(fmt::format("duplicate field `{}`", member.name), member.name_end, options);
}

std::string one_of(const std::string_view* names, std::size_t count) {
    if (count == 1) return fmt::format("`{}`", names[0]);
    if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

Error unknown_field(const Member& member, const std::string_view* expected, std::size_t count,
                    const DecodeOptions& options) {
    std::string msg = count == 0 ? fmt::format("unknown field `{}`, there are no fields", member.name)
                                 : fmt::format("unknown field `{}`, expected {}", member.name, one_of(expected, count));
    return error_at(std::move(msg), member.name_end, options);
}

Error unknown_variant(std::string_view got, const std::string_view* expected, std::size_t count, Position at,
                      const DecodeOptions& options) {
    std::string msg = count == 0 ? fmt::format("unknown variant `{}`, there are no variants", got)
                                 : fmt::format("unknown variant `{}`, expected {}", got, one_of(expected, count));
    return error_at(std::move(msg), at, options);
}

namespace detail {

std::string_view short_type_name(std::string_view s) {
    // "... [with T = pv::jobs::JobInfo; ...]" (g++) or "... [T = pv::jobs::JobInfo]" (clang)
    auto p = s.find("T = ");
    if (p == std::string_view::npos) return "record";
    s.remove_prefix(p + 4);
    int depth = 0;
    std::size_t end = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<' || c == '(') ++depth;
        else if (c == '>' || c == ')') --depth;
        else if (depth == 0 && (c == ';' || c == ']')) {
            end = i;
            break;
        } else if (depth == 0 && c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            last = i + 2;
        }
    }
    return s.substr(last, end - last);
}

}  // namespace detail

}  // namespace pv::json
