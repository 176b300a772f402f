#pragma once
// The per-user folders of a run, resolved once by the program before the layer
// starts, after the XDG base-directory rules and the user's "user-dirs.dirs".

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/app/config.h"
#include "core/error/io_error.h"

namespace pv::boot {

inline constexpr std::string_view kAppId = "de.tarnwick.studio";

// Reads HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME. HOME and an XDG
// variable count only when they are absolute paths (see home_folder). Without a
// home folder the start cannot go on: Metadata error with the cause "kein
// Heimatverzeichnis gefunden". The resource folder is the layer's to find: the
// set-up hook adds it, so here it stays empty. `app_id` names the subfolders of
// the configuration, data and cache bases; a window test program of an identity
// of its own keeps its layer's files apart under that.
auto resolve_user_folders(std::string_view app_id = kAppId) -> std::expected<RunFolders, IoError>;

// XDG_DOCUMENTS_DIR from "user-dirs.dirs" in the configuration base folder, with
// "$HOME/" expanded; the home folder when the file or the key is missing.
auto documents_folder(const std::filesystem::path& home, const std::filesystem::path& config_base)
    -> std::filesystem::path;

}  // namespace pv::boot
