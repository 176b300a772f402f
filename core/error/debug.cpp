#include "core/error/debug.h"

#include "core/error/text.h"

#include <fmt/format.h>

namespace pv {

// Every value type that appears inside an error has one `debug_put` overload (in
// namespace pv, so that argument-dependent lookup finds the ones declared after
// the templates); the
// record and tuple helpers below compose them, so the layout rules live here
// once.
static void debug_put(std::string& o, const std::string& v) { append_debug_quoted(o, v); }
static void debug_put(std::string& o, const std::filesystem::path& v) { append_debug_quoted(o, v.native()); }
static void debug_put(std::string& o, uint64_t v) { fmt::format_to(std::back_inserter(o), "{}", v); }
static void debug_put(std::string& o, uint32_t v) { fmt::format_to(std::back_inserter(o), "{}", v); }
static void debug_put(std::string& o, uint16_t v) { fmt::format_to(std::back_inserter(o), "{}", v); }
static void debug_put(std::string& o, bool v) { o += v ? "true" : "false"; }
static void debug_put(std::string& o, IoOp v) { o += io_op_name(v); }
static void debug_put(std::string& o, PathError v) { o += path_error_name(v); }
static void debug_put(std::string& o, Os v) { o += os_name(v); }
static void debug_put(std::string& o, HostArch v) { o += host_arch_name(v); }
static void debug_put(std::string& o, EntityKind v) { o += entity_kind_name(v); }
static void debug_put(std::string& o, BusyReason v) { o += busy_reason_name(v); }
static void debug_put(std::string& o, RootInvalidReason v) { o += root_invalid_reason_name(v); }
static void debug_put(std::string& o, UnsafeEntryReason v) { o += unsafe_entry_reason_name(v); }
static void debug_put(std::string& o, SetupUnsupportedReason v) { o += setup_unsupported_reason_name(v); }
static void debug_put(std::string& o, const SystemError& v) { o += v.debug_text(); }

template <class T>
static void debug_put(std::string& o, const std::optional<T>& v) {
    if (!v) {
        o += "None";
        return;
    }
    o += "Some(";
    debug_put(o, *v);
    o += ')';
}

template <class T>
static void debug_put(std::string& o, const std::vector<T>& v) {
    o += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) o += ", ";
        debug_put(o, v[i]);
    }
    o += ']';
}

template <class T>
struct F {
    std::string_view name;
    const T& value;
};
template <class T>
F(std::string_view, const T&) -> F<T>;

template <class... T>
static void record(std::string& o, std::string_view name, const F<T>&... fields) {
    o += name;
    o += " { ";
    bool first = true;
    (
        [&] {
            if (!first) o += ", ";
            first = false;
            o += fields.name;
            o += ": ";
            debug_put(o, fields.value);
        }(),
        ...);
    o += " }";
}

template <class T>
static void tuple(std::string& o, std::string_view name, const T& value) {
    o += name;
    o += '(';
    debug_put(o, value);
    o += ')';
}

static void debug_put(std::string& o, const IoError& v) {
    record(o, "IoError", F{"op", v.op}, F{"path", v.path}, F{"source", v.source});
}
static void debug_put(std::string& o, const BusyInfo& v) {
    record(o, "BusyInfo", F{"reason", v.reason}, F{"job_id", v.job_id});
}

// Variant alternatives. The three shapes, spelled once each.
#define PV_UNIT(T, N) \
    static void debug_put(std::string& o, const T&) { o += N; }
#define PV_TUPLE(T, N, m) \
    static void debug_put(std::string& o, const T& v) { tuple(o, N, v.m); }
#define PV_REC2(T, N, a, b) \
    static void debug_put(std::string& o, const T& v) { record(o, N, F{#a, v.a}, F{#b, v.b}); }
#define PV_REC3(T, N, a, b, c) \
    static void debug_put(std::string& o, const T& v) { record(o, N, F{#a, v.a}, F{#b, v.b}, F{#c, v.c}); }

template <class U>
static void put_union(std::string& o, const U& e) {
    std::visit([&](const auto& alt) { debug_put(o, alt); }, e.value);
}

PV_REC3(VerifyError::ChecksumMismatch, "ChecksumMismatch", file, expected, actual)
PV_TUPLE(VerifyError::Signature, "Signature", message)
PV_TUPLE(VerifyError::KeyNotAllowed, "KeyNotAllowed", key)
PV_TUPLE(VerifyError::KeyExpired, "KeyExpired", key)
PV_TUPLE(VerifyError::Io, "Io", error)
PV_UNIT(VerifyError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const VerifyError& e) { put_union(o, e); }

PV_TUPLE(DownloadError::HostNotAllowed, "HostNotAllowed", host)
PV_TUPLE(DownloadError::InsecureUrl, "InsecureUrl", url)
PV_REC2(DownloadError::Http, "Http", host, status)
PV_REC3(DownloadError::Network, "Network", host, message, retryable)
PV_REC3(DownloadError::SizeMismatch, "SizeMismatch", file, expected, actual)
static void debug_put(std::string& o, const DownloadError::TooLarge& v) { record(o, "TooLarge", F{"limit", v.limit}); }
PV_TUPLE(DownloadError::Checksum, "Checksum", error)
PV_TUPLE(DownloadError::Io, "Io", error)
PV_UNIT(DownloadError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const DownloadError& e) { put_union(o, e); }

PV_TUPLE(CatalogError::Parse, "Parse", message)
PV_REC2(CatalogError::Schema, "Schema", path, reason)
PV_TUPLE(CatalogError::Signature, "Signature", message)
PV_TUPLE(CatalogError::UnknownKey, "UnknownKey", key)
PV_REC2(CatalogError::Rollback, "Rollback", current, offered)
PV_REC2(CatalogError::Incompatible, "Incompatible", schema, min_app)
PV_TUPLE(CatalogError::HostNotAllowed, "HostNotAllowed", host)
PV_REC3(CatalogError::NoArtifact, "NoArtifact", program, os, arch)
PV_TUPLE(CatalogError::NotFound, "NotFound", id)
PV_TUPLE(CatalogError::Io, "Io", error)
PV_TUPLE(CatalogError::Download, "Download", error)
static void debug_put(std::string& o, const CatalogError& e) { put_union(o, e); }

PV_TUPLE(ArchiveError::Invalid, "Invalid", reason)
PV_REC2(ArchiveError::UnsafeEntry, "UnsafeEntry", entry, reason)
static void debug_put(std::string& o, const ArchiveError::TooLarge& v) { record(o, "TooLarge", F{"limit", v.limit}); }
PV_TUPLE(ArchiveError::Unsupported, "Unsupported", kind)
PV_TUPLE(ArchiveError::Io, "Io", error)
PV_UNIT(ArchiveError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const ArchiveError& e) { put_union(o, e); }

PV_TUPLE(InstallError::Catalog, "Catalog", error)
PV_TUPLE(InstallError::Download, "Download", error)
PV_TUPLE(InstallError::Verify, "Verify", error)
PV_TUPLE(InstallError::Archive, "Archive", error)
PV_TUPLE(InstallError::Io, "Io", error)
PV_TUPLE(InstallError::NotFound, "NotFound", id)
PV_TUPLE(InstallError::PlanExpired, "PlanExpired", plan_id)
PV_TUPLE(InstallError::ConsentMismatch, "ConsentMismatch", plan_id)
PV_TUPLE(InstallError::VerificationFailed, "VerificationFailed", reason)
PV_REC3(InstallError::DiskFull, "DiskFull", path, needed, available)
PV_REC2(InstallError::InvalidInput, "InvalidInput", field, reason)
PV_UNIT(InstallError::ProgramRunning, "ProgramRunning")
PV_TUPLE(InstallError::Process, "Process", message)
PV_UNIT(InstallError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const InstallError& e) { put_union(o, e); }

PV_TUPLE(DetectError::Io, "Io", error)
PV_REC2(DetectError::NotRecognized, "NotRecognized", program, path)
PV_TUPLE(DetectError::UnknownProgram, "UnknownProgram", id)
static void debug_put(std::string& o, const DetectError& e) { put_union(o, e); }

PV_TUPLE(LaunchError::UnknownProgram, "UnknownProgram", id)
PV_TUPLE(LaunchError::NotLaunchable, "NotLaunchable", reason)
PV_REC2(LaunchError::Spawn, "Spawn", program, reason)
static void debug_put(std::string& o, const LaunchError& e) { put_union(o, e); }

PV_TUPLE(SetupError::InvalidPack, "InvalidPack", reason)
PV_TUPLE(SetupError::NotFound, "NotFound", id)
PV_REC2(SetupError::Unsupported, "Unsupported", pack, reason)
PV_TUPLE(SetupError::PlanExpired, "PlanExpired", plan_id)
PV_TUPLE(SetupError::Conflict, "Conflict", paths)
PV_REC2(SetupError::InvalidInput, "InvalidInput", field, reason)
PV_TUPLE(SetupError::Process, "Process", message)
PV_TUPLE(SetupError::Path, "Path", error)
PV_TUPLE(SetupError::Io, "Io", error)
PV_UNIT(SetupError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const SetupError& e) { put_union(o, e); }

PV_UNIT(LibraryError::NotConfigured, "NotConfigured")
PV_TUPLE(LibraryError::RootInvalid, "RootInvalid", reason)
PV_TUPLE(LibraryError::NotFound, "NotFound", id)
PV_TUPLE(LibraryError::PackInvalid, "PackInvalid", reason)
PV_REC2(LibraryError::InvalidInput, "InvalidInput", field, reason)
PV_TUPLE(LibraryError::Archive, "Archive", error)
PV_TUPLE(LibraryError::Path, "Path", error)
PV_TUPLE(LibraryError::Io, "Io", error)
PV_UNIT(LibraryError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const LibraryError& e) { put_union(o, e); }

PV_TUPLE(PrintError::Decode, "Decode", reason)
PV_REC3(PrintError::TooLarge, "TooLarge", width, height, max_pixels)
static void debug_put(std::string& o, const PrintError::UnsupportedFormat& v) {
    record(o, "UnsupportedFormat", F{"format", v.format});
}
PV_TUPLE(PrintError::UnknownProfile, "UnknownProfile", id)
PV_TUPLE(PrintError::Encode, "Encode", reason)
PV_REC2(PrintError::InvalidInput, "InvalidInput", field, reason)
PV_TUPLE(PrintError::Io, "Io", error)
PV_UNIT(PrintError::Cancelled, "Cancelled")
static void debug_put(std::string& o, const PrintError& e) { put_union(o, e); }

PV_TUPLE(ProjectError::NotFound, "NotFound", id)
PV_TUPLE(ProjectError::TemplateNotFound, "TemplateNotFound", id)
PV_REC2(ProjectError::InvalidInput, "InvalidInput", field, reason)
PV_TUPLE(ProjectError::Path, "Path", error)
PV_TUPLE(ProjectError::Io, "Io", error)
static void debug_put(std::string& o, const ProjectError& e) { put_union(o, e); }

PV_TUPLE(CoreError::Catalog, "Catalog", error)
PV_TUPLE(CoreError::Download, "Download", error)
PV_TUPLE(CoreError::Verify, "Verify", error)
PV_TUPLE(CoreError::Install, "Install", error)
PV_TUPLE(CoreError::Archive, "Archive", error)
PV_TUPLE(CoreError::Detect, "Detect", error)
PV_TUPLE(CoreError::Launch, "Launch", error)
PV_TUPLE(CoreError::Setup, "Setup", error)
PV_TUPLE(CoreError::Library, "Library", error)
PV_TUPLE(CoreError::Print, "Print", error)
PV_TUPLE(CoreError::Project, "Project", error)
PV_TUPLE(CoreError::Path, "Path", error)
PV_TUPLE(CoreError::Io, "Io", error)
PV_REC2(CoreError::InvalidInput, "InvalidInput", field, reason)
PV_REC2(CoreError::NotFound, "NotFound", entity, id)
PV_UNIT(CoreError::Cancelled, "Cancelled")
PV_TUPLE(CoreError::Busy, "Busy", info)
PV_TUPLE(CoreError::PlanExpired, "PlanExpired", plan_id)
PV_TUPLE(CoreError::Internal, "Internal", message)
static void debug_put(std::string& o, const CoreError& e) { put_union(o, e); }

#undef PV_UNIT
#undef PV_TUPLE
#undef PV_REC2
#undef PV_REC3

template <class T>
static auto text_of(const T& v) -> std::string {
    std::string o;
    debug_put(o, v);
    return o;
}

auto debug_text(const IoError& e) -> std::string { return text_of(e); }
auto debug_text(IoOp v) -> std::string { return text_of(v); }
auto debug_text(PathError v) -> std::string { return text_of(v); }
auto debug_text(Os v) -> std::string { return text_of(v); }
auto debug_text(HostArch v) -> std::string { return text_of(v); }
auto debug_text(EntityKind v) -> std::string { return text_of(v); }
auto debug_text(BusyReason v) -> std::string { return text_of(v); }
auto debug_text(const BusyInfo& v) -> std::string { return text_of(v); }
auto debug_text(RootInvalidReason v) -> std::string { return text_of(v); }
auto debug_text(UnsafeEntryReason v) -> std::string { return text_of(v); }
auto debug_text(SetupUnsupportedReason v) -> std::string { return text_of(v); }
auto debug_text(const VerifyError& e) -> std::string { return text_of(e); }
auto debug_text(const DownloadError& e) -> std::string { return text_of(e); }
auto debug_text(const CatalogError& e) -> std::string { return text_of(e); }
auto debug_text(const ArchiveError& e) -> std::string { return text_of(e); }
auto debug_text(const InstallError& e) -> std::string { return text_of(e); }
auto debug_text(const DetectError& e) -> std::string { return text_of(e); }
auto debug_text(const LaunchError& e) -> std::string { return text_of(e); }
auto debug_text(const SetupError& e) -> std::string { return text_of(e); }
auto debug_text(const LibraryError& e) -> std::string { return text_of(e); }
auto debug_text(const PrintError& e) -> std::string { return text_of(e); }
auto debug_text(const ProjectError& e) -> std::string { return text_of(e); }
auto debug_text(const CoreError& e) -> std::string { return text_of(e); }
auto debug_text(const std::vector<std::filesystem::path>& paths) -> std::string { return text_of(paths); }

}  // namespace pv
