#pragma once
// Manifests: the lasting record of each applied setup, one file per setup in
// the "manifests" folder of the setup folder. The folder is the history:
// applies add files, undo rewrites one, nothing is pruned.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/io_error.h"
#include "core/error/value_sets.h"
#include "core/json/record.h"
#include "core/setup/scopes.h"

namespace pv {

enum class ManifestStatus { Applied, Partial, Undone };
enum class EntryOp { Create, Update, Overwrite, KeepBoth };

// The roots of a scope as text, keyed and written in RootKind order. A key
// given twice counts with its later value.
using ManifestRoots = std::map<RootKind, std::string>;

struct BackupRef {
    std::string rel;  // relative to the setup folder
    std::string sha256;
};

struct ManifestEntry {
    std::string component;
    RootKind root = RootKind::KritaResources;
    std::string rel;
    EntryOp op = EntryOp::Create;
    std::string sha256;
    std::uint64_t bytes = 0;
    std::optional<BackupRef> backup;
};

struct FontEntry {
    RootKind root = RootKind::UserFonts;
    std::string rel;
    std::string display_name;
    std::optional<std::string> registry_name;
};

struct ActionEntry {
    std::string kind;
    std::string sha256;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> exe;
    std::optional<std::string> package;
};

struct FailureEntry {
    RootKind root = RootKind::KritaResources;
    std::string rel;
    std::string message;  // "permission: ...", "io: ..." or a sentence of the apply
};

struct Manifest {
    std::uint32_t format_version = 1;
    std::string setup_id;
    std::string pack_id;
    std::optional<std::string> program_id;
    std::string pack_version;
    std::string scope_id;
    ScopeKind scope_kind = ScopeKind::UserProfile;
    ManifestRoots roots;
    std::string applied_at;
    ManifestStatus status = ManifestStatus::Applied;
    std::vector<std::string> components;
    std::vector<ManifestEntry> entries;
    std::vector<FontEntry> fonts;
    std::vector<ActionEntry> actions;
    std::vector<FailureEntry> failures;
    std::optional<std::string> undone_at;
    std::uint64_t sequence = 0;
};

// 1 to 64 bytes of ASCII letters, digits, "-" and "_": such an id names one
// entry directly inside its folder.
auto is_valid_setup_id(std::string_view id) -> bool;

// setup_dir/"manifests"/"<id>.json", "_ungueltig.json" for an id that fails the guard.
auto manifest_path(const std::filesystem::path& setup_dir, std::string_view setup_id) -> std::filesystem::path;

// No manifest for a missing file; Read with the path otherwise, a damaged file
// with an invalid-data cause carrying the reader's message.
auto read_manifest_file(const std::filesystem::path& path) -> std::expected<std::optional<Manifest>, IoError>;
// No manifest, without touching the disk, for an id that fails the guard.
auto read_manifest(const std::filesystem::path& setup_dir, std::string_view setup_id)
    -> std::expected<std::optional<Manifest>, IoError>;

// Every readable "*.json" of the folder, oldest first: by sequence, then
// appliedAt, then setupId. Whatever cannot be read is left out silently.
auto read_manifests(const std::filesystem::path& setup_dir) -> std::vector<Manifest>;

// The indented text with every key, one final line feed.
auto manifest_text(const Manifest& manifest) -> std::string;
auto write_manifest(const std::filesystem::path& setup_dir, const Manifest& manifest) -> std::expected<void, IoError>;

// The larger of the clock in milliseconds (0 before 1970) and one above the
// highest sequence on disk.
auto next_setup_sequence(const std::filesystem::path& setup_dir) -> std::uint64_t;
auto next_setup_sequence(const std::vector<Manifest>& manifests, std::int64_t now_ms) -> std::uint64_t;

// The newest manifest of the pack and scope that is not undone.
auto find_active_manifest(const std::filesystem::path& setup_dir, std::string_view pack_id, std::string_view scope_id)
    -> std::optional<Manifest>;
auto find_active_manifest(const std::vector<Manifest>& manifests, std::string_view pack_id, std::string_view scope_id)
    -> std::optional<Manifest>;

}  // namespace pv

template <> struct pv::json::Codec<pv::ManifestRoots> {
    static auto decode(const Value& v, const DecodeOptions& o) -> std::expected<pv::ManifestRoots, Error>;
    static auto encode(const pv::ManifestRoots& roots) -> Value;
    static void write(Writer& w, const pv::ManifestRoots& roots);
};

template <>
inline constexpr auto pv::json::enum_names<pv::ManifestStatus> = pv::json::names(
    pv::json::name(pv::ManifestStatus::Applied, "applied"), pv::json::name(pv::ManifestStatus::Partial, "partial"),
    pv::json::name(pv::ManifestStatus::Undone, "undone"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ManifestStatus> = "ManifestStatus";

template <>
inline constexpr auto pv::json::enum_names<pv::EntryOp> = pv::json::names(
    pv::json::name(pv::EntryOp::Create, "create"), pv::json::name(pv::EntryOp::Update, "update"),
    pv::json::name(pv::EntryOp::Overwrite, "overwrite"), pv::json::name(pv::EntryOp::KeepBoth, "keepBoth"));

template <>
inline constexpr auto pv::json::members<pv::BackupRef> = pv::json::fields(
    pv::json::field("rel", &pv::BackupRef::rel), pv::json::field("sha256", &pv::BackupRef::sha256));

template <>
inline constexpr auto pv::json::members<pv::ManifestEntry> = pv::json::fields(
    pv::json::field("component", &pv::ManifestEntry::component), pv::json::field("root", &pv::ManifestEntry::root),
    pv::json::field("rel", &pv::ManifestEntry::rel), pv::json::field("op", &pv::ManifestEntry::op),
    pv::json::field("sha256", &pv::ManifestEntry::sha256), pv::json::field("bytes", &pv::ManifestEntry::bytes),
    pv::json::field("backup", &pv::ManifestEntry::backup));

template <>
inline constexpr auto pv::json::members<pv::FontEntry> = pv::json::fields(
    pv::json::field("root", &pv::FontEntry::root), pv::json::field("rel", &pv::FontEntry::rel),
    pv::json::field("displayName", &pv::FontEntry::display_name),
    pv::json::field("registryName", &pv::FontEntry::registry_name));

template <>
inline constexpr auto pv::json::members<pv::ActionEntry> = pv::json::fields(
    pv::json::field("kind", &pv::ActionEntry::kind), pv::json::field("sha256", &pv::ActionEntry::sha256),
    pv::json::field("exitCode", &pv::ActionEntry::exit_code), pv::json::field("exe", &pv::ActionEntry::exe),
    pv::json::field("package", &pv::ActionEntry::package));

template <>
inline constexpr auto pv::json::members<pv::FailureEntry> = pv::json::fields(
    pv::json::field("root", &pv::FailureEntry::root), pv::json::field("rel", &pv::FailureEntry::rel),
    pv::json::field("message", &pv::FailureEntry::message));

template <>
inline constexpr auto pv::json::members<pv::Manifest> = pv::json::fields(
    pv::json::field("formatVersion", &pv::Manifest::format_version),
    pv::json::field("setupId", &pv::Manifest::setup_id), pv::json::field("packId", &pv::Manifest::pack_id),
    pv::json::field("programId", &pv::Manifest::program_id),
    pv::json::field("packVersion", &pv::Manifest::pack_version), pv::json::field("scopeId", &pv::Manifest::scope_id),
    pv::json::field("scopeKind", &pv::Manifest::scope_kind), pv::json::field("roots", &pv::Manifest::roots),
    pv::json::field("appliedAt", &pv::Manifest::applied_at), pv::json::field("status", &pv::Manifest::status),
    pv::json::field("components", &pv::Manifest::components), pv::json::field("entries", &pv::Manifest::entries),
    pv::json::field("fonts", &pv::Manifest::fonts, pv::json::or_default),
    pv::json::field("actions", &pv::Manifest::actions, pv::json::or_default),
    pv::json::field("failures", &pv::Manifest::failures, pv::json::or_default),
    pv::json::field("undoneAt", &pv::Manifest::undone_at),
    pv::json::field("sequence", &pv::Manifest::sequence, pv::json::or_default));
