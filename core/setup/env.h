#pragma once
// What the setup planner needs to know about the user's system.

#include <filesystem>
#include <optional>

#include "core/error/platform.h"
#include "core/platform/guards.h"

namespace pv {

struct SetupEnv {
    ProtectedFolders folders;
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> inkscape_profile_dir;  // INKSCAPE_PROFILE_DIR, used unchanged
    Os os = Os::Linux;
};

}  // namespace pv
