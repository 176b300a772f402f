#pragma once
// A library ready before the program starts: the folder "Bibliothek" in the
// test home with its library.json, named by settings.json, the first start done.

#include <filesystem>
#include <optional>

#include "core/library/model.h"
#include "core/settings/store.h"
#include "desktop/boot/folders.h"
#include "tests/window/support/probe_support.h"

namespace pv::probe {

// The library's root, or none after a failed check.
inline auto prepare_library(const LibraryFile& file) -> std::optional<std::filesystem::path> {
    auto folders = boot::resolve_user_folders();
    if (!folders) {
        result(false, "user folders resolved");
        return std::nullopt;
    }
    const auto root = folders->home_dir / "Bibliothek";
    std::filesystem::create_directories(root / "Motive");
    if (!write_library_file(root / ".plovan/library.json", file)) {
        result(false, "library prepared");
        return std::nullopt;
    }
    auto settings = load_settings(SettingsFolders{folders->config_dir, folders->data_dir, folders->documents_dir});
    auto changed = settings.change([&](Settings& s) {
        s.library_root = root.string();
        s.onboarding.status = OnboardingStatus::Done;
    });
    result(changed.has_value(), "settings.json names the library");
    if (!changed) return std::nullopt;
    return root;
}

}  // namespace pv::probe
