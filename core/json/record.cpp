/*
 * Words the faults that record decoding reports, and copies a parsed Document node out into a
 * free-standing Value tree. The functions in detail take bare names, counts and positions; the
 * public overloads pull those out of a Value or Member and forward to them, so both routes give
 * the same text. Messages for missing, repeated and unknown names and for wrong lengths then pass
 * through error_at, which decides whether the position is kept. Nothing here holds state between
 * calls.
 */
#include "core/json/record.h"

#include <fmt/format.h>

namespace pv::json {

namespace detail {

// Strings inside messages are quoted and escaped the way debug output of
// strings usually is, so a control character stays visible.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned so that bytes of multi-byte UTF-8 characters (0x80 and up) fail the `<
    // 0x20` test below and are copied unchanged; as signed chars they would be negative and get
    // escaped.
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

Error missing_field(std::string_view name, Position object_end, const DecodeOptions& o) {
    return error_at(fmt::format("missing field `{}`", name), object_end, o);
}

Error duplicate_field(std::string_view name, Position name_end, const DecodeOptions& o) {
    return error_at(fmt::format("duplicate field `{}`", name), name_end, o);
}

Error unknown_field(std::string_view name, Position name_end, const std::string_view* expected, std::size_t count,
                    const DecodeOptions& o) {
    // An empty list gets its own wording because one_of would return a bare "one of " with nothing
    // after it.
    std::string msg = count == 0 ? fmt::format("unknown field `{}`, there are no fields", name)
                                 : fmt::format("unknown field `{}`, expected {}", name, one_of(expected, count));
    return error_at(std::move(msg), name_end, o);
}

Error too_many_elements(std::size_t given, std::size_t takes, Position array_end, const DecodeOptions& o) {
    // Only the buffered wording uses `takes`: 2 given where 1 fits reads "invalid length 2,
    // expected 1 element in sequence".
    std::string expected = o.in_buffered_union ? fmt::format("{} element{} in sequence", takes, takes == 1 ? "" : "s")
                                               : std::string("fewer elements in array");
    return error_at(fmt::format("invalid length {}, expected {}", given, expected), array_end, o);
}

// Recurses through element(k) and member(k), so stack use grows with the nesting of the node.
Value NodeRead::to_value() const {
    Value out;
    switch (n_->tag) {
    // A default-constructed Value already stands for null.
    case Node::Tag::Null: break;
    case Node::Tag::False: out = Value(false); break;
    case Node::Tag::True: out = Value(true); break;
    case Node::Tag::Unsigned: out = Value(n_->u); break;
    case Node::Tag::Negative: out = Value(n_->i); break;
    case Node::Tag::Float: out = Value(n_->d); break;
    case Node::Tag::String:
    case Node::Tag::ShortString: out = Value(n_->string()); break;
    case Node::Tag::Array: {
        Value::Array elements;
        elements.reserve(n_->size);
        for (std::size_t k = 0; k < n_->size; ++k) elements.push_back(element(k).to_value());
        out = Value(std::move(elements));
        break;
    }
    case Node::Tag::Object: {
        Value::Object members;
        members.reserve(n_->size);
        // Repeated names are all kept, in text order, each with its own name_end, so that a
        // decoder can still notice the repeat and report where it stands.
        for (std::size_t k = 0; k < n_->size; ++k)
            members.push_back(Member{std::string(name(k)), member(k).to_value(), name_end(k)});
        out = Value(std::move(members));
        break;
    }
    }
    // Must come after the switch, where assigning to `out` replaces the whole Value. Faults such
    // as missing_field later read the end position from here.
    out.set_positions(span_.begin, span_.end);
    return out;
}

}  // namespace detail

std::string describe(const Value& v, const DecodeOptions& options) {
    return detail::describe(detail::ValueRead(v), options.null_word);
}

std::string describe(const Value& v) { return detail::describe(detail::ValueRead(v), NullWord::Null); }

Error error_at(std::string message, Position at, const DecodeOptions& options) {
    // Without a position the line stays 0, so has_position() is false and to_string() gives the
    // message alone.
    if (options.positions == Positions::Omit) return Error(std::move(message));
    return Error(std::move(message), at);
}

Error invalid_type(const Value& v, std::string_view expected, const DecodeOptions& options) {
    return detail::invalid_type(detail::ValueRead(v), expected, options);
}

Error invalid_value(const Value& v, std::string_view expected, const DecodeOptions& options) {
    return detail::invalid_value(detail::ValueRead(v), expected, options);
}

std::string with_elements(std::size_t count) {
    return fmt::format("with {} element{}", count, count == 1 ? "" : "s");
}

Error too_many_elements(std::size_t given, std::size_t takes, const Value& array, const DecodeOptions& options) {
    return detail::too_many_elements(given, takes, array.end(), options);
}

Error missing_field(std::string_view name, const Value& object, const DecodeOptions& options) {
    return detail::missing_field(name, object.end(), options);
}

Error duplicate_field(const Member& member, const DecodeOptions& options) {
    return detail::duplicate_field(member.name, member.name_end, options);
}

// `names` must hold at least `count` entries; callers handle a count of zero themselves.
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
    return detail::unknown_field(member.name, member.name_end, expected, count, options);
}

Error unknown_variant(std::string_view got, const std::string_view* expected, std::size_t count, Position at,
                      const DecodeOptions& options) {
    std::string msg = count == 0 ? fmt::format("unknown variant `{}`, there are no variants", got)
                                 : fmt::format("unknown variant `{}`, expected {}", got, one_of(expected, count));
    return error_at(std::move(msg), at, options);
}

namespace detail {

// The result is a view into `s`, or the literal "record" when no "T = " is found, so the text
// passed in must outlive it.
std::string_view short_type_name(std::string_view s) {
    // "... [with T = pv::jobs::JobInfo; ...]" (g++) or "... [T = pv::jobs::JobInfo]" (clang)
    auto p = s.find("T = ");
    if (p == std::string_view::npos) return "record";
    s.remove_prefix(p + 4);
    int depth = 0;
    // `last` is where the final name part starts. For "pv::jobs::JobInfo]" it moves from 0 to 4 to
    // 10, `end` becomes 17, and the result is "JobInfo".
    std::size_t end = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Separators inside angle brackets or parentheses don't count, so "pv::Box<a::B>]" gives
        // "Box<a::B>" rather than being cut at the inner "::".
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
