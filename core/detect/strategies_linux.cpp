/*
 * Finds a program on Linux by asking flatpak and snap, looking up its command names, matching
 * AppImage file names and reading desktop entries. detect_linux runs these steps in turn, each
 * adding to one shared list, so an installation can appear more than once. Desktop entries are
 * reduced to plain commands without regard to a program, so a caller can reuse them for the next
 * one. A missing service, tool or file makes a step add less or nothing. recognize_linux_path
 * tests a single path against the same catalog rules.
 */
#include "core/detect/strategies.h"

#include <algorithm>
#include <chrono>

#include "core/detect/glob.h"
#include "core/detect/version.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Applies to each run separately: three bin names with a version probe can take about 15 seconds
// together.
constexpr std::chrono::seconds kToolLimit{5};

// Decoded stdout of a run that exited with 0; nothing otherwise.
auto tool_output(const DetectContext& context, const fs::path& program, const std::vector<std::string>& arguments)
    -> std::optional<std::string> {
    if (!context.process_runner) return std::nullopt;
    auto output = context.process_runner->run(program, arguments, kToolLimit);
    // A child ended by a signal has no exit code, which also differs from 0 and gives nothing.
    if (!output || output->exit_code != 0) return std::nullopt;
    return lossy_utf8(output->stdout_bytes);
}

// Compares exactly, case included.
auto first_equal(const std::vector<std::string>& names, std::string_view text) -> bool {
    return std::ranges::find(names, text) != names.end();
}

// Reads one tab-separated row per application. The location is the application id and not a path,
// hence the false in the hit.
void flatpak_hits(const DetectContext& context, const ProgramSpec& program, const LinuxDetect& rules,
                  std::vector<DetectHit>& hits) {
    // Tested first, so the tool is not started for a program that has no flatpak id.
    if (rules.flatpak_ids.empty() || context.search_path.empty()) return;
    const auto tool = find_on_path(context, "flatpak");
    if (!tool) return;
    const auto text = tool_output(context, *tool, {"list", "--app", "--columns=application,version,installation"});
    if (!text) return;
    // The lines and columns are views into text, which must outlive the loop; the hit gets copies.
    for (const auto line : text_lines(*text)) {
        std::vector<std::string_view> columns;
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            // Without a further tab the computed length reaches past the line and substr stops at
            // its end. "a\t1.2\tuser" gives "a", "1.2" and "user".
            columns.push_back(trim_white_space(line.substr(start, tab - start)));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // columns[0] exists even for an empty line, which gives one empty column.
        if (!first_equal(rules.flatpak_ids, columns[0])) continue;
        DetectHit hit{program.id, std::string(columns[0]), std::nullopt, false, InstallKind::Flatpak};
        if (columns.size() > 1 && !columns[1].empty()) hit.version = std::string(columns[1]);
        hits.push_back(std::move(hit));
    }
}

// The snap table is padded with blanks, so rows are split at white space and not at tabs. The
// location is built from the snap's name, not looked up.
void snap_hits(const DetectContext& context, const ProgramSpec& program, const LinuxDetect& rules,
               std::vector<DetectHit>& hits) {
    if (rules.snap_names.empty() || context.search_path.empty()) return;
    const auto tool = find_on_path(context, "snap");
    if (!tool) return;
    const auto text = tool_output(context, *tool, {"list"});
    if (!text) return;
    const auto lines = text_lines(*text);
    for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line is the table header
        const auto tokens = white_space_tokens(lines[i]);
        if (tokens.empty() || !first_equal(rules.snap_names, tokens[0])) continue;
        DetectHit hit{program.id, "/snap/bin/" + std::string(tokens[0]), std::nullopt, true, InstallKind::Snap};
        // The hit stays without a version when the second column is absent or holds none.
        if (tokens.size() > 1) hit.version = find_version_in_text(tokens[1]);
        hits.push_back(std::move(hit));
    }
}

// Each bin name that is found gives a hit of its own, so two names can report one program twice.
void search_path_hits(const DetectContext& context, const ProgramSpec& program, const LinuxDetect& rules,
                      std::vector<DetectHit>& hits) {
    if (context.search_path.empty()) return;
    for (const auto& name : rules.bin_names) {
        const auto found = find_on_path(context, name);
        if (!found) continue;
        DetectHit hit{program.id, path_display_text(*found), std::nullopt, true, InstallKind::System};
        // The probe runs the found file itself, so it happens only when the catalog rule asks for
        // it. If the run fails, the hit stays without a version.
        if (rules.version_probe)
            if (const auto text = tool_output(context, *found, {"--version"})) hit.version = find_version_in_text(*text);
        hits.push_back(std::move(hit));
    }
}

// Looks at the direct entries of the Applications folder in the user's home. The version is read
// from the file name, so no image is started.
void app_image_hits(const DetectContext& context, const ProgramSpec& program, const LinuxDetect& rules,
                    std::vector<DetectHit>& hits) {
    if (!context.home || !context.fs_probe) return;
    // Compiled once, ahead of the loop over the entries.
    const auto matchers = compile_globs(rules.app_image_globs);
    for (const auto& entry : context.fs_probe->list_dir(*context.home / "Applications")) {
        const auto name = plain_file_name(entry);
        if (!name) continue;
        if (std::ranges::none_of(matchers, [&](const GlobMatcher& m) { return m.matches(*name); })) continue;
        hits.push_back({program.id, path_display_text(entry), find_version_in_text(*name), true, InstallKind::System});
    }
}

// Something must stand before the last dot: "a.b.desktop" counts, ".desktop" does not. The
// extension is compared with its case.
auto has_desktop_extension(const fs::path& entry) -> bool {
    const auto name = entry.filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "desktop";
}

// Removes every quote at both ends, so a token made only of quotes becomes empty.
auto strip_quotes(std::string_view token) -> std::string_view {
    while (token.starts_with('"')) token.remove_prefix(1);
    while (token.ends_with('"')) token.remove_suffix(1);
    return token;
}

// The first "Exec=" line's value, lines read as their lossy UTF-8 form and
// trimmed. Lossy decoding keeps every ASCII byte and makes none, so a line
// without the raw bytes "Exec=" cannot be the one and is not decoded.
auto first_exec_value(std::string_view bytes) -> std::optional<std::string> {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        auto raw = bytes.substr(0, end);
        // Moves on before the line is examined, so the continue below cannot meet the same line
        // again.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (end != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
        if (raw.find("Exec=") == std::string_view::npos) continue;
        const auto text = lossy_utf8(raw);
        const auto line = trim_white_space(text);
        // A "TryExec=" line passes the raw byte test but fails here, and the search goes on with
        // the next line.
        if (line.starts_with("Exec=")) return std::string(line.substr(5));
    }
    return std::nullopt;
}

// The command an "Exec=" value starts, past an "env" and its assignments;
// nothing for a field code or an empty command.
auto exec_command(std::string_view exec) -> std::optional<std::string> {
    const auto tokens = white_space_tokens(exec);
    std::size_t index = 0;
    // For "env A=1 tool %F" the index goes from 1 to 2 and the result is "tool". "env A=1" alone
    // runs past the last token and gives nothing.
    if (!tokens.empty() && strip_quotes(tokens[0]) == "env") {
        index = 1;
        while (index < tokens.size() && strip_quotes(tokens[index]).find('=') != std::string_view::npos) ++index;
    }
    if (index >= tokens.size()) return std::nullopt;
    const auto command = strip_quotes(tokens[index]);
    if (command.empty() || command.starts_with('%')) return std::nullopt;
    return std::string(command);
}

// The start file of a desktop entry's command, when it is one of the bin
// names and exists.
auto desktop_entry_start(const DetectContext& context, const LinuxDetect& rules, std::string_view command)
    -> std::optional<std::string> {
    const auto slash = command.rfind('/');
    // Only the last part is compared with the bin names, so "/usr/bin/tool" is tested as "tool".
    // This comes before the probes, so commands of other programs cost no file access.
    const auto last = slash == std::string_view::npos ? command : command.substr(slash + 1);
    if (!first_equal(rules.bin_names, last)) return std::nullopt;
    std::optional<fs::path> start;
    if (command.starts_with('/')) start = fs::path(command);
    else start = find_on_path(context, command);
    // find_on_path has already seen the file; the test matters for an absolute command. The caller
    // has made sure that fs_probe is set.
    if (!start || !context.fs_probe->exists(*start)) return std::nullopt;
    return path_display_text(*start);
}

// The version stays empty, because the command is not run here.
void desktop_entry_hits(const DetectContext& context, const ProgramSpec& program, const LinuxDetect& rules,
                        const DesktopEntryCommands& commands, std::vector<DetectHit>& hits) {
    if (!context.fs_probe) return;
    for (const auto& command : commands.commands)
        if (auto start = desktop_entry_start(context, rules, command))
            hits.push_back({program.id, std::move(*start), std::nullopt, true, InstallKind::System});
}

}  // namespace

// A path that ends in "/" has an empty file name, so "/a/b/" gives nothing and not "b".
auto plain_file_name(const fs::path& path) -> std::optional<std::string> {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return path_display_text(name);
}

// Entries that cannot be read or start no usable command are passed over. Equal commands from
// different entries are all kept.
auto read_desktop_entry_commands(const DetectContext& context) -> DesktopEntryCommands {
    DesktopEntryCommands out;
    if (!context.fs_probe) return out;
    std::vector<fs::path> folders;
    // The user's folder goes first, so its commands give the earlier hits. With neither data_home
    // nor home set, only the system folders are read.
    if (const auto data = linux_data_home(context)) folders.push_back(*data / "applications");
    folders.insert(folders.end(), context.system_folders.desktop_entry_dirs.begin(),
                   context.system_folders.desktop_entry_dirs.end());
    for (const auto& folder : folders) {
        for (const auto& entry : context.fs_probe->list_dir(folder)) {
            if (!has_desktop_extension(entry)) continue;
            const auto bytes = context.fs_probe->read_file(entry);
            if (!bytes) continue;
            const auto exec = first_exec_value(*bytes);
            if (!exec) continue;
            if (auto command = exec_command(*exec)) out.commands.push_back(std::move(*command));
        }
    }
    return out;
}

auto detect_linux(const DetectContext& context, const ProgramSpec& program) -> std::vector<DetectHit> {
    // Tested before the call below builds its argument, so no desktop entry is read for a program
    // without Linux rules.
    if (!program.detect.linux) return {};
    return detect_linux(context, program, read_desktop_entry_commands(context));
}

auto detect_linux(const DetectContext& context, const ProgramSpec& program, const DesktopEntryCommands& commands)
    -> std::vector<DetectHit> {
    std::vector<DetectHit> hits;
    // Tested again because a caller with commands at hand comes here directly.
    if (!program.detect.linux) return hits;
    const auto& rules = *program.detect.linux;
    flatpak_hits(context, program, rules, hits);
    snap_hits(context, program, rules, hits);
    search_path_hits(context, program, rules, hits);
    app_image_hits(context, program, rules, hits);
    desktop_entry_hits(context, program, rules, commands, hits);
    return hits;
}

auto recognize_linux_path(const DetectContext& context, const ProgramSpec& program, const fs::path& path,
                          std::string_view file_name) -> std::optional<DetectHit> {
    if (!program.detect.linux || !context.fs_probe || !context.fs_probe->exists(path)) return std::nullopt;
    const auto& rules = *program.detect.linux;
    const auto matchers = compile_globs(rules.app_image_globs);
    const bool by_glob = std::ranges::any_of(matchers, [&](const GlobMatcher& m) { return m.matches(file_name); });
    // The globs see the name with its case; the bin name test lowers both sides, so "Tool" matches
    // the bin name "tool" here, though not in the search path step.
    const auto lower = to_lower_full(file_name);
    const bool by_name =
        std::ranges::any_of(rules.bin_names, [&](const std::string& n) { return to_lower_full(n) == lower; });
    if (!by_glob && !by_name) return std::nullopt;
    // The version is taken from the file name; the chosen file is not run.
    return DetectHit{program.id, path_display_text(path), find_version_in_text(file_name), true, InstallKind::Manual};
}

}  // namespace pv
