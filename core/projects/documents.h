#pragma once
// The mockup and social documents that the page's editors keep inside a
// project: where they may lie, the versioned envelope, its two readers (the
// page's request and the stored file) and its indented file form.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/brand/geometry.h"
#include "core/brand/social_format.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/platform/read_persisted.h"
#include "core/projects/files.h"
#include "core/projects/registry.h"

namespace pv {

enum class ExportFormat { Png, Jpeg };

struct MockupDesignRef {
    std::string rel_path;
    friend auto operator==(const MockupDesignRef&, const MockupDesignRef&) -> bool = default;
};

// Millimetres of the template's print area.
struct MockupPlacement {
    double width_mm = 0;
    double offset_top_mm = 0;
    double offset_center_mm = 0;
    friend auto operator==(const MockupPlacement&, const MockupPlacement&) -> bool = default;
};

namespace background {
struct Transparent {
    friend auto operator==(const Transparent&, const Transparent&) -> bool = default;
};
struct Color {
    std::string hex;
    friend auto operator==(const Color&, const Color&) -> bool = default;
};
struct Template {
    friend auto operator==(const Template&, const Template&) -> bool = default;
};
}  // namespace background
using MockupBackground = std::variant<background::Transparent, background::Color, background::Template>;

struct MockupDocument {
    std::string template_id;
    std::string color_id;
    std::optional<MockupDesignRef> design;
    MockupPlacement placement;
    MockupBackground background;
    Size export_size_px;
    friend auto operator==(const MockupDocument&, const MockupDocument&) -> bool = default;
};

struct SocialImageRef {
    std::string rel_path;
    Point focal;
    friend auto operator==(const SocialImageRef&, const SocialImageRef&) -> bool = default;
};

// The maps hold each key once, in byte order, whatever order they were read in.
struct SocialDocument {
    std::string template_id;
    SocialFormat format{};
    std::map<std::string, std::string> texts;
    std::map<std::string, std::optional<SocialImageRef>> images;
    std::map<std::string, std::string> color_overrides;
    ExportFormat export_format{};
    friend auto operator==(const SocialDocument&, const SocialDocument&) -> bool = default;
};

// Told apart by shape alone: whatever reads as mockup data is mockup data.
using ProjectDocumentData = std::variant<MockupDocument, SocialDocument>;

struct ProjectDocument {
    std::uint8_t schema_version = 1;
    DocumentModule module{};
    ProjectDocumentData data;
    friend auto operator==(const ProjectDocument&, const ProjectDocument&) -> bool = default;
};

// 2^20 bytes of the indented form, inclusive; the same for both modules.
inline constexpr std::uint64_t k_max_document_bytes = persisted(PersistedFile::MockupDocument).max_bytes;
static_assert(k_max_document_bytes == persisted(PersistedFile::SocialDocument).max_bytes);

// The page's request: read from the value the call's arguments were parsed
// into, so a repeated key keeps its last value; inside `data` a value set may
// also be given by its index.
inline constexpr json::DecodeOptions k_document_request_reading{
    json::Duplicates::KeepLast, json::UnknownMembers::Skip, json::Positions::Omit, json::NullWord::UnitValue,
    json::Indices::Accept};
// The stored file: a repeated key is refused, faults carry line and column,
// value sets only by name, and no text beyond the file's bound.
inline constexpr json::DecodeOptions k_document_file_reading{
    json::Duplicates::Refuse, json::UnknownMembers::Skip, json::Positions::Report, json::NullWord::Null,
    json::Indices::Refuse, false, false, persisted_json_limits(PersistedFile::MockupDocument)};

auto data_module(const ProjectDocumentData& data) -> DocumentModule;

// "Mockups/<name>.mockup.json" or "Social/<name>.social.json" ("\" as "/"),
// the folder's letter case as written; the file system is not touched.
auto check_document_path(std::string_view rel_path) -> std::expected<DocumentModule, ProjectError>;
// The whole content of a stored document; version and module are left to the caller.
auto parse_project_document(std::string_view bytes) -> std::expected<ProjectDocument, json::Error>;
auto document_parse_error(json::Error error) -> ProjectError;
auto document_field_error(std::string_view field, std::string_view reason) -> ProjectError;
// The indented file content, without a line break at the end.
auto project_document_json(const ProjectDocument& document) -> std::expected<std::string, json::Error>;

// Blocking. None when no file (or no Mockups or Social folder) is there.
auto read_project_document(const ProjectsEnv& env, std::string_view project_id, std::string_view rel_path)
    -> std::expected<std::optional<ProjectDocument>, CoreError>;
// Blocking. The file holds the old document or the whole new one at every
// moment; "projects:changed" follows once the new one is in place.
auto write_project_document(const ProjectsEnv& env, std::string_view project_id, std::string_view rel_path,
                            const ProjectDocument& document) -> std::expected<ProjectFileEntry, CoreError>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::ExportFormat> =
    names(name(pv::ExportFormat::Png, "png"), name(pv::ExportFormat::Jpeg, "jpeg"));
template <> inline constexpr std::string_view ts_name<pv::ExportFormat> = "ExportFormat";

template <> inline constexpr auto members<pv::MockupDesignRef> =
    fields(field("relPath", &pv::MockupDesignRef::rel_path));
template <> inline constexpr auto members<pv::MockupPlacement> =
    fields(field("widthMm", &pv::MockupPlacement::width_mm), field("offsetTopMm", &pv::MockupPlacement::offset_top_mm),
           field("offsetCenterMm", &pv::MockupPlacement::offset_center_mm));
template <> inline constexpr auto members<pv::background::Transparent> = fields();
template <> inline constexpr auto members<pv::background::Color> = fields(field("hex", &pv::background::Color::hex));
template <> inline constexpr auto members<pv::background::Template> = fields();
template <> inline constexpr auto union_of<pv::MockupBackground> =
    tagged("kind", alt<pv::background::Transparent>("transparent"), alt<pv::background::Color>("color"),
           alt<pv::background::Template>("template"))
        .named("MockupBackground");
template <> inline constexpr auto members<pv::MockupDocument> = fields(
    field("templateId", &pv::MockupDocument::template_id), field("colorId", &pv::MockupDocument::color_id),
    field("design", &pv::MockupDocument::design), field("placement", &pv::MockupDocument::placement),
    field("background", &pv::MockupDocument::background),
    field("exportSizePx", &pv::MockupDocument::export_size_px));

template <> inline constexpr auto members<pv::SocialImageRef> =
    fields(field("relPath", &pv::SocialImageRef::rel_path), field("focal", &pv::SocialImageRef::focal));
template <> inline constexpr auto members<pv::SocialDocument> = fields(
    field("templateId", &pv::SocialDocument::template_id), field("format", &pv::SocialDocument::format),
    field("texts", &pv::SocialDocument::texts), field("images", &pv::SocialDocument::images),
    field("colorOverrides", &pv::SocialDocument::color_overrides),
    field("exportFormat", &pv::SocialDocument::export_format));

template <> inline constexpr auto union_of<pv::ProjectDocumentData> =
    untagged(alt<pv::MockupDocument>(), alt<pv::SocialDocument>()).named("ProjectDocumentData").buffering();

template <> inline constexpr std::string_view ts_name<pv::MockupDesignRef> = "MockupDesignRef";
template <> inline constexpr std::string_view ts_name<pv::MockupPlacement> = "MockupPlacement";
template <> inline constexpr std::string_view ts_name<pv::MockupBackground> = "MockupBackground";
template <> inline constexpr std::string_view ts_name<pv::MockupDocument> = "MockupDocument";
template <> inline constexpr std::string_view ts_name<pv::SocialImageRef> = "SocialImageRef";
template <> inline constexpr std::string_view ts_name<pv::SocialDocument> = "SocialDocument";
template <> inline constexpr std::string_view ts_name<pv::ProjectDocumentData> = "ProjectDocumentData";
template <> inline constexpr std::string_view ts_name<pv::ProjectDocument> = "ProjectDocument";
template <> inline constexpr auto members<pv::ProjectDocument> = fields(
    field("schemaVersion", &pv::ProjectDocument::schema_version), field("module", &pv::ProjectDocument::module),
    field("data", &pv::ProjectDocument::data));

}  // namespace pv::json
