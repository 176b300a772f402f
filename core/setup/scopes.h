#pragma once
// Setup scopes: the sets of program folders a pack can be applied to, one per
// group of installations that share them, with an id that stays the same for
// the same folders on every run.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/installation.h"
#include "core/detect/services.h"
#include "core/error/value_sets.h"
#include "core/json/record.h"
#include "core/setup/env.h"
#include "core/setup/packs.h"

namespace pv {

enum class ScopeKind { UserProfile, PortableInstall, FlatpakProfile, SnapProfile, UserFonts };

struct SetupScope {
    std::string scope_id;
    std::vector<std::string> installation_ids;  // in the order they were met
    std::optional<std::string> program_id;
    std::optional<std::filesystem::path> executable;
    std::map<RootKind, std::filesystem::path> roots;  // always holds ProjectTemplates
    ScopeKind scope_kind = ScopeKind::UserProfile;
    std::optional<SetupUnsupportedReason> unsupported_reason;
    std::optional<InstallKind> install_kind;
};

// XDG_DATA_HOME, else home/.local/share.
auto linux_data_home(const SetupEnv& env) -> std::optional<std::filesystem::path>;
// home/.var/app/<app_id>.
auto flatpak_app_dir(const SetupEnv& env, std::string_view app_id) -> std::optional<std::filesystem::path>;
// home/Library/Application Support.
auto mac_app_support_dir(const SetupEnv& env) -> std::optional<std::filesystem::path>;

// short_hash_id of "<program or ->|<Kind>|<root>=<folder>..." with the roots
// in RootKind order and every folder as lossy UTF-8.
auto make_scope_id(const std::optional<std::string>& program_id, ScopeKind kind,
                   const std::map<RootKind, std::filesystem::path>& roots) -> std::string;

// Pure: touches no file and never fails. Scopes keep the order in which their
// ids first appear; installations sharing an id join the first one's scope.
auto setup_scopes(const SetupPack& pack, const std::vector<SetupTarget>& targets, const SetupEnv& env)
    -> std::vector<SetupScope>;

// A folder as the text that ids, manifests and answers carry.
auto path_text(const std::filesystem::path& path) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ScopeKind> = pv::json::names(
    pv::json::name(pv::ScopeKind::UserProfile, "userProfile"),
    pv::json::name(pv::ScopeKind::PortableInstall, "portableInstall"),
    pv::json::name(pv::ScopeKind::FlatpakProfile, "flatpakProfile"),
    pv::json::name(pv::ScopeKind::SnapProfile, "snapProfile"), pv::json::name(pv::ScopeKind::UserFonts, "userFonts"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ScopeKind> = "ScopeKind";
