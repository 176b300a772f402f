#pragma once
// The durable record of one installation the application made itself, as it
// stands in state.json and in the install journal.
//
// The launcher's relative texts come from a file on disk and are therefore
// outside input: they reach the file system only through
// `installation_start_file`, which checks them component by component and
// resolves them without leaving the installation folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace pv {

struct LauncherExe {
    std::string rel_exe;
    friend auto operator==(const LauncherExe&, const LauncherExe&) -> bool = default;
};

struct LauncherMacApp {
    std::string rel_bundle;
    friend auto operator==(const LauncherMacApp&, const LauncherMacApp&) -> bool = default;
};

// `rel_app_run` is set when an unpacked copy of the AppImage exists and is then
// the start file instead of `rel_file`.
struct LauncherAppImage {
    std::string rel_file;
    std::optional<std::string> rel_app_run;
    friend auto operator==(const LauncherAppImage&, const LauncherAppImage&) -> bool = default;
};

using StoredLauncher = std::variant<LauncherExe, LauncherMacApp, LauncherAppImage>;

struct StoredVerified {
    std::string sha256;
    std::uint64_t catalog_sequence = 0;
    bool signature_checked = false;
    friend auto operator==(const StoredVerified&, const StoredVerified&) -> bool = default;
};

struct StoredArtifact {
    std::string url;
    std::string kind;  // "Zip", "SevenZ", ...; kept as read, nothing interprets it
    friend auto operator==(const StoredArtifact&, const StoredArtifact&) -> bool = default;
};

// Texts are kept exactly as read; none of them is trusted as a path before
// `installation_start_file` has checked it.
struct StoredInstallation {
    std::string id;  // "plovan:<programId>:<version>"
    std::string program_id;
    std::string version;
    std::string kind;
    std::string path;
    StoredLauncher launcher;
    std::optional<std::string> programs_root;
    std::string installed_at;
    StoredVerified verified;
    StoredArtifact artifact;
    bool not_notarized = false;
    friend auto operator==(const StoredInstallation&, const StoredInstallation&) -> bool = default;
};

// "plovan:krita:1.2.3"
auto stored_installation_id(std::string_view program_id, std::string_view version) -> std::string;

// Writes one record as an indented object at the writer's current depth.
void json_stored_installation_pretty(const StoredInstallation& record, json::Writer& out);

// The value of `installations` from the parsed tree of state.json; a repeated
// key counts with its last value.
auto read_stored_installations(const json::Value& installations)
    -> std::expected<std::vector<StoredInstallation>, json::Error>;

// One record from an install journal; a repeated key is an error there.
auto deserialize_stored_installation(const json::Value& value) -> std::expected<StoredInstallation, json::Error>;
auto deserialize_stored_installation(std::string_view json_text) -> std::expected<StoredInstallation, json::Error>;

// The launcher's relative start text: relExe, relBundle, or relAppRun when
// present and relFile otherwise.
auto launcher_relative_start(const StoredLauncher& launcher) -> const std::string&;

// The start file of the installation: `path` joined with the launcher's
// relative text, after the text passed the relative-path rules (no absolute
// text, no "..") and its resolution through links stayed below `path`.
// Whether the file exists is the caller's question.
auto installation_start_file(const StoredInstallation& record) -> std::expected<std::filesystem::path, CoreError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::LauncherExe> = pv::json::fields(
    pv::json::field("relExe", &pv::LauncherExe::rel_exe));

template <>
inline constexpr auto pv::json::members<pv::LauncherMacApp> = pv::json::fields(
    pv::json::field("relBundle", &pv::LauncherMacApp::rel_bundle));

template <>
inline constexpr auto pv::json::members<pv::LauncherAppImage> = pv::json::fields(
    pv::json::field("relFile", &pv::LauncherAppImage::rel_file),
    pv::json::field("relAppRun", &pv::LauncherAppImage::rel_app_run));

template <>
inline constexpr auto pv::json::union_of<pv::StoredLauncher> = pv::json::tagged(
    "type",
    pv::json::alt<pv::LauncherExe>("exe"),
    pv::json::alt<pv::LauncherMacApp>("macApp"),
    pv::json::alt<pv::LauncherAppImage>("appImage"));

template <>
inline constexpr auto pv::json::members<pv::StoredVerified> = pv::json::fields(
    pv::json::field("sha256", &pv::StoredVerified::sha256),
    pv::json::field("catalogSequence", &pv::StoredVerified::catalog_sequence),
    pv::json::field("signatureChecked", &pv::StoredVerified::signature_checked));

template <>
inline constexpr auto pv::json::members<pv::StoredArtifact> = pv::json::fields(
    pv::json::field("url", &pv::StoredArtifact::url),
    pv::json::field("kind", &pv::StoredArtifact::kind));

template <>
inline constexpr auto pv::json::members<pv::StoredInstallation> = pv::json::fields(
    pv::json::field("id", &pv::StoredInstallation::id),
    pv::json::field("programId", &pv::StoredInstallation::program_id),
    pv::json::field("version", &pv::StoredInstallation::version),
    pv::json::field("kind", &pv::StoredInstallation::kind),
    pv::json::field("path", &pv::StoredInstallation::path),
    pv::json::field("launcher", &pv::StoredInstallation::launcher),
    pv::json::field("programsRoot", &pv::StoredInstallation::programs_root),
    pv::json::field("installedAt", &pv::StoredInstallation::installed_at),
    pv::json::field("verified", &pv::StoredInstallation::verified),
    pv::json::field("artifact", &pv::StoredInstallation::artifact),
    pv::json::field("notNotarized", &pv::StoredInstallation::not_notarized, pv::json::or_default));
