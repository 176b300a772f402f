#pragma once
// TypeScript types of the page's typed client, derived from the same JSON
// descriptions that read and write the records, so the two cannot drift.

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

template <class T>
auto ts_type(TsUse use) -> std::string;

namespace ts_detail {

template <class T>
constexpr bool described(const T&) {
    return !std::is_same_v<T, json::NotDescribed>;
}
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using type = T; };
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using type = T; };
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type { using type = T; };

auto quoted(std::string_view text) -> std::string;
auto property(std::string_view name) -> std::string;  // quoted unless a plain identifier
// "A | B" as an array element or inside another union needs parentheses.
auto grouped(const std::string& type) -> std::string;

template <class T>
void append_members(std::string& out, TsUse use) {
    std::apply(
        [&](const auto&... f) {
            ((out += " " + property(f.name) +
                     ((use == TsUse::Input &&
                       (f.has_default || IsOptional<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>::value))
                          ? "?: "
                          : ": ") +
                     ts_type<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(use) + ";"),
             ...);
        },
        json::members<T>.list);
}

template <class T>
auto record(TsUse use, std::string_view tag_name = {}, std::string_view tag = {}) -> std::string {
    std::string out = "{";
    if (!tag_name.empty()) out += " " + property(tag_name) + ": " + quoted(tag) + ";";
    append_members<T>(out, use);
    return out + " }";
}

template <class V, class... A>
auto tagged_union(const json::Tagged<A...>& u, TsUse use) -> std::string {
    std::string out;
    std::apply(
        [&](const auto&... alt) {
            ((out += (out.empty() ? "" : " | ") + record<typename std::remove_cvref_t<decltype(alt)>::type>(use, u.tag, alt.name)),
             ...);
        },
        u.alts);
    return out;
}

template <class V, class... A>
auto untagged_union(const json::Untagged<A...>& u, TsUse use) -> std::string {
    std::string out;
    std::apply(
        [&](const auto&... alt) {
            ((out += (out.empty() ? "" : " | ") + grouped(ts_type<typename std::remove_cvref_t<decltype(alt)>::type>(use))),
             ...);
        },
        u.alts);
    return out;
}

}  // namespace ts_detail

template <class T>
auto ts_type(TsUse use) -> std::string {
    using namespace ts_detail;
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
        return grouped(ts_type<typename IsOptional<T>::type>(use)) + " | null";
    } else if constexpr (IsVector<T>::value) {
        return grouped(ts_type<typename IsVector<T>::type>(use)) + "[]";
    } else if constexpr (IsMap<T>::value) {
        return "Record<string, " + ts_type<typename IsMap<T>::type>(use) + ">";
    } else if constexpr (std::is_enum_v<T> && described(json::enum_names<T>)) {
        std::string out;
        for (const auto& n : json::enum_names<T>.list) out += (out.empty() ? "" : " | ") + quoted(n.name);
        return out;
    } else if constexpr (described(json::union_of<T>)) {
        if constexpr (requires { json::union_of<T>.tag; }) return tagged_union<T>(json::union_of<T>, use);
        else return untagged_union<T>(json::union_of<T>, use);
    } else if constexpr (described(json::members<T>)) {
        return record<T>(use);
    } else {
        // Hand-written forms say nothing about their shape.
        return "unknown";
    }
}

}  // namespace pv::commands
