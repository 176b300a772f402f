/*
 * Turns template folders on disk into the list of templates a user can start from. The listing
 * scans the built-in folder first and then, if a library root is set, the library's own. For each
 * scan the subfolders holding a template file are gathered, sorted and parsed one by one, and the
 * results are appended to a vector shared by both scans. Parsing gives back either a finished
 * record or a text with the reason, so a bad template costs a warning and its own entry while the
 * others stay listed.
 */
#include "core/projects/templates.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/handles/handles.h"
#include "core/log/log.h"
#include "core/platform/read_persisted.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/settings/store.h"
#include "core/util/home.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::projects";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Uses stat, not lstat, so a link to a regular file counts, while a dangling link, a folder or a
// FIFO does not.
auto is_regular_following_links(const std::filesystem::path& path) -> bool {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

auto source_name(TemplateSource source) -> std::string_view { return json::to_name(source); }

// The text a path check's failure gives in a warning.
auto fs_failure_text(const FsError& e) -> std::string {
    // `std::get` below throws for an alternative other than these two, so a further kind of error
    // would need its own branch here.
    if (const auto* path = std::get_if<PathError>(&e.error)) return std::string(path_error_text(*path));
    const auto& io = std::get<IoError>(e.error);
    return io.source.description();
}

}  // namespace

auto template_preview_url(std::string_view id, std::string_view preview) -> std::string {
    // Both parts are passed in raw: the joined path is encoded once, with scheme and host left
    // outside.
    return fmt::format("pvasset://localhost/{}", percent_encode_path(fmt::format("projects/{}/{}", id, preview)));
}

auto parse_raw_template(const std::filesystem::path& folder, std::string_view name, TemplateSource source)
    -> std::expected<ProjectTemplate, std::string> {
    const auto file = folder / persisted_name(PersistedFile::ProjectTemplate);
    auto bytes = read_persisted_file(PersistedFile::ProjectTemplate, file);
    // The warning that skips the template names the file, so that whoever
    // finds a template missing can find what stands in its place.
    if (!bytes) return std::unexpected(io_error_text(io_error_read(file, bytes.error().cause)));
    // A read that succeeds without content means the file is absent; ENOENT gives that case the
    // same form of text as a failed read.
    if (!*bytes) return std::unexpected(io_error_text(io_error_read(file, SystemError::from_errno(ENOENT))));
    auto raw = json::from_text<RawTemplate>(**bytes, persisted_reading(PersistedFile::ProjectTemplate));
    if (!raw) return std::unexpected(raw.error().to_string());
    // From here on `name` and the raw id are equal, so the preview address below can be built from
    // `name`.
    if (raw->id != name) return std::unexpected(fmt::format("id `{}` passt nicht zum Ordner", raw->id));
    if (raw->file) {
        auto joined = join_relative(folder, *raw->file);
        if (!joined) return std::unexpected(std::string(path_error_text(joined.error())));
        // A library folder may be filled by a sync tool or a pack: its
        // starting file must not lead out of the template's own folder.
        if (source == TemplateSource::Library) {
            if (auto inside = resolve_under_root(folder, *joined); !inside)
                return std::unexpected(fs_failure_text(inside.error()));
        }
        if (!is_regular_following_links(*joined))
            return std::unexpected(fmt::format("Vorlagendatei `{}` fehlt", *raw->file));
    }
    // Each kind has one member it can't do without. A `file` given for a mockup or social template
    // is not refused, but it has passed the checks above as well.
    switch (raw->target) {
    case TemplateKind::Program:
        if (!raw->file) return std::unexpected(std::string("Ziel program braucht `file`"));
        break;
    case TemplateKind::Mockup:
        if (!raw->mockup_template_id) return std::unexpected(std::string("Ziel mockup braucht `mockupTemplateId`"));
        break;
    case TemplateKind::Social:
        if (!raw->social_template_id) return std::unexpected(std::string("Ziel social braucht `socialTemplateId`"));
        break;
    }

    ProjectTemplate out;
    // The prefix keeps equal folder names apart: `poster` becomes `builtin:poster` in one source
    // and `library:poster` in the other.
    out.id = fmt::format("{}:{}", source_name(source), raw->id);
    out.title = std::move(raw->title);
    out.description = std::move(raw->description);
    out.target = raw->target;
    out.program_id = std::move(raw->program_id);
    // Width over height, so 1920 by 1080 gives about 1.78. A height of 0 is divided as 1, which
    // gives 1920 rather than infinity.
    out.aspect = double(raw->format.width_px) / double(raw->format.height_px == 0 ? 1 : raw->format.height_px);
    out.format = std::move(raw->format);
    out.folder = raw->folder;
    out.file_extension = std::move(raw->file_extension);
    out.print_profile_id = std::move(raw->print_profile_id);
    // Unlike a bad `file`, a bad or missing preview does not reject the template; it only leaves
    // `preview_url` empty, as it is for every library template.
    if (source == TemplateSource::Builtin && raw->preview) {
        // Joined by the path rules: an absolute preview would name a file
        // anywhere, not one in the template's folder.
        auto preview = join_relative(folder, *raw->preview);
        if (preview && is_regular_following_links(*preview)) out.preview_url = template_preview_url(name, *raw->preview);
    }
    out.source = source;
    out.requires_setup = raw->requires_setup;
    out.tags = std::move(raw->tags);
    out.dir = folder;
    out.file = std::move(raw->file);
    out.mockup_template_id = std::move(raw->mockup_template_id);
    out.social_template_id = std::move(raw->social_template_id);
    return out;
}

void load_template_folder(const std::filesystem::path& folder, TemplateSource source,
                          std::vector<ProjectTemplate>& list) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return;
    std::vector<std::pair<std::string, std::filesystem::path>> found;
    // The entry is only good until the next readdir on this stream, so the name and path are
    // copied out of it.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view raw_name = entry->d_name;
        if (raw_name == "." || raw_name == "..") continue;
        const auto path = folder / entry->d_name;
        // Stray files and folders without a template file are passed over silently; only a folder
        // that has one can cause a warning.
        if (!is_regular_following_links(path / persisted_name(PersistedFile::ProjectTemplate))) continue;
        // The readable name serves for the id check and messages, while the path keeps the raw
        // bytes so that the folder can still be opened.
        found.emplace_back(lossy_utf8(raw_name), path);
    }
    // readdir promises no order. Sorting compares bytes, so `Zettel` comes before `brief`.
    std::sort(found.begin(), found.end());
    for (const auto& [name, path] : found) {
        auto parsed = parse_raw_template(path, name, source);
        if (!parsed) {
            log::warn(k_log_target, fmt::format("Vorlage {} übersprungen: {}", name, parsed.error()));
            continue;
        }
        list.push_back(std::move(*parsed));
    }
}

auto list_templates(const ProjectsEnv& env) -> std::vector<ProjectTemplate> {
    // One snapshot serves both the test and the use of the library root, so a settings change in
    // between can't split them.
    const Settings settings = env.settings->snapshot();
    std::vector<ProjectTemplate> list;
    load_template_folder(env.packs_dir / "projects", TemplateSource::Builtin, list);
    if (settings.library_root)
        load_template_folder(expand_home(*settings.library_root) / "Vorlagen", TemplateSource::Library, list);
    return list;
}

}  // namespace pv
