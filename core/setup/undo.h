#pragma once
// Taking back the setup in force of a pack and scope. No Journal is kept: the
// manifest is marked as being undone (undoneAt set, status not yet undone)
// before the first file is touched, and the backups outlive the manifest's
// rewrite, so an interrupted undo is seen at the next start and finished by
// undoing again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/services.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/setup/font_registry.h"
#include "core/setup/manifest.h"

namespace pv {

struct SetupUndoResult {
    std::string setup_id;
    std::uint32_t restored = 0;
    std::uint32_t removed = 0;
    std::vector<std::string> kept_modified;  // display texts, newest entry first
    std::uint32_t fonts_removed = 0;
    std::uint32_t extensions_removed = 0;
};

struct UndoEnvironment {
    std::filesystem::path data_dir;  // the setup folder
    FontRegistry& fonts;
    const ProcessRunner& runner;
    // Called after every step that reached the disk; empty in the program.
    std::function<void()> checkpoint;
};

// The blocking body: the manifest must be the active one of its pack and
// scope; files other setups recorded are protected. A restore that failed ends
// it with that restore's error before the manifest is marked, so manifest and
// backups stay for another undo.
auto undo_setup(const UndoEnvironment& env, std::string_view setup_id) -> std::expected<SetupUndoResult, CoreError>;

// Whether the manifest records an undo that began and did not end.
auto undo_interrupted(const Manifest& manifest) -> bool;

// The setups of the folder whose undo was cut off, oldest first.
auto interrupted_undos(const std::filesystem::path& setup_dir) -> std::vector<std::string>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::SetupUndoResult> = pv::json::fields(
    pv::json::field("setupId", &pv::SetupUndoResult::setup_id), pv::json::field("restored", &pv::SetupUndoResult::restored),
    pv::json::field("removed", &pv::SetupUndoResult::removed),
    pv::json::field("keptModified", &pv::SetupUndoResult::kept_modified),
    pv::json::field("fontsRemoved", &pv::SetupUndoResult::fonts_removed),
    pv::json::field("extensionsRemoved", &pv::SetupUndoResult::extensions_removed));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupUndoResult> = "SetupUndoResult";
