/*
 * Plans and carries out the writing of one generated configuration file below a root of the scope.
 * Validation rejects paths that do not parse and unknown placeholders; planning fills in the
 * library root, renders the text and stores it in the operation with its digest and size. The
 * apply step hands on that stored text unchanged, so nothing is computed again between preview and
 * write. Listing, status, the decision to run and the record made ahead come from the shared
 * target helpers.
 */
#include <fmt/format.h>

#include "core/error/path_error.h"
#include "core/platform/rel_path.h"
#include "core/setup/actions/action.h"
#include "core/setup/plan.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view k_library_root = "{libraryRoot}";

// The first placeholder other than {libraryRoot}, braces included; an opening
// brace without a closing one ends the scan.
auto unknown_placeholder(std::string_view value) -> std::optional<std::string_view> {
    // Moves past each accepted placeholder: in `{libraryRoot}/{x}` the second search starts at 13
    // and returns `{x}`. An empty `{}` counts as unknown too.
    std::size_t at = 0;
    while (true) {
        const auto open = value.find('{', at);
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = value.find('}', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (value.substr(open + 1, close - open - 1) != "libraryRoot") return value.substr(open, close - open + 1);
        at = close + 1;
    }
}

auto fill_library_root(std::string_view value, std::string_view root) -> std::string {
    std::string out;
    // Inserted text is never searched again, so a root that itself contains the placeholder cannot
    // cause a loop.
    std::size_t at = 0;
    while (true) {
        const auto found = value.find(k_library_root, at);
        if (found == std::string_view::npos) break;
        out.append(value.substr(at, found - at));
        out.append(root);
        at = found + k_library_root.size();
    }
    out.append(value.substr(at));
    return out;
}

}  // namespace

auto validate_action(const WriteConfig& config, const ActionCheck&) -> std::expected<void, std::string> {
    if (auto names = parse_relative_path(config.rel); !names)
        return std::unexpected(fmt::format("writeConfig `{}`: {}", config.rel, path_error_text(names.error())));
    // Only the values are checked, since only they are filled in later; the first unknown
    // placeholder ends the check.
    for (const auto& [key, value] : config.fields)
        if (auto name = unknown_placeholder(value))
            return std::unexpected(fmt::format("writeConfig: unbekannter Platzhalter `{}`", *name));
    return {};
}

// A configuration naming the library root is written only when there is one.
auto plan_action(const WriteConfig& config, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError> {
    const auto& input = planning.input;
    const auto root = input.scope.roots.find(config.root);
    if (root == input.scope.roots.end()) return std::nullopt;
    std::map<std::string, std::string> fields;
    // One value with the placeholder is enough to need the root; without any, the file is planned
    // even when no library root is set.
    bool needs_root = false;
    for (const auto& [key, value] : config.fields)
        if (value.find(k_library_root) != std::string::npos) needs_root = true;
    if (needs_root && !input.library_root) return std::nullopt;
    // Trailing slashes go so that `{libraryRoot}/a` with `/lib/` becomes `/lib/a`, not `/lib//a`.
    std::string library_root = input.library_root ? slashed(*input.library_root) : std::string();
    while (!library_root.empty() && library_root.back() == '/') library_root.pop_back();
    for (const auto& [key, value] : config.fields) fields.emplace(key, fill_library_root(value, library_root));
    auto content = config_text(fields);
    auto target = join_relative(root->second, config.rel);
    if (!target) return std::unexpected(SetupError(target.error()));
    auto rel = slashed(config.rel);
    // Taken over the final text: place_target compares the written bytes with this digest, so the
    // content must not change after this line.
    auto digest = text_digest(content);
    auto kind = PV_TRY(classify_target(planning.active, config.root, rel, *target, digest, input.pack.version, root->second));
    // Read before the content is moved into the action below, which leaves its size unspecified.
    const auto bytes = static_cast<std::uint64_t>(content.size());
    return SetupOperation{planning.component.id, "config:" + rel, rel, std::move(*target),
                          std::move(digest), std::move(kind), WriteConfigAction{std::move(content)},
                          bytes, config.root};
}

auto listed_as(const WriteConfigAction&, const SetupOperation& op) -> std::optional<SetupPlanItemKind> {
    return target_listed_as(op, WriteConfig::shown);
}

auto status_part(const WriteConfigAction&, const SetupOperation& op, bool) -> std::optional<StatusPart> {
    return target_status_part(op);
}

auto runs_step(const WriteConfigAction&, const SetupOperation& op, const ApplyRequest& request) -> bool {
    return target_runs(op, request);
}

// No file to read: the content lies in the action, so apply_setup skips its digest check of
// sources for this step.
auto read_source(const WriteConfigAction&, const SetupOperation&) -> std::optional<std::filesystem::path> {
    return std::nullopt;
}

auto apply_step(const WriteConfigAction& step, const SetupOperation& op, ApplyRun& run)
    -> std::expected<void, SetupError> {
    return run.write_to_target(op, step.content);
}

// The configuration is a recorded file: the walk over the files takes it back.
void undo_action(std::type_identity<WriteConfig>, Undoing&) {}

auto record_ahead(const WriteConfigAction&, const SetupOperation& op) -> std::optional<ManifestEntry> {
    return target_record_ahead(op);
}

}  // namespace pv
