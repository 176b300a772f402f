#include "core/projects/new_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/projects/fs_failure.h"
#include "core/projects/staging.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr std::size_t k_copy_piece_bytes = 1 << 20;

auto file_name_invalid(std::string reason) -> ProjectError {
    return ProjectError::InvalidInput{"fileName", std::move(reason)};
}

// The name without a trailing "." and extension, compared lower-cased: the
// ending is found by code points of the name as typed, since lower-casing may
// change how many bytes a character takes.
auto without_extension(std::string_view name, std::string_view extension) -> std::string_view {
    const std::string ending = "." + std::string(extension);
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < name.size();) {
        starts.push_back(pos);
        next_code_point(name, pos);
    }
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const std::string lower = to_lower_full(name.substr(*it));
        if (lower == ending) return name.substr(0, *it);
        if (lower.size() > ending.size()) break;
    }
    return name;
}

// Puts the staged file under `target`; a taken name leaves it to the caller.
auto claim(TempFile& temp, const std::filesystem::path& target) -> std::expected<Placement, ProjectError> {
    auto placed = claim_name(temp, target);
    if (!placed) return std::unexpected(ProjectError(IoError{IoOp::Write, target, std::move(placed).error()}));
    return *placed;
}

}  // namespace

auto open_source(const std::filesystem::path& path, Links links) -> std::expected<OpenedSource, ProjectError> {
    auto opened = open_regular_file(path, links);
    if (!opened) return std::unexpected(ProjectError(io_error_read(path, std::move(opened).error().cause)));
    if (!*opened) return std::unexpected(ProjectError(io_error_read(path, SystemError::from_errno(ENOENT))));
    return OpenedSource{path, std::move(**opened)};
}

auto check_target_folder(const std::filesystem::path& root, const std::filesystem::path& target)
    -> std::expected<void, ProjectError> {
    const auto folder = target.parent_path();
    if (auto checked = check_no_links_under_root(root, folder); !checked)
        return std::unexpected(project_error_from_fs(std::move(checked).error()));
    if (auto inside = resolve_under_root(root, folder); !inside)
        return std::unexpected(project_error_from_fs(std::move(inside).error()));
    return {};
}

auto stage_file(const std::filesystem::path& folder, const std::filesystem::path& target, OpenedSource* source,
                std::string_view bytes) -> std::expected<TempFile, ProjectError> {
    // Locked while it is filled, so that the sweep of an atomic write into the
    // same folder leaves it alone; dropped, it is deleted.
    auto temp = create_temp_file(folder);
    if (!temp) return std::unexpected(ProjectError(io_error_write(target, std::move(temp).error())));
    if (source) {
        // In the kernel first, as cp does: no copy through this process's
        // memory. Any refusal (another file system, no support, a fault) goes
        // on with plain reads from where it stopped, which name their faults.
        for (;;) {
            const ssize_t got =
                ::copy_file_range(source->file.fd(), nullptr, temp->fd(), nullptr, k_copy_piece_bytes, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
        }
        std::vector<std::byte> piece(k_copy_piece_bytes);
        for (;;) {
            const ssize_t got = ::read(source->file.fd(), piece.data(), piece.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(ProjectError(io_error_read(source->path, SystemError::last_os_error())));
            }
            if (got == 0) break;
            if (auto written = append_temp_file(*temp, std::span(piece.data(), static_cast<std::size_t>(got)));
                !written)
                return std::unexpected(ProjectError(io_error_write(target, std::move(written).error())));
        }
    } else if (auto written = append_temp_file(*temp, std::as_bytes(std::span(bytes.data(), bytes.size())));
               !written) {
        return std::unexpected(ProjectError(io_error_write(target, std::move(written).error())));
    }
    if (auto finished = finish_temp_file(*temp, bits_after_creation_mask(0666)); !finished)
        return std::unexpected(ProjectError(io_error_write(target, std::move(finished).error())));
    return std::move(*temp);
}

auto create_new_file(const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, ProjectError> {
    auto temp = stage_file(path.parent_path(), path, nullptr, bytes);
    if (!temp) return std::unexpected(std::move(temp).error());
    auto placed = claim(*temp, path);
    if (!placed) return std::unexpected(std::move(placed).error());
    if (*placed == Placement::Taken) return std::unexpected(file_name_invalid("Die Datei gibt es schon"));
    return {};
}

auto create_project_file(const std::filesystem::path& project_dir, ProjectFolder folder,
                         std::string_view file_extension, std::string_view file_name, const NewFileContent& content)
    -> std::expected<CreatedProjectFile, ProjectError> {
    std::string_view raw_extension = file_extension;
    while (raw_extension.starts_with('.')) raw_extension.remove_prefix(1);
    const std::string extension = to_lower_full(raw_extension);
    const std::string_view trimmed = trim_white_space(file_name);
    const std::string stem = sanitize_file_name(without_extension(trimmed, extension));
    if (trimmed.empty()) return std::unexpected(file_name_invalid("Der Dateiname darf nicht leer sein"));

    const std::string_view folder_text = project_folder_path(folder);
    const std::string rel_path = fmt::format("{}/{}.{}", folder_text, stem, extension);
    // The path rules first, then the folders; the name itself is looked at
    // without following a link, so a dangling one counts as a file there.
    auto target = join_relative(project_dir, rel_path);
    if (!target) return std::unexpected(ProjectError(target.error()));
    if (auto made = ensure_dir_under_root(project_dir, folder_text); !made)
        return std::unexpected(project_error_from_fs(std::move(made).error()));
    struct stat st {};
    if (::lstat(target->c_str(), &st) == 0)
        return std::unexpected(
            file_name_invalid(fmt::format("Die Datei {}.{} gibt es in diesem Projekt schon", stem, extension)));

    // Opened before anything is created: a source that is no readable regular
    // file leaves nothing behind.
    std::optional<OpenedSource> source;
    std::string_view bytes;
    if (const auto* copy = std::get_if<CopyOf>(&content)) {
        auto opened = open_source(copy->path, copy->links == SourceLinks::Refuse ? Links::Refuse : Links::Follow);
        if (!opened) return std::unexpected(std::move(opened).error());
        source.emplace(std::move(*opened));
    } else {
        bytes = std::get<NewFileBytes>(content).bytes;
    }

    if (auto checked = check_target_folder(project_dir, *target); !checked) return std::unexpected(checked.error());
    auto temp = stage_file(target->parent_path(), *target, source ? &*source : nullptr, bytes);
    if (!temp) return std::unexpected(std::move(temp).error());
    auto placed = claim(*temp, *target);
    if (!placed) return std::unexpected(std::move(placed).error());
    if (*placed == Placement::Taken) return std::unexpected(file_name_invalid("Die Datei gibt es schon"));

    return CreatedProjectFile{project_file_entry(rel_path, modified_time_or_now(*target)), *target};
}

auto template_copy_source(const ProjectTemplate& tmpl) -> std::expected<CopyOf, ProjectError> {
    if (!tmpl.file) return std::unexpected(ProjectError::InvalidInput{"templateId", "Die Vorlage hat keine Datei"});
    auto joined = join_relative(tmpl.dir, *tmpl.file);
    if (!joined) return std::unexpected(ProjectError(joined.error()));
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
    for (const SocialLayer& layer : tmpl.layers) {
        if (const auto* text = std::get_if<layer::Text>(&layer)) data.texts.insert_or_assign(text->slot, text->default_text);
        else if (const auto* image = std::get_if<layer::Image>(&layer)) data.images.insert_or_assign(image->slot, std::nullopt);
    }
    data.export_format = ExportFormat::Png;
    return ProjectDocument{1, DocumentModule::Social, std::move(data)};
}

auto mockup_template_not_found(std::string_view id) -> CoreError {
    return CoreError::NotFound{EntityKind::MockupTemplate, std::string(id)};
}

auto social_template_not_found(std::string_view id) -> CoreError {
    return CoreError::NotFound{EntityKind::SocialTemplate, std::string(id)};
}

}  // namespace pv
