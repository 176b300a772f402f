#pragma once
// Project templates: the kinds of file a user can start inside a project,
// built in under the resource folder's "projects" and the user's own under
// "Vorlagen" of the library. Read again on every call, never cached.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/projects/registry.h"

namespace pv {

enum class TemplateKind { Program, Mockup, Social };
enum class TemplateSource { Builtin, Library };

struct TemplateFormat {
    std::string label;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::optional<std::uint32_t> dpi;
    std::optional<double> width_mm;
    std::optional<double> height_mm;
    friend auto operator==(const TemplateFormat&, const TemplateFormat&) -> bool = default;
};

// The content of "template.json"; null stands for absent only where a member is optional.
struct RawTemplate {
    std::string id;
    std::string title;
    std::optional<std::string> program_id;
    std::string description;
    std::string file_extension;
    bool requires_setup = false;
    TemplateKind target{};
    TemplateFormat format;
    ProjectFolder folder{};
    std::optional<std::string> preview;
    std::optional<std::string> social_template_id;
    std::optional<std::string> mockup_template_id;
    std::optional<std::string> print_profile_id;
    std::optional<std::string> file;
    std::vector<std::string> tags;
};

// One listed template. `id` is "builtin:" or "library:" and the raw id; the
// members after `tags` stay in the core for making new files.
struct ProjectTemplate {
    std::string id;
    std::string title;
    std::string description;
    TemplateKind target{};
    std::optional<std::string> program_id;
    TemplateFormat format;
    double aspect = 0;
    ProjectFolder folder{};
    std::string file_extension;
    std::optional<std::string> print_profile_id;
    std::optional<std::string> preview_url;
    TemplateSource source{};
    bool requires_setup = false;
    std::vector<std::string> tags;

    std::filesystem::path dir;
    std::optional<std::string> file;
    std::optional<std::string> mockup_template_id;
    std::optional<std::string> social_template_id;
};

// Built-in templates first, then the library's; each group in byte order of
// the folder names. A template that does not hold is left out with a warning.
auto list_templates(const ProjectsEnv& env) -> std::vector<ProjectTemplate>;

// Appends the valid templates of one templates folder; an unreadable folder adds nothing.
void load_template_folder(const std::filesystem::path& folder, TemplateSource source,
                          std::vector<ProjectTemplate>& list);

// Reads and checks `<folder>/template.json`; the text says why it is unusable.
auto parse_raw_template(const std::filesystem::path& folder, std::string_view name, TemplateSource source)
    -> std::expected<ProjectTemplate, std::string>;

// "pvasset://localhost/projects/<id>/<preview>", percent-encoded.
auto template_preview_url(std::string_view id, std::string_view preview) -> std::string;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::TemplateKind> =
    names(name(pv::TemplateKind::Program, "program"), name(pv::TemplateKind::Mockup, "mockup"),
          name(pv::TemplateKind::Social, "social"));
template <> inline constexpr std::string_view ts_name<pv::TemplateKind> = "TemplateKind";
template <> inline constexpr auto enum_names<pv::TemplateSource> =
    names(name(pv::TemplateSource::Builtin, "builtin"), name(pv::TemplateSource::Library, "library"));
template <> inline constexpr std::string_view ts_name<pv::TemplateSource> = "TemplateSource";

template <> inline constexpr auto members<pv::TemplateFormat> = fields(
    field("label", &pv::TemplateFormat::label), field("widthPx", &pv::TemplateFormat::width_px),
    field("heightPx", &pv::TemplateFormat::height_px), field("dpi", &pv::TemplateFormat::dpi),
    field("widthMm", &pv::TemplateFormat::width_mm), field("heightMm", &pv::TemplateFormat::height_mm));
template <> inline constexpr std::string_view ts_name<pv::TemplateFormat> = "TemplateFormat";

template <> inline constexpr auto members<pv::RawTemplate> = fields(
    field("id", &pv::RawTemplate::id), field("title", &pv::RawTemplate::title),
    field("programId", &pv::RawTemplate::program_id), field("description", &pv::RawTemplate::description),
    field("fileExtension", &pv::RawTemplate::file_extension),
    field("requiresSetup", &pv::RawTemplate::requires_setup, or_default), field("target", &pv::RawTemplate::target),
    field("format", &pv::RawTemplate::format), field("folder", &pv::RawTemplate::folder),
    field("preview", &pv::RawTemplate::preview), field("socialTemplateId", &pv::RawTemplate::social_template_id),
    field("mockupTemplateId", &pv::RawTemplate::mockup_template_id),
    field("printProfileId", &pv::RawTemplate::print_profile_id), field("file", &pv::RawTemplate::file),
    field("tags", &pv::RawTemplate::tags, or_default));

// The page's form: the members up to `tags`.
template <> inline constexpr auto members<pv::ProjectTemplate> = fields(
    field("id", &pv::ProjectTemplate::id), field("title", &pv::ProjectTemplate::title),
    field("description", &pv::ProjectTemplate::description), field("target", &pv::ProjectTemplate::target),
    field("programId", &pv::ProjectTemplate::program_id), field("format", &pv::ProjectTemplate::format),
    field("aspect", &pv::ProjectTemplate::aspect), field("folder", &pv::ProjectTemplate::folder),
    field("fileExtension", &pv::ProjectTemplate::file_extension),
    field("printProfileId", &pv::ProjectTemplate::print_profile_id),
    field("previewUrl", &pv::ProjectTemplate::preview_url), field("source", &pv::ProjectTemplate::source),
    field("requiresSetup", &pv::ProjectTemplate::requires_setup), field("tags", &pv::ProjectTemplate::tags));
template <> inline constexpr std::string_view ts_name<pv::ProjectTemplate> = "ProjectTemplate";

}  // namespace pv::json
