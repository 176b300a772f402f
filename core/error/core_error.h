/*
 * Defines the error values that the core's operations return, nested so that an outer error keeps
 * the whole inner one. Each area's struct declares its variants first and then lists them in
 * PV_ERROR_UNION, which stores the active one in value. Converting constructors wrap an inner
 * error in the matching variant of the outer type, and CoreError also accepts a bare variant of an
 * area by looking up its owner at compile time. From there error_source walks the nesting down to
 * a system error, and callers inspect one layer at a time with get_if and is.
 */
#pragma once
// The errors of the core: one error type per area, and CoreError, which wraps
// them all. Each type is a closed union of variants; variants and fields are
// declared in the order their debug texts print them. Errors wrap implicitly
// into the error of the enclosing area, so PV_TRY passes a component error up
// into a function that returns CoreError.

#include "core/error/described.h"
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
// Answers false for anything that is not a std::variant; the specialization below handles the real
// case.
template <class T, class Variant>
struct is_alternative_of : std::false_type {};
// The comparison is exact, so callers strip const and references first. In the union constructor
// this test also keeps copying intact: a non-const VerifyError& is not one of VerifyError's own
// variants, so the template drops out and the copy constructor is used.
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
    // A variant has to be declared here and also listed in PV_ERROR_UNION below. If it is left out
    // of that list, the constructor's constraint rejects it and the error cannot hold it. The list
    // comes last because std::variant needs its alternatives to be declared already. As the
    // constructors suppress the default one, an error has to be built from a variant or from an
    // inner error.
    PV_ERROR_RECORD(ChecksumMismatch, (std::string, file), (std::string, expected), (std::string, actual))
    PV_ERROR_TUPLE(Signature, (std::string, message))
    PV_ERROR_TUPLE(KeyNotAllowed, (std::string, key))
    PV_ERROR_TUPLE(KeyExpired, (std::string, key))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(VerifyError, ChecksumMismatch, Signature, KeyNotAllowed, KeyExpired, Io, Cancelled)
    VerifyError(IoError e) : value(Io{std::move(e)}) {}
};

// An HTTPS download failed.
struct DownloadError {
    // Checksum wraps everything a VerifyError can say, including its Io and Cancelled. A check
    // that was cancelled and then converted is therefore a Checksum holding
    // VerifyError::Cancelled, and is<DownloadError::Cancelled>() returns false for it.
    PV_ERROR_TUPLE(HostNotAllowed, (std::string, host))
    PV_ERROR_TUPLE(InsecureUrl, (std::string, url))
    PV_ERROR_RECORD(Http, (std::string, host), (uint16_t, status))
    PV_ERROR_RECORD(Network, (std::string, host), (std::string, message), (bool, retryable))
    PV_ERROR_RECORD(SizeMismatch, (std::string, file), (uint64_t, expected), (uint64_t, actual))
    PV_ERROR_RECORD(TooLarge, (uint64_t, limit))
    PV_ERROR_TUPLE(Checksum, (VerifyError, error))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(DownloadError, HostNotAllowed, InsecureUrl, Http, Network, SizeMismatch, TooLarge, Checksum,
                   Io, Cancelled)
    DownloadError(VerifyError e) : value(Checksum{std::move(e)}) {}
    // An IoError could also become a VerifyError first, but this constructor takes it directly, so
    // it lands in Io and not in Checksum.
    DownloadError(IoError e) : value(Io{std::move(e)}) {}
};

// The catalog document, its signature or its loading failed.
struct CatalogError {
    // There is no Cancelled variant here: a cancelled download arrives as a Download holding
    // DownloadError::Cancelled. Code that looks for cancellation has to open the Download.
    PV_ERROR_TUPLE(Parse, (std::string, message))
    PV_ERROR_RECORD(Schema, (std::string, path), (std::string, reason))
    PV_ERROR_TUPLE(Signature, (std::string, message))
    PV_ERROR_TUPLE(UnknownKey, (std::string, key))
    PV_ERROR_RECORD(Rollback, (uint64_t, current), (uint64_t, offered))
    PV_ERROR_RECORD(Incompatible, (uint32_t, schema), (std::string, min_app))
    PV_ERROR_TUPLE(HostNotAllowed, (std::string, host))
    PV_ERROR_RECORD(NoArtifact, (std::string, program), (Os, os), (HostArch, arch))
    PV_ERROR_TUPLE(NotFound, (std::string, id))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_TUPLE(Download, (DownloadError, error))
    PV_ERROR_UNION(CatalogError, Parse, Schema, Signature, UnknownKey, Rollback, Incompatible, HostNotAllowed,
                   NoArtifact, NotFound, Io, Download)
    CatalogError(IoError e) : value(Io{std::move(e)}) {}
    // The DownloadError is kept whole, so an Io inside it stays under Download and is not lifted
    // into CatalogError::Io. error_source looks in both places.
    CatalogError(DownloadError e) : value(Download{std::move(e)}) {}
};

// Reading or unpacking an archive failed.
struct ArchiveError {
    // The name Io and its field name error are relied on by the helper in core_error.cpp that
    // reads the system error, so they have to stay the same in each area that has this variant.
    PV_ERROR_TUPLE(Invalid, (std::string, reason))
    PV_ERROR_RECORD(UnsafeEntry, (std::string, entry), (UnsafeEntryReason, reason))
    PV_ERROR_RECORD(TooLarge, (uint64_t, limit))
    PV_ERROR_TUPLE(Unsupported, (std::string, kind))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(ArchiveError, Invalid, UnsafeEntry, TooLarge, Unsupported, Io, Cancelled)
    ArchiveError(IoError e) : value(Io{std::move(e)}) {}
};

// Installing or removing a program failed.
struct InstallError {
    // The first five variants wrap other errors, and each has a converting constructor below and
    // an entry in error_source. A further wrapping variant needs both: without the constructor the
    // inner error does not convert implicitly, and without the entry its system error is not
    // found.
    PV_ERROR_TUPLE(Catalog, (CatalogError, error))
    PV_ERROR_TUPLE(Download, (DownloadError, error))
    PV_ERROR_TUPLE(Verify, (VerifyError, error))
    PV_ERROR_TUPLE(Archive, (ArchiveError, error))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_TUPLE(NotFound, (std::string, id))
    PV_ERROR_TUPLE(PlanExpired, (std::string, plan_id))
    PV_ERROR_TUPLE(ConsentMismatch, (std::string, plan_id))
    PV_ERROR_TUPLE(VerificationFailed, (std::string, reason))
    PV_ERROR_RECORD(DiskFull, (std::filesystem::path, path), (uint64_t, needed), (uint64_t, available))
    PV_ERROR_RECORD(InvalidInput, (std::string, field), (std::string, reason))
    PV_ERROR_UNIT(ProgramRunning)
    PV_ERROR_TUPLE(Process, (std::string, message))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(InstallError, Catalog, Download, Verify, Archive, Io, NotFound, PlanExpired, ConsentMismatch,
                   VerificationFailed, DiskFull, InvalidInput, ProgramRunning, Process, Cancelled)
    InstallError(CatalogError e) : value(Catalog{std::move(e)}) {}
    // CatalogError can be made from a DownloadError too, but the exact match wins, so a failed
    // download passed up directly becomes Download and not Catalog.
    InstallError(DownloadError e) : value(Download{std::move(e)}) {}
    // DownloadError also converts from VerifyError; this constructor makes a failed check in the
    // install step itself a Verify, not a Download holding a Checksum.
    InstallError(VerifyError e) : value(Verify{std::move(e)}) {}
    InstallError(ArchiveError e) : value(Archive{std::move(e)}) {}
    // C++ applies at most one user-defined conversion implicitly. Without this constructor an
    // IoError would have to pass through another error type first, and returning it as an
    // InstallError would not compile.
    InstallError(IoError e) : value(Io{std::move(e)}) {}
};

// Program detection failed.
struct DetectError {
    // NotRecognized and UnknownProgram carry no inner error, so Io is the one variant with a
    // system error behind it.
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_RECORD(NotRecognized, (std::string, program), (std::filesystem::path, path))
    PV_ERROR_TUPLE(UnknownProgram, (std::string, id))
    PV_ERROR_UNION(DetectError, Io, NotRecognized, UnknownProgram)
    DetectError(IoError e) : value(Io{std::move(e)}) {}
};

// Starting a program failed.
struct LaunchError {
    // No variant wraps another error, so there is no converting constructor from an inner type and
    // error_source returns null for each of them. The cause of a failed Spawn survives as the text
    // in reason.
    PV_ERROR_TUPLE(UnknownProgram, (std::string, id))
    PV_ERROR_TUPLE(NotLaunchable, (std::string, reason))
    PV_ERROR_RECORD(Spawn, (std::string, program), (std::string, reason))
    PV_ERROR_UNION(LaunchError, UnknownProgram, NotLaunchable, Spawn)
};

// Loading, planning or applying a setup pack failed.
struct SetupError {
    // Conflict carries a list of paths, so one error can report several at once. Its debug text
    // prints them in brackets, in the order of the vector.
    PV_ERROR_TUPLE(InvalidPack, (std::string, reason))
    PV_ERROR_TUPLE(NotFound, (std::string, id))
    PV_ERROR_RECORD(Unsupported, (std::string, pack), (SetupUnsupportedReason, reason))
    PV_ERROR_TUPLE(PlanExpired, (std::string, plan_id))
    PV_ERROR_TUPLE(Conflict, (std::vector<std::filesystem::path>, paths))
    PV_ERROR_RECORD(InvalidInput, (std::string, field), (std::string, reason))
    PV_ERROR_TUPLE(Process, (std::string, message))
    PV_ERROR_TUPLE(Path, (PathError, error))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(SetupError, InvalidPack, NotFound, Unsupported, PlanExpired, Conflict, InvalidInput, Process,
                   Path, Io, Cancelled)
    SetupError(PathError e) : value(Path{e}) {}
    // Path and Io stay separate variants, and only Io leads error_source to a system error.
    SetupError(IoError e) : value(Io{std::move(e)}) {}
};

// An operation on the asset library failed.
struct LibraryError {
    // NotConfigured is a unit with no data, while RootInvalid says through its reason what was
    // wrong with the root. Callers can tell the two apart with is, without reading any text.
    PV_ERROR_UNIT(NotConfigured)
    PV_ERROR_TUPLE(RootInvalid, (RootInvalidReason, reason))
    PV_ERROR_TUPLE(NotFound, (std::string, id))
    PV_ERROR_TUPLE(PackInvalid, (std::string, reason))
    PV_ERROR_RECORD(InvalidInput, (std::string, field), (std::string, reason))
    PV_ERROR_TUPLE(Archive, (ArchiveError, error))
    PV_ERROR_TUPLE(Path, (PathError, error))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(LibraryError, NotConfigured, RootInvalid, NotFound, PackInvalid, InvalidInput, Archive, Path,
                   Io, Cancelled)
    LibraryError(ArchiveError e) : value(Archive{std::move(e)}) {}
    LibraryError(PathError e) : value(Path{e}) {}
    // An IoError raised in the library's own work becomes Io here, while one that came through an
    // ArchiveError stays inside Archive. The variant thus shows which layer reported it.
    LibraryError(IoError e) : value(Io{std::move(e)}) {}
};

// The print check, an image or the print export failed.
struct PrintError {
    // TooLarge keeps the sides in 32 bits but the pixel limit in 64, since the product can outgrow
    // 32 bits: 70,000 by 70,000 is 4,900,000,000 pixels, above the uint32_t maximum of
    // 4,294,967,295.
    PV_ERROR_TUPLE(Decode, (std::string, reason))
    PV_ERROR_RECORD(TooLarge, (uint32_t, width), (uint32_t, height), (uint64_t, max_pixels))
    PV_ERROR_RECORD(UnsupportedFormat, (std::string, format))
    PV_ERROR_TUPLE(UnknownProfile, (std::string, id))
    PV_ERROR_TUPLE(Encode, (std::string, reason))
    PV_ERROR_RECORD(InvalidInput, (std::string, field), (std::string, reason))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_UNION(PrintError, Decode, TooLarge, UnsupportedFormat, UnknownProfile, Encode, InvalidInput, Io,
                   Cancelled)
    PrintError(IoError e) : value(Io{std::move(e)}) {}
};

// A project or project template operation failed.
struct ProjectError {
    // NotFound and TemplateNotFound both carry just an id, so the variant type alone says which
    // kind of thing was looked up.
    PV_ERROR_TUPLE(NotFound, (std::string, id))
    PV_ERROR_TUPLE(TemplateNotFound, (std::string, id))
    PV_ERROR_RECORD(InvalidInput, (std::string, field), (std::string, reason))
    PV_ERROR_TUPLE(Path, (PathError, error))
    PV_ERROR_TUPLE(Io, (IoError, error))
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
// Tests First and otherwise takes the answer for the rest of the list; when the list runs out, the
// primary template gives void. Variants are nested types of their area, so NotFound in
// CatalogError and NotFound in LibraryError are different types and each finds its own owner.
// First::Value is read here, so the area structs have to be complete before this is used.
template <class A, class First, class... Rest>
struct owner_of<A, First, Rest...> {
    using type = std::conditional_t<is_alternative_of<A, typename First::Value>::value, First,
                                    typename owner_of<A, Rest...>::type>;
};
// For LibraryError::NotConfigured the search passes eight types and stops at LibraryError, the
// ninth. For a whole error such as DownloadError, for IoError or for CoreError itself the result
// is void. A new area has to be added to this list before its bare variants convert to CoreError.
template <class A>
using component_of = typename owner_of<std::remove_cvref_t<A>, VerifyError, DownloadError, CatalogError,
                                       ArchiveError, InstallError, DetectError, LaunchError, SetupError,
                                       LibraryError, PrintError, ProjectError>::type;
}  // namespace detail

// The error of every core operation.
struct CoreError {
    // Several names here also exist inside the areas. InstallError::PlanExpired becomes an Install
    // holding it, so is<CoreError::PlanExpired>() returns false for it; the variants declared here
    // match only when they were set at this level.
    PV_ERROR_TUPLE(Catalog, (CatalogError, error))
    PV_ERROR_TUPLE(Download, (DownloadError, error))
    PV_ERROR_TUPLE(Verify, (VerifyError, error))
    PV_ERROR_TUPLE(Install, (InstallError, error))
    PV_ERROR_TUPLE(Archive, (ArchiveError, error))
    PV_ERROR_TUPLE(Detect, (DetectError, error))
    PV_ERROR_TUPLE(Launch, (LaunchError, error))
    PV_ERROR_TUPLE(Setup, (SetupError, error))
    PV_ERROR_TUPLE(Library, (LibraryError, error))
    PV_ERROR_TUPLE(Print, (PrintError, error))
    PV_ERROR_TUPLE(Project, (ProjectError, error))
    PV_ERROR_TUPLE(Path, (PathError, error))
    PV_ERROR_TUPLE(Io, (IoError, error))
    PV_ERROR_RECORD(InvalidInput, (std::string, field), (std::string, reason))
    PV_ERROR_RECORD(NotFound, (EntityKind, entity), (std::string, id))
    PV_ERROR_UNIT(Cancelled)
    PV_ERROR_TUPLE(Busy, (BusyInfo, info))
    PV_ERROR_TUPLE(PlanExpired, (std::string, plan_id))
    PV_ERROR_TUPLE(Internal, (std::string, message))
    PV_ERROR_UNION(CoreError, Catalog, Download, Verify, Install, Archive, Detect, Launch, Setup, Library, Print,
                   Project, Path, Io, InvalidInput, NotFound, Cancelled, Busy, PlanExpired, Internal)
    CoreError(CatalogError e) : value(Catalog{std::move(e)}) {}
    // Each area converts in one step to the variant named after it, even where another area could
    // wrap it as well: a DownloadError becomes Download and not Catalog or Install.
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
    // This covers an IoError that belongs to no area. A DownloadError::Io passed as a bare variant
    // goes through the template below and ends up under Download.
    CoreError(IoError e) : value(Io{std::move(e)}) {}
    // Works in two steps: it builds the owning area's error from the variant, then delegates to
    // the constructor for that area. LibraryError::NotConfigured{} becomes a LibraryError and then
    // a Library holding it. The constraint leaves CoreError's own variants to the union
    // constructor and copies of a CoreError to the copy constructor, because both have void as
    // their owner.
    template <class A>
        requires(!std::is_void_v<detail::component_of<A>>)
    CoreError(A&& variant) : CoreError(detail::component_of<A>(std::forward<A>(variant))) {}
};

#undef PV_ERROR_UNION

// Field and reason are copied, so views of temporary text can be passed.
auto invalid_input_error(std::string_view field, std::string_view reason) -> CoreError;
auto not_found_error(EntityKind entity, std::string_view id) -> CoreError;
auto internal_error(std::string message) -> CoreError;

// The system error inside the IoError that an error carries at whatever depth;
// nothing when it carries none.
auto error_source(const IoError& e) -> const SystemError*;
// The pointer refers to storage inside the argument. Call it on an error that stays alive: when
// the argument is a temporary, the pointer dangles once the full expression ends.
auto error_source(const VerifyError& e) -> const SystemError*;
auto error_source(const DownloadError& e) -> const SystemError*;
auto error_source(const CatalogError& e) -> const SystemError*;
// Each area needs its own overload because the errors convert implicitly. Without this one, an
// ArchiveError could become an InstallError, a LibraryError or a CoreError, and the call would be
// ambiguous.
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
