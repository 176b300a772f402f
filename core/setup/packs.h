#pragma once
// The setup packs shipped in the packs folder, loaded once at start.

#include <filesystem>
#include <string>
#include <vector>

namespace pv {

// One pack that was read and passed its checks.
struct SetupPack {
    std::string id;
    std::string version;
    std::filesystem::path dir;
    std::filesystem::path packs_dir;
};

// A pack folder that was not loaded, with the display text of its error.
struct PackProblem {
    std::string folder;
    std::string message;
};

struct LoadedPacks {
    std::vector<SetupPack> packs;       // in load order
    std::vector<PackProblem> problems;  // in load order
};

// Never fails: a packs folder that cannot be listed gives two empty lists.
// Candidates are the entries holding a regular "pack.json" (links followed),
// read in byte order of their names.
auto load_packs(const std::filesystem::path& packs_dir) -> LoadedPacks;

}  // namespace pv
