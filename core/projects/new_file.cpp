/*
 * Creates new files inside a project without replacing one that is already there. The content is
 * either a copy of a template's file or a mockup or social document built here from the brand kit.
 * Both kinds pass through create_project_file, which holds the target folder, fills a temporary
 * file in it and only then claims the final name, so a partly written file never carries that
 * name. new_project_file chooses the content and, once the file exists, registers its handle,
 * records the project as opened and calls projects_changed.
 */
#include "core/projects/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/brand/kit.h"

#include "core/platform/file_io.h"
#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/projects/fs_failure.h"
#include "core/projects/staging.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

// One mebibyte: the most that a single kernel copy call is asked for, and the buffer size of the
// plain reads that follow it.
constexpr std::size_t k_copy_piece_bytes = 1 << 20;
// The print width of a new mockup whose profile the catalog does not carry.
constexpr double k_default_print_width_mm = 280;

// The kit source is optional in the environment; without it this is an internal error, not a
// missing template. The shared pointer keeps the kit alive while callers hold iterators into its
// lists.
auto load_kit(const ProjectsEnv& env) -> std::expected<std::shared_ptr<const BrandKit>, CoreError> {
    if (!env.brand_kit) return std::unexpected(internal_error("kein Markenpaket"));
    return env.brand_kit();
}

// The documents passed in are built by this code, so a serialization failure is reported as
// internal and not as bad input.
auto document_bytes(const ProjectDocument& document) -> std::expected<std::string, CoreError> {
    auto bytes = project_document_json(document);
    if (!bytes) return std::unexpected(internal_error(bytes.error().to_string()));
    return std::move(*bytes);
}

auto file_name_invalid(std::string reason) -> ProjectError {
    return ProjectError::InvalidInput{"fileName", std::move(reason)};
}

// The name without a trailing "." and extension, compared lower-cased: the
// ending is found by code points of the name as typed, since lower-casing may
// change how many bytes a character takes.
auto without_extension(std::string_view name, std::string_view extension) -> std::string_view {
    const std::string ending = "." + std::string(extension);
    std::vector<std::size_t> starts;
    // Records the byte offset at which each code point starts, so the cuts below never split a
    // character.
    for (std::size_t pos = 0; pos < name.size();) {
        starts.push_back(pos);
        next_code_point(name, pos);
    }
    // The suffix grows by one code point per pass. For "Plakat.PNG" and "png" it reads "g", "ng",
    // "png", ".png"; the last one matches at offset 6 and "Plakat" is returned. Only one ending is
    // taken off, so "a.png.png" becomes "a.png".
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const std::string lower = to_lower_full(name.substr(*it));
        if (lower == ending) return name.substr(0, *it);
        // Once the suffix is longer than the ending, the search stops: "Plakat.jpg" with "png"
        // gives up at "t.jpg", five bytes against four, and the name is returned unchanged.
        if (lower.size() > ending.size()) break;
    }
    return name;
}

}  // namespace

auto open_source(const std::filesystem::path& path, Links links) -> std::expected<OpenedSource, ProjectError> {
    auto opened = open_regular_file(path, links);
    if (!opened) return std::unexpected(ProjectError(io_error_read(path, std::move(opened).error().cause)));
    // An empty result means that nothing is there. A source has to exist, so this becomes a read
    // error with ENOENT.
    if (!*opened) return std::unexpected(ProjectError(io_error_read(path, SystemError::from_errno(ENOENT))));
    // The path travels with the open file because stage_file names it when a later read fails.
    return OpenedSource{path, std::move(**opened)};
}

auto hold_target_folder(const std::filesystem::path& root, std::string_view folder_text)
    -> std::expected<HeldFolder, ProjectError> {
    auto held = hold_folder_under_root(root, folder_text);
    if (!held) return std::unexpected(project_error_from_fs(std::move(held).error()));
    return std::move(*held);
}

// A taken name is a result, not an error, so that the callers word that refusal themselves. The
// target path serves only to describe a real fault.
auto claim_staged(TempFile& temp, const std::string& name, const std::filesystem::path& target)
    -> std::expected<Placement, ProjectError> {
    auto placed = claim_name_here(temp, name);
    if (!placed) return std::unexpected(ProjectError(IoError{IoOp::Write, target, std::move(placed).error()}));
    return *placed;
}

// With a source, its content is copied and `bytes` is ignored; with a null source, `bytes` is
// written. The result is complete but not yet under its final name; that is left to claim_staged.
auto stage_file(const HeldFolder& folder, const std::filesystem::path& target, OpenedSource* source,
                std::string_view bytes) -> std::expected<TempFile, ProjectError> {
    // Locked while it is filled, so that the sweep of an atomic write into the
    // same folder leaves it alone; dropped, it is deleted.
    auto temp = create_temp_file_in(folder.fd.get(), folder.path);
    if (!temp) return std::unexpected(ProjectError(io_error_write(target, std::move(temp).error())));
    if (source) {
        // In the kernel first, as cp does: no copy through this process's
        // memory. Any refusal (another file system, no support, a fault) goes
        // on with plain reads from where it stopped, which name their faults.
        for (;;) {
            // The null offsets make the kernel advance the positions of both descriptors. The
            // plain reads below therefore continue at the exact byte where this loop ended,
            // without a gap or a repeated piece.
            const ssize_t got =
                ::copy_file_range(source->file.fd(), nullptr, temp->fd(), nullptr, k_copy_piece_bytes, 0);
            if (got < 0 && errno == EINTR) continue;
            // Zero may be the end of the file, but the kernel can also return it for files that
            // report no size. The read loop settles it: after a full copy its first read returns
            // zero as well.
            if (got <= 0) break;
        }
        std::vector<std::byte> piece(k_copy_piece_bytes);
        for (;;) {
            auto got = read_some(source->file.fd(), piece.data(), piece.size());
            if (!got) return std::unexpected(ProjectError(io_error_read(source->path, std::move(got).error())));
            if (*got == 0) break;
            // A read may return less than a full piece, so only the first *got bytes are written.
            // Read faults name the source, write faults the target.
            if (auto written = append_temp_file(*temp, std::span(piece.data(), *got));
                !written)
                return std::unexpected(ProjectError(io_error_write(target, std::move(written).error())));
        }
    } else if (auto written = append_temp_file(*temp, std::as_bytes(std::span(bytes.data(), bytes.size())));
               !written) {
        return std::unexpected(ProjectError(io_error_write(target, std::move(written).error())));
    }
    // An ordinary new file's permissions: 0666 less the process's creation mask, for example 0644
    // with a mask of 022. A failure here returns before a caller can claim the name.
    if (auto finished = finish_temp_file(*temp, bits_after_creation_mask(0666)); !finished)
        return std::unexpected(ProjectError(io_error_write(target, std::move(finished).error())));
    return std::move(*temp);
}

auto create_new_file(const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, ProjectError> {
    // The folder itself is the root here: it may be reached through a link.
    const auto folder = PV_TRY(hold_target_folder(path.parent_path(), {}));
    auto temp = PV_TRY(stage_file(folder, path, nullptr, bytes));
    // There is no earlier look for an existing file: the claim itself decides, which leaves no gap
    // between check and creation. If the name is taken, the temporary file is deleted on return.
    auto placed = PV_TRY(claim_staged(temp, path.filename().string(), path));
    if (placed == Placement::Taken) return std::unexpected(file_name_invalid("Die Datei gibt es schon"));
    return {};
}

auto create_project_file(const std::filesystem::path& project_dir, ProjectFolder folder,
                         std::string_view file_extension, std::string_view file_name, const NewFileContent& content)
    -> std::expected<CreatedProjectFile, ProjectError> {
    // Leading dots go and letters are lower-cased, so ".PNG" and "png" both become "png", and
    // rel_path below adds the single dot.
    std::string_view raw_extension = file_extension;
    while (raw_extension.starts_with('.')) raw_extension.remove_prefix(1);
    const std::string extension = to_lower_full(raw_extension);
    const std::string_view trimmed = trim_white_space(file_name);
    // An ending that the user typed is not doubled: "Plakat" and "Plakat.PNG" both lead to
    // "Plakat.png".
    const std::string stem = sanitize_file_name(without_extension(trimmed, extension));
    if (trimmed.empty()) return std::unexpected(file_name_invalid("Der Dateiname darf nicht leer sein"));

    const std::string_view folder_text = project_folder_path(folder);
    const std::string rel_path = fmt::format("{}/{}.{}", folder_text, stem, extension);
    // The path rules first, then the folders; the name itself is looked at
    // without following a link, so a dangling one counts as a file there.
    auto target = join_relative(project_dir, rel_path);
    if (!target) return std::unexpected(ProjectError(target.error()));
    // The look-up and the staging below both work through this held descriptor, so they concern
    // the same folder even if its path is renamed meanwhile.
    const auto held = PV_TRY(hold_target_folder(project_dir, folder_text));
    const std::string name = target->filename().string();
    struct stat st {};
    // An early answer that can name the file before any copying is done. It is not the guarantee:
    // a file that appears after this look is caught by the claim below.
    if (::fstatat(held.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(
            file_name_invalid(fmt::format("Die Datei {}.{} gibt es in diesem Projekt schon", stem, extension)));

    // Opened before anything is created: a source that is no readable regular
    // file leaves nothing behind.
    std::optional<OpenedSource> source;
    // Only a view into `content`, which belongs to the caller and outlives this call. It stays
    // empty when a source is copied.
    std::string_view bytes;
    if (const auto* copy = std::get_if<CopyOf>(&content)) {
        auto opened = PV_TRY(open_source(copy->path, copy->links == SourceLinks::Refuse ? Links::Refuse : Links::Follow));
        source.emplace(std::move(opened));
    } else {
        bytes = std::get<NewFileBytes>(content).bytes;
    }

    auto temp = PV_TRY(stage_file(held, *target, source ? &*source : nullptr, bytes));
    auto placed = PV_TRY(claim_staged(temp, name, *target));
    if (placed == Placement::Taken) return std::unexpected(file_name_invalid("Die Datei gibt es schon"));

    // The file is already in place here, and the time lookup falls back to the current time, so
    // this last step has no failure to report.
    return CreatedProjectFile{project_file_entry(rel_path, modified_time_or_now(*target)), *target};
}

auto template_copy_source(const ProjectTemplate& tmpl) -> std::expected<CopyOf, ProjectError> {
    if (!tmpl.file) return std::unexpected(ProjectError::InvalidInput{"templateId", "Die Vorlage hat keine Datei"});
    auto joined = join_relative(tmpl.dir, *tmpl.file);
    if (!joined) return std::unexpected(ProjectError(joined.error()));
    // A built-in template is opened at its joined path and may be reached through links. A library
    // template is first resolved below its own folder and then opened with links refused, so that
    // a link put there after the check is not followed.
    switch (tmpl.source) {
    case TemplateSource::Builtin:
        return CopyOf{std::move(*joined), SourceLinks::Follow};
    case TemplateSource::Library:
        break;
    }
    auto inside = resolve_under_root(tmpl.dir, *joined);
    if (!inside) return std::unexpected(project_error_from_fs(std::move(inside).error()));
    return CopyOf{std::move(*inside), SourceLinks::Refuse};
}

auto new_social_document(const SocialTemplate& tmpl) -> ProjectDocument {
    SocialDocument data;
    data.template_id = tmpl.id;
    data.format = tmpl.format;
    // Text slots start with the template's default text; image slots are entered without an image,
    // so their keys exist from the start. If two text layers share a slot, the later default wins.
    // Other kinds of layer add nothing.
    for (const SocialLayer& layer : tmpl.layers) {
        if (const auto* text = std::get_if<layer::Text>(&layer)) data.texts.insert_or_assign(text->slot, text->default_text);
        else if (const auto* image = std::get_if<layer::Image>(&layer)) data.images.insert_or_assign(image->slot, std::nullopt);
    }
    data.export_format = ExportFormat::Png;
    return ProjectDocument{1, DocumentModule::Social, std::move(data)};
}

auto new_mockup_document(const MockupTemplate& tmpl, std::optional<double> default_width_mm) -> ProjectDocument {
    MockupDocument data;
    data.template_id = tmpl.id;
    // Takes the first color of the first variant that has one, passing over variants without
    // colors. If none has any, color_id stays empty.
    for (const auto& variant : tmpl.variants)
        if (!variant.color_ids.empty()) {
            data.color_id = variant.color_ids.front();
            break;
        }
    // Both offsets start at zero, and 280 mm stands in when no width was given. The design is left
    // unset.
    data.placement = MockupPlacement{default_width_mm.value_or(k_default_print_width_mm), 0, 0};
    data.background = background::Template{};
    data.export_size_px = tmpl.canvas;
    return ProjectDocument{1, DocumentModule::Mockup, std::move(data)};
}

auto new_project_file(const ProjectsEnv& env, std::string_view project_id, std::string_view template_id,
                      std::string_view file_name) -> std::expected<NewProjectFile, CoreError> {
    const LocatedProject project = PV_TRY(find_project(env, project_id));
    const auto templates = list_templates(env);
    const auto found = std::find_if(templates.begin(), templates.end(),
                                    [&](const ProjectTemplate& t) { return t.id == template_id; });
    if (found == templates.end()) return std::unexpected(not_found_error(EntityKind::Template, template_id));
    // A reference into `templates`, so that list has to stay in scope until the end of the
    // function.
    const ProjectTemplate& tmpl = *found;

    NewFileContent content;
    switch (tmpl.target) {
    case TemplateKind::Program: {
        // The listing keeps such templates out; one here is our own fault.
        if (!tmpl.file) return std::unexpected(internal_error("Vorlage ohne Datei"));
        content = PV_TRY(template_copy_source(tmpl));
        break;
    }
    case TemplateKind::Mockup: {
        const auto kit = PV_TRY(load_kit(env));
        const std::string id = tmpl.mockup_template_id.value_or("");
        const auto& list = kit->mockup_templates;
        const auto it = std::find_if(list.begin(), list.end(), [&](const MockupTemplate& m) { return m.id == id; });
        if (it == list.end()) return std::unexpected(mockup_template_not_found(id));
        // The width lookup is optional. Without the callback, or when it returns nothing for this
        // profile, new_mockup_document uses its default.
        const auto width = env.print_width_mm ? env.print_width_mm(it->print_profile_id) : std::nullopt;
        content = NewFileBytes{PV_TRY(document_bytes(new_mockup_document(*it, width)))};
        break;
    }
    case TemplateKind::Social: {
        const auto kit = PV_TRY(load_kit(env));
        const std::string id = tmpl.social_template_id.value_or("");
        const auto& list = kit->social_templates;
        const auto it = std::find_if(list.begin(), list.end(), [&](const SocialTemplate& m) { return m.id == id; });
        if (it == list.end()) return std::unexpected(social_template_not_found(id));
        content = NewFileBytes{PV_TRY(document_bytes(new_social_document(*it)))};
        break;
    }
    }

    auto created = PV_TRY(create_project_file(project.path, tmpl.folder, tmpl.file_extension, file_name, content));
    // The returned handle needs the file to exist, so registration follows creation. The open
    // record and the callback come after it, and a failed registration returns before either of
    // them.
    auto handle = register_file_handle_under(*env.handles, project.path, created.path, FileSource::Project);
    if (!handle) return std::unexpected(CoreError(std::move(handle).error()));
    record_project_opened(env, project.info.id, project.path);
    if (env.projects_changed) env.projects_changed(project.info.id);
    return NewProjectFile{project.info.id, std::move(created.entry), std::move(*handle)};
}

// For a template that the listing knows but the brand kit lacks; an unknown template_id is
// reported as EntityKind::Template instead. The social counterpart below works the same way.
auto mockup_template_not_found(std::string_view id) -> CoreError {
    return CoreError::NotFound{EntityKind::MockupTemplate, std::string(id)};
}

auto social_template_not_found(std::string_view id) -> CoreError {
    return CoreError::NotFound{EntityKind::SocialTemplate, std::string(id)};
}

}  // namespace pv
