/*
 * Works out what installing one pack into one scope would do. `plan_setup` first turns the
 * applicable files into operations by comparing source digest, target on disk and active manifest,
 * then plans the actions with those file operations in view, and last groups everything by
 * component for display. That order matters: actions need the finished file operations, and the
 * grouping points into the complete list. The first error ends planning, so no partial plan is
 * returned.
 */
#include "core/setup/plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/detect/version.h"
#include "core/json/writer.h"
#include "core/platform/file_digest.h"
#include "core/platform/rel_path.h"
#include "core/setup/actions/action.h"
#include "core/util/digest.h"
#include "core/util/home.h"
#include "core/util/time.h"
#include "core/util/uuid.h"
#include "core/util/try.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

auto invalid(std::string reason) -> SetupError { return SetupError(SetupError::InvalidPack{std::move(reason)}); }

// Metadata with links followed; nothing when it cannot be read, which the
// planner treats as an absent target.
auto stat_following(const fs::path& path) -> std::optional<struct stat> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

auto root_name(RootKind root) -> std::string { return std::string(json::to_name(root)); }

// A file is kept unless its range parses, the version is known and parses,
// and the version lies outside.
auto version_allows(const std::optional<std::string>& range_text, const std::optional<std::string>& version) -> bool {
    if (!range_text || !version) return true;
    auto range = parse_version_range(*range_text);
    if (!range) return true;
    auto parsed = parse_version(*version);
    if (!parsed) return true;
    return version_matches(*range, *parsed);
}


// One conflict outweighs everything else. Without conflicts, 0 creates and 1 update give Outdated,
// only skips give Current, 2 creates alone give New, and 2 creates with 1 skip give Partial.
auto component_status(const std::vector<const SetupOperation*>& ops, bool has_active) -> PlanComponentStatus {
    std::size_t conflicts = 0, creates = 0, updates = 0, skips = 0;
    for (const auto* op : ops) {
        const auto part = step_status_part(op->action, *op, has_active);
        // A step without a part is not counted; a component made up only of such steps ends as
        // Current.
        if (!part) continue;
        switch (*part) {
        case StatusPart::Create: ++creates; break;
        case StatusPart::Update: ++updates; break;
        case StatusPart::Skip: ++skips; break;
        case StatusPart::Conflict: ++conflicts; break;
        }
    }
    if (conflicts > 0) return PlanComponentStatus::UserModified;
    if (creates == 0) return updates > 0 ? PlanComponentStatus::Outdated : PlanComponentStatus::Current;
    return updates == 0 && skips == 0 ? PlanComponentStatus::New : PlanComponentStatus::Partial;
}

auto last_segment(std::string_view rel) -> std::string {
    const auto slash = rel.rfind('/');
    return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

}  // namespace

// Gives a target path one spelling. `classify_target` compares it as plain text with manifest
// entries, and `keep_both_name` splits at "/" only.
auto slashed(std::string_view rel) -> std::string {
    std::string out(rel);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Hashes the exact bytes with nothing added or trimmed, so a trailing newline changes the result.
auto text_digest(std::string_view text) -> std::string {
    Sha256 hasher;
    hasher.update(std::as_bytes(std::span(text.data(), text.size())));
    return hasher.finish_hex();
}

// `rel` must be the source text as written in the document, since that is the map's key. A
// declared digest is returned without opening the file; hashing is only for sources without one.
auto source_digest(const SetupPack& pack, const std::string& rel, const fs::path& source)
    -> std::expected<std::string, SetupError> {
    if (auto declared = pack.sha256.find(rel); declared != pack.sha256.end()) return declared->second;
    return file_digest_hex(source);
}

// Links are followed, so the size is that of the file a link leads to. A source that vanished
// after loading shows up here as a read error.
auto size_of(const fs::path& path) -> std::expected<std::uint64_t, SetupError> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(SetupError(io_error_read(path, SystemError::last_os_error())));
    return static_cast<std::uint64_t>(st.st_size);
}


auto file_digest_hex(const fs::path& path) -> std::expected<std::string, SetupError> {
    auto digest = sha256_file_hex(path);
    if (!digest) return std::unexpected(SetupError(io_error_read(path, SystemError::from_error_code(digest.error()))));
    return std::move(*digest);
}

// The map keeps its keys sorted, so equal fields give identical bytes, and with them an identical
// digest, in whatever order they were inserted.
auto config_text(const std::map<std::string, std::string>& fields) -> std::string {
    if (fields.empty()) return "{}\n";
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : fields) {
        // The separator goes in front of each pair, so no comma follows the last one.
        out += first ? "\n  " : ",\n  ";
        first = false;
        json::append_string(out, key);
        out += ": ";
        json::append_string(out, value);
    }
    out += "\n}\n";
    return out;
}

// Puts the pack version in brackets between stem and extension, in the same folder. For
// "brushes/ink.kpp" the stem is "ink" and the extension ".kpp"; if the first name is taken, the
// second try adds ", 2" after the version.
auto keep_both_name(std::string_view rel, std::string_view pack_version, const fs::path& root_folder) -> std::string {
    const auto slash = rel.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot in first place does not start an extension, so ".config" is all stem. Only the last
    // dot splits: "a.tar.gz" has the extension ".gz".
    const bool has_ext = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_ext ? name.substr(0, dot) : name;
    const std::string_view ext = has_ext ? name.substr(dot) : std::string_view();
    for (std::uint64_t n = 1;; ++n) {
        auto candidate = n == 1 ? fmt::format("{}{} (Plovan {}){}", folder, stem, pack_version, ext)
                                : fmt::format("{}{} (Plovan {}, {}){}", folder, stem, pack_version, n, ext);
        auto joined = join_relative(root_folder, candidate);
        // A name that cannot be joined is returned as it is, because trying further numbers would
        // not make the folder part valid. The name is only found free, not reserved.
        if (!joined || !stat_following(*joined)) return candidate;
    }
}

// Say the manifest records digest A and the pack brings B. A target with B is skipped, one with A
// is updated, and one with C is a user modification. Without a matching manifest entry, a target
// with A or C is foreign.
auto classify_target(const std::optional<Manifest>& active, RootKind root, std::string_view rel, const fs::path& target,
                     std::string_view source_sha256, std::string_view pack_version, const fs::path& root_folder)
    -> std::expected<OperationKind, SetupError> {
    // The id is derived from root and path alone, so the same target keeps its conflict id from
    // one plan to the next. The keep-both name is built only for real conflicts, since finding it
    // probes the disk.
    auto conflict = [&](ConflictReason reason) -> OperationKind {
        return OperationConflict{short_hash_id(fmt::format("{}:{}", root_name(root), rel)),
                                 keep_both_name(rel, pack_version, root_folder), reason};
    };
    const auto st = stat_following(target);
    if (!st) return OperationCreate{};
    // Must come before hashing, because a folder has no content to digest.
    if (S_ISDIR(st->st_mode)) return conflict(ConflictReason::ForeignFile);
    auto digest = PV_TRY(file_digest_hex(target));
    // Equal content is skipped before the manifest is consulted, so it does not matter who put the
    // file there.
    if (digest == source_sha256) return OperationSkip{};
    if (active) {
        for (const auto& entry : active->entries) {
            if (entry.root != root || entry.rel != rel) continue;
            // The recorded digest still matches, so the file is unchanged since it was recorded
            // and may be replaced.
            if (entry.sha256 == digest) return OperationUpdate{};
            return conflict(ConflictReason::UserModified);
        }
    }
    return conflict(ConflictReason::ForeignFile);
}

auto plan_setup(const PlanInput& input) -> std::expected<SetupPlan, SetupError> {
    const auto& pack = input.pack;
    const auto& scope = input.scope;
    // An unsupported scope is turned away before the manifest or any file is read.
    if (scope.unsupported_reason)
        return std::unexpected(SetupError(SetupError::Unsupported{pack.id, *scope.unsupported_reason}));
    const auto active = find_active_manifest(input.data_dir, pack.id, scope.scope_id);

    std::vector<SetupOperation> ops;
    for (const auto& file : pack.files) {
        // No list means every system, but a list that is present and empty matches none, so the
        // file is left out.
        if (file.platforms && std::find(file.platforms->begin(), file.platforms->end(), input.os) == file.platforms->end())
            continue;
        if (!version_allows(file.program_versions, input.program_version)) continue;
        // The first component listing the file owns the operation; a file listed by two components
        // is still planned once.
        const auto component = std::find_if(pack.components.begin(), pack.components.end(), [&](const auto& c) {
            return std::find(c.files.begin(), c.files.end(), file.id) != c.files.end();
        });
        if (component == pack.components.end()) continue;
        const auto root = scope.roots.find(file.root);
        // Looked up after the filters, so a root this installation lacks matters only when a file
        // would really go there.
        if (root == scope.roots.end())
            return std::unexpected(
                invalid(fmt::format("{}: Wurzel {} gibt es für diese Installation nicht", pack.id, root_name(file.root))));
        auto source = resolve_pack_source(pack.dir, pack.packs_dir, file.src);
        if (!source) return std::unexpected(invalid(fmt::format("{}: Quelle `{}` ungültig", pack.id, file.src)));
        auto digest = PV_TRY(source_digest(pack, file.src, *source));
        auto bytes = PV_TRY(size_of(*source));
        auto target = join_relative(root->second, file.rel);
        if (!target) return std::unexpected(SetupError(target.error()));
        auto rel = slashed(file.rel);
        auto kind = PV_TRY(classify_target(active, file.root, rel, *target, digest, pack.version, root->second));
        // `rel` and `digest` are moved away here, so `classify_target` has to have run before.
        ops.push_back(SetupOperation{component->id, file.id, std::move(rel), std::move(*target), std::move(digest),
                                     std::move(kind), FileAction{std::move(*source), file.src}, bytes, file.root});
    }

    // Marks where the file operations end; actions are shown only this leading part.
    const std::size_t file_ops = ops.size();
    const PackComponent* actions_component = nullptr;
    for (const auto& c : pack.components)
        if (c.kind == ComponentKind::Extension) {
            actions_component = &c;
            break;
        }
    // Actions belong to the first extension component, or to the first component of all when there
    // is no extension.
    if (!actions_component && !pack.components.empty()) actions_component = &pack.components.front();

    if (actions_component) {
        const ActionPlanning planning{input, active, std::span(ops).first(file_ops), *actions_component};
        // Collected separately because `planning` holds a span into `ops`: appending there during
        // the loop could reallocate the vector and leave the span dangling.
        std::vector<SetupOperation> planned;
        for (const auto& action : pack.actions) {
            auto op = PV_TRY(plan_pack_action(action, planning));
            // An action may yield no operation, which is not an error.
            if (op) planned.push_back(std::move(*op));
        }
        std::move(planned.begin(), planned.end(), std::back_inserter(ops));
    }

    SetupPlan plan;
    const auto home = home_folder();
    for (const auto& c : pack.components) {
        // These pointers lead into `ops`, which must neither grow nor be moved until the loop over
        // the components is done.
        std::vector<const SetupOperation*> mine;
        for (const auto& op : ops)
            if (op.component_id == c.id) mine.push_back(&op);
        // A component whose files were all filtered out, and which carries no action, does not
        // appear in the plan.
        if (mine.empty()) continue;
        // An explicit default selection wins; otherwise a component starts selected unless it is
        // optional.
        PlanComponent out{c.id,
                          c.kind,
                          c.label,
                          c.optional,
                          c.default_selected.value_or(!c.optional),
                          component_status(mine, active.has_value()),
                          c.preview.value_or(ComponentPreview{}),
                          {}};
        for (const auto* op : mine) {
            const auto kind = listed_step(op->action, *op);
            // An unlisted step stays in the plan's operations but is not shown, and a conflict on
            // it would not be listed either.
            if (!kind) continue;
            const auto* conflict = std::get_if<OperationConflict>(&op->kind);
            auto shown = abbreviate_home(op->target, home);
            // Copies `shown`, because the conflict entry below may still take the string by move.
            out.operations.push_back(SetupPlanItem{*kind, shown, op->source_id, op->bytes,
                                                   conflict ? std::optional(conflict->conflict_id) : std::nullopt});
            // The conflict entry carries only the last segment of the keep-both name; the full
            // relative path stays in the operation.
            if (conflict)
                plan.conflicts.push_back(PlanConflict{conflict->conflict_id, c.id, std::move(shown), conflict->reason,
                                                      last_segment(conflict->keep_both_name)});
        }
        plan.components.push_back(std::move(out));
    }

    if (active) plan.previous = history_entry_from_manifest(*active, true);
    plan.plan_id = random_uuid_v4();
    plan.pack_id = pack.id;
    plan.scope_id = scope.scope_id;
    plan.pack_version = pack.version;
    plan.pack_label = pack.title;
    plan.created_at = now_rfc3339();
    plan.expires_at = expiry_rfc3339();
    plan.program_id = scope.program_id;
    plan.program_running = input.program_running;
    plan.restart_hint = input.program_running;
    plan.pack = pack;
    plan.scope = scope;
    // Moved only now, after the component loop has finished reading `ops` through its pointers.
    plan.operations = std::move(ops);
    return plan;
}

}  // namespace pv
