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

auto entity_kind_id(EntityKind v) -> std::string_view { return json::to_name(v); }

auto busy_reason_name(BusyReason v) -> std::string_view {
    switch (v) {
    case BusyReason::JobRunning: return "JobRunning";
    case BusyReason::SetupRunning: return "SetupRunning";
    case BusyReason::UpdateRunning: return "UpdateRunning";
    case BusyReason::ProgramRunning: return "ProgramRunning";
    }
    return "JobRunning";
}

auto busy_reason_id(BusyReason v) -> std::string_view { return json::to_name(v); }

auto root_invalid_reason_name(RootInvalidReason v) -> std::string_view {
    switch (v) {
    case RootInvalidReason::NotADirectory: return "NotADirectory";
    case RootInvalidReason::NotWritable: return "NotWritable";
    case RootInvalidReason::InsideAppData: return "InsideAppData";
    case RootInvalidReason::SystemDirectory: return "SystemDirectory";
    }
    return "NotADirectory";
}

auto root_invalid_reason_id(RootInvalidReason v) -> std::string_view { return json::to_name(v); }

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

auto unsafe_entry_reason_id(UnsafeEntryReason v) -> std::string_view { return json::to_name(v); }

auto setup_unsupported_reason_name(SetupUnsupportedReason v) -> std::string_view {
    switch (v) {
    case SetupUnsupportedReason::NoPack: return "NoPack";
    case SetupUnsupportedReason::ProgramVersion: return "ProgramVersion";
    case SetupUnsupportedReason::InstallKind: return "InstallKind";
    case SetupUnsupportedReason::Platform: return "Platform";
    }
    return "NoPack";
}

auto setup_unsupported_reason_id(SetupUnsupportedReason v) -> std::string_view { return json::to_name(v); }

}  // namespace pv
