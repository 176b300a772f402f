#pragma once
// Finding the catalog's programs on this computer: the strategy of each system
// and the driver that cleans their findings into installation views. Nothing
// here fails as a whole or logs; problems only mean fewer findings.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/detect/installation.h"
#include "core/detect/services.h"
#include "core/error/core_error.h"
#include "core/state/persisted_state.h"

namespace pv {

// The Linux findings of one program in the order the five strategies give
// them: flatpak, snap, search path, AppImages, desktop entries. No dedupe.
auto detect_linux(const DetectContext& context, const ProgramSpec& program) -> std::vector<DetectHit>;

// The command of every readable desktop entry in the user's and the system's
// folders, in folder and listing order; the entries are the same for every
// program, so one detection run reads them once.
struct DesktopEntryCommands {
    std::vector<std::string> commands;
};
auto read_desktop_entry_commands(const DetectContext& context) -> DesktopEntryCommands;
auto detect_linux(const DetectContext& context, const ProgramSpec& program, const DesktopEntryCommands& commands)
    -> std::vector<DetectHit>;

// The Windows findings of one program: uninstall entries, known-path
// templates, Steam libraries. Paths are texts with "/" separators.
auto detect_windows(const DetectContext& context, const ProgramSpec& program) -> std::vector<DetectHit>;

// The first <folder>/<name> that exists in `exe_names` order, else the first
// <folder>/bin/<name>.
auto find_exe_in_dir(const FsProbe& fs, std::string_view folder, const std::vector<std::string>& exe_names)
    -> std::optional<std::string>;

// Every value of `key` in a Steam key-value text, at any depth, in file order;
// a pair of backslashes reads as one.
auto vdf_values(std::string_view text, std::string_view key) -> std::vector<std::string>;

// The macOS findings of one program: bundles named in the two Applications
// folders, then those the metadata search finds by bundle id.
auto detect_macos(const DetectContext& context, const ProgramSpec& program) -> std::vector<DetectHit>;

struct BundleInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> version;  // the short version, else the bundle version
};

// The bundle's Info.plist in the XML or the binary encoding; nothing when it
// cannot be read or its root is no dictionary.
auto read_bundle_info(const FsProbe& fs, const std::filesystem::path& plist_path) -> std::optional<BundleInfo>;

// The last component of a path as text; nothing for "/", "." and "..".
auto plain_file_name(const std::filesystem::path& path) -> std::optional<std::string>;

// A manual finding when the existing `path` is named by one of the program's
// AppImage globs (case kept) or bin names (compared in full lower case).
auto recognize_linux_path(const DetectContext& context, const ProgramSpec& program,
                          const std::filesystem::path& path, std::string_view file_name) -> std::optional<DetectHit>;

// A manual finding when the existing file's name is one of the exe names,
// compared in full lower case; the version comes from its folder's name.
auto recognize_windows_path(const DetectContext& context, const ProgramSpec& program, const std::string& path)
    -> std::optional<DetectHit>;

// A manual finding when the folder's name ends in ".app" (any case) and its
// bundle id or its name (without case) is one of the program's.
auto recognize_macos_path(const DetectContext& context, const ProgramSpec& program,
                          const std::filesystem::path& path, std::string_view file_name) -> std::optional<DetectHit>;

// Whether the path the user chose is an installation of `program`: a view of
// kind manual, or NotRecognized with the program's name and the path.
auto recognize_manual_path(const DetectContext& context, const ProgramSpec& program,
                           const std::filesystem::path& path) -> std::expected<InstallationView, DetectError>;

// The detected installations of the catalog's programs in catalog order, then
// the manual entries in stored order. `managed_paths` are the folders of the
// application's own installations: nothing inside them is reported again.
// The caller hands in copies; no lock is held while this probes.
auto detect_programs(const DetectContext& context, const std::vector<ProgramSpec>& programs,
                     const std::vector<std::string>& managed_paths, const std::vector<StoredManual>& manual_entries)
    -> std::vector<InstallationView>;

}  // namespace pv
