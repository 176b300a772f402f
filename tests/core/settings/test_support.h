#pragma once
// Fixtures shared by the settings tests: the shared temporary folders, file
// reads and unprivileged runs, and the three settings folders inside a folder.

#include "core/settings/settings.h"
#include "tests/support/as_user.h"
#include "tests/support/temp_dir.h"

namespace pv::test {

inline auto folders_in(const TempDir& dir) -> SettingsFolders {
    return {dir / "config", dir / "data", dir / "docs"};
}

}  // namespace pv::test
