// The setup packs that ship in resources/packs: each one loads, every digest
// is its file's, nothing is a link, every root is one the pack's scopes have,
// and the extension archive is rebuilt byte for byte by its script.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "core/json/reader.h"
#include "core/platform/file_digest.h"
#include "core/setup/packs.h"
#include "core/util/digest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

auto source_dir() -> fs::path {
    return PV_SOURCE_DIR;
}
auto shipped() -> fs::path {
    return source_dir() / "resources/packs";
}

auto setup_packs() -> LoadedPacks {
    auto loaded = load_packs(shipped());
    for (const auto& problem : loaded.problems) ADD_FAILURE() << problem.folder << ": " << problem.message;
    return loaded;
}

TEST(ShippedPacks, LoadWithoutProblems) {
    std::set<std::string> ids;
    for (const auto& pack : setup_packs().packs) ids.insert(pack.id);
    EXPECT_EQ(ids, (std::set<std::string>{"blender", "brand-fonts", "inkscape", "kdenlive", "krita"}));
}

TEST(ShippedPacks, EveryDigestIsItsFilesAndEverySourceHasOne) {
    for (const auto& pack : setup_packs().packs) {
        for (const auto& [src, digest] : pack.sha256) {
            const auto path = resolve_pack_source(pack.dir, pack.packs_dir, src);
            ASSERT_TRUE(path) << pack.id << ": " << src;
            auto actual = sha256_file_hex(*path);
            ASSERT_THAT(actual, IsOk()) << pack.id << ": " << src;
            EXPECT_EQ(*actual, digest) << pack.id << ": " << src;
        }
        for (const auto& action : pack.actions)
            if (const auto* ext = std::get_if<BlenderExtensionInstall>(&action)) {
                EXPECT_TRUE(pack.sha256.contains(ext->zip)) << pack.id << ": " << ext->zip;
            }
    }
}

// Sources are resolved lexically, so a link inside the packs folder could lead
// a pack's file anywhere.
TEST(ShippedPacks, HoldNoLink) {
    for (const auto& entry : fs::recursive_directory_iterator(shipped()))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

TEST(ShippedPacks, WriteOnlyIntoRootsTheirScopesHave) {
    using enum RootKind;
    const std::map<std::string, std::set<RootKind>> roots = {
        {"", {UserFonts, ProjectTemplates}},
        {"krita", {KritaResources, ProjectTemplates}},
        {"inkscape", {InkscapeProfile, ProjectTemplates}},
        {"blender", {BlenderConfig, BlenderScripts, BlenderExtensions, BlenderExtensionConfig, ProjectTemplates}},
        {"kdenlive", {KdenliveData, KdenliveLocalData, ProjectTemplates}},
    };
    for (const auto& pack : setup_packs().packs) {
        const auto scope = roots.find(pack.program_id.value_or(""));
        ASSERT_NE(scope, roots.end()) << pack.id;
        for (const auto& file : pack.files)
            EXPECT_TRUE(scope->second.contains(file.root)) << pack.id << ": " << file.id;
        for (const auto& action : pack.actions)
            if (const auto* config = std::get_if<WriteConfig>(&action)) {
                EXPECT_TRUE(scope->second.contains(config->root)) << pack.id << ": " << config->rel;
            }
    }
}

// The built-in catalog names each program's setup pack; a pack that no program
// names could never be applied.
TEST(ShippedPacks, EachIsTheSetupPackOfACatalogProgram) {
    const auto catalog_file = source_dir() / "catalog/catalog.json";
    if (!fs::exists(catalog_file)) GTEST_SKIP() << "no built-in catalog in this tree";
    auto catalog = json::parse(test::read_file(catalog_file));
    ASSERT_THAT(catalog, IsOk());
    std::map<std::string, std::string> program_of_pack;
    if (const auto* programs = catalog->find("programs"); programs && programs->is_array())
        for (const auto& program : programs->as_array()) {
            const auto* id = program.find("id");
            const auto* setup = program.find("setup");
            const auto* pack = setup && setup->is_object() ? setup->find("packId") : nullptr;
            if (id && id->is_string() && pack && pack->is_string())
                program_of_pack[pack->as_string()] = id->as_string();
        }
    if (program_of_pack.empty()) GTEST_SKIP() << "the built-in catalog carries no setups yet";
    for (const auto& pack : setup_packs().packs) {
        if (!pack.program_id) continue;  // the fonts pack belongs to no program
        const auto program = program_of_pack.find(pack.id);
        ASSERT_NE(program, program_of_pack.end()) << pack.id;
        EXPECT_EQ(program->second, *pack.program_id) << pack.id;
    }
}

TEST(ShippedPacks, TheExtensionArchiveIsRebuiltByteForByte) {
    test::TempDir dir;
    const auto rebuilt = dir / "plovan_export.zip";
    const std::string command =
        "python3 '" + (source_dir() / "scripts/build-blender-extension").string() + "' '" + rebuilt.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto committed = test::read_file(shipped() / "blender/plovan_export.zip");
    EXPECT_EQ(test::read_file(rebuilt), committed);
    // Stored, not compressed: the manifest's id can be seen in the bytes.
    EXPECT_NE(committed.find("blender_manifest.toml"), std::string::npos);
    EXPECT_NE(committed.find("id = \"plovan_export\""), std::string::npos);
}

}  // namespace
}  // namespace pv
