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

// The last component of a path as text; nothing for "/", "." and "..".
auto plain_file_name(const std::filesystem::path& path) -> std::optional<std::string>;

// A manual finding when the existing `path` is named by one of the program's
// AppImage globs (case kept) or bin names (compared in full lower case).
auto recognize_linux_path(const DetectContext& context, const ProgramSpec& program,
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
