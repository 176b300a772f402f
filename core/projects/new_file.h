#pragma once
// New files inside a project: a copy of a template's starting file or the
// bytes of a new document, put under their name without ever replacing
// anything, and the starting document of a social template.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/brand/social.h"
#include "core/error/core_error.h"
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

auto mockup_template_not_found(std::string_view id) -> CoreError;
auto social_template_not_found(std::string_view id) -> CoreError;

}  // namespace pv
