#include "core/error/value_sets.h"

namespace pv {

auto deserialize_root_kind(const json::Value& v) -> std::expected<RootKind, json::Error> {
    return json::decode<RootKind>(v);
}

auto entity_kind_name(EntityKind v) -> std::string_view {
    switch (v) {
    case EntityKind::Program: return "Program";
    case EntityKind::Installation: return "Installation";
    case EntityKind::Plan: return "Plan";
    case EntityKind::Job: return "Job";
    case EntityKind::FileHandle: return "FileHandle";
    case EntityKind::LibraryEntry: return "LibraryEntry";
    case EntityKind::Project: return "Project";
    case EntityKind::Template: return "Template";
    case EntityKind::PrintProfile: return "PrintProfile";
    case EntityKind::SetupScope: return "SetupScope";
    case EntityKind::SetupRecord: return "SetupRecord";
    case EntityKind::MockupTemplate: return "MockupTemplate";
    case EntityKind::SocialTemplate: return "SocialTemplate";
    case EntityKind::GarmentColor: return "GarmentColor";
    case EntityKind::Artifact: return "Artifact";
    case EntityKind::CatalogLink: return "CatalogLink";
    case EntityKind::SetupPack: return "SetupPack";
    }
    return "Program";
}

auto entity_kind_id(EntityKind v) -> std::string_view {
    switch (v) {
    case EntityKind::Program: return "program";
    case EntityKind::Installation: return "installation";
    case EntityKind::Plan: return "plan";
    case EntityKind::Job: return "job";
    case EntityKind::FileHandle: return "fileHandle";
    case EntityKind::LibraryEntry: return "libraryEntry";
    case EntityKind::Project: return "project";
    case EntityKind::Template: return "template";
    case EntityKind::PrintProfile: return "printProfile";
    case EntityKind::SetupScope: return "setupScope";
    case EntityKind::SetupRecord: return "setupRecord";
    case EntityKind::MockupTemplate: return "mockupTemplate";
    case EntityKind::SocialTemplate: return "socialTemplate";
    case EntityKind::GarmentColor: return "garmentColor";
    case EntityKind::Artifact: return "artifact";
    case EntityKind::CatalogLink: return "catalogLink";
    case EntityKind::SetupPack: return "setupPack";
    }
    return "program";
}

auto busy_reason_name(BusyReason v) -> std::string_view {
    switch (v) {
    case BusyReason::JobRunning: return "JobRunning";
    case BusyReason::SetupRunning: return "SetupRunning";
    case BusyReason::UpdateRunning: return "UpdateRunning";
    case BusyReason::ProgramRunning: return "ProgramRunning";
    }
    return "JobRunning";
}

auto busy_reason_id(BusyReason v) -> std::string_view {
    switch (v) {
    case BusyReason::JobRunning: return "jobRunning";
    case BusyReason::SetupRunning: return "setupRunning";
    case BusyReason::UpdateRunning: return "updateRunning";
    case BusyReason::ProgramRunning: return "programRunning";
    }
    return "jobRunning";
}

auto root_invalid_reason_name(RootInvalidReason v) -> std::string_view {
    switch (v) {
    case RootInvalidReason::NotADirectory: return "NotADirectory";
    case RootInvalidReason::NotWritable: return "NotWritable";
    case RootInvalidReason::InsideAppData: return "InsideAppData";
    case RootInvalidReason::SystemDirectory: return "SystemDirectory";
    }
    return "NotADirectory";
}

auto root_invalid_reason_id(RootInvalidReason v) -> std::string_view {
    switch (v) {
    case RootInvalidReason::NotADirectory: return "notADirectory";
    case RootInvalidReason::NotWritable: return "notWritable";
    case RootInvalidReason::InsideAppData: return "insideAppData";
    case RootInvalidReason::SystemDirectory: return "systemDirectory";
    }
    return "notADirectory";
}

auto unsafe_entry_reason_name(UnsafeEntryReason v) -> std::string_view {
    switch (v) {
    case UnsafeEntryReason::AbsolutePath: return "AbsolutePath";
    case UnsafeEntryReason::ParentTraversal: return "ParentTraversal";
    case UnsafeEntryReason::SymlinkEscape: return "SymlinkEscape";
    case UnsafeEntryReason::Hardlink: return "Hardlink";
    case UnsafeEntryReason::DeviceFile: return "DeviceFile";
    case UnsafeEntryReason::ReservedName: return "ReservedName";
    case UnsafeEntryReason::InvalidCharacters: return "InvalidCharacters";
    case UnsafeEntryReason::DuplicateEntry: return "DuplicateEntry";
    }
    return "AbsolutePath";
}

auto unsafe_entry_reason_id(UnsafeEntryReason v) -> std::string_view {
    switch (v) {
    case UnsafeEntryReason::AbsolutePath: return "absolutePath";
    case UnsafeEntryReason::ParentTraversal: return "parentTraversal";
    case UnsafeEntryReason::SymlinkEscape: return "symlinkEscape";
    case UnsafeEntryReason::Hardlink: return "hardlink";
    case UnsafeEntryReason::DeviceFile: return "deviceFile";
    case UnsafeEntryReason::ReservedName: return "reservedName";
    case UnsafeEntryReason::InvalidCharacters: return "invalidCharacters";
    case UnsafeEntryReason::DuplicateEntry: return "duplicateEntry";
    }
    return "absolutePath";
}

auto setup_unsupported_reason_name(SetupUnsupportedReason v) -> std::string_view {
    switch (v) {
    case SetupUnsupportedReason::NoPack: return "NoPack";
    case SetupUnsupportedReason::ProgramVersion: return "ProgramVersion";
    case SetupUnsupportedReason::InstallKind: return "InstallKind";
    case SetupUnsupportedReason::Platform: return "Platform";
    }
    return "NoPack";
}

auto setup_unsupported_reason_id(SetupUnsupportedReason v) -> std::string_view {
    switch (v) {
    case SetupUnsupportedReason::NoPack: return "noPack";
    case SetupUnsupportedReason::ProgramVersion: return "programVersion";
    case SetupUnsupportedReason::InstallKind: return "installKind";
    case SetupUnsupportedReason::Platform: return "platform";
    }
    return "noPack";
}

}  // namespace pv
