#pragma once
// Taking back the setup in force of a pack and scope. No Journal is kept: the
// backups outlive the manifest's rewrite, so an interrupted undo is finished
// by undoing again.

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

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::SetupUndoResult> = pv::json::fields(
    pv::json::field("setupId", &pv::SetupUndoResult::setup_id), pv::json::field("restored", &pv::SetupUndoResult::restored),
    pv::json::field("removed", &pv::SetupUndoResult::removed),
    pv::json::field("keptModified", &pv::SetupUndoResult::kept_modified),
    pv::json::field("fontsRemoved", &pv::SetupUndoResult::fonts_removed),
    pv::json::field("extensionsRemoved", &pv::SetupUndoResult::extensions_removed));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupUndoResult> = "SetupUndoResult";
