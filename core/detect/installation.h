#pragma once
// One installation as the page sees it, its health problems, and its form for
// the setup subsystem. A view is a plain value, built anew for every request.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/detect/services.h"
#include "core/error/value_sets.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/state/stored_installation.h"

namespace pv {

// How an AppImage starts without FUSE: through its unpacked AppRun, or by
// unpacking itself on every start.
enum class ArchiveMode { Extracted, ExtractAndRun };

struct ProblemExecutableMissing {
    friend auto operator==(const ProblemExecutableMissing&, const ProblemExecutableMissing&) -> bool = default;
};
struct ProblemFuseMissing {
    ArchiveMode fallback = ArchiveMode::ExtractAndRun;
    friend auto operator==(const ProblemFuseMissing&, const ProblemFuseMissing&) -> bool = default;
};
struct ProblemNotNotarized {
    friend auto operator==(const ProblemNotNotarized&, const ProblemNotNotarized&) -> bool = default;
};
struct ProblemVersionUnknown {
    friend auto operator==(const ProblemVersionUnknown&, const ProblemVersionUnknown&) -> bool = default;
};
struct ProblemSetupNotSupported {
    SetupUnsupportedReason reason = SetupUnsupportedReason::InstallKind;
    friend auto operator==(const ProblemSetupNotSupported&, const ProblemSetupNotSupported&) -> bool = default;
};
struct ProblemStaleCatalogVersion {
    std::string latest;
    friend auto operator==(const ProblemStaleCatalogVersion&, const ProblemStaleCatalogVersion&) -> bool = default;
};
// Part of the format only; nothing produces it.
struct ProblemEndOfSupportSoon {
    std::string until;
    friend auto operator==(const ProblemEndOfSupportSoon&, const ProblemEndOfSupportSoon&) -> bool = default;
};

using InstallationProblem =
    std::variant<ProblemExecutableMissing, ProblemFuseMissing, ProblemNotNotarized, ProblemVersionUnknown,
                 ProblemSetupNotSupported, ProblemStaleCatalogVersion, ProblemEndOfSupportSoon>;

// `location` is a display text ("~" for the home folder, or a flatpak id).
// The first three members lead so that short views can be written as
// {id, programId, launchable}; the JSON order is the one declared below.
struct InstallationView {
    std::string id;
    std::string program_id;
    bool launchable = false;
    std::optional<std::string> version{};
    InstallKind kind = InstallKind::System;
    bool managed_by_plovan = false;
    std::string location{};
    std::vector<InstallationProblem> problems{};
    std::optional<std::string> installed_at{};
    std::string detected_at{};
    std::optional<StoredVerified> verified{};
    std::optional<std::string> setup_scope_id{};
    friend auto operator==(const InstallationView&, const InstallationView&) -> bool = default;
};

// One installation for the setup subsystem; owns copies of everything.
struct SetupTarget {
    std::string installation_id;
    std::string program_id;
    std::filesystem::path root;
    std::optional<std::string> version;
    std::optional<std::filesystem::path> executable;
    InstallKind kind = InstallKind::System;
    friend auto operator==(const SetupTarget&, const SetupTarget&) -> bool = default;
};

// A detected or manual finding as a view: ids from the kind and a short hash of
// the location, launchable, detected now.
auto installation_from_hit(const DetectHit& hit) -> InstallationView;

// Whether AppImages can be mounted: the FUSE device exists and one library
// folder holds "libfuse.so.2".
auto fuse_available(const SystemFolders& folders) -> bool;

// Stable: app-made before the rest, then by kind.
void sort_installations(std::vector<InstallationView>& list);

// The next target from `position` on whose program is `program_id`, as a copy;
// `position` moves past it.
auto targets_of_program(const std::vector<SetupTarget>& targets, std::size_t& position, std::string_view program_id)
    -> std::optional<SetupTarget>;

// Compact JSON, keys in their fixed order, every absent value as null.
void serialize_installation_view(const InstallationView& view, json::Writer& out);
void json_field_installation_views(std::string_view key, const std::vector<InstallationView>& list, json::Writer& out);
void json_field_installation_problems(const std::vector<InstallationProblem>& list, json::Writer& out);
void json_field_verified(const std::optional<StoredVerified>& verified, json::Writer& out);
void json_field_setup_unsupported_reason(SetupUnsupportedReason reason, json::Writer& out);

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::InstallKind> = pv::json::names(
    pv::json::name(pv::InstallKind::Plovan, "plovan"), pv::json::name(pv::InstallKind::System, "system"),
    pv::json::name(pv::InstallKind::Flatpak, "flatpak"), pv::json::name(pv::InstallKind::Snap, "snap"),
    pv::json::name(pv::InstallKind::Msstore, "msstore"), pv::json::name(pv::InstallKind::Steam, "steam"),
    pv::json::name(pv::InstallKind::Manual, "manual"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallKind> = "InstallKind";

template <>
inline constexpr auto pv::json::enum_names<pv::ArchiveMode> = pv::json::names(
    pv::json::name(pv::ArchiveMode::Extracted, "extracted"),
    pv::json::name(pv::ArchiveMode::ExtractAndRun, "extractAndRun"));

template <> inline constexpr auto pv::json::members<pv::ProblemExecutableMissing> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::ProblemFuseMissing> =
    pv::json::fields(pv::json::field("fallback", &pv::ProblemFuseMissing::fallback));
template <> inline constexpr auto pv::json::members<pv::ProblemNotNotarized> = pv::json::fields();
template <> inline constexpr auto pv::json::members<pv::ProblemVersionUnknown> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::ProblemSetupNotSupported> =
    pv::json::fields(pv::json::field("reason", &pv::ProblemSetupNotSupported::reason));
template <>
inline constexpr auto pv::json::members<pv::ProblemStaleCatalogVersion> =
    pv::json::fields(pv::json::field("latest", &pv::ProblemStaleCatalogVersion::latest));
template <>
inline constexpr auto pv::json::members<pv::ProblemEndOfSupportSoon> =
    pv::json::fields(pv::json::field("until", &pv::ProblemEndOfSupportSoon::until));
template <>
inline constexpr auto pv::json::union_of<pv::InstallationProblem> = pv::json::tagged(
    "kind", pv::json::alt<pv::ProblemExecutableMissing>("executableMissing"),
    pv::json::alt<pv::ProblemFuseMissing>("fuseMissing"), pv::json::alt<pv::ProblemNotNotarized>("notNotarized"),
    pv::json::alt<pv::ProblemVersionUnknown>("versionUnknown"),
    pv::json::alt<pv::ProblemSetupNotSupported>("setupNotSupported"),
    pv::json::alt<pv::ProblemStaleCatalogVersion>("staleCatalogVersion"),
    pv::json::alt<pv::ProblemEndOfSupportSoon>("endOfSupportSoon"));

template <>
inline constexpr auto pv::json::members<pv::InstallationView> = pv::json::fields(
    pv::json::field("id", &pv::InstallationView::id), pv::json::field("programId", &pv::InstallationView::program_id),
    pv::json::field("version", &pv::InstallationView::version), pv::json::field("kind", &pv::InstallationView::kind),
    pv::json::field("managedByPlovan", &pv::InstallationView::managed_by_plovan),
    pv::json::field("location", &pv::InstallationView::location),
    pv::json::field("launchable", &pv::InstallationView::launchable),
    pv::json::field("problems", &pv::InstallationView::problems),
    pv::json::field("installedAt", &pv::InstallationView::installed_at),
    pv::json::field("detectedAt", &pv::InstallationView::detected_at),
    pv::json::field("verified", &pv::InstallationView::verified),
    pv::json::field("setupScopeId", &pv::InstallationView::setup_scope_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallationProblem> = "InstallationProblem";
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallationView> = "InstallationView";
