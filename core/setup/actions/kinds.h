#pragma once
// The kinds of setup-pack action, each declared once, here. A kind is its record
// in "pack.json", and beside its members it names
//   type     its "type" in "pack.json" and its "kind" among a manifest's actions
//            (both on disk: never renamed),
//   shown    how a step of the kind reads in the plan and the progress,
//   Planned  what the plan carries from the planner to the apply.
// The pack's action union, the plan's operation union and the page's names of
// the plan steps are derived from the list `ActionKinds` below. Each kind's steps
// live in actions/<kind>.cpp and are declared in actions/action.h, which reaches
// them only through std::visit: a kind added to the list without every one of
// its steps does not compile.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/error/value_sets.h"
#include "core/json/record.h"

namespace pv {

// A plan step as the page reads it: what a file step does to its target, or the
// kind of action the step carries out.
enum class SetupPlanItemKind { Create, Update, Skip, Conflict, InstallFont, BlenderExtension, WriteConfig };

// Registers a font file the pack copies.
struct InstallFont {
    static constexpr std::string_view type = "installFont";
    static constexpr SetupPlanItemKind shown = SetupPlanItemKind::InstallFont;
    static constexpr std::string_view shown_name = "installFont";
    struct Planned {
        using Kind = InstallFont;
        std::string file;
        std::string display_name;
        bool run_flag = true;
    };

    std::string file;
    std::string display_name;
};

// Writes a small JSON configuration; `fields` is walked in byte order of its
// keys, a repeated key keeps its last value.
struct WriteConfig {
    static constexpr std::string_view type = "writeConfig";
    static constexpr SetupPlanItemKind shown = SetupPlanItemKind::WriteConfig;
    static constexpr std::string_view shown_name = "writeConfig";
    struct Planned {
        using Kind = WriteConfig;
        std::string content;
    };

    RootKind root = RootKind::KritaResources;
    std::string rel;
    std::map<std::string, std::string> fields;
};

// Installs an extension archive through the program itself.
struct BlenderExtensionInstall {
    static constexpr std::string_view type = "blenderExtensionInstall";
    static constexpr SetupPlanItemKind shown = SetupPlanItemKind::BlenderExtension;
    static constexpr std::string_view shown_name = "blenderExtension";
    struct Planned {
        using Kind = BlenderExtensionInstall;
        std::filesystem::path zip;
        std::string zip_rel;  // as written in the pack
        bool run_flag = true;
    };

    std::string zip;
};

template <class... Kinds> struct KindList {
    static_assert((std::is_same_v<typename Kinds::Planned::Kind, Kinds> && ...), "a kind plans its own record");
    // An action as the pack declares it.
    using Pack = std::variant<Kinds...>;
    // A planned step: the steps that are not pack actions first, then the kinds'.
    template <class... Others> using Planned = std::variant<Others..., typename Kinds::Planned...>;
    // Calls `f` with std::type_identity<Kind> for every kind, in the list's order.
    template <class F> static constexpr void each(F&& f) { (f(std::type_identity<Kinds>{}), ...); }
};

// The one list. Its order is the order in which messages about "pack.json" name
// the kinds.
using ActionKinds = KindList<InstallFont, WriteConfig, BlenderExtensionInstall>;
using PackAction = ActionKinds::Pack;

using InstallFontAction = InstallFont::Planned;
using WriteConfigAction = WriteConfig::Planned;
using BlenderExtensionAction = BlenderExtensionInstall::Planned;

namespace detail {

template <class... Kinds> constexpr auto shown_names(KindList<Kinds...>) {
    using pv::json::name;
    std::array<json::EnumName<SetupPlanItemKind>, 4 + sizeof...(Kinds)> list{
        name(SetupPlanItemKind::Create, "create"), name(SetupPlanItemKind::Update, "update"),
        name(SetupPlanItemKind::Skip, "skip"), name(SetupPlanItemKind::Conflict, "conflict"),
        name(Kinds::shown, Kinds::shown_name)...};
    // The page's names in the order of the value set, whatever the list's order.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    return json::EnumNames<SetupPlanItemKind, 4 + sizeof...(Kinds)>{list};
}

template <class... Kinds> constexpr auto pack_union(KindList<Kinds...>) {
    return json::tagged("type", json::alt<Kinds>(Kinds::type)...);
}

}  // namespace detail

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::SetupPlanItemKind> = pv::detail::shown_names(pv::ActionKinds{});
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupPlanItemKind> = "SetupPlanItemKind";
// Each kind is shown as a value of its own, and every value has its name.
static_assert(
    [] {
        const auto& list = pv::json::enum_names<pv::SetupPlanItemKind>.list;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (static_cast<std::size_t>(list[i].value) != i) return false;
        return true;
    }(),
    "every action kind needs a SetupPlanItemKind value of its own after the four dispositions");

template <>
inline constexpr auto pv::json::members<pv::InstallFont> = pv::json::fields(
    pv::json::field("file", &pv::InstallFont::file), pv::json::field("displayName", &pv::InstallFont::display_name));
template <>
inline constexpr auto pv::json::members<pv::WriteConfig> = pv::json::fields(
    pv::json::field("root", &pv::WriteConfig::root), pv::json::field("rel", &pv::WriteConfig::rel),
    pv::json::field("fields", &pv::WriteConfig::fields));
template <>
inline constexpr auto pv::json::members<pv::BlenderExtensionInstall> =
    pv::json::fields(pv::json::field("zip", &pv::BlenderExtensionInstall::zip));
template <> inline constexpr auto pv::json::union_of<pv::PackAction> = pv::detail::pack_union(pv::ActionKinds{});
