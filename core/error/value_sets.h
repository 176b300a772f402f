#pragma once
// Closed value sets carried by the core errors. Each set has its declared name
// (debug and display texts: "GarmentColor") and its camelCase text (JSON:
// "garmentColor").

#include <optional>
#include <string>
#include <string_view>

namespace pv {

// What a NotFound refers to.
enum class EntityKind {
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

enum class BusyReason { JobRunning, SetupRunning, UpdateRunning, ProgramRunning };

// Why a request was refused while other work runs.
struct BusyInfo {
    BusyReason reason;
    std::optional<std::string> job_id;  // the job that blocks the request, when a job does
};

// Why a folder cannot be the library root.
enum class RootInvalidReason { NotADirectory, NotWritable, InsideAppData, SystemDirectory };

// Why an archive entry is refused.
enum class UnsafeEntryReason {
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
