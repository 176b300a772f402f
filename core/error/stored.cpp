#include "core/error/stored.h"

#include "core/error/detail/app_error_desc.h"

#include <fmt/format.h>

#include <limits>

namespace pv {
namespace {

using detail::KindDesc;
using detail::ValueSet;
using json::DecodeOptions;
using json::Error;
using json::Value;

using Read = std::expected<void, Error>;

auto fail(Error e) -> Read { return std::unexpected(std::move(e)); }

auto read_value(const Value& v, std::string& out, const DecodeOptions& o) -> Read {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string", o));
    out = v.as_string();
    return {};
}

auto read_value(const Value& v, std::optional<std::string>& out, const DecodeOptions& o) -> Read {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return fail(json::invalid_type(v, "a string or null", o));
    out = v.as_string();
    return {};
}

// Only integers read as unsigned count: 1.0, 1e3 and -0 are floats, and a
// stored count that was never an integer is a damaged record.
template <class U>
auto read_unsigned(const Value& v, U& out, std::string_view expected, const DecodeOptions& o) -> Read {
    if (v.is_negative()) return fail(json::invalid_value(v, expected, o));
    if (!v.is_unsigned()) return fail(json::invalid_type(v, expected, o));
    if (v.as_u64() > std::numeric_limits<U>::max()) return fail(json::invalid_value(v, expected, o));
    out = static_cast<U>(v.as_u64());
    return {};
}
auto read_value(const Value& v, uint64_t& out, const DecodeOptions& o) -> Read { return read_unsigned(v, out, "u64", o); }
auto read_value(const Value& v, uint32_t& out, const DecodeOptions& o) -> Read { return read_unsigned(v, out, "u32", o); }
auto read_value(const Value& v, uint16_t& out, const DecodeOptions& o) -> Read { return read_unsigned(v, out, "u16", o); }

auto read_value(const Value& v, bool& out, const DecodeOptions& o) -> Read {
    if (!v.is_bool()) return fail(json::invalid_type(v, "a boolean", o));
    out = v.as_bool();
    return {};
}

auto read_value(const Value& v, std::vector<std::string>& out, const DecodeOptions& o) -> Read {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence of strings", o));
    std::vector<std::string> list;
    list.reserve(v.as_array().size());
    for (const auto& element : v.as_array()) {
        if (!element.is_string()) return fail(json::invalid_type(element, "a string", o));
        list.push_back(element.as_string());
    }
    out = std::move(list);
    return {};
}

template <detail::IsValueSet E>
auto value_set_names() -> std::array<std::string_view, ValueSet<E>::count> {
    std::array<std::string_view, ValueSet<E>::count> names{};
    for (int i = 0; i < ValueSet<E>::count; ++i) names[static_cast<size_t>(i)] = ValueSet<E>::id(static_cast<E>(i));
    return names;
}

template <detail::IsValueSet E>
auto read_value(const Value& v, E& out, const DecodeOptions& o) -> Read {
    const auto names = value_set_names<E>();
    auto match = [&](std::string_view text, json::Position at) -> Read {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) {
                out = static_cast<E>(i);
                return {};
            }
        }
        return fail(json::unknown_variant(text, names.data(), names.size(), at, o));
    };
    if (v.is_string()) return match(v.as_string(), v.position());
    if (v.is_object() && v.as_object().size() == 1) {
        const auto& only = v.as_object().front();
        const bool empty_payload = only.value.is_null() || (only.value.is_object() && only.value.as_object().empty());
        if (!empty_payload) return fail(json::invalid_type(only.value, "unit variant", o));
        return match(only.name, only.name_end);
    }
    return fail(json::invalid_type(v, fmt::format("enum {}", ValueSet<E>::type_name), o));
}

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

template <class K>
auto read_object_form(const std::vector<const json::Member*>& members, const Value& object, const DecodeOptions& o)
    -> std::expected<K, Error> {
    using Desc = KindDesc<K>;
    constexpr size_t n = std::tuple_size_v<std::remove_const_t<decltype(Desc::members)>>;
    K result{};
    std::array<bool, n> seen{};
    for (const json::Member* m : members) {
        std::optional<Error> failure;
        [&]<size_t... I>(std::index_sequence<I...>) {
            // Names of other kinds fall through every comparison and are skipped.
            (void)((m->name == std::get<I>(Desc::members).name
                        ? (seen[I] ? (failure = json::duplicate_field(*m, o), true)
                                   : (seen[I] = true,
                                      [&] {
                                          auto r = read_value(m->value, result.*(std::get<I>(Desc::members).field), o);
                                          if (!r) failure = std::move(r).error();
                                      }(),
                                      true))
                        : false) ||
                   ...);
        }(std::make_index_sequence<n>{});
        if (failure) return std::unexpected(std::move(*failure));
    }
    std::optional<Error> missing;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)((!seen[I] &&
                        !is_optional<typename std::remove_cvref_t<decltype(std::get<I>(Desc::members))>::type>
                    ? (missing = json::missing_field(std::get<I>(Desc::members).name, object, o), true)
                    : false) ||
               ...);
    }(std::make_index_sequence<n>{});
    if (missing) return std::unexpected(std::move(*missing));
    return result;
}

template <class K>
auto read_array_form(const Value::Array& elements, const Value& array, const DecodeOptions& o)
    -> std::expected<K, Error> {
    using Desc = KindDesc<K>;
    constexpr size_t n = std::tuple_size_v<std::remove_const_t<decltype(Desc::members)>>;
    // Element 0 is the kind; every member must follow, optional ones as null.
    if (elements.size() != n + 1) {
        return std::unexpected(json::error_at(
            fmt::format("invalid length {}, expected tuple variant {} with {} elements", elements.size() - 1,
                        Desc::text, n),
            array.end(), o));
    }
    K result{};
    std::optional<Error> failure;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)(([&] {
                    auto r = read_value(elements[I + 1], result.*(std::get<I>(Desc::members).field), o);
                    if (!r) failure = std::move(r).error();
                    return !r;
                }()) ||
               ...);
    }(std::make_index_sequence<n>{});
    if (failure) return std::unexpected(std::move(*failure));
    return result;
}

auto read_kind(const Value& v, const DecodeOptions& o) -> std::expected<size_t, Error> {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier", o));
    const auto& texts = detail::k_kind_texts;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == v.as_string()) return i;
    }
    return std::unexpected(json::unknown_variant(v.as_string(), texts.data(), texts.size(), v.position(), o));
}

struct Buffered {
    const Value* whole;
    std::vector<const json::Member*> members;  // object form: everything but "kind"
    const Value::Array* elements = nullptr;    // array form: kind included at 0
};

template <size_t I>
auto build(const Buffered& b, const DecodeOptions& o) -> std::expected<AppError, Error> {
    using K = detail::KindAt<I>;
    auto read = b.elements ? read_array_form<K>(*b.elements, *b.whole, o) : read_object_form<K>(b.members, *b.whole, o);
    if (!read) return std::unexpected(std::move(read).error());
    return AppError(std::move(*read));
}

using Builder = std::expected<AppError, Error> (*)(const Buffered&, const DecodeOptions&);

constexpr auto k_builders = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Builder, sizeof...(I)>{&build<I>...};
}(std::make_index_sequence<k_app_error_kind_count>{});

}  // namespace

auto app_error_from_json(const Value& v, const DecodeOptions& o) -> std::expected<std::optional<AppError>, Error> {
    if (v.is_null()) return std::optional<AppError>();
    Buffered b{&v, {}, nullptr};
    size_t kind = 0;
    if (v.is_object()) {
        const json::Member* kind_member = nullptr;
        for (const auto& m : v.as_object()) {
            if (m.name != "kind") {
                b.members.push_back(&m);
                continue;
            }
            if (kind_member) return std::unexpected(json::duplicate_field(m, o));
            kind_member = &m;
            auto k = read_kind(m.value, o);
            if (!k) return std::unexpected(std::move(k).error());
            kind = *k;
        }
        if (!kind_member) return std::unexpected(json::missing_field("kind", v, o));
    } else if (v.is_array()) {
        const auto& elements = v.as_array();
        if (elements.empty()) {
            return std::unexpected(json::error_at("invalid length 0, expected an AppError", v.end(), o));
        }
        auto k = read_kind(elements.front(), o);
        if (!k) return std::unexpected(std::move(k).error());
        kind = *k;
        b.elements = &elements;
    } else {
        return std::unexpected(json::invalid_type(v, "an AppError object or array", o));
    }
    auto built = k_builders[kind](b, o);
    if (!built) return std::unexpected(std::move(built).error());
    return std::optional<AppError>(std::move(*built));
}

auto deserialize_app_error(std::string_view text, std::size_t& offset)
    -> std::expected<std::optional<AppError>, Error> {
    std::size_t at = offset;
    auto value = json::parse_prefix(text, at);
    if (!value) return std::unexpected(std::move(value).error());
    auto read = app_error_from_json(*value);
    if (read) offset = at;
    return read;
}

}  // namespace pv
