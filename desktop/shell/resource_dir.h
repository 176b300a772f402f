#pragma once
// Where a program finds its resource folder, from its own place on disk.

#include <expected>
#include <filesystem>
#include <string>

namespace pv::shell {

struct ResourcePlaces {
    // The installed folder relative to the program's folder ("../share/plovan-studio").
    std::filesystem::path installed_relative;
    // A program inside `build_tree` uses `source_resources`; both empty: no such tree.
    std::filesystem::path build_tree;
    std::filesystem::path source_resources;
};

// In this order: "resources" beside the program; the installed folder, when it
// holds "packs" (so an unpacked package works wherever it lies); the source
// tree's resources for a program of the build tree. Otherwise the error text.
auto find_resource_dir(const std::filesystem::path& exe, const ResourcePlaces& places)
    -> std::expected<std::filesystem::path, std::string>;

}  // namespace pv::shell
