#pragma once
// A patch derived from a section's JSON members, so that a setting is
// declared once and its patch follows it:
//
//   template <> inline constexpr auto pv::patch_leaves_out<Foo> = pv::leaving_out("internal");
//   struct BarPatch : pv::PatchOf<"BarPatch", Bar> {};
//   struct FooPatch : pv::PatchOf<"FooPatch", Foo, BarPatch> {};  // Foo's Bar member patched field by field
//
// The first argument is the patch's name on the page (its ts_name).
//
// Every member the patch does not leave out becomes a field of the same JSON
// name, in the section's order, that may be absent: std::optional<T> for a T
// member (absent or null keeps it), Clearable<T> for a std::optional<T> member
// (null clears it), std::optional<P> for a member whose section has its patch P
// named among the nested ones. A section not named there is replaced whole.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/clearable.h"
#include "core/json/record.h"

namespace pv {

// The JSON names of the members a section's patch has no field for.
template <class Section> inline constexpr auto patch_leaves_out = std::array<std::string_view, 0>{};

template <class... Names> constexpr auto leaving_out(Names... names) {
    return std::array<std::string_view, sizeof...(Names)>{names...};
}

namespace patch_detail {

template <class Section>
inline constexpr std::size_t member_count = std::tuple_size_v<decltype(json::members<Section>.list)>;

template <class Section, std::size_t J>
using member_t =
    std::remove_cvref_t<decltype(std::declval<Section&>().*(std::get<J>(json::members<Section>.list).member))>;

template <class Section> struct Kept {
    std::array<std::size_t, member_count<Section>> index{};  // the section member of each patch field
    std::size_t count = 0;
};

template <class Section> consteval auto kept_members() -> Kept<Section> {
    Kept<Section> kept;
    [&]<std::size_t... J>(std::index_sequence<J...>) {
        (
            [&] {
                for (std::string_view left_out : patch_leaves_out<Section>)
                    if (std::get<J>(json::members<Section>.list).name == left_out)
                        return;
                kept.index[kept.count++] = J;
            }(),
            ...);
    }(std::make_index_sequence<member_count<Section>>{});
    return kept;
}

template <class Section> inline constexpr Kept<Section> kept = kept_members<Section>();

// The nested patch whose section is M, or void.
template <class M, class... Nested> struct nested_patch {
    using type = void;
};
template <class M, class First, class... Rest>
struct nested_patch<M, First, Rest...>
    : std::conditional_t<std::is_same_v<M, typename First::section_type>, std::type_identity<First>,
                         nested_patch<M, Rest...>> {};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class M, class... Nested> constexpr auto field_type() {
    using Inner = typename nested_patch<M, Nested...>::type;
    if constexpr (!std::is_void_v<Inner>)
        return std::type_identity<std::optional<Inner>>{};
    else if constexpr (is_optional<M>::value)
        return std::type_identity<Clearable<typename M::value_type>>{};
    else
        return std::type_identity<std::optional<M>>{};
}

template <class Section, std::size_t I, class... Nested>
using field_t = typename decltype(field_type<member_t<Section, kept<Section>.index[I]>, Nested...>())::type;

// One field; the section member's index keeps two fields of one type apart.
template <std::size_t J, class F> struct Slot {
    F value{};
};

struct PatchBase {};

template <class Section, class Seq, class... Nested> struct Slots;
template <class Section, std::size_t... I, class... Nested>
struct Slots<Section, std::index_sequence<I...>, Nested...>
    : PatchBase, Slot<kept<Section>.index[I], field_t<Section, I, Nested...>>... {
    template <class Patch> static constexpr auto json_fields() {
        return json::fields(json::field<Patch, field_t<Section, I, Nested...>>(
            std::get<kept<Section>.index[I]>(json::members<Section>.list).name,
            &Slot<kept<Section>.index[I], field_t<Section, I, Nested...>>::value, json::or_default)...);
    }
};

}  // namespace patch_detail

// A name given as a template argument.
template <std::size_t N> struct PageName {
    char text[N]{};
    constexpr PageName(const char (&name)[N]) { std::copy_n(name, N, text); }
    constexpr auto view() const -> std::string_view { return {text, N - 1}; }
};

template <PageName Name, class Section, class... Nested>
struct PatchOf : patch_detail::Slots<Section, std::make_index_sequence<patch_detail::kept<Section>.count>, Nested...> {
    static_assert(patch_detail::kept<Section>.count + patch_leaves_out<Section>.size() ==
                      patch_detail::member_count<Section>,
                  "a name the patch leaves out is no member of the section");
    using section_type = Section;
    static constexpr std::string_view page_name = Name.view();
};

// The section member that field `I` of a patch of `Section` stands for.
template <class Section> constexpr auto patched_member(std::size_t i) -> std::size_t {
    return patch_detail::kept<Section>.index[i];
}

}  // namespace pv

namespace pv::json {

template <class Patch>
    requires std::is_base_of_v<patch_detail::PatchBase, Patch>
inline constexpr auto members<Patch> = Patch::template json_fields<Patch>();

template <class Patch>
    requires std::is_base_of_v<patch_detail::PatchBase, Patch>
inline constexpr std::string_view ts_name<Patch> = Patch::page_name;

}  // namespace pv::json
