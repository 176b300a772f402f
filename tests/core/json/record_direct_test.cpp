/*
 * Holds from_text_direct to the results of from_text for one nested record type, faults included.
 * The structs in direct are tied to JSON by specialising members, enum_names and union_of at
 * namespace scope, before the test instantiates a reader for them. Each text goes through both
 * readers under the same options, and outcome turns either result into a string, so a difference
 * in a value, a message or a place fails the comparison. One last check compares with a literal,
 * since agreement alone does not say which value is right.
 */
#include "core/json/record_direct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace direct {

enum class Shade { Light, Dark };
struct Inner {
    std::vector<std::string> tags;
    Shade shade = Shade::Dark;
};
struct Copy {
    std::optional<std::string> of;
};
using Conflict = std::variant<Copy>;
struct Item {
    std::string name;
    Shade shade = Shade::Light;
    std::optional<std::uint32_t> width;
    Inner inner;
    std::optional<Conflict> conflict;
    std::uint8_t small = 3;
    // Starts non-empty so that a reader which appended to the member instead of replacing it would
    // show: the text "p" would then come out as "voreingestelltp".
    std::string preset = "voreingestellt";
};
struct List {
    std::uint32_t format = 0;
    std::vector<Item> items;
};

}  // namespace direct

namespace pj = pv::json;

template <> inline constexpr auto pj::enum_names<direct::Shade> =
    pj::names(pj::name(direct::Shade::Light, "light"), pj::name(direct::Shade::Dark, "dark"));
template <> inline constexpr auto pj::members<direct::Inner> =
    pj::fields(pj::field("tags", &direct::Inner::tags), pj::field("shade", &direct::Inner::shade, pj::or_default));
template <> inline constexpr auto pj::members<direct::Copy> = pj::fields(pj::field("of", &direct::Copy::of));
template <> inline constexpr auto pj::union_of<direct::Conflict> = pj::tagged("kind", pj::alt<direct::Copy>("copy"));
// The order here is also the order of values in the array form. ["f","dark",null,[["t"]],null,9]
// gives name, shade, width, inner, conflict and small in turn; preset has no value there and keeps
// its default, as or_default allows.
template <> inline constexpr auto pj::members<direct::Item> = pj::fields(
    pj::field("name", &direct::Item::name), pj::field("shade", &direct::Item::shade),
    pj::field("width", &direct::Item::width), pj::field("inner", &direct::Item::inner),
    pj::field("conflict", &direct::Item::conflict), pj::field("small", &direct::Item::small, pj::or_default),
    pj::field("preset", &direct::Item::preset, pj::or_default));
template <> inline constexpr auto pj::members<direct::List> =
    pj::fields(pj::field("format", &direct::List::format), pj::field("items", &direct::List::items));

namespace pv::json {
namespace {

// What a reading gave, comparable: the record written again, or the message.
auto outcome(const std::expected<direct::List, Error>& r) -> std::string {
    // The prefixes keep a successful read from comparing equal to a fault.
    return r ? "ok " + to_text(*r) : "error " + r.error().to_string();
}

TEST(FromTextDirect, GivesWhatFromTextGives) {
    const std::string item =
        R"({"name":"a\u00e4\n","shade":"dark","width":7,"inner":{"tags":["x","y"]},"conflict":null})";
    const auto list = [](const std::string& items) { return R"({"format":1,"items":[)" + items + "]}"; };
    std::string deep = "1";
    // Puts 1 inside 140 nested arrays. The result is used below under extra, a member Item does
    // not declare, so the readers must agree on deep nesting even in a value they have no use for.
    for (int i = 0; i < 140; ++i) deep = "[" + deep + "]";
    const std::string cases[] = {
        list(item),
        list(item + "," + item + "," + item),
        list(""),
        // Members in another order, white space everywhere, unknown ones skipped.
        " {\n \"items\" : [ {\"inner\":{\"shade\":\"light\",\"tags\":[]},\"width\":null,\"shade\":\"light\","
        "\"name\":\"b\",\"extra\":{\"x\":[1,2,{}]},\"preset\":\"gesetzt\",\"small\":255} ] ,\"format\" : 2 } \n",
        // A member with a default of its own is replaced, not added to.
        list(R"({"name":"c","shade":"light","inner":{"tags":[]},"preset":""})"),
        // Unions, arrays as records, hand-read numbers.
        list(R"({"name":"d","shade":"light","inner":{"tags":[]},"conflict":{"of":"e","kind":"copy"}})"),
        list(R"(["f","dark",null,[["t"]],null,9])"),
        // Faults: each must come out as from_text reports it.
        list(R"({"name":"g","name":"h","shade":"light","inner":{"tags":[]}})"),
        list(R"({"name":"i","shade":"light"})"),
        list(R"({"name":"j","shade":"grey","inner":{"tags":[]}})"),
        list(R"({"name":"k","shade":"light","inner":{"tags":[]},"small":256})"),
        list(R"({"name":"l","shade":"light","inner":{"tags":[1]}})"),
        list(item + ","),
        list(R"({"name":"m","shade":"light","inner":{"tags":[]},"extra":)" + deep + "}"),
        list(R"({"name":"\ud800","shade":"light","inner":{"tags":[]}})"),
        list(item) + " x",
        R"({"format":1,"items":[)" + item,
        "",
    };
    for (const auto& text : cases) {
        for (const auto& options : {DecodeOptions{}, DecodeOptions{Duplicates::KeepLast}, DecodeOptions{.unknown = UnknownMembers::Refuse},
                                    DecodeOptions{.limits = {.max_string_bytes = 2}}})
            EXPECT_EQ(outcome(from_text_direct<direct::List>(text, options)),
                      outcome(from_text<direct::List>(text, options)))
                << text;
    }
    // Equal outcomes leave open what preset became, so this names the expected value itself.
    EXPECT_EQ(from_text_direct<direct::List>(list(R"({"name":"c","shade":"light","inner":{"tags":[]},"preset":"p"})"))
                  ->items[0]
                  .preset,
              "p");
}

}  // namespace
}  // namespace pv::json
