/*
 * Turns the folders under the packs folder into validated packs. `load_packs` collects the
 * candidates, sorts them and hands each to `read_pack`, which reads the bytes, parses the
 * document, runs `check_pack` and only then moves the fields into the result. Checking stops at
 * the first broken rule, so a pack reports one problem at a time. A failing pack becomes a problem
 * entry and the rest still load. Sources are judged by path text first and looked up on disk only
 * when they lie inside the packs folder.
 */
#include "core/setup/packs.h"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/catalog/semver.h"
#include "core/error/display.h"
#include "core/error/path_error.h"
#include "core/error/text.h"
#include "core/platform/read_persisted.h"
#include "core/platform/rel_path.h"
#include "core/setup/actions/action.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

// A read can succeed and still hold no value; that case becomes an ENOENT error, so callers have a
// single failure path and an `Io` error to show.
auto read_all(const fs::path& path) -> std::expected<std::string, IoError> {
    auto bytes = read_persisted_file(PersistedFile::Pack, path);
    if (!bytes) return std::unexpected(io_error_read(path, std::move(bytes).error().cause));
    if (!*bytes) return std::unexpected(io_error_read(path, SystemError::from_errno(ENOENT)));
    return std::move(**bytes);
}

// The empty test is needed because `all_of` is true for an empty range. "brush-set2" passes;
// "Brush_Set" fails on the capitals and the underscore.
auto valid_pack_id(std::string_view id) -> bool {
    if (id.empty()) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Root first, then the kept names; nothing when ".." finds no name to take back.
auto normalize_lexically(const fs::path& path) -> std::optional<std::vector<fs::path>> {
    // "/packs/a/../b/x" ends as "/", "packs", "b", "x": "a" is pushed, then taken back by "..".
    std::vector<fs::path> out;
    bool rooted = false;
    for (const auto& part : path) {
        // An empty element equals its own empty root path, so it must be excluded here or it would
        // be taken for a root.
        if (part == part.root_path() && !part.empty()) {
            if (out.empty()) {
                out.push_back(part);
                rooted = true;
            }
            continue;
        }
        // A trailing slash yields an empty last element. Kept, it would make "/packs/" one element
        // longer than "/packs" and break the prefix comparison in `resolve_pack_source`.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // The root is never popped: "/.." gives nothing instead of staying at "/", and so does
            // "a/../..".
            if (out.size() <= (rooted ? 1u : 0u)) return std::nullopt;
            out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    return out;
}

auto range_error(std::string_view subject, std::string_view range, const std::string& rejected) -> std::string {
    return fmt::format("{}: Versionsbereich `{}` ungültig (ungültige Programmversion `{}`)", subject, range,
                       rejected);
}

// The content rules in their order; the first one that fails gives its message.
auto check_pack(const RawPack& raw, const fs::path& dir, const fs::path& packs_dir)
    -> std::expected<std::optional<VersionRange>, std::string> {
    if (!valid_pack_id(raw.id)) return std::unexpected("Paket-ID muss aus a-z, 0-9 und - bestehen");
    if (!parse_semver(raw.version))
        return std::unexpected(fmt::format("Version `{}` ist keine SemVer-Version", raw.version));
    // Stays empty when the pack names no range; handing it back on success saves `read_pack` a
    // second parse.
    std::optional<VersionRange> range;
    if (raw.program_versions) {
        auto parsed = parse_version_range(*raw.program_versions);
        if (!parsed) return std::unexpected(range_error("programVersions", *raw.program_versions, parsed.error()));
        range = std::move(*parsed);
    }
    if (raw.components.empty()) return std::unexpected("keine Bausteine");

    std::set<std::string_view> file_ids;
    // Keyed by root and normalised path, so one path may occur under two roots but not twice under
    // one. Platforms play no part: two files for different systems cannot share a target.
    std::set<std::pair<RootKind, std::string>> targets;
    for (const auto& f : raw.files) {
        if (!file_ids.insert(f.id).second) return std::unexpected(fmt::format("Datei-ID `{}` doppelt", f.id));
        if (auto names = parse_relative_path(f.rel); !names)
            return std::unexpected(
                fmt::format("Datei `{}`: Zielpfad `{}` ist {}", f.id, f.rel, path_error_text(names.error())));
        if (!targets.emplace(f.root, normalize_rel_path(f.rel)).second)
            return std::unexpected(fmt::format("Ziel `{}` kommt doppelt vor", f.rel));
        if (f.program_versions) {
            // Parsed only to prove the text valid; the result is dropped and the planner parses
            // the text again.
            if (auto parsed = parse_version_range(*f.program_versions); !parsed)
                return std::unexpected(
                    range_error(fmt::format("Datei `{}`", f.id), *f.program_versions, parsed.error()));
        }
        // The path rule comes before the disk test, so a source outside the packs folder is
        // refused without being looked up.
        const auto source = resolve_pack_source(dir, packs_dir, f.src);
        if (!source)
            return std::unexpected(fmt::format("Datei `{}`: Quelle `{}` liegt außerhalb der Pakete", f.id, f.src));
        if (!is_regular_following_links(*source))
            return std::unexpected(fmt::format("Datei `{}`: Quelle `{}` fehlt", f.id, f.src));
        // The key is the source exactly as written: "./a.kpp" and "a.kpp" are two different
        // entries.
        if (!raw.sha256.contains(f.src))
            return std::unexpected(fmt::format("Datei `{}`: Prüfsumme für `{}` fehlt", f.id, f.src));
    }

    std::set<std::string_view> component_ids;
    for (const auto& c : raw.components) {
        if (!component_ids.insert(c.id).second)
            return std::unexpected(fmt::format("Baustein-ID `{}` doppelt", c.id));
        for (const auto& entry : c.files)
            if (!file_ids.contains(entry))
                return std::unexpected(fmt::format("Baustein `{}` verweist auf unbekannte Datei `{}`", c.id, entry));
    }
    // A second pass, because a fallback may name a component that stands later in the list.
    for (const auto& c : raw.components)
        if (c.fallback_for && !component_ids.contains(*c.fallback_for))
            return std::unexpected(
                fmt::format("Baustein `{}`: Ausweichweg für unbekannten Baustein `{}`", c.id, *c.fallback_for));

    // Actions come after the files and components, so `validate_pack_action` gets a document whose
    // ids are unique and whose references resolve.
    const ActionCheck check{raw, dir, packs_dir};
    for (const auto& action : raw.actions)
        PV_TRY_VOID(validate_pack_action(action, check));

    if (std::find(raw.requires_packs.begin(), raw.requires_packs.end(), raw.id) != raw.requires_packs.end())
        return std::unexpected("requiresPacks verweist auf das Paket selbst");
    return range;
}

auto invalid(std::string reason) -> SetupError { return SetupError(SetupError::InvalidPack{std::move(reason)}); }

}  // namespace

// The `error_code` overload keeps a failed lookup from throwing; a missing file, a dangling link
// and a folder all give false.
auto is_regular_following_links(const fs::path& path) -> bool {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

auto resolve_pack_source(const fs::path& dir, const fs::path& packs_dir, std::string_view rel)
    -> std::optional<fs::path> {
    // A leading "/" has to go before the join, since joining an absolute path would discard `dir`
    // altogether.
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\' || rel.find_first_of(":\\") != std::string_view::npos)
        return std::nullopt;
    // With packs folder "/packs" and pack "/packs/a", "../b/x.kpp" gives "/packs/b/x.kpp", while
    // "../../x" gives "/x" and fails the comparison below.
    const auto joined = normalize_lexically(dir / fs::path(std::string(rel)));
    const auto base = normalize_lexically(packs_dir);
    // The size test must precede `std::equal`, which reads as many elements from `joined` as
    // `base` has.
    if (!joined || !base || joined->size() < base->size()) return std::nullopt;
    // Whole elements are compared, not characters, so "/packs-old/x" does not count as inside
    // "/packs".
    if (!std::equal(base->begin(), base->end(), joined->begin())) return std::nullopt;
    fs::path out;
    for (const auto& part : *joined) out /= part;
    return out;
}

auto read_pack(const fs::path& dir, const fs::path& packs_dir) -> std::expected<SetupPack, SetupError> {
    auto bytes = read_all(dir / persisted_name(PersistedFile::Pack));
    if (!bytes) return std::unexpected(SetupError(std::move(bytes).error()));
    // Needed only while no id is known, that is when parsing fails. A path ending in a slash has
    // no filename and shows as "?".
    const std::string label = dir.has_filename() ? lossy_path_text(dir.filename()) : std::string("?");
    auto raw = read_pack_document(*bytes);
    if (!raw) return std::unexpected(invalid(fmt::format("{}: pack.json nicht lesbar: {}", label, raw.error())));
    auto range = check_pack(*raw, dir, packs_dir);
    if (!range) return std::unexpected(invalid(fmt::format("{}: {}", raw->id, range.error())));
    // The moves empty `raw`, so they come after the checks and after the last message that uses
    // its id.
    return SetupPack{
        .id = std::move(raw->id),
        .program_id = std::move(raw->program_id),
        .version = std::move(raw->version),
        .title = std::move(raw->title),
        .description = std::move(raw->description),
        .program_versions = std::move(*range),
        .requires_packs = std::move(raw->requires_packs),
        .requires_program_closed = raw->requires_program_closed,
        .components = std::move(raw->components),
        .files = std::move(raw->files),
        .actions = std::move(raw->actions),
        .sha256 = std::move(raw->sha256),
        .dir = dir,
        .packs_dir = packs_dir,
    };
}

auto load_packs(const fs::path& packs_dir) -> LoadedPacks {
    LoadedPacks loaded;
    std::error_code ec;
    fs::directory_iterator it(packs_dir, ec);
    if (ec) return loaded;
    std::vector<fs::path> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error part way ends the listing; candidates found up to then are still loaded.
        if (ec) break;
        const auto candidate = packs_dir / it->path().filename();
        // An entry without the document is passed over silently and gives neither a pack nor a
        // problem.
        if (is_regular_following_links(candidate / persisted_name(PersistedFile::Pack))) candidates.push_back(candidate);
    }
    // Directory iteration has no defined order; sorting makes packs and problems come out the same
    // on each run.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& candidate : candidates) {
        auto pack = read_pack(candidate, packs_dir);
        if (pack) {
            loaded.packs.push_back(std::move(*pack));
        } else {
            loaded.problems.push_back(PackProblem{lossy_path_text(candidate.filename()), display_text(pack.error())});
        }
    }
    return loaded;
}

}  // namespace pv
