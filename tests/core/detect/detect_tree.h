#pragma once
// A detection context over a temporary tree: home, data home, the two system
// desktop-entry folders, the FUSE paths and two search-path folders, with the
// real file probe and process runner. HOME and XDG_DATA_HOME point into it.

#include <memory>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/detect/services.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

namespace pv::test {

struct DetectTree {
    TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path data = dir / "data";
    std::filesystem::path usr_apps = dir / "usr/share/applications";
    std::filesystem::path local_apps = dir / "usr/local/share/applications";
    std::filesystem::path bin1 = dir / "bin1";
    std::filesystem::path bin2 = dir / "bin2";
    EnvOverride env{EnvOverride::Vars{{"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}}};
    DetectContext context;

    DetectTree() {
        for (const auto& d : {home / "Applications", data / "applications", usr_apps, local_apps, bin1, bin2})
            std::filesystem::create_directories(d);
        context.os = Os::Linux;
        context.home = home;
        context.data_home = data;
        context.search_path = {bin1, bin2};
        context.fs_probe = std::make_shared<FsProbe>();
        context.process_runner = std::make_shared<ProcessRunner>();
        context.uninstall_registry = std::make_shared<UninstallRegistry>();
        context.system_folders.desktop_entry_dirs = {usr_apps, local_apps};
        context.system_folders.dev_fuse = dir / "dev/fuse";
        context.system_folders.fuse_library_dirs = {dir / "usr/lib", dir / "lib"};
    }
};

inline auto linux_program(std::string id, LinuxDetect rules) -> ProgramSpec {
    ProgramSpec p;
    p.id = id;
    p.name = id;
    p.detect.linux = std::move(rules);
    return p;
}

}  // namespace pv::test
