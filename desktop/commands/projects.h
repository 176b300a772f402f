#pragma once
// The projects family: the list of projects, creating, forgetting and filing
// one under a collection, and the files inside a project: copying a handle's
// file in, handing a file to the page, opening one. Each command is one core
// operation on the blocking pool; the events come from those operations.

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/projects/documents.h"
#include "core/projects/open.h"
#include "core/projects/registry.h"
#include "desktop/commands/command.h"

namespace pv::commands {

struct ProjectCreateReq {
    std::string name;
    std::optional<std::string> collection;  // absent, null and "" mean none
};

// Shared by project_forget and project_open_last.
struct ProjectRef {
    std::string project_id;
};

struct ProjectSetCollectionReq {
    std::string project_id;
    std::optional<std::string> collection;  // also in the array form, where it may be null but not left out
};

struct ProjectAddAssetReq {
    std::string project_id;
    std::string handle_id;
    std::optional<ProjectFolder> folder;  // none means "Motive"
};

// Shared by project_file_handle and project_open_file; "/" or "\" separators.
struct ProjectFileReq {
    std::string project_id;
    std::string rel_path;
};

struct ProjectOpenAnswer {
    OpenOutcome outcome;
};

// Read with the documents' request form: a fault anywhere inside `data` is
// the one text of the untagged union.
struct ProjectReadDocumentReq {
    std::string project_id;
    std::string rel_path;
};

struct ProjectWriteDocumentReq {
    std::string project_id;
    std::string rel_path;
    ProjectDocument document;
};

// `template_id` as templates_list writes it, with its "builtin:" or "library:".
struct ProjectNewFileReq {
    std::string project_id;
    std::string template_id;
    std::string file_name;
};

// projects_list, project_create, project_forget, project_set_collection,
// project_add_asset, project_file_handle, project_open_file, project_open_last,
// project_read_document, project_write_document, templates_list, project_new_file.
auto projects_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectCreateReq> =
    pv::json::fields(pv::json::field("name", &pv::commands::ProjectCreateReq::name),
                     pv::json::field("collection", &pv::commands::ProjectCreateReq::collection, pv::json::or_default));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectCreateReq> = "ProjectCreateReq";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectRef> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectRef::project_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectRef> = "ProjectRef";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectSetCollectionReq> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectSetCollectionReq::project_id),
                     pv::json::field("collection", &pv::commands::ProjectSetCollectionReq::collection));
template <>
inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectSetCollectionReq> = "ProjectSetCollectionReq";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectAddAssetReq> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectAddAssetReq::project_id),
                     pv::json::field("handleId", &pv::commands::ProjectAddAssetReq::handle_id),
                     pv::json::field("folder", &pv::commands::ProjectAddAssetReq::folder, pv::json::or_default));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectAddAssetReq> = "ProjectAddAssetReq";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectFileReq> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectFileReq::project_id),
                     pv::json::field("relPath", &pv::commands::ProjectFileReq::rel_path));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectFileReq> = "ProjectFileReq";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectOpenAnswer> =
    pv::json::fields(pv::json::field("outcome", &pv::commands::ProjectOpenAnswer::outcome));

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectReadDocumentReq> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectReadDocumentReq::project_id),
                     pv::json::field("relPath", &pv::commands::ProjectReadDocumentReq::rel_path));
template <>
inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectReadDocumentReq> = "ProjectReadDocumentReq";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectWriteDocumentReq> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectWriteDocumentReq::project_id),
                     pv::json::field("relPath", &pv::commands::ProjectWriteDocumentReq::rel_path),
                     pv::json::field("document", &pv::commands::ProjectWriteDocumentReq::document));
template <>
inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectWriteDocumentReq> = "ProjectWriteDocumentReq";

template <>
inline constexpr auto pv::json::members<pv::commands::ProjectNewFileReq> =
    pv::json::fields(pv::json::field("projectId", &pv::commands::ProjectNewFileReq::project_id),
                     pv::json::field("templateId", &pv::commands::ProjectNewFileReq::template_id),
                     pv::json::field("fileName", &pv::commands::ProjectNewFileReq::file_name));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ProjectNewFileReq> = "ProjectNewFileReq";
