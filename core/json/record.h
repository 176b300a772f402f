#pragma once
// Typed reading and writing of records, declared once per record.
//
//   struct JobInfo { std::string id; JobKind kind; std::optional<std::string> subject; };
//   template <> inline constexpr auto pv::json::members<JobInfo> = pv::json::fields(
//       pv::json::field("id", &JobInfo::id),              // required
//       pv::json::field("kind", &JobInfo::kind),
//       pv::json::field("subject", &JobInfo::subject));   // std::optional: absent or null -> nullopt
//   template <> inline constexpr std::string_view pv::json::ts_name<JobInfo> = "JobInfo";  // the page's name
//   // absent keeps the default member value: pv::json::field("x", &T::x, pv::json::or_default)
//
//   enum class JobKind { LibraryScan, LibraryPack };
//   template <> inline constexpr auto pv::json::enum_names<JobKind> = pv::json::names(
//       pv::json::name(JobKind::LibraryScan, "libraryScan"),
//       pv::json::name(JobKind::LibraryPack, "libraryPack"));
//
//   using Progress = std::variant<Started, Step>;        // tag member anywhere in the object
//   template <> inline constexpr auto pv::json::union_of<Progress> = pv::json::tagged("type",
//       pv::json::alt<Started>("started"), pv::json::alt<Step>("step"));
//   using Fill = std::variant<std::string, Gradient>;    // first alternative that reads wins
//   template <> inline constexpr auto pv::json::union_of<Fill> = pv::json::untagged(
//       pv::json::alt<std::string>(), pv::json::alt<Gradient>());
//
//   auto job = PV_TRY(json::from_text<JobInfo>(bytes));
//   std::string text = json::to_text(job, json::Style::Indented);
//
// The specialisations are written at global scope or inside namespace pv (qualified
// as above), or inside namespace pv::json.
//
// Reading: members in any order; unknown members skipped (or refused); a repeated
// member refused with "duplicate field `x`" (or, with Duplicates::KeepLast, the last
// one counts); a missing required member gives "missing field `x`", the first
// missing one in declared order. A record may also be given as an array of its
// member values in declared order (trailing `or_default` members may be left out),
// a value-set member also as an object with one member named by the value whose
// value is null or {}. Integers must fit their width; floats accept integers.
// Messages, each followed by " at line {} column {}" when read from text:
//   invalid type: string "a", expected u32          invalid value: integer `300`, expected u8
//   unknown variant `x`, expected one of `a`, `b`, `c`   (`a` or `b` for two, `a` for one)
//   invalid type: floating point `1.0`, expected u64   invalid length 1, expected struct Name with 2 elements
//   invalid length 3, expected fewer elements in array   (an array form with too many values)
// A tagged union may carry its own name (`tagged(...).named("Fill")`): "internally
// tagged enum Fill", "struct variant Fill::Solid with 1 element". A union declared
// `buffering()` reads its variants the way a buffering reader does: inside it an
// array form with too many values reads "invalid length 3, expected 2 elements in
// sequence", and a nested tagged union there also takes its variant's index as tag.
// An untagged union declared `buffering()` goes one step further: inside it a
// value set also reads from its index in declared order. Readers of files that
// must hold names pass `Indices::Refuse`, which takes neither index form.
// std::array<T, N> reads from an array of exactly N values ("an array of length N").
//
// from_text parses the whole text (into a compact Document, not a tree of Values)
// before it decodes, so a syntax fault anywhere is reported before a bad member
// that stands earlier in the text; it reads exactly what decode(parse(text)) reads.
// For a value read as a generic tree first (a map's view: sorted names, the last
// of a repeated name), decode `sorted(value)` with `k_from_value`.
//
// Writing: every member in declared order, std::nullopt as null, value sets by name,
// maps in ascending byte order of their keys, tagged unions with the tag first.
//
// Hand-written forms: specialise Codec<T> with
//   static std::expected<T, Error> decode(const Value&, const DecodeOptions&);
//   static Value encode(const T&);
//   static void write(Writer&, const T&);   // optional; else the encoded value is written
//   using ts_like = U;                        // optional; the page's TypeScript spells T as it spells U
// and build errors with the helpers below (invalid_type, missing_field, ...).

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/document.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace pv::json {

enum class Duplicates : std::uint8_t { Refuse, KeepLast };
enum class UnknownMembers : std::uint8_t { Skip, Refuse };
enum class Positions : std::uint8_t { Report, Omit };

// How null is named in messages: "null", or "unit value" as some readers put it.
enum class NullWord : std::uint8_t { Null, UnitValue };

// Whether the index forms that buffered unions take are taken at all.
enum class Indices : std::uint8_t { Accept, Refuse };

struct DecodeOptions {
    Duplicates duplicates = Duplicates::Refuse;
    UnknownMembers unknown = UnknownMembers::Skip;
    Positions positions = Positions::Report;
    NullWord null_word = NullWord::Null;
    Indices indices = Indices::Accept;
    // Set by the toolkit itself while it reads the variant of a buffered union,
    // and of a buffered untagged one.
    bool in_buffered_union = false;
    bool in_buffered_untagged = false;
    // What from_text hands the reader.
    ParseLimits limits{};
};

// For values read into a generic value first and converted afterwards, as a map
// would hold them: a repeated name counts once with its last value, and faults
// carry no position in the text.
inline constexpr DecodeOptions k_from_value{Duplicates::KeepLast, UnknownMembers::Skip, Positions::Omit};

// ---- descriptions ---------------------------------------------------------

struct NotDescribed {};
template <class T> inline constexpr auto members = NotDescribed{};
template <class T> inline constexpr auto enum_names = NotDescribed{};
template <class T> inline constexpr auto union_of = NotDescribed{};
// The name the page's TypeScript gives a record, value set or union that crosses
// to it; written beside the record's members. Unnamed ones are spelled out
// where they are used.
template <class T> inline constexpr std::string_view ts_name = {};

template <class T> struct Codec {
    using pv_json_no_codec = void;
};

struct OrDefault {};
inline constexpr OrDefault or_default{};

template <class T, class M> struct Field {
    std::string_view name;
    M T::*member;
    bool has_default;
};
template <class T, class M> constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member, false};
}
template <class T, class M> constexpr Field<T, M> field(std::string_view name, M T::*member, OrDefault) {
    return {name, member, true};
}
template <class... F> struct Fields {
    std::tuple<F...> list;
};
template <class... F> constexpr Fields<F...> fields(F... f) { return Fields<F...>{std::tuple<F...>{f...}}; }

template <class E> struct EnumName {
    E value;
    std::string_view name;
    // The declared name, when it is not the text with its first letter raised.
    std::string_view type_name{};
};
template <class E> constexpr EnumName<E> name(E value, std::string_view text) { return {value, text}; }
template <class E> constexpr EnumName<E> name(E value, std::string_view text, std::string_view type_name) {
    return {value, text, type_name};
}
// How a value set reads from an object of one member: the member's value may be
// null or {} (the default), or null only.
enum class UnitForms : std::uint8_t { NullOrEmptyObject, NullOnly };
template <class E, std::size_t N> struct EnumNames {
    std::array<EnumName<E>, N> list;
    UnitForms unit_forms = UnitForms::NullOrEmptyObject;
    constexpr EnumNames null_unit_only() const {
        EnumNames out = *this;
        out.unit_forms = UnitForms::NullOnly;
        return out;
    }
};
template <class E, class... R> constexpr auto names(EnumName<E> first, R... rest) {
    return EnumNames<E, 1 + sizeof...(R)>{{{first, rest...}}};
}

template <class T> struct Alt {
    std::string_view name;
    using type = T;
};
template <class T> constexpr Alt<T> alt(std::string_view name = {}) { return {name}; }
template <class... A> struct Tagged {
    std::string_view tag;
    std::tuple<A...> alts;
    std::string_view name{};
    bool buffered = false;
    constexpr Tagged named(std::string_view union_name) const {
        Tagged out = *this;
        out.name = union_name;
        return out;
    }
    constexpr Tagged buffering() const {
        Tagged out = *this;
        out.buffered = true;
        return out;
    }
};
template <class... A> constexpr Tagged<A...> tagged(std::string_view tag, A... alts) { return {tag, {alts...}}; }
template <class... A> struct Untagged {
    std::tuple<A...> alts;
    std::string_view name{};
    bool buffered = false;
    constexpr Untagged named(std::string_view union_name) const {
        Untagged out = *this;
        out.name = union_name;
        return out;
    }
    constexpr Untagged buffering() const {
        Untagged out = *this;
        out.buffered = true;
        return out;
    }
};
template <class... A> constexpr Untagged<A...> untagged(A... alts) { return {{alts...}}; }

// ---- error helpers (also for hand-written codecs) -------------------------

// "string \"a\"", "integer `5`", "floating point `1.0`", "boolean `true`", "null", "sequence", "map"
std::string describe(const Value& v);
// The same, with null named as the options say.
std::string describe(const Value& v, const DecodeOptions& options);
// A fault at `at`, unless the options omit positions.
Error error_at(std::string message, Position at, const DecodeOptions& options);
Error invalid_type(const Value& v, std::string_view expected, const DecodeOptions& options);
Error invalid_value(const Value& v, std::string_view expected, const DecodeOptions& options);
// Reported after the object's closing brace.
Error missing_field(std::string_view name, const Value& object, const DecodeOptions& options);
// Reported at the repeated member's name.
Error duplicate_field(const Member& member, const DecodeOptions& options);
Error unknown_field(const Member& member, const std::string_view* expected, std::size_t count,
                    const DecodeOptions& options);
Error unknown_variant(std::string_view got, const std::string_view* expected, std::size_t count, Position at,
                      const DecodeOptions& options);
// An array form with `given` values where `takes` were wanted: "fewer elements in
// array", or "{takes} elements in sequence" inside a buffered union.
Error too_many_elements(std::size_t given, std::size_t takes, const Value& array, const DecodeOptions& options);
// "with 1 element", "with 3 elements"
std::string with_elements(std::size_t count);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(const std::string_view* names, std::size_t count);

// ---- functions ------------------------------------------------------------

template <class T> auto decode(const Value& v, const DecodeOptions& options = {}) -> std::expected<T, Error>;
template <class T> auto from_text(std::string_view text, const DecodeOptions& options = {})
    -> std::expected<T, Error>;
template <class T> Value encode(const T& v);
template <class T> void write(Writer& w, const T& v);
template <class T> std::string to_text(const T& v, Style style = Style::Compact);

// The declared name of a value-set member; empty for a value outside the set.
template <class E> constexpr std::string_view to_name(E e);
template <class E> constexpr std::optional<E> from_name(std::string_view text);
// The value's name as the code declares it: its text with the first letter
// upper-cased ("garmentColor" -> "GarmentColor"), or the declared name given
// beside a text that does not spell it ("7z" -> "SevenZ"); the first value's for
// a value outside the set.
template <class E> constexpr std::string_view to_type_name(E e);

}  // namespace pv::json

#include "core/json/record_impl.h"
