#include <fmt/format.h>

#include "core/setup/actions/action.h"
#include "core/setup/packs.h"
#include "core/setup/plan.h"

namespace pv {

auto validate_action(const BlenderExtensionInstall& ext, const ActionCheck& check) -> std::expected<void, std::string> {
    const auto archive = resolve_pack_source(check.dir, check.packs_dir, ext.zip);
    if (!archive)
        return std::unexpected(fmt::format("blenderExtensionInstall: `{}` liegt außerhalb der Pakete", ext.zip));
    if (!is_regular_following_links(*archive))
        return std::unexpected(fmt::format("blenderExtensionInstall: `{}` fehlt", ext.zip));
    return {};
}

// A sandboxed installation cannot run the program to install an extension; an
// archive the active setup installed successfully is not installed again.
auto plan_action(const BlenderExtensionInstall& ext, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError> {
    const auto& pack = planning.input.pack;
    const auto& scope = planning.input.scope;
    if (scope.install_kind == InstallKind::Flatpak) return std::nullopt;
    auto zip = resolve_pack_source(pack.dir, pack.packs_dir, ext.zip);
    if (!zip) return std::nullopt;
    std::string digest;
    if (auto declared = pack.sha256.find(ext.zip); declared != pack.sha256.end()) {
        digest = declared->second;
    } else {
        auto computed = file_digest_hex(*zip);
        if (!computed) return std::unexpected(std::move(computed).error());
        digest = std::move(*computed);
    }
    auto bytes = size_of(*zip);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    bool run = true;
    if (planning.active) {
        for (const auto& a : planning.active->actions)
            if (a.kind == "blenderExtensionInstall" && a.sha256 == digest && a.exit_code == 0) run = false;
    }
    const auto root = scope.roots.find(RootKind::BlenderExtensions);
    return SetupOperation{planning.component.id, "extension:" + ext.zip, ext.zip,
                          root != scope.roots.end() ? root->second : std::filesystem::path(), std::move(digest),
                          OperationSkip{}, BlenderExtensionAction{std::move(*zip), ext.zip, run},
                          *bytes, RootKind::BlenderExtensions};
}

}  // namespace pv
