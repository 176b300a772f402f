#pragma once
// The steps of a setup-pack action, one file per kind (install_font.cpp,
// write_config.cpp, blender_extension.cpp). Packs and the planner reach them only
// through std::visit over PackAction, so a kind added to PackAction fails to
// compile until each of its steps exists.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/detect/services.h"
#include "core/error/core_error.h"
#include "core/setup/manifest.h"
#include "core/setup/pack.h"
#include "core/setup/plan.h"

namespace pv {

// What validating a pack's action may look at.
struct ActionCheck {
    const RawPack& raw;
    const std::filesystem::path& dir;
    const std::filesystem::path& packs_dir;
};

// What planning one action may look at: the file operations planned before the
// actions and the component the actions belong to.
struct ActionPlanning {
    const PlanInput& input;
    const std::optional<Manifest>& active;
    std::span<const SetupOperation> file_ops;
    const PackComponent& component;
};

// The first rule the action breaks, as the pack's error text.
auto validate_action(const InstallFont& action, const ActionCheck& check) -> std::expected<void, std::string>;
auto validate_action(const WriteConfig& action, const ActionCheck& check) -> std::expected<void, std::string>;
auto validate_action(const BlenderExtensionInstall& action, const ActionCheck& check)
    -> std::expected<void, std::string>;

// The operation the action plans; nothing when it does not apply to this scope.
auto plan_action(const InstallFont& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError>;
auto plan_action(const WriteConfig& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError>;
auto plan_action(const BlenderExtensionInstall& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError>;

// Takes back the extensions a manifest records as installed; the count removed.
// Failures are logged: the files of the setup are undone regardless.
auto remove_blender_extensions(const Manifest& manifest, const ProcessRunner& runner) -> std::uint32_t;

// The one dispatch over the kinds: a kind without its overload above does not
// compile here.
template <class Action = PackAction>
auto validate_pack_action(const Action& action, const ActionCheck& check) -> std::expected<void, std::string> {
    return std::visit([&](const auto& a) { return validate_action(a, check); }, action);
}
template <class Action = PackAction>
auto plan_pack_action(const Action& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError> {
    return std::visit([&](const auto& a) { return plan_action(a, planning); }, action);
}

// Shared by the packs' reader, the planner and the actions.
auto is_regular_following_links(const std::filesystem::path& path) -> bool;
// "\" as "/": the form relative paths are compared and recorded in.
auto slashed(std::string_view rel) -> std::string;
auto text_digest(std::string_view text) -> std::string;
auto size_of(const std::filesystem::path& path) -> std::expected<std::uint64_t, SetupError>;
// The digest the pack declares for a source as written, else the file's own.
auto source_digest(const SetupPack& pack, const std::string& rel, const std::filesystem::path& source)
    -> std::expected<std::string, SetupError>;

}  // namespace pv
