/*
 * Finds the start file in an unpacked folder by one of three routes, chosen from the artifact
 * kind. Names from the catalog pass join_relative before the disk is asked about them, and a
 * refused name ends the search just as a missing file does. The route for archives and installers
 * tries the named file first and walks the tree with a pattern only when that file is absent. It
 * is also the only route that may change a file's mode.
 */
#include "core/install/launcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "core/error/display.h"
#include "core/platform/rel_path.h"
#include "core/util/path_text.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

auto failed(std::string reason) -> InstallError { return InstallError::VerificationFailed{std::move(reason)}; }

auto join(const std::filesystem::path& folder, std::string_view rel)
    -> std::expected<std::filesystem::path, InstallError> {
    auto joined = join_relative(folder, rel);
    if (!joined) return std::unexpected(path_error_to_install_error(joined.error()));
    return *joined;
}

// Links followed, as the start file is opened later; unreadable is neither.
auto is_file(const std::filesystem::path& p) -> bool {
    // The overload with an error code does not throw on a missing or unreadable path; the answer
    // is then false.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}
auto is_folder(const std::filesystem::path& p) -> bool {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// Here `launch.exe` counts from Contents/MacOS, not from the folder as in locate_exe: app
// "Foo.app" with exe "foo" is looked up as "Foo.app/Contents/MacOS/foo". The inner file must
// exist, yet only the bundle name is returned.
auto locate_mac_app(const std::filesystem::path& folder, const ArtifactSpec& artifact)
    -> std::expected<StoredLauncher, InstallError> {
    if (!artifact.mac_app_name) return std::unexpected(failed("macAppName fehlt im Katalog"));
    const std::string& app = *artifact.mac_app_name;
    const auto bundle = PV_TRY(join(folder, app));
    if (!is_folder(bundle)) return std::unexpected(failed(fmt::format("{} fehlt im dmg", app)));
    const std::string rel = fmt::format("{}/Contents/MacOS/{}", app, artifact.launch.exe);
    const auto exe = PV_TRY(join(folder, rel));
    if (!is_file(exe)) return std::unexpected(failed(fmt::format("{} fehlt in der App", rel)));
    return LauncherMacApp{app};
}

auto locate_app_image(const std::filesystem::path& folder, const ArtifactSpec& artifact)
    -> std::expected<StoredLauncher, InstallError> {
    const auto file = PV_TRY(join(folder, artifact.file_name));
    if (!is_file(file)) return std::unexpected(failed(fmt::format("{} fehlt", artifact.file_name)));
    LauncherAppImage launcher{artifact.file_name, std::nullopt};
    // An unpacked AppRun is optional: without it the launcher is still valid and rel_app_run stays
    // empty.
    if (is_file(folder / "squashfs-root" / "AppRun")) launcher.rel_app_run = "squashfs-root/AppRun";
    return launcher;
}

auto locate_exe(const std::filesystem::path& folder, const ArtifactSpec& artifact)
    -> std::expected<StoredLauncher, InstallError> {
    const LaunchSpec& launch = artifact.launch;
    // Checked before the pattern is tried: a refused `exe` is the answer.
    const auto candidate = PV_TRY(join(folder, launch.exe));
    std::string start = launch.exe;
    if (!is_file(candidate)) {
        const auto missing = [&] { return failed(fmt::format("{} fehlt im entpackten Ordner", launch.exe)); };
        if (!launch.exe_glob) return std::unexpected(missing());
        auto glob = GlobMatcher::compile(*launch.exe_glob, GlobMode::Path);
        if (!glob)
            return std::unexpected(failed(fmt::format("ungültiges Muster `{}`: {}", *launch.exe_glob, glob.error())));
        std::vector<std::string> matches;
        // The walk runs to its end before a choice is made. If "b/app" turns up first and "a/app"
        // later, "a/app" is still the result.
        TreeWalk walk(folder, launcher_walk_options());
        while (auto match = next_glob_match(walk, *glob)) matches.push_back(std::move(*match));
        if (matches.empty()) return std::unexpected(missing());
        // std::string compares bytes, and a prefix sorts first: the result does
        // not depend on the order the file system lists the folders in.
        start = std::ranges::min(matches);
    }
    // Runs for the named file and for a pattern match alike. It reports nothing back, so a mode
    // that could not be changed does not fail the search.
    fix_start_file_mode(folder, start);
    return LauncherExe{start};
}

}  // namespace

auto path_error_to_install_error(PathError e) -> InstallError { return failed(display_text(e)); }

auto launcher_walk_options() -> WalkOptions {
    WalkOptions options;
    options.max_open_folders = 10;
    return options;
}

// The walk keeps its place between calls, so calling again with the same walk continues behind the
// last match.
auto next_glob_match(TreeWalk& walk, const GlobMatcher& glob) -> std::optional<std::string> {
    while (auto entry = walk.next()) {
        if (entry->type != WalkType::File) continue;
        // An archive made on Windows may leave "\" inside a name.
        std::string text = lossy_utf8(entry->rel_path);
        // A file named "bin\app" is matched and returned as "bin/app", so a pattern written with
        // "/" can find it.
        std::ranges::replace(text, '\\', '/');
        if (glob.matches(text)) return text;
    }
    return std::nullopt;
}

// Sets the whole mode instead of adding bits: 0600 becomes 0755, not 0711. chmod follows links, so
// fix_start_file_mode passes a path that is already resolved.
auto make_executable(const std::filesystem::path& path) -> std::expected<void, IoError> {
    if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(io_error_write(path, SystemError::last_os_error()));
    return {};
}

void fix_start_file_mode(const std::filesystem::path& folder, const std::string& rel_start) {
    const auto joined = join_relative(folder, rel_start);
    if (!joined) return;
    struct stat st{};
    // One execute bit for owner, group or others is enough to leave the file alone: 0744 & 0111 is
    // 0100 and returns, while 0644 & 0111 is 0 and goes on.
    if (::stat(joined->c_str(), &st) != 0 || (st.st_mode & 0111) != 0) return;
    // Installer and disk-image trees get no link sweep, so the start file may
    // be a link to any file of the system.
    std::error_code ec;
    // Both sides must be resolved before they are compared. If the folder is reached through a
    // link, the resolved start file would not begin with the folder's unresolved path, and its
    // mode would stay unchanged.
    const auto real_folder = std::filesystem::canonical(folder, ec);
    if (ec) return;
    const auto real_start = std::filesystem::canonical(*joined, ec);
    if (ec || !path_starts_with(real_start, real_folder)) return;
    (void)make_executable(real_start);
}

auto locate_launcher_task(const std::filesystem::path& folder, const ArtifactSpec& artifact)
    -> std::expected<StoredLauncher, InstallError> {
    // Without a default case, a compiler that warns about unhandled enumerators points here when a
    // kind is added. The return after the switch covers values outside the enumeration.
    switch (artifact.kind) {
    case ArtifactKind::Dmg:
        return locate_mac_app(folder, artifact);
    case ArtifactKind::AppImage:
        return locate_app_image(folder, artifact);
    case ArtifactKind::Zip:
    case ArtifactKind::SevenZ:
    case ArtifactKind::Sfx7z:
    case ArtifactKind::TarXz:
    case ArtifactKind::TarGz:
    case ArtifactKind::ExeInstaller:
        return locate_exe(folder, artifact);
    }
    return locate_exe(folder, artifact);
}

}  // namespace pv
