#pragma once
// The errors of the core: one error type per area, and CoreError, which wraps
// them all. Each type is a closed union of variants; variants and fields are
// declared in the order their debug texts print them. Errors wrap implicitly
// into the error of the enclosing area, so PV_TRY passes a component error up
// into a function that returns CoreError.

#include "core/error/io_error.h"
#include "core/error/path_error.h"
#include "core/error/platform.h"
#include "core/error/value_sets.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pv {

namespace detail {
template <class T, class Variant>
struct is_alternative_of : std::false_type {};
template <class T, class... Alts>
struct is_alternative_of<T, std::variant<Alts...>> : std::bool_constant<(std::is_same_v<T, Alts> || ...)> {};
}  // namespace detail

// The common members of every error union: the variant itself, construction
// from any of its alternatives, and typed access.
#define PV_ERROR_UNION(Type, ...)                                                          \
    using Value = std::variant<__VA_ARGS__>;                                               \
    Value value;                                                                           \
    template <class T>                                                                     \
        requires ::pv::detail::is_alternative_of<std::remove_cvref_t<T>, Value>::value     \
    Type(T&& alternative) : value(std::forward<T>(alternative)) {}                         \
    template <class T>                                                                     \
    auto get_if() const -> const T* {                                                      \
        return std::get_if<T>(&value);                                                     \
    }                                                                                      \
    template <class T>                                                                     \
    auto is() const -> bool {                                                              \
        return std::holds_alternative<T>(value);                                           \
    }

// A checksum or signature check failed.
struct VerifyError {
    struct ChecksumMismatch { std::string file; std::string expected; std::string actual; };
    struct Signature { std::string message; };
    struct KeyNotAllowed { std::string key; };
    struct KeyExpired { std::string key; };
    struct Io { IoError error; };
    struct Cancelled {};
    PV_ERROR_UNION(VerifyError, ChecksumMismatch, Signature, KeyNotAllowed, KeyExpired, Io, Cancelled)
    VerifyError(IoError e) : value(Io{std::move(e)}) {}
};

// An HTTPS download failed.
struct DownloadError {
    struct HostNotAllowed { std::string host; };
    struct InsecureUrl { std::string url; };
    struct Http { std::string host; uint16_t status; };
    struct Network { std::string host; std::string message; bool retryable; };
    struct SizeMismatch { std::string file; uint64_t expected; uint64_t actual; };
    struct TooLarge { uint64_t limit; };
    struct Checksum { VerifyError error; };
    struct Io { IoError error; };
    struct Cancelled {};
    PV_ERROR_UNION(DownloadError, HostNotAllowed, InsecureUrl, Http, Network, SizeMismatch, TooLarge, Checksum,
                   Io, Cancelled)
    DownloadError(VerifyError e) : value(Checksum{std::move(e)}) {}
    DownloadError(IoError e) : value(Io{std::move(e)}) {}
};

// The catalog document, its signature or its loading failed.
struct CatalogError {
    struct Parse { std::string message; };
    struct Schema { std::string path; std::string reason; };
    struct Signature { std::string message; };
    struct UnknownKey { std::string key; };
    struct Rollback { uint64_t current; uint64_t offered; };
    struct Incompatible { uint32_t schema; std::string min_app; };
    struct HostNotAllowed { std::string host; };
    struct NoArtifact { std::string program; Os os; HostArch arch; };
    struct NotFound { std::string id; };
    struct Io { IoError error; };
    struct Download { DownloadError error; };
    PV_ERROR_UNION(CatalogError, Parse, Schema, Signature, UnknownKey, Rollback, Incompatible, HostNotAllowed,
                   NoArtifact, NotFound, Io, Download)
    CatalogError(IoError e) : value(Io{std::move(e)}) {}
    CatalogError(DownloadError e) : value(Download{std::move(e)}) {}
};

// Reading or unpacking an archive failed.
struct ArchiveError {
    struct Invalid { std::string reason; };
    struct UnsafeEntry { std::string entry; UnsafeEntryReason reason; };
    struct TooLarge { uint64_t limit; };
    struct Unsupported { std::string kind; };
    struct Io { IoError error; };
    struct Cancelled {};
    PV_ERROR_UNION(ArchiveError, Invalid, UnsafeEntry, TooLarge, Unsupported, Io, Cancelled)
    ArchiveError(IoError e) : value(Io{std::move(e)}) {}
};

// Installing or removing a program failed.
struct InstallError {
    struct Catalog { CatalogError error; };
    struct Download { DownloadError error; };
    struct Verify { VerifyError error; };
    struct Archive { ArchiveError error; };
    struct Io { IoError error; };
    struct NotFound { std::string id; };
    struct PlanExpired { std::string plan_id; };
    struct ConsentMismatch { std::string plan_id; };
    struct VerificationFailed { std::string reason; };
    struct DiskFull { std::filesystem::path path; uint64_t needed; uint64_t available; };
    struct InvalidInput { std::string field; std::string reason; };
    struct ProgramRunning {};
    struct Process { std::string message; };
    struct Cancelled {};
    PV_ERROR_UNION(InstallError, Catalog, Download, Verify, Archive, Io, NotFound, PlanExpired, ConsentMismatch,
                   VerificationFailed, DiskFull, InvalidInput, ProgramRunning, Process, Cancelled)
    InstallError(CatalogError e) : value(Catalog{std::move(e)}) {}
    InstallError(DownloadError e) : value(Download{std::move(e)}) {}
    InstallError(VerifyError e) : value(Verify{std::move(e)}) {}
    InstallError(ArchiveError e) : value(Archive{std::move(e)}) {}
    InstallError(IoError e) : value(Io{std::move(e)}) {}
};

// Program detection failed.
struct DetectError {
    struct Io { IoError error; };
    struct NotRecognized { std::string program; std::filesystem::path path; };
    struct UnknownProgram { std::string id; };
    PV_ERROR_UNION(DetectError, Io, NotRecognized, UnknownProgram)
    DetectError(IoError e) : value(Io{std::move(e)}) {}
};

// Starting a program failed.
struct LaunchError {
    struct UnknownProgram { std::string id; };
    struct NotLaunchable { std::string reason; };
    struct Spawn { std::string program; std::string reason; };
    PV_ERROR_UNION(LaunchError, UnknownProgram, NotLaunchable, Spawn)
};

// Loading, planning or applying a setup pack failed.
struct SetupError {
    struct InvalidPack { std::string reason; };
    struct NotFound { std::string id; };
    struct Unsupported { std::string pack; SetupUnsupportedReason reason; };
    struct PlanExpired { std::string plan_id; };
    struct Conflict { std::vector<std::filesystem::path> paths; };
    struct InvalidInput { std::string field; std::string reason; };
    struct Process { std::string message; };
    struct Path { PathError error; };
    struct Io { IoError error; };
    struct Cancelled {};
    PV_ERROR_UNION(SetupError, InvalidPack, NotFound, Unsupported, PlanExpired, Conflict, InvalidInput, Process,
                   Path, Io, Cancelled)
    SetupError(PathError e) : value(Path{e}) {}
    SetupError(IoError e) : value(Io{std::move(e)}) {}
};

// An operation on the asset library failed.
struct LibraryError {
    struct NotConfigured {};
    struct RootInvalid { RootInvalidReason reason; };
    struct NotFound { std::string id; };
    struct PackInvalid { std::string reason; };
    struct InvalidInput { std::string field; std::string reason; };
    struct Archive { ArchiveError error; };
    struct Path { PathError error; };
    struct Io { IoError error; };
    struct Cancelled {};
    PV_ERROR_UNION(LibraryError, NotConfigured, RootInvalid, NotFound, PackInvalid, InvalidInput, Archive, Path,
                   Io, Cancelled)
    LibraryError(ArchiveError e) : value(Archive{std::move(e)}) {}
    LibraryError(PathError e) : value(Path{e}) {}
    LibraryError(IoError e) : value(Io{std::move(e)}) {}
};

// The print check, an image or the print export failed.
struct PrintError {
    struct Decode { std::string reason; };
    struct TooLarge { uint32_t width; uint32_t height; uint64_t max_pixels; };
    struct UnsupportedFormat { std::string format; };
    struct UnknownProfile { std::string id; };
    struct Encode { std::string reason; };
    struct InvalidInput { std::string field; std::string reason; };
    struct Io { IoError error; };
    struct Cancelled {};
    PV_ERROR_UNION(PrintError, Decode, TooLarge, UnsupportedFormat, UnknownProfile, Encode, InvalidInput, Io,
                   Cancelled)
    PrintError(IoError e) : value(Io{std::move(e)}) {}
};

// A project or project template operation failed.
struct ProjectError {
    struct NotFound { std::string id; };
    struct TemplateNotFound { std::string id; };
    struct InvalidInput { std::string field; std::string reason; };
    struct Path { PathError error; };
    struct Io { IoError error; };
    PV_ERROR_UNION(ProjectError, NotFound, TemplateNotFound, InvalidInput, Path, Io)
    ProjectError(PathError e) : value(Path{e}) {}
    ProjectError(IoError e) : value(Io{std::move(e)}) {}
};

namespace detail {
// The component error that has A among its variants, so that a bare variant such
// as LibraryError::NotConfigured{} converts straight into a CoreError.
template <class A, class... Components>
struct owner_of {
    using type = void;
};
template <class A, class First, class... Rest>
struct owner_of<A, First, Rest...> {
    using type = std::conditional_t<is_alternative_of<A, typename First::Value>::value, First,
                                    typename owner_of<A, Rest...>::type>;
};
template <class A>
using component_of = typename owner_of<std::remove_cvref_t<A>, VerifyError, DownloadError, CatalogError,
                                       ArchiveError, InstallError, DetectError, LaunchError, SetupError,
                                       LibraryError, PrintError, ProjectError>::type;
}  // namespace detail

// The error of every core operation.
struct CoreError {
    struct Catalog { CatalogError error; };
    struct Download { DownloadError error; };
    struct Verify { VerifyError error; };
    struct Install { InstallError error; };
    struct Archive { ArchiveError error; };
    struct Detect { DetectError error; };
    struct Launch { LaunchError error; };
    struct Setup { SetupError error; };
    struct Library { LibraryError error; };
    struct Print { PrintError error; };
    struct Project { ProjectError error; };
    struct Path { PathError error; };
    struct Io { IoError error; };
    struct InvalidInput { std::string field; std::string reason; };
    struct NotFound { EntityKind entity; std::string id; };
    struct Cancelled {};
    struct Busy { BusyInfo info; };
    struct PlanExpired { std::string plan_id; };
    struct Internal { std::string message; };
    PV_ERROR_UNION(CoreError, Catalog, Download, Verify, Install, Archive, Detect, Launch, Setup, Library, Print,
                   Project, Path, Io, InvalidInput, NotFound, Cancelled, Busy, PlanExpired, Internal)
    CoreError(CatalogError e) : value(Catalog{std::move(e)}) {}
    CoreError(DownloadError e) : value(Download{std::move(e)}) {}
    CoreError(VerifyError e) : value(Verify{std::move(e)}) {}
    CoreError(InstallError e) : value(Install{std::move(e)}) {}
    CoreError(ArchiveError e) : value(Archive{std::move(e)}) {}
    CoreError(DetectError e) : value(Detect{std::move(e)}) {}
    CoreError(LaunchError e) : value(Launch{std::move(e)}) {}
    CoreError(SetupError e) : value(Setup{std::move(e)}) {}
    CoreError(LibraryError e) : value(Library{std::move(e)}) {}
    CoreError(PrintError e) : value(Print{std::move(e)}) {}
    CoreError(ProjectError e) : value(Project{std::move(e)}) {}
    CoreError(PathError e) : value(Path{e}) {}
    CoreError(IoError e) : value(Io{std::move(e)}) {}
    template <class A>
        requires(!std::is_void_v<detail::component_of<A>>)
    CoreError(A&& variant) : CoreError(detail::component_of<A>(std::forward<A>(variant))) {}
};

#undef PV_ERROR_UNION

auto invalid_input_error(std::string_view field, std::string_view reason) -> CoreError;
auto not_found_error(EntityKind entity, std::string_view id) -> CoreError;
auto internal_error(std::string message) -> CoreError;

// The system error inside the IoError that an error carries at whatever depth;
// nothing when it carries none.
auto error_source(const IoError& e) -> const SystemError*;
auto error_source(const VerifyError& e) -> const SystemError*;
auto error_source(const DownloadError& e) -> const SystemError*;
auto error_source(const CatalogError& e) -> const SystemError*;
auto error_source(const ArchiveError& e) -> const SystemError*;
auto error_source(const InstallError& e) -> const SystemError*;
auto error_source(const DetectError& e) -> const SystemError*;
auto error_source(const LaunchError& e) -> const SystemError*;
auto error_source(const SetupError& e) -> const SystemError*;
auto error_source(const LibraryError& e) -> const SystemError*;
auto error_source(const PrintError& e) -> const SystemError*;
auto error_source(const ProjectError& e) -> const SystemError*;
auto error_source(const CoreError& e) -> const SystemError*;

}  // namespace pv
