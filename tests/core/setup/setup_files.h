#pragma once
// File helpers the setup tests share: pack and root contents are written with
// their folders, and declared digests are computed the way the packs state them.

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/setup/packs.h"
#include "core/setup/scopes.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"

namespace pv::test {

inline auto digest(std::string_view text) -> std::string { return sha256_hex(text); }

inline auto bits(const std::filesystem::path& path) -> unsigned {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A pack folder, a setup folder and a krita and fonts root, all under one
// temporary folder; the pack is built field by field by each test.
struct PackFolders {
    TempDir dir;
    std::filesystem::path packs = dir / "packs";
    std::filesystem::path setup = dir / "setup";
    std::filesystem::path krita = dir / "krita";
    std::filesystem::path fonts_root = dir / "fonts";
    SetupPack pack;
    SetupScope scope;

    explicit PackFolders(std::string scope_id) {
        std::filesystem::create_directories(setup);
        pack.id = "brand";
        pack.version = "1.2.0";
        pack.title = "Marke";
        pack.dir = packs / "brand";
        pack.packs_dir = packs;
        scope.scope_id = std::move(scope_id);
        scope.program_id = "krita";
        scope.roots = {{RootKind::KritaResources, krita}, {RootKind::UserFonts, fonts_root}};
    }

    // A pack file with its source and declared digest, in a component.
    void add_file(std::string id, std::string rel, std::string_view content, RootKind root = RootKind::KritaResources,
                  std::string component = "palette", bool optional = false) {
        const auto src = id + ".src";
        put(pack.dir / src, content);
        pack.sha256[src] = digest(content);
        pack.files.push_back(PackFile{id, src, root, std::move(rel), std::nullopt, std::nullopt});
        for (auto& c : pack.components)
            if (c.id == component) {
                c.files.push_back(id);
                return;
            }
        pack.components.push_back(PackComponent{component, ComponentKind::Palette, "Palette", optional, std::nullopt,
                                                std::nullopt, {std::move(id)}, std::nullopt});
    }
};

}  // namespace pv::test
