/*
 * Defines the enums that say what an error is about or why something was refused, and ties each to
 * its texts. The enums come first, then the functions that turn a value into a text, and last the
 * tables the JSON layer looks up by type. Those tables specialise templates of pv::json, so they
 * stand outside namespace pv and after the enums they name. Code that encodes or decodes one of
 * these enums has to include this header first, because a specialisation must be declared before
 * its first use.
 */
#pragma once
// Closed value sets carried by the core errors. Each set has its declared name
// (debug and display texts: "GarmentColor") and its camelCase text (JSON:
// "garmentColor").

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/described.h"
#include "core/json/record.h"

namespace pv {

// What a NotFound refers to.
enum class EntityKind {
    // A new kind also needs its own row in the enum_names table further down, which is written out
    // by hand and does not follow from this list.
    Program,
    Installation,
    Plan,
    Job,
    FileHandle,
    LibraryEntry,
    Project,
    Template,
    PrintProfile,
    SetupScope,
    SetupRecord,
    MockupTemplate,
    SocialTemplate,
    GarmentColor,
    Artifact,
    CatalogLink,
    SetupPack,
};

// Defined ahead of BusyInfo because that record holds a reason by value, together with the
// optional job id.
enum class BusyReason { JobRunning, SetupRunning, UpdateRunning, ProgramRunning };

// Why a request was refused while other work runs; `job_id` is the job that
// blocks the request, when a job does.
PV_ERROR_RECORD(BusyInfo, (BusyReason, reason), (std::optional<std::string>, job_id))

// Why a folder cannot be the library root.
enum class RootInvalidReason { NotADirectory, NotWritable, InsideAppData, SystemDirectory };

// Why an archive entry is refused.
enum class UnsafeEntryReason {
    // Plain consecutive values, not bit flags: AbsolutePath is 0 and ParentTraversal is 1, so one
    // value states exactly one reason and two reasons cannot be combined in it.
    AbsolutePath,
    ParentTraversal,
    SymlinkEscape,
    Hardlink,
    DeviceFile,
    ReservedName,
    InvalidCharacters,
    DuplicateEntry,
};

// Why a setup pack cannot be applied.
enum class SetupUnsupportedReason { NoPack, ProgramVersion, InstallKind, Platform };

// The target folders a setup may write into; the catalog's setup rules and the
// setup packs both name them.
enum class RootKind {
    // These texts are input as well as output, since deserialize_root_kind reads them. Changing
    // "kritaResources" in the table below would therefore make data that already uses the old text
    // fail to read, while renaming only the enumerator leaves such data readable.
    KritaResources,
    InkscapeProfile,
    BlenderConfig,
    BlenderScripts,
    BlenderExtensions,
    BlenderExtensionConfig,
    KdenliveData,
    KdenliveLocalData,
    UserFonts,
    ProjectTemplates,
};

// Exact, case-sensitive reads of one value: "unknown variant `x`, expected one
// of ..." for a string outside the set, an invalid-type error for anything else.
auto deserialize_root_kind(const json::Value& v) -> std::expected<RootKind, json::Error>;

// Two functions for each of five sets: for EntityKind::FileHandle the first gives "FileHandle",
// for people reading a message, and the second "fileHandle", for JSON. RootKind has no such pair
// here, only its reader.
auto entity_kind_name(EntityKind v) -> std::string_view;
auto entity_kind_id(EntityKind v) -> std::string_view;
auto busy_reason_name(BusyReason v) -> std::string_view;
auto busy_reason_id(BusyReason v) -> std::string_view;
auto root_invalid_reason_name(RootInvalidReason v) -> std::string_view;
auto root_invalid_reason_id(RootInvalidReason v) -> std::string_view;
auto unsafe_entry_reason_name(UnsafeEntryReason v) -> std::string_view;
auto unsafe_entry_reason_id(UnsafeEntryReason v) -> std::string_view;
auto setup_unsupported_reason_name(SetupUnsupportedReason v) -> std::string_view;
auto setup_unsupported_reason_id(SetupUnsupportedReason v) -> std::string_view;

}  // namespace pv

// One row for each of the 17 kinds. The JSON text is spelled out beside the enumerator, so
// renaming the enumerator in C++ leaves the JSON unchanged as long as the string stays.
template <>
inline constexpr auto pv::json::enum_names<pv::EntityKind> = pv::json::names(
    pv::json::name(pv::EntityKind::Program, "program"),
    pv::json::name(pv::EntityKind::Installation, "installation"),
    pv::json::name(pv::EntityKind::Plan, "plan"),
    pv::json::name(pv::EntityKind::Job, "job"),
    pv::json::name(pv::EntityKind::FileHandle, "fileHandle"),
    pv::json::name(pv::EntityKind::LibraryEntry, "libraryEntry"),
    pv::json::name(pv::EntityKind::Project, "project"),
    pv::json::name(pv::EntityKind::Template, "template"),
    pv::json::name(pv::EntityKind::PrintProfile, "printProfile"),
    pv::json::name(pv::EntityKind::SetupScope, "setupScope"),
    pv::json::name(pv::EntityKind::SetupRecord, "setupRecord"),
    pv::json::name(pv::EntityKind::MockupTemplate, "mockupTemplate"),
    pv::json::name(pv::EntityKind::SocialTemplate, "socialTemplate"),
    pv::json::name(pv::EntityKind::GarmentColor, "garmentColor"),
    pv::json::name(pv::EntityKind::Artifact, "artifact"),
    pv::json::name(pv::EntityKind::CatalogLink, "catalogLink"),
    pv::json::name(pv::EntityKind::SetupPack, "setupPack"));
// The name of the type itself, apart from the names of its values. It is a plain string, so
// renaming the enum does not change it.
template <> inline constexpr std::string_view pv::json::ts_name<pv::EntityKind> = "EntityKind";

// Covers the four reasons a BusyInfo can carry in its `reason` member; a reason added to the enum
// belongs here too.
template <>
inline constexpr auto pv::json::enum_names<pv::BusyReason> = pv::json::names(
    pv::json::name(pv::BusyReason::JobRunning, "jobRunning"),
    pv::json::name(pv::BusyReason::SetupRunning, "setupRunning"),
    pv::json::name(pv::BusyReason::UpdateRunning, "updateRunning"),
    pv::json::name(pv::BusyReason::ProgramRunning, "programRunning"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::BusyReason> = "BusyReason";

// Only the first letter is lowered, and later capitals stay: NotADirectory becomes
// "notADirectory".
template <>
inline constexpr auto pv::json::enum_names<pv::RootInvalidReason> = pv::json::names(
    pv::json::name(pv::RootInvalidReason::NotADirectory, "notADirectory"),
    pv::json::name(pv::RootInvalidReason::NotWritable, "notWritable"),
    pv::json::name(pv::RootInvalidReason::InsideAppData, "insideAppData"),
    pv::json::name(pv::RootInvalidReason::SystemDirectory, "systemDirectory"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RootInvalidReason> = "RootInvalidReason";

// "hardlink" has no inner capital because the enumerator is Hardlink, one word, whereas
// SymlinkEscape keeps its second capital as "symlinkEscape".
template <>
inline constexpr auto pv::json::enum_names<pv::UnsafeEntryReason> = pv::json::names(
    pv::json::name(pv::UnsafeEntryReason::AbsolutePath, "absolutePath"),
    pv::json::name(pv::UnsafeEntryReason::ParentTraversal, "parentTraversal"),
    pv::json::name(pv::UnsafeEntryReason::SymlinkEscape, "symlinkEscape"),
    pv::json::name(pv::UnsafeEntryReason::Hardlink, "hardlink"),
    pv::json::name(pv::UnsafeEntryReason::DeviceFile, "deviceFile"),
    pv::json::name(pv::UnsafeEntryReason::ReservedName, "reservedName"),
    pv::json::name(pv::UnsafeEntryReason::InvalidCharacters, "invalidCharacters"),
    pv::json::name(pv::UnsafeEntryReason::DuplicateEntry, "duplicateEntry"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::UnsafeEntryReason> = "UnsafeEntryReason";

// The text names the reason alone; which version, install kind or platform was at issue is not
// part of the value.
template <>
inline constexpr auto pv::json::enum_names<pv::SetupUnsupportedReason> = pv::json::names(
    pv::json::name(pv::SetupUnsupportedReason::NoPack, "noPack"),
    pv::json::name(pv::SetupUnsupportedReason::ProgramVersion, "programVersion"),
    pv::json::name(pv::SetupUnsupportedReason::InstallKind, "installKind"),
    pv::json::name(pv::SetupUnsupportedReason::Platform, "platform"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupUnsupportedReason> = "SetupUnsupportedReason";

// Used for reading too, where case counts: "userFonts" gives RootKind::UserFonts, but "UserFonts"
// is refused as an unknown variant.
template <>
inline constexpr auto pv::json::enum_names<pv::RootKind> = pv::json::names(
    pv::json::name(pv::RootKind::KritaResources, "kritaResources"),
    pv::json::name(pv::RootKind::InkscapeProfile, "inkscapeProfile"),
    pv::json::name(pv::RootKind::BlenderConfig, "blenderConfig"),
    pv::json::name(pv::RootKind::BlenderScripts, "blenderScripts"),
    pv::json::name(pv::RootKind::BlenderExtensions, "blenderExtensions"),
    pv::json::name(pv::RootKind::BlenderExtensionConfig, "blenderExtensionConfig"),
    pv::json::name(pv::RootKind::KdenliveData, "kdenliveData"),
    pv::json::name(pv::RootKind::KdenliveLocalData, "kdenliveLocalData"),
    pv::json::name(pv::RootKind::UserFonts, "userFonts"),
    pv::json::name(pv::RootKind::ProjectTemplates, "projectTemplates"));
