/*
 * Turns what the page asks for into something the desktop can show: an address text into a
 * serialised https address, or a reveal target into a path for the file manager. A reveal request
 * is first decoded from JSON into a variant, then goes to the awaiting resolver at the end. That
 * one handles library entries itself under the library's lock and passes other kinds to the plain
 * resolver, which reads the stores and callbacks gathered from the context. Failures travel back
 * as error values, with file system errors converted to the common error type on the way.
 */
#include "core/app/shell_ops.h"

#include <algorithm>
#include <system_error>

#include "core/app/programs_ops.h"
#include "core/app/projects_env.h"
#include "core/library/entries.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "core/util/home.h"
#include "core/util/try.h"
#include "core/util/url.h"

namespace pv {
namespace {

// A path rule violation and an I/O failure are the two cases handled. Anything that is not a
// PathError is taken to be an IoError, so a further alternative in the variant would make std::get
// throw here.
auto from_fs_error(FsError error) -> CoreError {
    if (auto* rule = std::get_if<PathError>(&error.error)) return CoreError(*rule);
    return CoreError(std::get<IoError>(std::move(error.error)));
}

auto library_not_configured() -> CoreError { return CoreError(LibraryError::NotConfigured{}); }

// The path is built as a value inside the read callback, so the result refers to nothing in the
// state once the read has ended. The first record with the id wins.
auto stored_installation_path(const StateStore& state, std::string_view id) -> std::optional<std::filesystem::path> {
    return state.read([&](const PersistedState& s) -> std::optional<std::filesystem::path> {
        for (const auto& record : s.installations) {
            if (record.id == id) return std::filesystem::path(record.path);
        }
        return std::nullopt;
    });
}

// The stored state is asked first and its path is returned as recorded, without expanding "~". The
// installation list is built only when the state has no such id.
auto resolve_installation(const RevealSources& sources, const std::string& id)
    -> std::expected<std::filesystem::path, CoreError> {
    // The state's lock is released before the list is built: the list takes
    // locks of its own.
    if (sources.state) {
        if (auto path = stored_installation_path(*sources.state, id)) return std::move(*path);
    }
    if (sources.list_installations) {
        for (const auto& listed : sources.list_installations()) {
            if (listed.id != id) continue;
            // Without a home folder a location such as "~/Apps/tool" has no real path. The id has
            // been found, so the search stops and the answer is NotFound instead of a path with a
            // literal "~".
            if (listed.location.starts_with('~') && !home_folder()) break;
            return expand_home(listed.location);
        }
    }
    return std::unexpected(not_found_error(EntityKind::Installation, id));
}

auto project_dir(const RevealSources& sources, const std::string& id)
    -> std::expected<std::filesystem::path, CoreError> {
    if (!sources.project_dir) return std::unexpected(not_found_error(EntityKind::Project, id));
    return sources.project_dir(id);
}

}  // namespace

auto require_https_url(std::string_view text) -> std::expected<std::string, CoreError> {
    auto url = parse_url(text);
    if (!url) return std::unexpected(invalid_input_error("target", "ungültige Adresse: " + url.error()));
    if (url->scheme != "https") return std::unexpected(invalid_input_error("target", "Nur https-Adressen werden geöffnet"));
    return url->to_string();
}

auto deserialize_reveal_target(const json::Value& value) -> std::expected<RevealTarget, json::Error> {
    const json::DecodeOptions options{};
    // The JSON toolkit also reads a tagged union from an array; the page only
    // ever sends objects, and nothing else is accepted from it.
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum", options));
    return json::decode<RevealTarget>(value, options);
}

// Walks the members by hand and does not stop at the first match, so {"target": A, "target": B}
// fails at the second key instead of silently using one of them. Other keys are skipped, and a
// missing target is an error.
auto deserialize_reveal_req(const json::Value& value) -> std::expected<RevealReq, json::Error> {
    const json::DecodeOptions options{};
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct RevealReq", options));
    const json::Member* target = nullptr;
    for (const auto& member : value.as_object()) {
        if (member.name != "target") continue;
        if (target) return std::unexpected(json::duplicate_field(member, options));
        target = &member;
    }
    if (!target) return std::unexpected(json::missing_field("target", value, options));
    auto decoded = PV_TRY(deserialize_reveal_target(target->value));
    return RevealReq{std::move(decoded)};
}

auto ensure_dir(const std::filesystem::path& path) -> std::expected<std::filesystem::path, CoreError> {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Creation without an error does not yet prove that a folder is there, so this looks again. If
    // the lookup itself fails, its own code is kept; if it succeeds and finds something else, such
    // as a regular file, not_a_directory is set.
    if (!ec && !std::filesystem::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return std::unexpected(CoreError(io_error_with_op(IoOp::CreateDir, path, SystemError::from_error_code(ec))));
    return path;
}

// Checks run from text to file system: the relative path rules, the hidden name check, then
// resolution under the base. Only the first character counts as hidden here, so ".git/config" is
// refused while "parts/.cache" goes on to the last step.
auto resolve_project_rel_path(const std::filesystem::path& base, std::string_view rel_path)
    -> std::expected<std::filesystem::path, CoreError> {
    auto joined = join_relative(base, rel_path);
    if (!joined) return std::unexpected(CoreError(joined.error()));
    // The rules above have refused "." and ".." already, so a leading dot
    // here is a hidden folder or file: ".plovan", ".git".
    if (rel_path.starts_with('.')) {
        return std::unexpected(invalid_input_error("relPath", "Versteckte Ordner sind nicht erreichbar"));
    }
    // This step can fail by a path rule or by I/O, which is why its error goes through
    // from_fs_error.
    auto resolved = resolve_under_root(base, *joined);
    if (!resolved) return std::unexpected(from_fs_error(std::move(resolved).error()));
    return std::move(*resolved);
}

// The visitor has one overload per kind and no catch-all, so a kind added to RevealTarget does not
// compile until it is handled here.
auto resolve_reveal_target(const RevealSources& sources, const RevealTarget& target)
    -> std::expected<std::filesystem::path, CoreError> {
    struct Visitor {
        const RevealSources& s;

        auto operator()(const RevealInstallation& t) const -> std::expected<std::filesystem::path, CoreError> {
            return resolve_installation(s, t.installation_id);
        }
        auto operator()(const RevealProject& t) const -> std::expected<std::filesystem::path, CoreError> {
            return project_dir(s, t.project_id);
        }
        auto operator()(const RevealProjectFile& t) const -> std::expected<std::filesystem::path, CoreError> {
            // An unknown project ends the call here, before the relative path is looked at.
            auto dir = PV_TRY(project_dir(s, t.project_id));
            return resolve_project_rel_path(dir, t.rel_path);
        }
        auto operator()(const RevealLibraryEntry& t) const -> std::expected<std::filesystem::path, CoreError> {
            // reveal_sources leaves this callback unset, so a library entry resolved through those
            // sources answers NotConfigured; the awaiting overload handles that kind before it
            // gets here.
            if (!s.library_entry_path) return std::unexpected(library_not_configured());
            return s.library_entry_path(t.entry_id);
        }
        auto operator()(const RevealLibraryRoot&) const -> std::expected<std::filesystem::path, CoreError> {
            // No settings store and no configured root both leave this empty and give the same
            // answer. The folder is neither created nor checked for existence.
            std::optional<std::string> root;
            if (s.settings) root = settings_snapshot(*s.settings).library_root;
            if (!root) return std::unexpected(library_not_configured());
            return std::filesystem::path(*root);
        }
        auto operator()(const RevealFileHandle& t) const -> std::expected<std::filesystem::path, CoreError> {
            std::optional<std::filesystem::path> path;
            if (s.handles) path = lookup_file_handle(*s.handles, t.handle_id);
            if (!path) return std::unexpected(not_found_error(EntityKind::FileHandle, t.handle_id));
            return std::move(*path);
        }
        auto operator()(const RevealLogs&) const -> std::expected<std::filesystem::path, CoreError> {
            return ensure_dir(s.logs_dir);
        }
        auto operator()(const RevealPrintProfiles&) const -> std::expected<std::filesystem::path, CoreError> {
            return ensure_dir(s.data_dir / "catalog");
        }
        auto operator()(const RevealSetupBackups& t) const -> std::expected<std::filesystem::path, CoreError> {
            // One backups folder serves every pack; the id only has to name a
            // loaded one.
            if (!s.pack_loaded || !s.pack_loaded(t.pack_id)) {
                return std::unexpected(not_found_error(EntityKind::SetupPack, t.pack_id));
            }
            return ensure_dir(s.setup_dir / "backups");
        }
    };
    return std::visit(Visitor{sources}, target);
}

// The result holds raw pointers into the context and lambdas that capture it by reference, so it
// must not outlive the context.
auto reveal_sources(AppContext& ctx) -> RevealSources {
    RevealSources sources;
    sources.data_dir = ctx.folders.data_dir;
    sources.logs_dir = ctx.folders.logs_dir;
    sources.setup_dir = ctx.setup_dir;
    sources.state = ctx.state.get();
    sources.settings = ctx.settings.get();
    sources.handles = &ctx.handles;
    sources.project_dir = [&ctx](std::string_view id) -> std::expected<std::filesystem::path, CoreError> {
        auto project = PV_TRY(find_project(projects_env(ctx), id));
        return std::move(project.path);
    };
    sources.list_installations = [&ctx] {
        std::vector<ListedInstallation> listed;
        for (auto& view : list_installations(ctx)) listed.push_back({std::move(view.id), std::move(view.location)});
        return listed;
    };
    sources.pack_loaded = [&ctx](std::string_view id) {
        // A shared reference is held after the lock is gone, so a reload
        // meanwhile cannot pull the list away.
        const auto packs = ctx.packs.snapshot();
        if (!packs) return false;
        return std::any_of(packs->packs.begin(), packs->packs.end(), [&](const SetupPack& p) { return p.id == id; });
    };
    return sources;
}

// The target is taken by value so that it lives in the coroutine frame, which keeps `entry` valid
// across the co_await. The context is only referenced and must stay alive until the task is done.
auto resolve_reveal_target(AppContext& ctx, RevealTarget target) -> Task<std::expected<std::filesystem::path, CoreError>> {
    if (const auto* entry = std::get_if<RevealLibraryEntry>(&target)) {
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return std::unexpected(CoreError(LibraryError::NotConfigured{}));
        // The first dereference goes through the lock guard to the optional, the second to the
        // open library. The guard is still held while the path is looked up.
        auto path = library_entry_path(**library, entry->entry_id);
        if (!path) co_return std::unexpected(CoreError(std::move(path).error()));
        co_return std::move(*path);
    }
    // Nothing is awaited on this branch, so folder creation and other file system work run on the
    // thread that resumes the task.
    co_return resolve_reveal_target(reveal_sources(ctx), target);
}

}  // namespace pv
