#include "core/projects/documents.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/platform/read_persisted.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/projects/fs_failure.h"
#include "core/util/time.h"
#include "core/util/try.h"

namespace pv {
namespace {

auto folder_of(DocumentModule module) -> std::string_view {
    switch (module) {
    case DocumentModule::Mockup:
        return "Mockups";
    case DocumentModule::Social:
        return "Social";
    }
    return "Mockups";
}

auto agrees(const ProjectDocument& document, DocumentModule module) -> bool {
    return document.module == module && data_module(document.data) == module;
}

auto document_file(DocumentModule module) -> PersistedFile {
    return module == DocumentModule::Mockup ? PersistedFile::MockupDocument : PersistedFile::SocialDocument;
}

auto too_large(std::string_view field) -> CoreError {
    return document_field_error(field, "Das Dokument ist größer als 1 MB");
}

auto read_stored_document(const std::filesystem::path& project, const std::filesystem::path& path,
                          DocumentModule module) -> std::expected<std::optional<ProjectDocument>, CoreError> {
    if (auto checked = check_no_links_under_root(project, path); !checked)
        return std::unexpected(project_error_from_fs(std::move(checked).error()));

    // The limit holds for the read too: a file that grows past it while being
    // read is refused after one byte too many, not read whole.
    auto bytes = read_persisted_file(document_file(module), path);
    if (!bytes) {
        if (bytes.error().failure == FileReadFailure::TooLarge) return std::unexpected(too_large("relPath"));
        return std::unexpected(ProjectError(io_error_read(path, std::move(bytes).error().cause)));
    }
    if (!*bytes) return std::nullopt;

    auto document = parse_project_document(**bytes);
    if (!document) return std::unexpected(document_parse_error(std::move(document).error()));
    if (document->schema_version != 1)
        return std::unexpected(document_field_error("relPath", "Dokumentversion wird nicht unterstützt"));
    if (!agrees(*document, module))
        return std::unexpected(document_field_error("relPath", "Das Dokument gehört zu einem anderen Modul"));
    return std::optional<ProjectDocument>(std::move(*document));
}

}  // namespace

auto data_module(const ProjectDocumentData& data) -> DocumentModule {
    return std::holds_alternative<MockupDocument>(data) ? DocumentModule::Mockup : DocumentModule::Social;
}

auto check_document_path(std::string_view rel_path) -> std::expected<DocumentModule, ProjectError> {
    const auto module = document_module_for(rel_path);
    if (!module) return std::unexpected(document_field_error("relPath", "Kein Mockup- oder Social-Dokument"));
    std::string path(rel_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string_view folder = folder_of(*module);
    const std::string_view first = std::string_view(path).substr(0, path.find('/'));
    if (first != folder || std::count(path.begin(), path.end(), '/') != 1)
        return std::unexpected(
            document_field_error("relPath", fmt::format("Dokumente dieser Art liegen direkt im Ordner {}", folder)));
    return *module;
}

auto parse_project_document(std::string_view bytes) -> std::expected<ProjectDocument, json::Error> {
    return json::from_text<ProjectDocument>(bytes, k_document_file_reading);
}

auto document_parse_error(json::Error error) -> ProjectError {
    return ProjectError::InvalidInput{"relPath", "Dokument nicht lesbar: " + error.to_string()};
}

auto document_field_error(std::string_view field, std::string_view reason) -> ProjectError {
    return ProjectError::InvalidInput{std::string(field), std::string(reason)};
}

auto project_document_json(const ProjectDocument& document) -> std::expected<std::string, json::Error> {
    return json::to_text(document, json::Style::Indented);
}

auto read_project_document(const ProjectsEnv& env, std::string_view project_id, std::string_view rel_path)
    -> std::expected<std::optional<ProjectDocument>, CoreError> {
    const auto project = PV_TRY(find_project(env, project_id));
    const DocumentModule module = PV_TRY(check_document_path(rel_path));
    const auto path = PV_TRY(join_relative(project.path, rel_path));
    auto document = read_stored_document(project.path, path, module);
    // The page carries on without a document it cannot read, so the log is
    // the one place that says which file stands in the way.
    if (!document)
        log_bad_persisted_file(document_file(module), path, display_text(document.error()));
    return document;
}

auto write_project_document(const ProjectsEnv& env, std::string_view project_id, std::string_view rel_path,
                            const ProjectDocument& document) -> std::expected<ProjectFileEntry, CoreError> {
    const auto project = PV_TRY(find_project(env, project_id));
    const DocumentModule module = PV_TRY(check_document_path(rel_path));
    if (document.schema_version != 1)
        return std::unexpected(document_field_error("document", "Nur schemaVersion 1 wird unterstützt"));
    if (!agrees(document, module))
        return std::unexpected(document_field_error("document", "Das Modul passt nicht zur Dateiendung"));
    auto bytes = project_document_json(document);
    if (!bytes) return std::unexpected(document_field_error("document", bytes.error().to_string()));
    // Measured on what is stored, not on what the page sent.
    if (bytes->size() > k_max_document_bytes) return std::unexpected(too_large("document"));

    // Renamed over the old file last: a reader sees the old document or the
    // whole new one, and a failed write leaves the old one in place. Written
    // in the document's folder held open below the project, so a folder
    // swapped for a link meanwhile cannot carry it out of the project.
    auto target = write_atomic_under_root(project.path, rel_path, *bytes);
    if (!target) return std::unexpected(project_error_from_fs(std::move(target).error()));

    ProjectFileEntry entry = project_file_entry(rel_path, modified_time_or_now(*target));
    if (env.projects_changed) env.projects_changed(project.info.id);
    return entry;
}

}  // namespace pv
