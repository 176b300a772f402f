/*
 * Finds the installed macOS app bundles of a program and judges whether one given path is such a
 * bundle. detect_macos collects candidate folders, first by known names in the Applications
 * folders and then through a Spotlight query per bundle id, and turns each candidate into a hit.
 * recognize_macos_path accepts a single path by bundle id or by name. Both take the version from
 * read_bundle_info, and both need the context's file probe: without it they return nothing.
 */
#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/detect/strategies.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Handed to the process runner for each bundle id separately; the searches run one after another,
// so the waits of several ids add up.
constexpr std::chrono::seconds kMetadataSearchLimit{3};

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// The node still belongs to the dictionary and must not be freed here; only the text copy is ours.
// A missing key and a value of another type both give nullopt.
auto string_value(plist_t dict, const char* key) -> std::optional<std::string> {
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    std::string out(value);
    std::free(value);  // NOLINT: the library hands out malloc'd text
    return out;
}

// The query text is built from a catalog id: anything beyond these characters
// could close the quote and change what is searched for.
auto safe_bundle_id(std::string_view id) -> bool {
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

auto bundle_plist(const fs::path& bundle) -> fs::path { return bundle / "Contents" / "Info.plist"; }

auto metadata_search(const DetectContext& context, const std::string& bundle_id) -> std::vector<fs::path> {
    std::vector<fs::path> found;
    // The id check must come before the query is built, since the id goes between the quotes
    // unescaped.
    if (!context.process_runner || !safe_bundle_id(bundle_id)) return found;
    auto output = context.process_runner->run("/usr/bin/mdfind", {"kMDItemCFBundleIdentifier == '" + bundle_id + "'"},
                                              kMetadataSearchLimit);
    if (!output || output->exit_code != 0) return found;
    const auto text = lossy_utf8(output->stdout_bytes);
    // The lines are views into `text`, so `text` must outlive the loop and each kept path is
    // copied.
    for (const auto raw : text_lines(text)) {
        const auto line = trim_white_space(raw);
        if (line.empty() || !line.ends_with(".app")) continue;
        found.emplace_back(std::string(line));
    }
    return found;
}

}  // namespace

auto read_bundle_info(const FsProbe& fs, const fs::path& plist_path) -> std::optional<BundleInfo> {
    const auto bytes = fs.read_file(plist_path);
    if (!bytes) return std::nullopt;
    plist_t raw = nullptr;
    const auto length = static_cast<std::uint32_t>(bytes->size());
    // Binary property lists start with this 8-byte magic; other content is handed to the XML
    // parser. A failed parse shows up as a null root below.
    if (bytes->starts_with("bplist00")) plist_from_bin(bytes->data(), length, &raw);
    else plist_from_xml(bytes->data(), length, &raw);
    // Takes ownership before the checks, so the tree is freed on each return; string_value copies
    // its text, so `info` does not point into it.
    const PlistPtr root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    BundleInfo info;
    info.identifier = string_value(root.get(), "CFBundleIdentifier");
    info.version = string_value(root.get(), "CFBundleShortVersionString");
    // The short version is the one shown to users; the build version steps in only when the short
    // one is absent or not a string.
    if (!info.version) info.version = string_value(root.get(), "CFBundleVersion");
    return info;
}

// Hits follow the candidate order: /Applications, then the home folder's Applications, then search
// results.
auto detect_macos(const DetectContext& context, const ProgramSpec& program) -> std::vector<DetectHit> {
    std::vector<DetectHit> hits;
    if (!program.detect.macos || !context.fs_probe) return hits;
    const auto& rules = *program.detect.macos;
    std::vector<fs::path> folders{"/Applications"};
    if (context.home) folders.push_back(*context.home / "Applications");
    std::vector<fs::path> candidates;
    for (const auto& folder : folders)
        for (const auto& name : rules.app_names)
            if (auto bundle = folder / name; context.fs_probe->is_dir(bundle)) candidates.push_back(std::move(bundle));
    for (const auto& id : rules.bundle_ids) {
        for (auto& bundle : metadata_search(context, id)) {
            if (!context.fs_probe->is_dir(bundle)) continue;
            // Spotlight also reports bundles already found by name, and two ids may lead to the
            // same one; comparing with all earlier candidates keeps one hit per bundle here.
            if (std::ranges::any_of(candidates, [&](const fs::path& c) { return same_path_components(c, bundle); }))
                continue;
            candidates.push_back(std::move(bundle));
        }
    }
    for (const auto& bundle : candidates) {
        // An unreadable Info.plist does not drop the bundle: the hit is kept without a version.
        const auto info = read_bundle_info(*context.fs_probe, bundle_plist(bundle));
        hits.push_back({program.id, path_display_text(bundle), info ? info->version : std::nullopt, true,
                        InstallKind::System});
    }
    return hits;
}

auto recognize_macos_path(const DetectContext& context, const ProgramSpec& program, const fs::path& path,
                          std::string_view file_name) -> std::optional<DetectHit> {
    if (!program.detect.macos || !context.fs_probe || !context.fs_probe->is_dir(path)) return std::nullopt;
    const auto lower = to_lower_full(file_name);
    if (!lower.ends_with(".app")) return std::nullopt;
    const auto& rules = *program.detect.macos;
    const auto info = read_bundle_info(*context.fs_probe, bundle_plist(path));
    // The id must match exactly, while the name below ignores case. Either is enough, so a renamed
    // bundle is recognized by its id, and one without a readable plist by its name.
    const bool by_id = info && info->identifier &&
                       std::ranges::find(rules.bundle_ids, *info->identifier) != rules.bundle_ids.end();
    const bool by_name =
        std::ranges::any_of(rules.app_names, [&](const std::string& n) { return to_lower_full(n) == lower; });
    if (!by_id && !by_name) return std::nullopt;
    return DetectHit{program.id, path_display_text(path), info ? info->version : std::nullopt, true,
                     InstallKind::Manual};
}

}  // namespace pv
