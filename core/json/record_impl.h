/*
 * Converts C++ values to JSON and back, steered by what members, enum_names, union_of and Codec
 * say about a type. Concepts sort each type into a form, and decode_read picks the matching step
 * at compile time, recursing through fields, elements and alternatives. Decoding reads its input
 * through one of two views with the same interface, ValueRead over a Value or NodeRead over a
 * Document, and hands faults back in std::expected. Encoding runs along two parallel chains:
 * encode_value builds a Value, write_value feeds a Writer. Both must test the forms in the same
 * order, or a type would be written differently by each.
 */
#pragma once
// Template machinery behind record.h; include record.h, not this file.

#include "core/util/try.h"

#include <concepts>
#include <string>
#include <string_view>

namespace pv::json::detail {

// ---- classification -------------------------------------------------------

template <class T> concept has_codec = !requires { typename Codec<T>::pv_json_no_codec; };
// Writing straight to a Writer is optional for a Codec. Where this does not hold, write_value
// calls Codec<T>::encode and writes the Value it returns.
template <class T> concept has_codec_write = requires(Writer& w, const T& t) { Codec<T>::write(w, t); };
// An undescribed type is recognised by its members<T> having type NotDescribed. The cvref is
// removed because decltype of a constant variable yields a const type, which would never equal
// NotDescribed. The enum and union concepts work the same way.
template <class T> concept is_record = !std::same_as<std::remove_cvref_t<decltype(members<T>)>, NotDescribed>;
template <class T> concept is_named_enum =
    std::is_enum_v<T> && !std::same_as<std::remove_cvref_t<decltype(enum_names<T>)>, NotDescribed>;
template <class T> concept is_union = !std::same_as<std::remove_cvref_t<decltype(union_of<T>)>, NotDescribed>;
// bool has its own JSON form, so it is kept out of the numbers. char is kept out too and has no
// branch of its own, so a plain char field without a Codec stops at the static_assert that ends
// decode_read.
template <class T> concept is_integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// This trait and those below match the exact type only: optional_of<const std::optional<int>> is
// false. Callers strip const and references before asking.
template <class T> struct optional_of : std::false_type {};
template <class U> struct optional_of<std::optional<U>> : std::true_type {
    using type = U;
};
template <class T> struct vector_of : std::false_type {};
template <class U, class A> struct vector_of<std::vector<U, A>> : std::true_type {
    using type = U;
};
template <class T> struct std_array_of : std::false_type {};
template <class U, std::size_t N> struct std_array_of<std::array<U, N>> : std::true_type {
    using type = U;
    static constexpr std::size_t size = N;
};
// Only maps keyed by std::string match, since a JSON member name is text. A map with another key
// type needs a Codec.
template <class T> struct map_of : std::false_type {};
template <class U, class C, class A> struct map_of<std::map<std::string, U, C, A>> : std::true_type {
    using type = U;
};
template <class T> struct tagged_of : std::false_type {};
template <class... A> struct tagged_of<Tagged<A...>> : std::true_type {};

// "JobInfo" for pv::jobs::JobInfo: the last component outside template arguments.
std::string_view short_type_name(std::string_view pretty_function);
// The function's own signature, as GCC and Clang spell it, contains T, and short_type_name cuts
// the name out of it. The view can be kept because the signature is a string with static storage.
template <class T> std::string_view type_name() { return short_type_name(__PRETTY_FUNCTION__); }

// ---- decoding ---------------------------------------------------------------

// The steps read a parsed value through a view that a tree's Value and a
// document's node both give, so that every rule, message and position is said
// once. A node's positions stand beside its container's run, so its view carries
// them; members are read by index, with their names and where the names end.
class ValueRead {
public:
    // Holds a pointer and not a reference, so that a view can be copied and assigned;
    // decode_tagged relies on that when it remembers the tag. The Value must outlive the view and
    // all views taken from it.
    explicit ValueRead(const Value& v) noexcept : v_(&v) {}
    Kind kind() const noexcept { return v_->kind(); }
    bool is_null() const noexcept { return v_->is_null(); }
    bool is_bool() const noexcept { return v_->is_bool(); }
    bool is_number() const noexcept { return v_->is_number(); }
    bool is_unsigned() const noexcept { return v_->is_unsigned(); }
    bool is_negative() const noexcept { return v_->is_negative(); }
    bool is_string() const noexcept { return v_->is_string(); }
    bool is_array() const noexcept { return v_->is_array(); }
    bool is_object() const noexcept { return v_->is_object(); }
    NumberClass number_class() const noexcept { return v_->number_class(); }
    bool as_bool() const { return v_->as_bool(); }
    std::uint64_t as_u64() const { return v_->as_u64(); }
    std::int64_t as_i64() const { return v_->as_i64(); }
    double as_double() const { return v_->as_double(); }
    std::string_view as_string() const { return v_->as_string(); }
    // Elements or members; 0 for scalars.
    std::size_t size() const noexcept { return v_->size(); }
    ValueRead element(std::size_t k) const { return ValueRead(v_->as_array()[k]); }
    std::string_view name(std::size_t k) const { return v_->as_object()[k].name; }
    ValueRead member(std::size_t k) const { return ValueRead(v_->as_object()[k].value); }
    Position name_end(std::size_t k) const { return v_->as_object()[k].name_end; }
    Position begin() const noexcept { return v_->begin(); }
    Position end() const noexcept { return v_->end(); }
    Position position() const noexcept { return v_->position(); }
    // For a hand-written form or a member kept as a Value.
    const Value& to_value() const noexcept { return *v_; }

private:
    const Value* v_;
};

// A view of one node together with its span. It owns nothing, so the Document has to outlive it.
// The number and string readers look at a field of the node without checking the tag, so the
// caller must first have asked is_unsigned, is_negative, is_number or is_string.
class NodeRead {
public:
    NodeRead(const Node& n, Span span) noexcept : n_(&n), span_(span) {}
    explicit NodeRead(const Document& doc) noexcept : n_(&doc.root()), span_(doc.root_span()) {}
    Kind kind() const noexcept {
        switch (n_->tag) {
        case Node::Tag::Null: return Kind::Null;
        case Node::Tag::False:
        case Node::Tag::True: return Kind::Bool;
        case Node::Tag::Unsigned:
        case Node::Tag::Negative:
        case Node::Tag::Float: return Kind::Number;
        case Node::Tag::String:
        case Node::Tag::ShortString: return Kind::String;
        case Node::Tag::Array: return Kind::Array;
        case Node::Tag::Object: return Kind::Object;
        }
        // Reached only if the tag holds none of the listed values; the switch itself has no
        // default, so compilers can warn when a new tag is not handled.
        return Kind::Null;
    }
    bool is_null() const noexcept { return n_->tag == Node::Tag::Null; }
    bool is_bool() const noexcept { return n_->tag == Node::Tag::False || n_->tag == Node::Tag::True; }
    bool is_number() const noexcept { return kind() == Kind::Number; }
    bool is_unsigned() const noexcept { return n_->tag == Node::Tag::Unsigned; }
    bool is_negative() const noexcept { return n_->tag == Node::Tag::Negative; }
    bool is_string() const noexcept { return n_->is_string(); }
    bool is_array() const noexcept { return n_->tag == Node::Tag::Array; }
    bool is_object() const noexcept { return n_->tag == Node::Tag::Object; }
    // Whatever is neither Unsigned nor Negative counts as Float, a string included, so the answer
    // means something only once is_number() holds.
    NumberClass number_class() const noexcept {
        if (n_->tag == Node::Tag::Unsigned) return NumberClass::Unsigned;
        if (n_->tag == Node::Tag::Negative) return NumberClass::Negative;
        return NumberClass::Float;
    }
    bool as_bool() const noexcept { return n_->tag == Node::Tag::True; }
    std::uint64_t as_u64() const noexcept { return n_->u; }
    std::int64_t as_i64() const noexcept { return n_->i; }
    // Integers are converted from the field their tag selects, not read through d. Above 2^53 a
    // double cannot hold every integer, so such a value may be rounded here.
    double as_double() const noexcept {
        if (n_->tag == Node::Tag::Unsigned) return static_cast<double>(n_->u);
        if (n_->tag == Node::Tag::Negative) return static_cast<double>(n_->i);
        return n_->d;
    }
    std::string_view as_string() const noexcept { return n_->string(); }
    // The size field is consulted for containers only; any other node reports 0, which lets loops
    // over size() run zero times on a scalar.
    std::size_t size() const noexcept { return is_array() || is_object() ? n_->size : 0; }
    // The child does not know where it stands in the text. Its span is looked up through the
    // parent node and the same index k, so k must be below size(), as it must for name, member and
    // name_end.
    NodeRead element(std::size_t k) const noexcept { return {n_->children[k], Document::span(*n_, k)}; }
    std::string_view name(std::size_t k) const noexcept { return n_->members[k].name.string(); }
    NodeRead member(std::size_t k) const noexcept { return {n_->members[k].value, Document::span(*n_, k)}; }
    Position name_end(std::size_t k) const noexcept { return Document::name_end(*n_, k); }
    Position begin() const noexcept { return span_.begin; }
    Position end() const noexcept { return span_.end; }
    // Where a fault about this value is reported: at the opening of an array or object, but just
    // at the end of a scalar.
    Position position() const noexcept { return is_array() || is_object() ? span_.begin : span_.end; }
    // A deep copy, positions included.
    Value to_value() const;

private:
    const Node* n_;
    Span span_;
};

// The messages' words for a value, and the faults the steps report; the public
// helpers in record.h say the same through these.
std::string quoted(std::string_view s);
// Names the value as the error messages show it: the unsigned number 300 becomes integer `300`,
// true becomes boolean `true`. Scalars show their content, while an array or object is named by
// its kind alone. The wording for null follows the caller's options.
template <class R> std::string describe(const R& v, NullWord null_word) {
    switch (v.kind()) {
    case Kind::Null: return null_word == NullWord::UnitValue ? "unit value" : "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
        switch (v.number_class()) {
        case NumberClass::Unsigned: return "integer `" + std::to_string(v.as_u64()) + "`";
        case NumberClass::Negative: return "integer `" + std::to_string(v.as_i64()) + "`";
        case NumberClass::Float: return "floating point `" + format_double(v.as_double()) + "`";
        }
        return {};
    case Kind::String: return "string " + quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return {};
}
// For a value of the wrong kind, such as a string where a number is wanted. invalid_value below is
// for one of an accepted kind whose content does not fit, such as 300 for a u8.
template <class R> Error invalid_type(const R& v, std::string_view expected, const DecodeOptions& o) {
    return error_at("invalid type: " + describe(v, o.null_word) + ", expected " + std::string(expected),
                    v.position(), o);
}
template <class R> Error invalid_value(const R& v, std::string_view expected, const DecodeOptions& o) {
    return error_at("invalid value: " + describe(v, o.null_word) + ", expected " + std::string(expected),
                    v.position(), o);
}
Error missing_field(std::string_view name, Position object_end, const DecodeOptions& o);
Error duplicate_field(std::string_view name, Position name_end, const DecodeOptions& o);
// Takes the expected names as a pointer and a count, so that one ordinary function serves tables
// of every length.
Error unknown_field(std::string_view name, Position name_end, const std::string_view* expected, std::size_t count,
                    const DecodeOptions& o);
Error too_many_elements(std::size_t given, std::size_t takes, Position array_end, const DecodeOptions& o);

// Declared ahead of the steps because they are mutually recursive: decode_read calls the record,
// union and container steps, and these call it again for what they hold.
template <class T, class R> auto decode_read(const R& v, const DecodeOptions& o) -> std::expected<T, Error>;

template <class T> auto decode_value(const Value& v, const DecodeOptions& o) -> std::expected<T, Error> {
    return decode_read<T>(ValueRead(v), o);
}

// Decodes by sign class and checks the range before narrowing, so no value is silently cut. A
// number written as floating point is refused with invalid_type, even if its value is whole.
template <class I, class R> auto decode_integer(const R& v, const DecodeOptions& o) -> std::expected<I, Error> {
    // The word is chosen by width and sign and not by the C++ type's name, so any two signed
    // 8-byte types are both called i64 in messages.
    constexpr std::string_view expected = [] {
        if constexpr (std::is_signed_v<I>) {
            if constexpr (sizeof(I) == 1) return "i8";
            else if constexpr (sizeof(I) == 2) return "i16";
            else if constexpr (sizeof(I) == 4) return "i32";
            else return "i64";
        } else {
            if constexpr (sizeof(I) == 1) return "u8";
            else if constexpr (sizeof(I) == 2) return "u16";
            else if constexpr (sizeof(I) == 4) return "u32";
            else return "u64";
        }
    }();
    if (v.is_unsigned()) {
        std::uint64_t u = v.as_u64();
        // The limit is cast to the unsigned 64-bit type so that both sides compare unsigned. For
        // std::int8_t the limit is 127: 127 passes, while 128 gives invalid value with expected
        // i8.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return std::unexpected(invalid_value(v, expected, o));
        return static_cast<I>(u);
    }
    if (v.is_negative()) {
        std::int64_t i = v.as_i64();
        if constexpr (std::is_unsigned_v<I>) {
            // A negative number for an unsigned type is a fault of value, not of type, because the
            // input is still an integer.
            return std::unexpected(invalid_value(v, expected, o));
        } else {
            // Only the lower limit needs a test, as a negative number cannot exceed the maximum.
            // For std::int8_t, -128 passes and -129 is refused.
            if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                return std::unexpected(invalid_value(v, expected, o));
            return static_cast<I>(i);
        }
    }
    return std::unexpected(invalid_type(v, expected, o));
}

template <class E> constexpr const auto& enum_table() { return enum_names<E>.list; }

// Collects the names in table order for the unknown-variant message. The views point into
// enum_names, so they remain valid after the array is gone; decode_enum builds the array only once
// a lookup has failed.
template <class E> std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(enum_names<E>.list)>>>
enum_name_list() {
    std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(enum_names<E>.list)>>> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = enum_names<E>.list[i].name;
    return out;
}

// Accepts a name as a string, or an object whose single member has the name as its key and a unit
// value, as in {"name": null}. Inside a buffered untagged union an index may stand for the name as
// well, if the options accept indices.
template <class E, class R> auto decode_enum(const R& v, const DecodeOptions& o) -> std::expected<E, Error> {
    if (o.in_buffered_untagged && o.indices == Indices::Accept && v.is_unsigned()) {
        constexpr std::size_t n = enum_names<E>.list.size();
        // The index counts positions in enum_names, not the enumerators' numeric values, so
        // reordering the list changes what an index means. With three entries, 2 picks the last
        // and 3 is refused.
        if (v.as_u64() < n) return enum_names<E>.list[static_cast<std::size_t>(v.as_u64())].value;
        return std::unexpected(invalid_value(v, "variant index 0 <= i < " + std::to_string(n), o));
    }
    // The position comes in separately because the name may be the value itself, ending at
    // v.end(), or a member's key, ending at name_end(0).
    auto by_name = [&](std::string_view text, Position at) -> std::expected<E, Error> {
        for (const auto& entry : enum_names<E>.list)
            if (entry.name == text) return entry.value;
        auto list = enum_name_list<E>();
        return std::unexpected(unknown_variant(text, list.data(), list.size(), at, o));
    };
    if (v.is_string()) return by_name(v.as_string(), v.end());
    if (v.is_object()) {
        if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key", o));
        // The name is looked up before the value is inspected, so an unknown name is the fault
        // reported when both are bad.
        auto e = by_name(v.name(0), v.name_end(0));
        if (!e) return e;
        const R value = v.member(0);
        // null is accepted as the unit value for any enum; an empty object counts only for enums
        // that ask for it through unit_forms.
        bool unit = value.is_null() || (enum_names<E>.unit_forms == UnitForms::NullOrEmptyObject &&
                                        value.is_object() && value.size() == 0);
        if (!unit) return std::unexpected(invalid_type(value, "unit", o));
        return e;
    }
    return std::unexpected(invalid_type(v, "string or map", o));
}

template <class T> constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(members<T>.list)>>;
}

// Entry i belongs to the i-th entry of members<T>.list. The two flag arrays below and the table in
// decode_field_at share this order, so one index found by name serves them all.
template <class T> constexpr auto field_names() {
    constexpr std::size_t n = field_count<T>();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, n>{std::get<I>(members<T>.list).name...};
    }(std::make_index_sequence<n>{});
}

// A field may be left out of the object form if it has a default or is a std::optional. The array
// form uses field_has_default instead, where being optional is not enough.
template <class T> constexpr auto field_may_be_absent() {
    constexpr std::size_t n = field_count<T>();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool, n>{(std::get<I>(members<T>.list).has_default ||
                                    optional_of<std::remove_cvref_t<decltype(
                                        std::declval<T&>().*(std::get<I>(members<T>.list).member))>>::value)...};
    }(std::make_index_sequence<n>{});
}

template <class T> constexpr auto field_has_default() {
    constexpr std::size_t n = field_count<T>();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool, n>{std::get<I>(members<T>.list).has_default...};
    }(std::make_index_sequence<n>{});
}

// Decodes into a local first, so the member keeps its previous value if decoding fails.
template <class T, std::size_t I, class R> auto decode_field(T& out, const R& v, const DecodeOptions& o)
    -> std::expected<void, Error> {
    const auto& f = std::get<I>(members<T>.list);
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    auto r = PV_TRY(decode_read<M>(v, o));
    out.*(f.member) = std::move(r);
    return {};
}

template <class T, class R> auto decode_field_at(std::size_t index, T& out, const R& v, const DecodeOptions& o)
    -> std::expected<void, Error> {
    using Fn = std::expected<void, Error> (*)(T&, const R&, const DecodeOptions&);
    // Fields have different types, so an index known only at run time cannot select one directly.
    // The table holds one decode_field instance per field, all with the same signature, and the
    // index picks the call.
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, sizeof...(I)>{&decode_field<T, I, R>...};
    }(std::make_index_sequence<field_count<T>()>{});
    // The index is not checked, so it must be below field_count<T>(). For a record without fields
    // the table is empty, which is why the callers compile this call only when n > 0.
    return table[index](out, v, o);
}

// Looks only past k, so for members a, b, a it is true at index 0 and false at index 2. Skipping a
// member while this holds leaves just the last of the repeats.
template <class R> bool later_member_named(const R& object, std::size_t k, std::string_view name) {
    for (std::size_t j = k + 1; j < object.size(); ++j)
        if (object.name(j) == name) return true;
    return false;
}

// Object form; `skip` names a member that belongs to an enclosing union (its tag).
template <class T, class R> auto decode_record_object(const R& v, const DecodeOptions& o, std::string_view skip = {})
    -> std::expected<T, Error> {
    constexpr std::size_t n = field_count<T>();
    static constexpr auto names = field_names<T>();
    static constexpr auto may_be_absent = field_may_be_absent<T>();
    // Value-initialised, so a field that the input leaves out keeps the initialiser its type gives
    // it, or is empty if it is an optional.
    T out{};
    std::array<bool, n> seen{};
    const std::size_t count = v.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::string_view name = v.name(k);
        // Tested before the lookup by name: the tag would otherwise be refused as unknown, or
        // decoded into a field that happens to share its name. An empty skip means that nothing is
        // skipped.
        if (!skip.empty() && name == skip) continue;
        // n stands for not found, since valid indices end at n - 1.
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i)
            if (names[i] == name) { index = i; break; }
        if (index == n) {
            if (o.unknown == UnknownMembers::Refuse)
                return std::unexpected(unknown_field(name, v.name_end(k), names.data(), names.size(), o));
            continue;
        }
        // A record without fields never gets past the unknown-name branch above, but this code
        // would still have to compile against arrays of size zero.
        if constexpr (n > 0) {
            if (seen[index] && o.duplicates == Duplicates::Refuse)
                return std::unexpected(duplicate_field(name, v.name_end(k), o));
            // An earlier repeat is passed over without being decoded, so a value of the wrong type
            // there does no harm as long as the last one is good.
            if (o.duplicates == Duplicates::KeepLast && later_member_named(v, k, name)) continue;
            seen[index] = true;
            PV_TRY_VOID(decode_field_at<T>(index, out, v.member(k), o));
        }
    }
    // Can run only after the whole object has been read, because members come in any order. The
    // first missing field in declared order is the one reported, at the object's end.
    for (std::size_t i = 0; i < n; ++i)
        if (!seen[i] && !may_be_absent[i]) return std::unexpected(missing_field(names[i], v.end(), o));
    return out;
}

// Array form: the member values in declared order, starting at `first`.
template <class T, class R> auto decode_record_array(const R& v, std::size_t first, std::string_view expected,
                                                     const DecodeOptions& o) -> std::expected<T, Error> {
    constexpr std::size_t n = field_count<T>();
    static constexpr auto has_default = field_has_default<T>();
    const std::size_t count = v.size();
    T out{};
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t at = first + i;
        if (at >= count) {
            // Goes on rather than stopping, because a later field may have no default and must
            // still be reported as missing.
            if (has_default[i]) continue;
            // The length counts fields and leaves out the elements before first. With first = 1,
            // two elements and three fields without defaults, the loop fails at i = 1 and reports
            // length 1.
            return std::unexpected(error_at("invalid length " + std::to_string(i) + ", expected " +
                                                std::string(expected),
                                            v.end(), o));
        }
        if constexpr (n > 0) {
            PV_TRY_VOID(decode_field_at<T>(i, out, v.element(at), o));
        }
    }
    // Both counts leave out the leading elements too: five elements with first = 1 and n = 3 are
    // reported as 4 given where 3 are taken.
    if (count > first + n) return std::unexpected(too_many_elements(count - first, n, v.end(), o));
    return out;
}

template <class T, class R> auto decode_record(const R& v, const DecodeOptions& o) -> std::expected<T, Error> {
    if (v.is_object()) return decode_record_object<T>(v, o);
    std::string expected = "struct " + std::string(type_name<T>());
    if (v.is_array())
        return decode_record_array<T>(v, 0, expected + " " + with_elements(field_count<T>()), o);
    return std::unexpected(invalid_type(v, expected, o));
}

template <class V> constexpr std::size_t alt_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(union_of<V>.alts)>>;
}

// Entry i is the tag of alternative i. Since the same index goes to std::in_place_index and comes
// from variant::index(), union_of<V>.alts must list the alternatives in the variant's own order.
template <class V> auto tag_names() {
    constexpr std::size_t n = alt_count<V>();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, n>{std::get<I>(union_of<V>.alts).name...};
    }(std::make_index_sequence<n>{});
}

template <class V, std::size_t I, class R>
auto decode_alt_object(const R& v, const DecodeOptions& o, std::string_view tag) -> std::expected<V, Error> {
    using A = typename std::remove_cvref_t<decltype(std::get<I>(union_of<V>.alts))>::type;
    // A described alternative is read by its members even if it also has a Codec, and the encoders
    // make the same choice. The tag is passed on as the member to skip, as it belongs to the
    // union.
    if constexpr (is_record<A>) {
        auto r = PV_TRY(decode_record_object<A>(v, o, tag));
        return V(std::in_place_index<I>, std::move(r));
    } else {
        auto r = PV_TRY(decode_read<A>(v, o));
        return V(std::in_place_index<I>, std::move(r));
    }
}

// "Fill::Solid" for a union named Fill, the alternative's own name otherwise.
template <class V, class A> std::string variant_name() {
    std::string out;
    if (!union_of<V>.name.empty()) out = std::string(union_of<V>.name) + "::";
    return out + std::string(type_name<A>());
}

// Gives the options for what lies inside the union. The flags are set on a copy and never cleared
// here, so they reach every deeper level while the caller's options stay as they were.
template <class V> DecodeOptions options_inside(const DecodeOptions& o) {
    DecodeOptions inner = o;
    if (union_of<V>.buffered) {
        inner.in_buffered_union = true;
        if constexpr (!tagged_of<std::remove_cvref_t<decltype(union_of<V>)>>::value) inner.in_buffered_untagged = true;
    }
    return inner;
}

// Element 0 holds the tag, so the fields start at index 1.
template <class V, std::size_t I, class R> auto decode_alt_array(const R& v, const DecodeOptions& o)
    -> std::expected<V, Error> {
    using A = typename std::remove_cvref_t<decltype(std::get<I>(union_of<V>.alts))>::type;
    // decode_tagged puts this function for each alternative into its table, so decoding a tagged
    // union with one alternative that is not a record fails to compile, even if no array is ever
    // read.
    static_assert(is_record<A>, "alternatives of a tagged union are records");
    auto r = decode_record_array<A>(
        v, 1, "struct variant " + variant_name<V, A>() + " " + with_elements(field_count<A>()), o);
    PV_TRY_VOID(r);
    return V(std::in_place_index<I>, std::move(*r));
}

// Finds the tag first and then decodes the whole value as the alternative it names. In an object
// the tag may stand anywhere, which is why the members are scanned once before any field is read.
template <class V, class R> auto decode_tagged(const R& v, const DecodeOptions& o) -> std::expected<V, Error> {
    constexpr auto& u = union_of<V>;
    constexpr std::size_t n = alt_count<V>();
    static const auto tags = tag_names<V>();
    // Only the alternative's content is decoded with these. The tag itself is judged with o, so an
    // index is accepted as a tag only when an enclosing union is the buffered one.
    const DecodeOptions inner = options_inside<V>(o);
    auto pick = [&](const R& tag) -> std::expected<std::size_t, Error> {
        // A buffering reader has lost the difference between a variant's name
        // and its index, so inside one an index names the variant too.
        if (o.in_buffered_union && o.indices == Indices::Accept && tag.is_unsigned()) {
            if (tag.as_u64() < n) return static_cast<std::size_t>(tag.as_u64());
            return std::unexpected(invalid_value(tag, "variant index 0 <= i < " + std::to_string(n), o));
        }
        if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier", o));
        for (std::size_t i = 0; i < n; ++i)
            if (tags[i] == tag.as_string()) return i;
        return std::unexpected(unknown_variant(tag.as_string(), tags.data(), n, tag.end(), o));
    };
    if (v.is_object()) {
        std::optional<R> tag;
        const std::size_t count = v.size();
        for (std::size_t k = 0; k < count; ++k) {
            const std::string_view name = v.name(k);
            if (name != u.tag) continue;
            // Repeats of the tag have to be judged here, because decode_record_object passes over
            // every member with the tag's name without looking at its value.
            if (tag && o.duplicates == Duplicates::Refuse) return std::unexpected(duplicate_field(name, v.name_end(k), o));
            if (o.duplicates == Duplicates::KeepLast && later_member_named(v, k, name)) continue;
            const R value = v.member(k);
            // Checks the tag as soon as it is met, so an unknown variant is reported before a
            // fault in any field or a later repeat of the tag. The index is dropped, as only the
            // last accepted tag counts.
            PV_TRY_VOID(pick(value));
            tag = value;
        }
        if (!tag) return std::unexpected(missing_field(u.tag, v.end(), o));
        // Dereferenced without a test because this same tag already went through pick in the loop.
        std::size_t index = *pick(*tag);
        using Fn = std::expected<V, Error> (*)(const R&, const DecodeOptions&, std::string_view);
        static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<Fn, sizeof...(I)>{&decode_alt_object<V, I, R>...};
        }(std::make_index_sequence<n>{});
        return table[index](v, inner, u.tag);
    }
    if (v.is_array()) {
        // An empty array has no first element to hold the tag, so the fault is the same as for an
        // object without one.
        if (v.size() == 0) return std::unexpected(missing_field(u.tag, v.end(), o));
        auto chosen = PV_TRY(pick(v.element(0)));
        using Fn = std::expected<V, Error> (*)(const R&, const DecodeOptions&);
        static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<Fn, sizeof...(I)>{&decode_alt_array<V, I, R>...};
        }(std::make_index_sequence<n>{});
        return table[chosen](v, inner);
    }
    std::string expected = "internally tagged enum";
    if (!u.name.empty()) expected += " " + std::string(u.name);
    return std::unexpected(invalid_type(v, expected, o));
}

// Drops the alternative's error: a failed match only means that the next alternative is tried.
template <class V, std::size_t I, class R> auto try_untagged(const R& v, const DecodeOptions& o) -> std::optional<V> {
    using A = typename std::remove_cvref_t<decltype(std::get<I>(union_of<V>.alts))>::type;
    auto r = decode_read<A>(v, o);
    if (!r) return std::nullopt;
    return V(std::in_place_index<I>, std::move(*r));
}

template <class V, class R> auto decode_untagged(const R& v, const DecodeOptions& o) -> std::expected<V, Error> {
    std::optional<V> out;
    const DecodeOptions inner = options_inside<V>(o);
    // The fold tries the alternatives in declared order and does nothing once out is set, so the
    // first match wins. With std::int64_t before double, 5 becomes the integer and 5.5 the double;
    // with double first, both would become doubles. Put the stricter alternative first.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((out ? void() : void(out = try_untagged<V, I>(v, inner))), ...);
    }(std::make_index_sequence<alt_count<V>()>{});
    if (out) return std::move(*out);
    std::string message = "data did not match any variant of untagged enum";
    if (!union_of<V>.name.empty()) message += " " + std::string(union_of<V>.name);
    // The alternatives' own errors are gone by now, so the message is general and points at the
    // value's end, for containers too.
    return std::unexpected(error_at(std::move(message), v.end(), o));
}

// The order of the tests matters. A Codec comes first and so overrides any built-in form or
// description of the type.
template <class T, class R> auto decode_read(const R& v, const DecodeOptions& o) -> std::expected<T, Error> {
    if constexpr (has_codec<T>) {
        // Codec::decode takes a Value, so when the source is a Document this part of it is first
        // copied into a tree. Types without a Codec avoid that cost.
        return Codec<T>::decode(v.to_value(), o);
    } else if constexpr (std::same_as<T, Value>) {
        return Value(v.to_value());
    } else if constexpr (std::same_as<T, bool>) {
        if (v.is_bool()) return v.as_bool();
        return std::unexpected(invalid_type(v, "a boolean", o));
    } else if constexpr (is_integer<T>) {
        return decode_integer<T>(v, o);
    } else if constexpr (std::floating_point<T>) {
        // Integers are accepted for floating-point types as well. A float goes through double and
        // may be rounded.
        if (v.is_number()) return static_cast<T>(v.as_double());
        return std::unexpected(invalid_type(v, sizeof(T) == 4 ? "f32" : "f64", o));
    } else if constexpr (std::same_as<T, std::string>) {
        if (v.is_string()) return std::string(v.as_string());
        return std::unexpected(invalid_type(v, "a string", o));
    } else if constexpr (optional_of<T>::value) {
        // null gives an empty optional. For nested optionals this applies to the outermost one, so
        // null never reaches the inner type.
        if (v.is_null()) return T{};
        auto r = PV_TRY(decode_read<typename optional_of<T>::type>(v, o));
        return T(std::move(r));
    } else if constexpr (vector_of<T>::value) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", o));
        const std::size_t count = v.size();
        T out;
        out.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            auto r = PV_TRY(decode_read<typename vector_of<T>::type>(v.element(k), o));
            out.push_back(std::move(r));
        }
        return out;
    } else if constexpr (std_array_of<T>::value) {
        constexpr std::size_t n = std_array_of<T>::size;
        const std::string expected = "an array of length " + std::to_string(n);
        if (!v.is_array()) return std::unexpected(invalid_type(v, expected, o));
        const std::size_t count = v.size();
        T out{};
        // Elements are decoded before the length is judged, so a bad element among the first n is
        // reported ahead of a wrong count. For n = 3, two good elements give invalid length 2.
        for (std::size_t i = 0; i < n && i < count; ++i) {
            auto r = PV_TRY(decode_read<typename std_array_of<T>::type>(v.element(i), o));
            out[i] = std::move(r);
        }
        if (count < n)
            return std::unexpected(
                error_at("invalid length " + std::to_string(count) + ", expected " + expected, v.end(), o));
        if (count > n) return std::unexpected(too_many_elements(count, n, v.end(), o));
        return out;
    } else if constexpr (map_of<T>::value) {
        // As in any map, a repeated key ends up with its last value.
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map", o));
        const std::size_t count = v.size();
        T out;
        for (std::size_t k = 0; k < count; ++k) {
            // Each repeat is decoded, even one that a later member replaces, so a bad earlier
            // value still fails the map. The duplicates option is not consulted here.
            auto r = PV_TRY(decode_read<typename map_of<T>::type>(v.member(k), o));
            out.insert_or_assign(std::string(v.name(k)), std::move(r));
        }
        return out;
    } else if constexpr (is_named_enum<T>) {
        return decode_enum<T>(v, o);
    } else if constexpr (is_union<T>) {
        if constexpr (tagged_of<std::remove_cvref_t<decltype(union_of<T>)>>::value) return decode_tagged<T>(v, o);
        else return decode_untagged<T>(v, o);
    } else if constexpr (is_record<T>) {
        return decode_record<T>(v, o);
    } else {
        // The condition depends on T, so it fires only when a type reaches this branch. A plain
        // false could be rejected by older compilers even if the branch is never used.
        static_assert(sizeof(T) == 0, "no JSON form declared for this type");
    }
}

// ---- encoding ---------------------------------------------------------------

template <class T> Value encode_value(const T& v);
template <class T> void write_value(Writer& w, const T& v);

// Appends in declared order and clears nothing, so a tag pushed beforehand stays the first member.
// obj must already be an object.
template <class T> void encode_fields_into(Value& obj, const T& v) {
    std::apply([&](const auto&... f) { (obj.push(std::string(f.name), encode_value(v.*(f.member))), ...); },
               members<T>.list);
}
template <class T> void write_fields(Writer& w, const T& v) {
    // The comma folds guarantee the sequence: each key is written just before its value, and
    // fields follow declared order.
    std::apply([&](const auto&... f) { ((w.key(f.name), write_value(w, v.*(f.member))), ...); }, members<T>.list);
}

// Its callers are inside std::visit, which throws for a variant left without a value, so index()
// is in range here.
template <class V> std::string_view active_tag(const V& v) {
    static const auto tags = tag_names<V>();
    return tags[v.index()];
}

template <class T> Value encode_value(const T& v) {
    if constexpr (has_codec<T>) {
        return Codec<T>::encode(v);
    } else if constexpr (std::same_as<T, Value>) {
        return v;
    } else if constexpr (std::same_as<T, bool> || is_integer<T> || std::floating_point<T>) {
        if constexpr (std::floating_point<T>) return Value(static_cast<double>(v));
        else return Value(v);
    } else if constexpr (std::same_as<T, std::string>) {
        return Value(v);
    } else if constexpr (optional_of<T>::value) {
        // An empty optional becomes null and is not left out: a record's key for it is still
        // written.
        if (!v) return Value();
        return encode_value(*v);
    } else if constexpr (vector_of<T>::value || std_array_of<T>::value) {
        Value::Array out;
        out.reserve(v.size());
        for (const auto& e : v) out.push_back(encode_value(e));
        return Value(std::move(out));
    } else if constexpr (map_of<T>::value) {
        Value out = Value::object();
        for (const auto& [k, e] : v) out.push(k, encode_value(e));
        return out;
    } else if constexpr (is_named_enum<T>) {
        std::string_view n = to_name(v);
        // An enum value that is missing from the table has no name and becomes null, which
        // decode_enum does not accept on the way back.
        if (n.empty()) return Value();
        return Value(n);
    } else if constexpr (is_union<T>) {
        return std::visit(
            [&](const auto& a) -> Value {
                using A = std::remove_cvref_t<decltype(a)>;
                if constexpr (tagged_of<std::remove_cvref_t<decltype(union_of<T>)>>::value) {
                    Value out = Value::object();
                    out.push(std::string(union_of<T>.tag), Value(active_tag(v)));
                    // The fields are put beside the tag in the same object, not in a nested one;
                    // decode_tagged expects them there.
                    if constexpr (is_record<A>) {
                        encode_fields_into(out, a);
                    } else {
                        Value inner = encode_value(a);
                        if (inner.is_object())
                            for (auto& m : inner.as_object()) out.push(std::move(m.name), std::move(m.value));
                    }
                    return out;
                } else {
                    // Without a tag nothing records which alternative was active. Reading the text
                    // back may give another one if an earlier alternative also accepts it.
                    return encode_value(a);
                }
            },
            v);
    } else if constexpr (is_record<T>) {
        Value out = Value::object();
        encode_fields_into(out, v);
        return out;
    } else {
        static_assert(sizeof(T) == 0, "no JSON form declared for this type");
    }
}

// Produces the same form as encode_value without building a tree first. A change to one chain
// needs the same change in the other.
template <class T> void write_value(Writer& w, const T& v) {
    if constexpr (has_codec<T>) {
        if constexpr (has_codec_write<T>) Codec<T>::write(w, v);
        else w.value(Codec<T>::encode(v));
    } else if constexpr (std::same_as<T, Value> || std::same_as<T, bool> || is_integer<T> ||
                         std::same_as<T, std::string>) {
        w.value(v);
    } else if constexpr (std::floating_point<T>) {
        w.value(static_cast<double>(v));
    } else if constexpr (optional_of<T>::value) {
        if (!v) w.null();
        else write_value(w, *v);
    } else if constexpr (vector_of<T>::value || std_array_of<T>::value) {
        w.begin_array();
        for (const auto& e : v) write_value(w, e);
        w.end_array();
    } else if constexpr (map_of<T>::value) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            write_value(w, e);
        }
        w.end_object();
    } else if constexpr (is_named_enum<T>) {
        std::string_view n = to_name(v);
        if (n.empty()) w.null();
        else w.value(n);
    } else if constexpr (is_union<T>) {
        std::visit(
            [&](const auto& a) {
                using A = std::remove_cvref_t<decltype(a)>;
                if constexpr (tagged_of<std::remove_cvref_t<decltype(union_of<T>)>>::value) {
                    if constexpr (is_record<A>) {
                        w.begin_object();
                        w.key(union_of<T>.tag);
                        w.value(active_tag(v));
                        write_fields(w, a);
                        w.end_object();
                    } else {
                        // Merging the members of an alternative that is not a record into the
                        // tag's object is left to encode_value, so the whole union v is encoded
                        // here and not just a.
                        w.value(encode_value(v));
                    }
                } else {
                    write_value(w, a);
                }
            },
            v);
    } else if constexpr (is_record<T>) {
        w.begin_object();
        write_fields(w, v);
        w.end_object();
    } else {
        static_assert(sizeof(T) == 0, "no JSON form declared for this type");
    }
}

}  // namespace pv::json::detail

namespace pv::json {

template <class T> auto decode(const Value& v, const DecodeOptions& options) -> std::expected<T, Error> {
    return detail::decode_value<T>(v, options);
}

template <class T> auto from_text(std::string_view text, const DecodeOptions& options) -> std::expected<T, Error> {
    // Read into the compact document: no tree of Values for a record read from text.
    auto doc = PV_TRY(parse_document(text, options.limits));
    // The view points into doc, which is destroyed on return. Decoded strings are copies, and a
    // member kept as a Value is a deep copy, so neither refers to it.
    return detail::decode_read<T>(detail::NodeRead(doc), options);
}

template <class T> Value encode(const T& v) { return detail::encode_value(v); }

template <class T> void write(Writer& w, const T& v) { detail::write_value(w, v); }

template <class T> std::string to_text(const T& v, Style style) {
    Writer w(style);
    detail::write_value(w, v);
    return w.take();
}

// The first entry with this value gives the name. An empty view means that the value is not in the
// table, and the encoders turn that into null.
template <class E> constexpr std::string_view to_name(E e) {
    for (const auto& entry : enum_names<E>.list)
        if (entry.value == e) return entry.name;
    return {};
}

namespace detail {

// The size of each name's buffer. The check in TypeNames refuses a size equal to it, so a name has
// at most 47 characters and a zero always follows it.
inline constexpr std::size_t k_longest_type_name = 48;

// A name with a changed first letter exists nowhere in enum_names, so it needs storage of its own.
// These static arrays provide it, and to_type_name can return views into them.
template <class E> struct TypeNames {
    static constexpr auto list = [] {
        const auto& names = enum_names<E>.list;
        std::array<std::array<char, k_longest_type_name>, std::tuple_size_v<std::remove_cvref_t<decltype(names)>>> out{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool declared = !names[i].type_name.empty();
            const std::string_view name = declared ? names[i].type_name : names[i].name;
            // The list is computed at compile time, where a throw cannot be evaluated, so a name
            // that is too long stops the build and is never cut short.
            if (name.size() >= k_longest_type_name) throw "a value-set name longer than k_longest_type_name";
            for (std::size_t c = 0; c < name.size(); ++c) out[i][c] = name[c];
            // A declared type_name is copied unchanged. Otherwise the JSON name is used with its
            // first letter raised if it is a to z: "queued" becomes "Queued", while a name
            // starting with a digit stays as it is.
            if (!declared && !name.empty() && out[i][0] >= 'a' && out[i][0] <= 'z') out[i][0] = char(out[i][0] - 'a' + 'A');
        }
        return out;
    }();
};

}  // namespace detail

// Needs a table with at least one entry. A value that is not listed leaves at = 0 and so gets the
// first entry's name, unlike to_name, which returns an empty view.
template <class E> constexpr std::string_view to_type_name(E e) {
    const auto& names = enum_names<E>.list;
    std::size_t at = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].value == e) at = i;
    // The stored array has a fixed size and is padded with zeros, so the length comes from the
    // source name. This must pick between type_name and name just as TypeNames does; raising the
    // first letter does not change the length.
    const std::size_t size = names[at].type_name.empty() ? names[at].name.size() : names[at].type_name.size();
    return std::string_view(detail::TypeNames<E>::list[at].data(), size);
}

// Matches the whole name exactly, including case, and only JSON names: the results of to_type_name
// are not looked up here. Text without an entry gives nullopt.
template <class E> constexpr std::optional<E> from_name(std::string_view text) {
    for (const auto& entry : enum_names<E>.list)
        if (entry.name == text) return entry.value;
    return std::nullopt;
}

}  // namespace pv::json
