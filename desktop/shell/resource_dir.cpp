/*
 * Tries candidate folders in a fixed order and returns the first that exists; the error_code
 * overloads make an unreadable candidate count as absent instead of throwing.
 */
#include "desktop/shell/resource_dir.h"

namespace pv::shell {

namespace fs = std::filesystem;

auto find_resource_dir(const fs::path& exe, const ResourcePlaces& places) -> std::expected<fs::path, std::string> {
    std::error_code ec;
    const fs::path beside = exe.parent_path() / "resources";
    if (fs::is_directory(beside, ec)) return beside;
    if (!places.installed_relative.empty()) {
        const fs::path installed = (exe.parent_path() / places.installed_relative).lexically_normal();
        if (fs::is_directory(installed / "packs", ec)) return installed;
    }
    if (!places.build_tree.empty()) {
        // A purely textual comparison: for the tree /b, /b/bin/app gives "bin/app" and matches,
        // while /c/app gives "../c/app" and is outside.
        const auto rel = exe.lexically_relative(places.build_tree);
        if (!rel.empty() && *rel.begin() != ".." && fs::is_directory(places.source_resources, ec))
            return places.source_resources;
    }
    return std::unexpected(std::string("Ressourcenordner nicht gefunden"));
}

}  // namespace pv::shell
