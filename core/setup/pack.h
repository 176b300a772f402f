#pragma once
// The document "pack.json" of a setup pack, as read before any content check.
// The reader checks form only: keys, JSON types, presence and value sets.
// `RootKind` and `Os` live with the error value sets, since the catalog reads
// them too (deserialize_root_kind, deserialize_os); their declaration order is
// the order of every map keyed by them.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/platform.h"
#include "core/error/value_sets.h"
#include "core/json/record.h"
#include "core/setup/actions/kinds.h"

namespace pv {

enum class ComponentKind {
    Palette,
    Fonts,
    Templates,
    Workspace,
    Bundle,
    AppTemplate,
    Extension,
    AssetLibrary,
    Titles,
    VideoProfiles,
    RenderPreset,
};

// One installable file; `src` is relative to the pack folder, `rel` to `root`.
struct PackFile {
    std::string id;
    std::string src;
    RootKind root = RootKind::KritaResources;
    std::string rel;
    std::optional<std::vector<Os>> platforms;  // none: every platform
    std::optional<std::string> program_versions;
};

struct ComponentPreview {
    std::vector<std::string> colors;
    std::vector<std::string> formats;
    std::vector<std::string> fonts;
};

struct PackComponent {
    std::string id;
    ComponentKind kind = ComponentKind::Palette;
    std::string label;
    bool optional = false;
    std::optional<bool> default_selected;
    std::optional<std::string> fallback_for;
    std::vector<std::string> files;
    std::optional<ComponentPreview> preview;
};

// The whole document; lives only between reading and validation.
struct RawPack {
    std::string id;
    std::optional<std::string> program_id;
    std::string version;
    std::string title;
    std::string description;
    std::optional<std::string> program_versions;
    std::vector<std::string> requires_packs;
    bool requires_program_closed = false;
    std::vector<PackComponent> components;
    std::vector<PackFile> files;
    std::vector<PackAction> actions;
    std::map<std::string, std::string> sha256;  // source path as written -> digest
};

// The bytes of a "pack.json" as a RawPack, or the reader's message ending in
// " at line {} column {}". A byte-order mark makes the document unreadable.
auto read_pack_document(std::string_view bytes) -> std::expected<RawPack, std::string>;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ComponentKind> = pv::json::names(
    pv::json::name(pv::ComponentKind::Palette, "palette"), pv::json::name(pv::ComponentKind::Fonts, "fonts"),
    pv::json::name(pv::ComponentKind::Templates, "templates"),
    pv::json::name(pv::ComponentKind::Workspace, "workspace"), pv::json::name(pv::ComponentKind::Bundle, "bundle"),
    pv::json::name(pv::ComponentKind::AppTemplate, "appTemplate"),
    pv::json::name(pv::ComponentKind::Extension, "extension"),
    pv::json::name(pv::ComponentKind::AssetLibrary, "assetLibrary"),
    pv::json::name(pv::ComponentKind::Titles, "titles"),
    pv::json::name(pv::ComponentKind::VideoProfiles, "videoProfiles"),
    pv::json::name(pv::ComponentKind::RenderPreset, "renderPreset"))
                                                                     .null_unit_only();
template <> inline constexpr std::string_view pv::json::ts_name<pv::ComponentKind> = "ComponentKind";

template <>
inline constexpr auto pv::json::members<pv::PackFile> = pv::json::fields(
    pv::json::field("id", &pv::PackFile::id), pv::json::field("src", &pv::PackFile::src),
    pv::json::field("root", &pv::PackFile::root), pv::json::field("rel", &pv::PackFile::rel),
    pv::json::field("platforms", &pv::PackFile::platforms),
    pv::json::field("programVersions", &pv::PackFile::program_versions));

template <>
inline constexpr auto pv::json::members<pv::ComponentPreview> = pv::json::fields(
    pv::json::field("colors", &pv::ComponentPreview::colors, pv::json::or_default),
    pv::json::field("formats", &pv::ComponentPreview::formats, pv::json::or_default),
    pv::json::field("fonts", &pv::ComponentPreview::fonts, pv::json::or_default));

template <>
inline constexpr auto pv::json::members<pv::PackComponent> = pv::json::fields(
    pv::json::field("id", &pv::PackComponent::id), pv::json::field("kind", &pv::PackComponent::kind),
    pv::json::field("label", &pv::PackComponent::label), pv::json::field("optional", &pv::PackComponent::optional),
    pv::json::field("defaultSelected", &pv::PackComponent::default_selected),
    pv::json::field("fallbackFor", &pv::PackComponent::fallback_for),
    pv::json::field("files", &pv::PackComponent::files), pv::json::field("preview", &pv::PackComponent::preview));

template <>
inline constexpr auto pv::json::members<pv::RawPack> = pv::json::fields(
    pv::json::field("id", &pv::RawPack::id), pv::json::field("programId", &pv::RawPack::program_id),
    pv::json::field("version", &pv::RawPack::version), pv::json::field("title", &pv::RawPack::title),
    pv::json::field("description", &pv::RawPack::description, pv::json::or_default),
    pv::json::field("programVersions", &pv::RawPack::program_versions),
    pv::json::field("requiresPacks", &pv::RawPack::requires_packs, pv::json::or_default),
    pv::json::field("requiresProgramClosed", &pv::RawPack::requires_program_closed, pv::json::or_default),
    pv::json::field("components", &pv::RawPack::components), pv::json::field("files", &pv::RawPack::files),
    pv::json::field("actions", &pv::RawPack::actions, pv::json::or_default),
    pv::json::field("sha256", &pv::RawPack::sha256, pv::json::or_default));
