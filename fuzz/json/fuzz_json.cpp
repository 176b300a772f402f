// Whatever the reader accepts must write back and read again to the same value,
// in both layouts, and typed decoding of any accepted value must not crash and
// must give what reading the text as a record gives.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/document.h"
#include "core/json/record.h"

namespace fz {
enum class Tone { Light, Dark };
struct Inner {
    Tone tone{};
    std::optional<double> scale;
};
struct Outer {
    std::uint8_t version = 0;
    std::string name;
    std::vector<Inner> items;
    std::map<std::string, std::int32_t> counts;
    std::optional<std::uint64_t> size;
};
struct A {
    std::string id;
};
struct B {
    std::int64_t n = 0;
};
using U = std::variant<A, B>;
}  // namespace fz

namespace pj = pv::json;
template <> inline constexpr auto pj::enum_names<fz::Tone> =
    pj::names(pj::name(fz::Tone::Light, "light"), pj::name(fz::Tone::Dark, "dark"));
template <> inline constexpr auto pj::members<fz::Inner> =
    pj::fields(pj::field("tone", &fz::Inner::tone), pj::field("scale", &fz::Inner::scale));
template <> inline constexpr auto pj::members<fz::Outer> = pj::fields(
    pj::field("version", &fz::Outer::version), pj::field("name", &fz::Outer::name, pj::or_default),
    pj::field("items", &fz::Outer::items, pj::or_default), pj::field("counts", &fz::Outer::counts, pj::or_default),
    pj::field("size", &fz::Outer::size));
template <> inline constexpr auto pj::members<fz::A> = pj::fields(pj::field("id", &fz::A::id));
template <> inline constexpr auto pj::members<fz::B> = pj::fields(pj::field("n", &fz::B::n));
template <> inline constexpr auto pj::union_of<fz::U> =
    pj::tagged("type", pj::alt<fz::A>("a"), pj::alt<fz::B>("b"));

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <class T> void typed(std::string_view input, const pj::Value& v) {
    for (const pj::DecodeOptions& o : {pj::DecodeOptions{}, pj::k_from_value}) {
        auto r = pj::decode<T>(v, o);
        // Read from the text (through the compact document), the same record or the same fault.
        auto read = pj::from_text<T>(input, o);
        check(read.has_value() == r.has_value());
        if (!r) {
            check(read.error() == r.error());
            continue;
        }
        check(pj::to_text(*read) == pj::to_text(*r));
        // A decoded record writes a text that decodes to a record writing the same text.
        std::string text = pj::to_text(*r);
        auto again = pj::from_text<T>(text);
        check(again.has_value());
        check(pj::to_text(*again) == text);
        check(pj::to_text(pj::encode(*r)) == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = pj::parse(text);
    // The compact document reads exactly what the tree reads.
    auto doc = pj::parse_document(text);
    check(doc.has_value() == v.has_value());
    if (!v) {
        check(!v.error().message.empty());
        check(doc.error() == v.error());
        return 0;
    }
    for (pj::Style style : {pj::Style::Compact, pj::Style::Indented}) {
        std::string out = pj::to_text(*v, style);
        check(pj::to_text(*doc, style) == out);
        auto back = pj::parse(out);
        check(back.has_value());
        check(*back == *v);
        check(pj::to_text(*back, style) == out);
    }
    pj::Value s = pj::sorted(*v);
    check(pj::parse(pj::to_text(s)).has_value());
    typed<fz::Outer>(text, *v);
    typed<fz::U>(text, *v);
    typed<std::vector<std::string>>(text, *v);
    return 0;
}
