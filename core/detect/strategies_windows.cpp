/*
 * Finds Windows installs of a program from the uninstall registry, from known path templates and
 * from Steam libraries, and judges single paths. detect_windows runs the three searches in that
 * order, each appending to one shared list. Paths are handled as text with forward slashes through
 * the windows_path helpers and become filesystem paths only when the probe is asked. The registry
 * and Steam searches share find_exe_in_dir to get from a folder to its executable. The helpers use
 * the context's probe unchecked, so the two public entry points test it first.
 */
#include <algorithm>
#include <set>

#include "core/detect/glob.h"
#include "core/detect/strategies.h"
#include "core/detect/version.h"
#include "core/detect/windows_path.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

using Components = std::vector<std::string>;

// Removes every quote at either end, not just one pair, and leaves quotes inside the text alone.
auto strip_double_quotes(std::string_view text) -> std::string_view {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return text;
}

auto read_text(const DetectContext& context, const std::string& path) -> std::optional<std::string> {
    auto bytes = context.fs_probe->read_file(std::filesystem::path(path));
    if (!bytes) return std::nullopt;
    return lossy_utf8(*bytes);
}

// The folder that holds the icon file of "\"C:\x\blender.exe\",0".
auto icon_folder(std::string_view icon) -> std::optional<std::string> {
    auto text = trim_white_space(icon);
    // Cuts the icon index: "\"C:\x\blender.exe\",0" becomes "\"C:\x\blender.exe\"", and after the
    // quotes go the parent is "C:/x". Without a comma, find gives npos and the whole text stays.
    text = text.substr(0, text.find(','));
    text = strip_double_quotes(trim_white_space(text));
    auto parent = windows_parent(windows_slashes(text));
    if (parent.empty()) return std::nullopt;
    return parent;
}

// Adds at most one hit per registry entry, and none when no folder of the entry holds one of the
// executables.
void uninstall_hits(const DetectContext& context, const ProgramSpec& program, const WindowsDetect& rules,
                    std::vector<DetectHit>& hits) {
    if (!context.uninstall_registry) return;
    for (const auto& entry : context.uninstall_registry->entries()) {
        const bool counts = std::ranges::any_of(rules.uninstall_display_name_prefixes, [&](const std::string& p) {
            // Every name starts with an empty prefix, so an empty one in the rules would match all
            // entries.
            return !p.empty() && entry.display_name.starts_with(p);
        });
        if (!counts) continue;
        std::vector<std::string> folders;
        // An empty location would name the process's working folder: not searched.
        if (entry.install_location) {
            auto folder = windows_slashes(strip_double_quotes(*entry.install_location));
            if (!folder.empty()) folders.push_back(std::move(folder));
        }
        // The icon's folder comes second, so it is searched only if the install location is
        // missing or has no executable.
        if (entry.display_icon)
            if (auto folder = icon_folder(*entry.display_icon)) folders.push_back(std::move(*folder));
        for (const auto& folder : folders) {
            const auto start = find_exe_in_dir(*context.fs_probe, folder, rules.exe_names);
            if (!start) continue;
            // The registry's own version wins. Otherwise the last folder name is searched:
            // "C:/Tools/App 4.2" gives "4.2".
            std::optional<std::string> version = entry.display_version;
            if (!version) {
                const auto name = windows_file_name(folder);
                if (!name.empty()) version = find_version_in_text(name);
            }
            hits.push_back({program.id, *start, std::move(version), true, InstallKind::System});
            // Stops at the first folder that works, otherwise an entry whose location and icon
            // agree would be listed twice.
            break;
        }
    }
}

// `what` must not be empty, or the loop would not end. The search resumes behind the inserted
// text, so a replacement that contains `what` is not expanded again.
auto replace_all(std::string text, std::string_view what, std::string_view with) -> std::string {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// {ProgramFiles} gives one pattern per program folder, {LocalAppData} one or none, and a template
// without either is used as it stands. An unset folder therefore drops the template instead of
// leaving a placeholder in the path.
auto expand_template(const DetectContext& context, const std::string& tmpl) -> std::vector<std::string> {
    std::vector<std::string> patterns;
    if (tmpl.find("{ProgramFiles}") != std::string::npos) {
        for (const auto& folder : context.program_files_dirs)
            patterns.push_back(replace_all(tmpl, "{ProgramFiles}", path_display_text(folder)));
    } else if (tmpl.find("{LocalAppData}") != std::string::npos) {
        if (context.local_app_data)
            patterns.push_back(replace_all(tmpl, "{LocalAppData}", path_display_text(*context.local_app_data)));
    } else {
        patterns.push_back(tmpl);
    }
    // Done after the replacement, so backslashes from the inserted folders are converted too.
    for (auto& pattern : patterns) pattern = windows_slashes(pattern);
    return patterns;
}

// The existing paths a pattern leads to, each pattern's own sorted by components.
auto walk_pattern(const FsProbe& fs, const std::string& pattern) -> std::vector<Components> {
    std::vector<Components> set{Components{}};
    for (const auto& component : windows_path_components(pattern)) {
        // A plain component is appended without asking the disk; only components with a wildcard
        // cost a directory listing.
        if (component.find_first_of("*?") == std::string::npos) {
            for (auto& path : set) path.push_back(component);
            continue;
        }
        const auto glob = GlobMatcher::compile(component);
        // One wildcard component that does not compile voids the whole pattern.
        if (!glob) return {};
        std::vector<Components> next;
        for (const auto& path : set) {
            for (const auto& entry : fs.list_dir(std::filesystem::path(join_windows_components(path)))) {
                const auto name = windows_file_name(path_display_text(entry));
                if (name.empty() || !glob->matches(name)) continue;
                auto longer = path;
                longer.push_back(name);
                next.push_back(std::move(longer));
            }
        }
        set = std::move(next);
    }
    // Needed because plain components were never checked: a folder may match "App*" and yet hold
    // no app.exe.
    std::erase_if(set, [&](const Components& path) {
        return !fs.exists(std::filesystem::path(join_windows_components(path)));
    });
    // Directory listings have no dependable order, so sorting makes the result repeatable. The
    // order is by text, so "App 10" comes before "App 9".
    std::ranges::stable_sort(set);
    return set;
}

void known_path_hits(const DetectContext& context, const ProgramSpec& program, const WindowsDetect& rules,
                     std::vector<DetectHit>& hits) {
    for (const auto& tmpl : rules.known_paths) {
        for (const auto& pattern : expand_template(context, tmpl)) {
            for (const auto& path : walk_pattern(*context.fs_probe, pattern)) {
                const auto text = join_windows_components(path);
                // The version is looked for in the folder directly above the found path: ".../App
                // 4.2/app.exe" gives "4.2".
                const auto folder = windows_file_name(windows_parent(text));
                hits.push_back({program.id, text, folder.empty() ? std::nullopt : find_version_in_text(folder), true,
                                InstallKind::System});
            }
        }
    }
}

// Goes from library to manifest to game folder to executable; a library that fails at one of these
// steps is passed over and the rest are still tried.
void steam_hits(const DetectContext& context, const ProgramSpec& program, const WindowsDetect& rules,
                std::vector<DetectHit>& hits) {
    if (!rules.steam_app_id || context.program_files_dirs.empty()) return;
    std::vector<std::string> libraries;
    for (const auto& folder : context.program_files_dirs) {
        const auto steam = windows_join(path_display_text(folder), "Steam");
        if (const auto text = read_text(context, steam + "/steamapps/libraryfolders.vdf"))
            for (const auto& value : vdf_values(*text, "path")) libraries.push_back(windows_slashes(value));
        // The main Steam folder is added even when libraryfolders.vdf is missing. If the file
        // lists it as well, `seen` removes the repeat.
        libraries.push_back(steam);
    }
    const auto manifest_name = "appmanifest_" + std::to_string(*rules.steam_app_id) + ".acf";
    // Compares component lists, so spellings that differ only in slash style or doubled slashes
    // count as one executable.
    std::set<Components> seen;
    for (const auto& library : libraries) {
        const auto manifest = read_text(context, windows_join(library, "steamapps/" + manifest_name));
        if (!manifest) continue;
        const auto install_dirs = vdf_values(*manifest, "installdir");
        if (install_dirs.empty()) continue;
        const auto game = windows_join(windows_join(library, "steamapps/common"), install_dirs.front());
        const auto start = find_exe_in_dir(*context.fs_probe, game, rules.exe_names);
        // The insert must stay behind the null test, because `||` evaluates left to right and
        // *start needs a value.
        if (!start || !seen.insert(windows_path_components(*start)).second) continue;
        hits.push_back({program.id, *start, std::nullopt, true, InstallKind::Steam});
    }
}

}  // namespace

// Tries all names in the folder itself before any in its "bin", so there the order of exe_names
// decides which executable wins.
auto find_exe_in_dir(const FsProbe& fs, std::string_view folder, const std::vector<std::string>& exe_names)
    -> std::optional<std::string> {
    for (const auto& sub : {std::string(folder), windows_join(folder, "bin")}) {
        for (const auto& name : exe_names) {
            auto candidate = windows_join(sub, name);
            if (fs.exists(std::filesystem::path(candidate))) return candidate;
        }
    }
    return std::nullopt;
}

// Reads line by line and ignores nesting, so a key is found at any depth. Key and value must share
// a line.
auto vdf_values(std::string_view text, std::string_view key) -> std::vector<std::string> {
    std::vector<std::string> values;
    for (const auto line : text_lines(text)) {
        std::vector<std::string_view> pieces;
        std::size_t start = 0;
        for (;;) {
            // Splitting at quotes turns a line with "path" and "D:\\Games" into these two pieces,
            // as the blank text around and between them is dropped. An empty value is dropped as
            // well, which leaves one piece and skips the line.
            const auto quote = line.find('"', start);
            const auto piece = line.substr(start, quote == std::string_view::npos ? quote : quote - start);
            if (!trim_white_space(piece).empty()) pieces.push_back(piece);
            if (quote == std::string_view::npos) break;
            start = quote + 1;
        }
        if (pieces.size() < 2 || pieces[0] != key) continue;
        std::string value;
        const auto raw = pieces[1];
        for (std::size_t i = 0; i < raw.size(); ++i) {
            value += raw[i];
            // Doubled backslashes become one: D:\\Games is stored as D:\Games. Other escape
            // sequences are kept as written.
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        }
        values.push_back(std::move(value));
    }
    return values;
}

// Only steam_hits removes repeats, and only among its own hits, so an install known to several
// sources appears several times.
auto detect_windows(const DetectContext& context, const ProgramSpec& program) -> std::vector<DetectHit> {
    std::vector<DetectHit> hits;
    if (!program.detect.windows || !context.fs_probe) return hits;
    const auto& rules = *program.detect.windows;
    uninstall_hits(context, program, rules, hits);
    known_path_hits(context, program, rules, hits);
    steam_hits(context, program, rules, hits);
    return hits;
}

auto recognize_windows_path(const DetectContext& context, const ProgramSpec& program, const std::string& path)
    -> std::optional<DetectHit> {
    // Slashes are converted for the probe only; the hit carries the path as the caller wrote it.
    if (!program.detect.windows || !context.fs_probe ||
        !context.fs_probe->exists(std::filesystem::path(windows_slashes(path))))
        return std::nullopt;
    const auto lower = to_lower_full(windows_file_name(path));
    const auto& names = program.detect.windows->exe_names;
    // A drive, a root or a path ending in ".." has no file name, so it is refused before the names
    // are compared without regard to case.
    if (lower.empty() ||
        std::ranges::none_of(names, [&](const std::string& n) { return to_lower_full(n) == lower; }))
        return std::nullopt;
    const auto parent = windows_file_name(windows_parent(path));
    return DetectHit{program.id, path, parent.empty() ? std::nullopt : find_version_in_text(parent), true,
                     InstallKind::Manual};
}

}  // namespace pv
