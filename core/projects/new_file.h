#pragma once
// New files inside a project: a copy of a template's starting file or the
// bytes of a new document, put under their name without ever replacing
// anything, and the starting document of a social template.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/brand/mockup.h"
#include "core/brand/social.h"
#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/projects/documents.h"
#include "core/projects/files.h"
#include "core/projects/registry.h"
#include "core/projects/templates.h"

namespace pv {

// Whether the last component of a file to copy may be a link.
enum class SourceLinks { Follow, Refuse };

struct CopyOf {
    std::filesystem::path path;
    SourceLinks links = SourceLinks::Follow;
};
struct NewFileBytes {
    std::string bytes;
};
using NewFileContent = std::variant<CopyOf, NewFileBytes>;

// What the page gets for a file made from a template.
struct NewProjectFile {
    std::string project_id;
    ProjectFileEntry ref;
    FileHandleInfo handle;
};

struct CreatedProjectFile {
    ProjectFileEntry entry;
    std::filesystem::path path;
};

// The starting file of a program template. A library template's file must
// resolve inside its own folder (links inside it are fine) and is then opened
// without following a link: a sync tool or a pack may have put one there since
// the listing.
auto template_copy_source(const ProjectTemplate& tmpl) -> std::expected<CopyOf, ProjectError>;

// Blocking. `project_dir` is a LocatedProject's path. The name is trimmed and
// made safe, and the extension, lower-cased, added unless the name ends with it.
auto create_project_file(const std::filesystem::path& project_dir, ProjectFolder folder,
                         std::string_view file_extension, std::string_view file_name, const NewFileContent& content)
    -> std::expected<CreatedProjectFile, ProjectError>;

// Puts the bytes at `path` only when nothing is there, a dangling link
// included ("Die Datei gibt es schon"). No partial file is ever visible under
// the name: the content is flushed before the name is taken.
auto create_new_file(const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, ProjectError>;

// Every text slot with its default text (a later layer of a slot wins), every
// image slot without a picture, no colour overrides, PNG.
auto new_social_document(const SocialTemplate& tmpl) -> ProjectDocument;

// The first colour of the first variant that names one (else ""), no design,
// the print width given (else 280 mm) at the origin, the template's own
// background, the canvas as export size.
auto new_mockup_document(const MockupTemplate& tmpl, std::optional<double> default_width_mm) -> ProjectDocument;

// Blocking. The template is looked up by its listed id; the new file gets a
// handle, the project is recorded as opened and "projects:changed" follows.
// A file once created stays, whatever fails after it.
auto new_project_file(const ProjectsEnv& env, std::string_view project_id, std::string_view template_id,
                      std::string_view file_name) -> std::expected<NewProjectFile, CoreError>;

auto mockup_template_not_found(std::string_view id) -> CoreError;
auto social_template_not_found(std::string_view id) -> CoreError;

}  // namespace pv

template <> inline constexpr auto pv::json::members<pv::NewProjectFile> =
    pv::json::fields(pv::json::field("projectId", &pv::NewProjectFile::project_id),
                     pv::json::field("ref", &pv::NewProjectFile::ref), pv::json::field("handle", &pv::NewProjectFile::handle));
template <> inline constexpr std::string_view pv::json::ts_name<pv::NewProjectFile> = "NewProjectFile";
