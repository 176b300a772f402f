#pragma once
// Records decoded straight from their text, without the value tree that
// from_text builds first: for large files, where the tree costs several times
// the records' own memory and most of the time.
//
//   auto index = PV_TRY(json::from_text_direct<IndexFile>(bytes, options));
//
// The result, and every message, is from_text's. Objects of records, strings,
// value sets by name, optionals and vectors are read token by token; any other
// value (numbers, booleans, unions, maps, hand-written forms, a record given as
// an array) is read as a small value of its own and decoded as from_text
// decodes it. What the direct reading does not take on (a fault, a repeated
// member, an unknown one that is refused) sends the whole text through
// from_text.

#include <algorithm>
#include <concepts>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.h"
#include "core/json/text_reader.h"

namespace pv::json::detail {

template <class T> auto read_direct(TextReader& r, T& out, const DecodeOptions& o) -> bool;

template <class T> auto read_as_value(TextReader& r, T& out, const DecodeOptions& o) -> bool {
    Value v;
    if (!r.value(v)) return false;
    auto decoded = decode_value<T>(v, o);
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}

// A long array of records mostly holds records of one shape: after the first,
// room for as many as the rest of the text would hold of its size, so that the
// vector neither regrows nor moves its elements. The room stays below a few
// times the text's own size: unused room costs address space, no pages.
template <class U> void reserve_like_first(std::vector<U>& out, std::size_t first_bytes, std::size_t rest_bytes) {
    if constexpr (is_record<U>) {
        const std::size_t guess = rest_bytes / std::max<std::size_t>(first_bytes, 1) + 1;
        const std::size_t most = 4 * rest_bytes / sizeof(U) + 1;
        out.reserve(1 + std::min(guess, most));
    }
}

template <class T, std::size_t I> auto read_field(TextReader& r, T& out, const DecodeOptions& o) -> bool {
    return read_direct(r, out.*(std::get<I>(members<T>.list).member), o);
}

template <class T> auto read_field_at(std::size_t index, TextReader& r, T& out, const DecodeOptions& o) -> bool {
    using Fn = bool (*)(TextReader&, T&, const DecodeOptions&);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, sizeof...(I)>{&read_field<T, I>...};
    }(std::make_index_sequence<field_count<T>()>{});
    return table[index](r, out, o);
}

// The object form, as decode_record_object reads it from a fresh record.
template <class T> auto read_record_object(TextReader& r, T& out, const DecodeOptions& o) -> bool {
    constexpr std::size_t n = field_count<T>();
    static constexpr auto names = field_names<T>();
    static constexpr auto may_be_absent = field_may_be_absent<T>();
    // Names that read as they are written: nothing to unescape, nothing refused.
    static constexpr auto plain = [] {
        std::array<bool, n> out{};
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = true;
            for (const char c : names[i])
                if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') out[i] = false;
        }
        return out;
    }();
    if (!r.enter()) return false;
    if (!r.take('{')) return false;
    out = T{};
    std::array<bool, n> seen{};
    std::string key;
    // Members mostly come in their declared order, as they are written.
    std::size_t next = 0;
    if (!r.take('}')) {
        do {
            std::size_t index = n;
            // The name that mostly comes next, compared where it stands in the text.
            if (next < n && plain[next] && r.take_name(names[next])) {
                index = next;
            } else {
                key.clear();
                if (!r.string(key)) return false;
                for (std::size_t i = 0; i < n; ++i)
                    if (names[i] == key) {
                        index = i;
                        break;
                    }
            }
            if (!r.take(':')) return false;
            if (index == n) {
                if (o.unknown == UnknownMembers::Refuse) return false;
                Value skipped;
                if (!r.value(skipped)) return false;
                continue;
            }
            if constexpr (n > 0) {
                if (seen[index]) return false;
                seen[index] = true;
                if (!read_field_at<T>(index, r, out, o)) return false;
                next = index + 1;
            }
        } while (r.take(','));
        if (!r.take('}')) return false;
    }
    r.leave();
    for (std::size_t i = 0; i < n; ++i)
        if (!seen[i] && !may_be_absent[i]) return false;
    return true;
}

template <class T> auto read_direct(TextReader& r, T& out, const DecodeOptions& o) -> bool {
    if constexpr (has_codec<T> || std::same_as<T, bool> || is_integer<T> || std::floating_point<T> ||
                  std_array_of<T>::value || map_of<T>::value || is_union<T>) {
        return read_as_value(r, out, o);
    } else if constexpr (std::same_as<T, Value>) {
        return r.value(out);
    } else if constexpr (std::same_as<T, std::string>) {
        out.clear();
        return r.string(out);
    } else if constexpr (optional_of<T>::value) {
        using U = typename optional_of<T>::type;
        if constexpr (!std::is_default_constructible_v<U>) {
            return read_as_value(r, out, o);
        } else {
            if (r.peek() == 'n') {
                Value null;
                if (!r.value(null) || !null.is_null()) return false;
                out.reset();
                return true;
            }
            return read_direct(r, out.emplace(), o);
        }
    } else if constexpr (vector_of<T>::value) {
        using U = typename vector_of<T>::type;
        if constexpr (std::same_as<U, bool> || !std::is_default_constructible_v<U>) {
            return read_as_value(r, out, o);
        } else {
            if (r.peek() != '[' || !r.enter()) return false;
            r.take('[');
            out.clear();
            if (!r.take(']')) {
                const std::size_t first_at = r.offset();
                do {
                    if (!read_direct(r, out.emplace_back(), o)) return false;
                    if (out.size() == 1) reserve_like_first(out, r.offset() - first_at, r.remaining());
                } while (r.take(','));
                if (!r.take(']')) return false;
            }
            r.leave();
            return true;
        }
    } else if constexpr (is_named_enum<T>) {
        if (r.peek() != '"') return read_as_value(r, out, o);
        std::string text;
        if (!r.string(text)) return false;
        const auto value = from_name<T>(text);
        if (!value) return false;
        out = *value;
        return true;
    } else if constexpr (is_record<T>) {
        if (r.peek() != '{') return read_as_value(r, out, o);
        return read_record_object(r, out, o);
    } else {
        static_assert(sizeof(T) == 0, "no JSON form declared for this type");
    }
}

}  // namespace pv::json::detail

namespace pv::json {

template <class T> auto from_text_direct(std::string_view text, const DecodeOptions& options = {})
    -> std::expected<T, Error> {
    // Inside a buffered union the toolkit reads by other rules; never direct.
    if (!options.in_buffered_union && !options.in_buffered_untagged) {
        TextReader reader(text, options.limits);
        T out{};
        if (detail::read_direct(reader, out, options) && reader.finish()) return out;
    }
    return from_text<T>(text, options);
}

}  // namespace pv::json
