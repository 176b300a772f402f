#pragma once
// The setup packs shipped in the packs folder, loaded and validated once at start.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/version.h"
#include "core/error/core_error.h"
#include "core/setup/pack.h"

namespace pv {

// One pack that passed every check: its id is non-empty a-z, 0-9 and "-", its
// version is SemVer, it has components, and every reference inside it holds.
struct SetupPack {
    std::string id;
    std::optional<std::string> program_id;
    std::string version;
    std::string title;
    std::string description;
    std::optional<VersionRange> program_versions;
    std::vector<std::string> requires_packs;
    bool requires_program_closed = false;
    std::vector<PackComponent> components;
    std::vector<PackFile> files;  // each `program_versions` stays text, valid at load
    std::vector<PackAction> actions;
    std::map<std::string, std::string> sha256;
    std::filesystem::path dir;        // packs_dir joined with the folder's entry name
    std::filesystem::path packs_dir;  // what sources are resolved against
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

// One pack folder: Io when "pack.json" cannot be read, InvalidPack with the
// first rule that fails, prefixed by the id as written (or the folder's name
// when the document itself is unreadable).
auto read_pack(const std::filesystem::path& dir, const std::filesystem::path& packs_dir)
    -> std::expected<SetupPack, SetupError>;

// `rel` joined to `dir` and normalised lexically, when it stays inside
// `packs_dir`; nothing for an empty, absolute, "\" or ":" holding text. Links
// are never resolved and no file is touched, so a source may climb into a
// sibling pack but never out of the packs folder.
auto resolve_pack_source(const std::filesystem::path& dir, const std::filesystem::path& packs_dir,
                         std::string_view rel) -> std::optional<std::filesystem::path>;

}  // namespace pv
