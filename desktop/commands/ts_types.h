#pragma once
// TypeScript types of the page's typed client, derived from the same JSON
// descriptions that read and write the records, so the two cannot drift. A
// record, value set or union with a `json::ts_name` is declared once under that
// name and referred to by it; one without is spelled out where it is used.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/record.h"

namespace pv::commands {

// Requests may leave out what the reader fills in; results always carry every
// member, null included.
enum class TsUse { Input, Output };

// The named declarations a piece of the contract refers to.
class TsDeclarations {
public:
    // False when the name is declared or being declared: a type that refers to
    // itself stops there.
    auto claim(const std::string& name) -> bool { return texts_.try_emplace(name).second; }
    void define(const std::string& name, std::string text) { texts_[name] = std::move(text); }
    // Whether the input form of a name differs from its output form; none
    // while unknown. Computing it claims the name as "the same" first, so a
    // type that refers to itself terminates.
    auto differs(const std::string& name) const -> std::optional<bool>;
    void set_differs(const std::string& name, bool value) { differs_[name] = value; }
    // Empty when another declaration of a name says something else: two
    // records would share one page name.
    auto merge(const TsDeclarations& other) -> std::string;
    auto texts() const -> const std::map<std::string, std::string>& { return texts_; }

private:
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> differs_;
};

template <class T>
auto ts_type(TsUse use, TsDeclarations& decls) -> std::string;

// A type whose JSON form is written by hand may describe its page type here:
//   static auto shape(TsUse, TsDeclarations&) -> std::string;
template <class T>
struct TsHandWritten {};

namespace ts_detail {

template <class T>
constexpr bool described(const T&) {
    return !std::is_same_v<T, json::NotDescribed>;
}
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using type = T; };
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using type = T; };
template <class T, std::size_t N> struct IsVector<std::array<T, N>> : std::true_type { using type = T; };
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type { using type = T; };

auto quoted(std::string_view text) -> std::string;
auto property(std::string_view name) -> std::string;  // quoted unless a plain identifier
// "A | B" as an array element or inside another union needs parentheses.
auto grouped(const std::string& type) -> std::string;
// "{ a: A; b: B; }" on one line, or the body of an interface over several.
auto inline_object(const std::vector<std::string>& members) -> std::string;
auto interface_body(const std::vector<std::string>& members) -> std::string;

template <class T>
auto member_lines(TsUse use, TsDeclarations& decls) -> std::vector<std::string> {
    std::vector<std::string> lines;
    std::apply(
        [&](const auto&... f) {
            ((lines.push_back(
                 property(f.name) +
                 ((use == TsUse::Input &&
                   (f.has_default || IsOptional<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>::value))
                      ? "?: "
                      : ": ") +
                 ts_type<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(use, decls) + ";")),
             ...);
        },
        json::members<T>.list);
    return lines;
}

template <class T>
auto tagged_record(TsUse use, TsDeclarations& decls, std::string_view tag_name, std::string_view tag)
    -> std::string {
    auto lines = member_lines<T>(use, decls);
    lines.insert(lines.begin(), property(tag_name) + ": " + quoted(tag) + ";");
    return inline_object(lines);
}

// The alternatives of a union, one spelled-out type each.
template <class V>
auto union_alternatives(TsUse use, TsDeclarations& decls) -> std::vector<std::string> {
    std::vector<std::string> out;
    const auto& u = json::union_of<V>;
    std::apply(
        [&](const auto&... alt) {
            using namespace std;
            if constexpr (requires { u.tag; }) {
                (out.push_back(tagged_record<typename remove_cvref_t<decltype(alt)>::type>(use, decls, u.tag, alt.name)),
                 ...);
            } else {
                (out.push_back(grouped(ts_type<typename remove_cvref_t<decltype(alt)>::type>(use, decls))), ...);
            }
        },
        u.alts);
    return out;
}

inline auto joined(const std::vector<std::string>& parts, std::string_view sep) -> std::string {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
    return out;
}

// The type spelled out, named members referred to by their names.
template <class T>
auto shape(TsUse use, TsDeclarations& decls) -> std::string {
    if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return "unknown";
    } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) {
        return "null";
    } else if constexpr (IsOptional<T>::value) {
        return grouped(ts_type<typename IsOptional<T>::type>(use, decls)) + " | null";
    } else if constexpr (IsVector<T>::value) {
        return grouped(ts_type<typename IsVector<T>::type>(use, decls)) + "[]";
    } else if constexpr (IsMap<T>::value) {
        return "Record<string, " + ts_type<typename IsMap<T>::type>(use, decls) + ">";
    } else if constexpr (std::is_enum_v<T> && described(json::enum_names<T>)) {
        std::vector<std::string> names;
        for (const auto& n : json::enum_names<T>.list) names.push_back(quoted(n.name));
        return joined(names, " | ");
    } else if constexpr (described(json::union_of<T>)) {
        return joined(union_alternatives<T>(use, decls), " | ");
    } else if constexpr (described(json::members<T>)) {
        return inline_object(member_lines<T>(use, decls));
    } else if constexpr (requires { TsHandWritten<T>::shape(use, decls); }) {
        return TsHandWritten<T>::shape(use, decls);
    } else if constexpr (requires { typename json::Codec<T>::ts_like; }) {
        return ts_type<typename json::Codec<T>::ts_like>(use, decls);
    } else {
        // Hand-written forms say nothing about their shape.
        return "unknown";
    }
}

// `export interface Name {…}` for a record, `export type Name = …;` otherwise,
// a union of records one alternative per line.
template <class T>
auto declaration(const std::string& name, TsUse use, TsDeclarations& decls) -> std::string {
    if constexpr (std::is_enum_v<T> || !described(json::members<T>)) {
        if constexpr (requires { TsHandWritten<T>::alternatives(use, decls); }) {
            std::string out = "export type " + name + " =";
            for (const auto& alt : TsHandWritten<T>::alternatives(use, decls)) out += "\n  | " + alt;
            return out + ";\n";
        } else if constexpr (described(json::union_of<T>) && !std::is_enum_v<T>) {
            std::string out = "export type " + name + " =";
            for (const auto& alt : union_alternatives<T>(use, decls)) out += "\n  | " + alt;
            return out + ";\n";
        } else {
            return "export type " + name + " = " + shape<T>(use, decls) + ";\n";
        }
    } else {
        return "export interface " + name + " " + interface_body(member_lines<T>(use, decls)) + "\n";
    }
}

// A request that leaves out members the reader fills in is another type than
// the record the core answers with; it gets the name followed by "Input".
template <class T>
auto input_differs(TsDeclarations& decls) -> bool {
    const std::string name(json::ts_name<T>);
    if (auto known = decls.differs(name)) return *known;
    decls.set_differs(name, false);
    TsDeclarations scratch = decls;
    bool differs = shape<T>(TsUse::Input, scratch) != shape<T>(TsUse::Output, scratch);
    decls.set_differs(name, differs);
    return differs;
}

}  // namespace ts_detail

template <class T>
auto ts_type(TsUse use, TsDeclarations& decls) -> std::string {
    using namespace ts_detail;
    if constexpr (json::ts_name<T>.empty()) {
        return shape<T>(use, decls);
    } else {
        std::string name(json::ts_name<T>);
        if (use == TsUse::Input && input_differs<T>(decls)) name += "Input";
        if (decls.claim(name)) decls.define(name, declaration<T>(name, use, decls));
        return name;
    }
}

}  // namespace pv::commands
