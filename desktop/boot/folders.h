#pragma once
// The per-user folders of a run, resolved once by the set-up hook after the XDG
// base-directory rules and the user's "user-dirs.dirs".

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error/io_error.h"

namespace pv::boot {

inline constexpr std::string_view kAppId = "de.tarnwick.studio";

struct UserFolders {
    std::filesystem::path home;
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path cache;
    std::filesystem::path logs;
    std::filesystem::path documents;
    std::filesystem::path resources;
};

// Reads HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME. An XDG variable
// counts only when it is an absolute path. Without a home folder the start cannot
// go on: Metadata error with the cause "kein Heimatverzeichnis gefunden".
auto resolve_user_folders(const std::filesystem::path& resource_dir) -> std::expected<UserFolders, IoError>;

// XDG_DOCUMENTS_DIR from "user-dirs.dirs" in the configuration base folder, with
// "$HOME/" expanded; the home folder when the file or the key is missing.
auto documents_folder(const std::filesystem::path& home, const std::filesystem::path& config_base)
    -> std::filesystem::path;

}  // namespace pv::boot
