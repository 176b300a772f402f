/*
 * Describes each kind of error in several places that must agree: a struct, its entry in the
 * variant Value, a table of its JSON members, and its tag in the union. AppError wraps the
 * variant, so code builds it straight from a kind and later asks with is or get_if which one it
 * holds. Writing, reading and kind() work from the tables, so a new kind or member has to be
 * entered there as well as in the struct. The codec at the end lets other records hold an AppError
 * as a member.
 */
#pragma once
// AppError: the one error that leaves the core for the page, a closed set of 34
// kinds tagged by "kind" in JSON, each with its members in a fixed order.
//
// Forms: compact text (command results, progress messages), indented text
// (files such as the job history), a JSON value with sorted members (the
// rejection of a failed command, event payloads), and the display text (the
// compact text, for log lines). Reading stored errors back: "core/error/stored.h".
// As a member of a record declared with the JSON toolkit, AppError is written in
// the writer's style and read with the stored-error reader.

#include "core/error/io_error.h"
#include "core/error/platform.h"
#include "core/error/value_sets.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pv {

// What a failed signature check was about.
enum class SignatureSubject { Catalog, Artifact, AppUpdate };

// The members arrive as variadic arguments, so a comma inside a template type would not split the
// list, and an empty list gives a struct without members. Each kind stays an aggregate and is
// built with braces. The defaulted comparison is what the variant needs for its own ==, and so
// AppError for its.
#define PV_APP_KIND(T, ...)                                          \
    struct T {                                                       \
        __VA_ARGS__                                                  \
        friend auto operator==(const T&, const T&) -> bool = default; \
    };

// Has no default constructor, since the constructor template below suppresses it: an AppError
// cannot be made without naming a kind.
struct AppError {
    // Brace initialisation without member names follows the order written here. Swapping two
    // members of the same type, such as expected and actual, still compiles at each such place and
    // silently exchanges the values.
    PV_APP_KIND(NotFound, EntityKind entity; std::string id;)
    PV_APP_KIND(InvalidInput, std::string field; std::string reason;)
    PV_APP_KIND(PlanExpired, std::string plan_id;)
    PV_APP_KIND(ConsentMismatch, std::string plan_id;)
    PV_APP_KIND(Busy, BusyReason reason; std::optional<std::string> job_id;)
    PV_APP_KIND(Cancelled, )
    PV_APP_KIND(Io, IoOp op; std::optional<std::string> path; std::string message;)
    PV_APP_KIND(PermissionDenied, std::string path;)
    PV_APP_KIND(DiskFull, std::string path; uint64_t needed_bytes; uint64_t available_bytes;)
    PV_APP_KIND(Network, std::string host; std::string message; bool retryable;)
    PV_APP_KIND(HttpStatus, std::string host; uint16_t status;)
    PV_APP_KIND(HostNotAllowed, std::string host;)
    PV_APP_KIND(InsecureUrl, std::string url;)
    PV_APP_KIND(ChecksumMismatch, std::string file; std::string expected; std::string actual;)
    PV_APP_KIND(SizeMismatch, std::string file; uint64_t expected; uint64_t actual;)
    PV_APP_KIND(SignatureInvalid, SignatureSubject subject; std::string reason;)
    PV_APP_KIND(CatalogRollback, uint64_t current_sequence; uint64_t offered_sequence;)
    PV_APP_KIND(CatalogIncompatible, uint32_t schema_version; std::string min_app_version;)
    PV_APP_KIND(UnsupportedPlatform, std::string program_id; Os os; HostArch arch;)
    PV_APP_KIND(ArchiveInvalid, std::string reason;)
    PV_APP_KIND(ArchiveUnsafeEntry, std::string entry; UnsafeEntryReason reason;)
    PV_APP_KIND(ArchiveTooLarge, uint64_t limit_bytes;)
    PV_APP_KIND(InstallVerificationFailed, std::string reason;)
    PV_APP_KIND(LaunchFailed, std::string program_id; std::string reason;)
    PV_APP_KIND(SetupConflict, std::vector<std::string> files;)
    PV_APP_KIND(SetupUnsupported, std::string pack_id; SetupUnsupportedReason reason;)
    PV_APP_KIND(ImageDecode, std::string reason;)
    PV_APP_KIND(ImageTooLarge, uint32_t width_px; uint32_t height_px; uint64_t max_pixels;)
    PV_APP_KIND(UnsupportedFormat, std::string format; std::vector<std::string> supported;)
    PV_APP_KIND(LibraryNotConfigured, )
    PV_APP_KIND(LibraryRootInvalid, RootInvalidReason reason;)
    PV_APP_KIND(PackInvalid, std::string reason;)
    PV_APP_KIND(UpdateFailed, std::string reason;)
    PV_APP_KIND(Internal, std::string message; std::string correlation_id;)

    using Value = std::variant<NotFound, InvalidInput, PlanExpired, ConsentMismatch, Busy, Cancelled, Io,
                               PermissionDenied, DiskFull, Network, HttpStatus, HostNotAllowed, InsecureUrl,
                               ChecksumMismatch, SizeMismatch, SignatureInvalid, CatalogRollback,
                               CatalogIncompatible, UnsupportedPlatform, ArchiveInvalid, ArchiveUnsafeEntry,
                               ArchiveTooLarge, InstallVerificationFailed, LaunchFailed, SetupConflict,
                               SetupUnsupported, ImageDecode, ImageTooLarge, UnsupportedFormat,
                               LibraryNotConfigured, LibraryRootInvalid, PackInvalid, UpdateFailed, Internal>;
    // The only state of the class. The serialisers hand this variant, and not the wrapper, to the
    // JSON toolkit, because the tags are declared for the variant.
    Value value;

    // Not explicit, so a function that returns AppError can simply return a kind, for example
    // AppError::Cancelled{}. The second condition keeps the template away from copies: for a
    // non-const AppError, T&& would match better than the copy constructor's const reference.
    template <class T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, AppError>)
    AppError(T&& kind) : value(std::forward<T>(kind)) {}

    // Gives null when another kind is held. The pointer leads into this error, so it must not be
    // used after the error is destroyed or given another value. A type that is not one of the
    // kinds does not compile.
    template <class T>
    auto get_if() const -> const T* {
        return std::get_if<T>(&value);
    }
    // Enough when only the kind matters; get_if answers the same question and also gives access to
    // the members.
    template <class T>
    auto is() const -> bool {
        return std::holds_alternative<T>(value);
    }
    // The kind's JSON text ("notFound").
    auto kind() const -> std::string_view;

    // Equal means the same kind with all members equal. Two Network errors for one host differ as
    // soon as their messages do.
    friend auto operator==(const AppError&, const AppError&) -> bool = default;
};

#undef PV_APP_KIND

// Taken from the variant, so it follows when a kind is added or removed and needs no upkeep of its
// own.
inline constexpr std::size_t k_app_error_kind_count = std::variant_size_v<AppError::Value>;

// The text comes from the name table further down: AppUpdate gives "appUpdate".
auto signature_subject_id(SignatureSubject v) -> std::string_view;
auto io_op_id(IoOp op) -> std::string_view;  // "createDir"

// The error object at the writer's position, in the writer's style (compact, or
// indented at the writer's depth after a member name).
void serialize_app_error(json::Writer& w, const AppError& e);
// The members sorted by name, as the page receives a rejection.
auto app_error_to_value(const AppError& e) -> json::Value;
// The members in declared order (what the text forms write).
auto app_error_to_ordered_value(const AppError& e) -> json::Value;
// Display text: the compact text.
void fmt_app_error_json(std::string& out, const AppError& e);
// Returns a new string, where fmt_app_error_json works on one the caller supplies.
auto app_error_compact_text(const AppError& e) -> std::string;
// Lays the error out as a document of its own. Inside a larger indented document use
// serialize_app_error, which continues at the writer's depth.
auto app_error_pretty_text(const AppError& e) -> std::string;

// An optional error as a member of hand-written records, null when absent; the
// style is the writer's (the two names say which one the caller expects).
void json_field_opt_app_error(json::Writer& w, std::string_view name, const std::optional<AppError>& e);
// Calls the function above unchanged, so the caller must have set up an indented writer to get
// indented text.
void json_field_opt_app_error_pretty(json::Writer& w, std::string_view name, const std::optional<AppError>& e);

}  // namespace pv

// These texts are what JSON carries. An enumerator can be renamed freely, but a changed text no
// longer matches data written with the old one.
template <>
inline constexpr auto pv::json::enum_names<pv::SignatureSubject> = pv::json::names(
    pv::json::name(pv::SignatureSubject::Catalog, "catalog"), pv::json::name(pv::SignatureSubject::Artifact, "artifact"),
    pv::json::name(pv::SignatureSubject::AppUpdate, "appUpdate"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SignatureSubject> = "SignatureSubject";

// Each kind once: its members in the order every form writes them. The stored
// form is read back by the same declaration ("core/error/stored.h").
template <>
inline constexpr auto pv::json::members<pv::AppError::NotFound> = pv::json::fields(
    pv::json::field("entity", &pv::AppError::NotFound::entity),
    pv::json::field("id", &pv::AppError::NotFound::id));
// Here "field" is also the name of a JSON member, beside the toolkit function of the same name.
template <>
inline constexpr auto pv::json::members<pv::AppError::InvalidInput> = pv::json::fields(
    pv::json::field("field", &pv::AppError::InvalidInput::field),
    pv::json::field("reason", &pv::AppError::InvalidInput::reason));
// JSON names are camel case and spelled out by hand, so renaming plan_id in C++ would leave
// "planId" as it is.
template <>
inline constexpr auto pv::json::members<pv::AppError::PlanExpired> = pv::json::fields(
    pv::json::field("planId", &pv::AppError::PlanExpired::plan_id));
// Has the same single member as PlanExpired; in JSON only the tag tells the two apart.
template <>
inline constexpr auto pv::json::members<pv::AppError::ConsentMismatch> = pv::json::fields(
    pv::json::field("planId", &pv::AppError::ConsentMismatch::plan_id));
// The job is optional, so a reader must be ready for a Busy error that names none.
template <>
inline constexpr auto pv::json::members<pv::AppError::Busy> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::Busy::reason),
    pv::json::field("jobId", &pv::AppError::Busy::job_id));
// With no members, the JSON object consists of its tag alone, and any two Cancelled values are
// equal.
template <>
inline constexpr auto pv::json::members<pv::AppError::Cancelled> = pv::json::fields();
// The operation is an enum and travels by name, such as "createDir". The path is optional here,
// unlike in PermissionDenied and DiskFull, so code that shows it must handle its absence.
template <>
inline constexpr auto pv::json::members<pv::AppError::Io> = pv::json::fields(
    pv::json::field("op", &pv::AppError::Io::op),
    pv::json::field("path", &pv::AppError::Io::path),
    pv::json::field("message", &pv::AppError::Io::message));
template <>
inline constexpr auto pv::json::members<pv::AppError::PermissionDenied> = pv::json::fields(
    pv::json::field("path", &pv::AppError::PermissionDenied::path));
// Both amounts are 64-bit integers. A reader that keeps numbers as doubles holds them exactly only
// up to 2^53, which is 9007199254740992.
template <>
inline constexpr auto pv::json::members<pv::AppError::DiskFull> = pv::json::fields(
    pv::json::field("path", &pv::AppError::DiskFull::path),
    pv::json::field("neededBytes", &pv::AppError::DiskFull::needed_bytes),
    pv::json::field("availableBytes", &pv::AppError::DiskFull::available_bytes));
// The flag is set by whoever builds the error and travels with it, so a receiver need not judge
// the message text to decide on another try.
template <>
inline constexpr auto pv::json::members<pv::AppError::Network> = pv::json::fields(
    pv::json::field("host", &pv::AppError::Network::host),
    pv::json::field("message", &pv::AppError::Network::message),
    pv::json::field("retryable", &pv::AppError::Network::retryable));
// Carries the status as a number, such as 503, and no retryable flag, so a receiver that wants to
// try again has to judge by the status.
template <>
inline constexpr auto pv::json::members<pv::AppError::HttpStatus> = pv::json::fields(
    pv::json::field("host", &pv::AppError::HttpStatus::host),
    pv::json::field("status", &pv::AppError::HttpStatus::status));
template <>
inline constexpr auto pv::json::members<pv::AppError::HostNotAllowed> = pv::json::fields(
    pv::json::field("host", &pv::AppError::HostNotAllowed::host));
// The address goes out exactly as stored, to the page and into log lines. User name, password and
// query must therefore be gone before the error is built, as redact_url does for the DownloadError
// of the same name.
template <>
inline constexpr auto pv::json::members<pv::AppError::InsecureUrl> = pv::json::fields(
    pv::json::field("url", &pv::AppError::InsecureUrl::url));
// Both values are strings, so a digest held as bytes must be turned into text before the error is
// built.
template <>
inline constexpr auto pv::json::members<pv::AppError::ChecksumMismatch> = pv::json::fields(
    pv::json::field("file", &pv::AppError::ChecksumMismatch::file),
    pv::json::field("expected", &pv::AppError::ChecksumMismatch::expected),
    pv::json::field("actual", &pv::AppError::ChecksumMismatch::actual));
// Uses the same JSON names as ChecksumMismatch, but "expected" and "actual" are numbers here. A
// reader must look at the tag before it takes either of them.
template <>
inline constexpr auto pv::json::members<pv::AppError::SizeMismatch> = pv::json::fields(
    pv::json::field("file", &pv::AppError::SizeMismatch::file),
    pv::json::field("expected", &pv::AppError::SizeMismatch::expected),
    pv::json::field("actual", &pv::AppError::SizeMismatch::actual));
// The subject is written with the names given above, so a bad update appears as "appUpdate"; the
// reason is free text.
template <>
inline constexpr auto pv::json::members<pv::AppError::SignatureInvalid> = pv::json::fields(
    pv::json::field("subject", &pv::AppError::SignatureInvalid::subject),
    pv::json::field("reason", &pv::AppError::SignatureInvalid::reason));
// Both are unsigned 64-bit integers, the current one first; the compiler would not notice an
// exchange.
template <>
inline constexpr auto pv::json::members<pv::AppError::CatalogRollback> = pv::json::fields(
    pv::json::field("currentSequence", &pv::AppError::CatalogRollback::current_sequence),
    pv::json::field("offeredSequence", &pv::AppError::CatalogRollback::offered_sequence));
// The schema version is a number but the app version is text, so the latter cannot be compared as
// an integer.
template <>
inline constexpr auto pv::json::members<pv::AppError::CatalogIncompatible> = pv::json::fields(
    pv::json::field("schemaVersion", &pv::AppError::CatalogIncompatible::schema_version),
    pv::json::field("minAppVersion", &pv::AppError::CatalogIncompatible::min_app_version));
template <>
inline constexpr auto pv::json::members<pv::AppError::UnsupportedPlatform> = pv::json::fields(
    pv::json::field("programId", &pv::AppError::UnsupportedPlatform::program_id),
    pv::json::field("os", &pv::AppError::UnsupportedPlatform::os),
    pv::json::field("arch", &pv::AppError::UnsupportedPlatform::arch));
// Several kinds consist of a lone free-text reason, this one among them, and differ in JSON by
// their tag only.
template <>
inline constexpr auto pv::json::members<pv::AppError::ArchiveInvalid> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::ArchiveInvalid::reason));
// This reason is an enum with a closed set of values, while the one in ArchiveInvalid is free text
// under the same JSON name.
template <>
inline constexpr auto pv::json::members<pv::AppError::ArchiveUnsafeEntry> = pv::json::fields(
    pv::json::field("entry", &pv::AppError::ArchiveUnsafeEntry::entry),
    pv::json::field("reason", &pv::AppError::ArchiveUnsafeEntry::reason));
// Tells the limit only; the size that was met is not part of the error.
template <>
inline constexpr auto pv::json::members<pv::AppError::ArchiveTooLarge> = pv::json::fields(
    pv::json::field("limitBytes", &pv::AppError::ArchiveTooLarge::limit_bytes));
template <>
inline constexpr auto pv::json::members<pv::AppError::InstallVerificationFailed> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::InstallVerificationFailed::reason));
template <>
inline constexpr auto pv::json::members<pv::AppError::LaunchFailed> = pv::json::fields(
    pv::json::field("programId", &pv::AppError::LaunchFailed::program_id),
    pv::json::field("reason", &pv::AppError::LaunchFailed::reason));
// Becomes a JSON array. Equality compares element by element, so the same files in another order
// make a different error.
template <>
inline constexpr auto pv::json::members<pv::AppError::SetupConflict> = pv::json::fields(
    pv::json::field("files", &pv::AppError::SetupConflict::files));
// The reason is an enum, so a receiver can choose its wording by value instead of searching a
// text.
template <>
inline constexpr auto pv::json::members<pv::AppError::SetupUnsupported> = pv::json::fields(
    pv::json::field("packId", &pv::AppError::SetupUnsupported::pack_id),
    pv::json::field("reason", &pv::AppError::SetupUnsupported::reason));
template <>
inline constexpr auto pv::json::members<pv::AppError::ImageDecode> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::ImageDecode::reason));
// The sides fit 32 bits but their product may not: 70000 by 70000 is 4900000000, above the 32-bit
// maximum of 4294967295. The pixel limit is therefore 64 bits wide, and a product compared with it
// must be computed in 64 bits too.
template <>
inline constexpr auto pv::json::members<pv::AppError::ImageTooLarge> = pv::json::fields(
    pv::json::field("widthPx", &pv::AppError::ImageTooLarge::width_px),
    pv::json::field("heightPx", &pv::AppError::ImageTooLarge::height_px),
    pv::json::field("maxPixels", &pv::AppError::ImageTooLarge::max_pixels));
// The list travels with the error, so a receiver can show the accepted formats without knowing
// them itself.
template <>
inline constexpr auto pv::json::members<pv::AppError::UnsupportedFormat> = pv::json::fields(
    pv::json::field("format", &pv::AppError::UnsupportedFormat::format),
    pv::json::field("supported", &pv::AppError::UnsupportedFormat::supported));
// Like Cancelled, it has no members and is fully described by its tag.
template <>
inline constexpr auto pv::json::members<pv::AppError::LibraryNotConfigured> = pv::json::fields();
// Here too the reason is an enum, unlike the free text in PackInvalid and UpdateFailed below.
template <>
inline constexpr auto pv::json::members<pv::AppError::LibraryRootInvalid> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::LibraryRootInvalid::reason));
template <>
inline constexpr auto pv::json::members<pv::AppError::PackInvalid> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::PackInvalid::reason));
template <>
inline constexpr auto pv::json::members<pv::AppError::UpdateFailed> = pv::json::fields(
    pv::json::field("reason", &pv::AppError::UpdateFailed::reason));
template <>
inline constexpr auto pv::json::members<pv::AppError::Internal> = pv::json::fields(
    pv::json::field("message", &pv::AppError::Internal::message),
    pv::json::field("correlationId", &pv::AppError::Internal::correlation_id));
// The tag shares one object with the members, so no kind may have a JSON member called "kind".
// Every alternative of Value needs its line here: kind() searches this list and would return an
// empty text for a type that is left out.
template <>
inline constexpr auto pv::json::union_of<pv::AppError::Value> = pv::json::tagged("kind",
    pv::json::alt<pv::AppError::NotFound>("notFound"),
    pv::json::alt<pv::AppError::InvalidInput>("invalidInput"),
    pv::json::alt<pv::AppError::PlanExpired>("planExpired"),
    pv::json::alt<pv::AppError::ConsentMismatch>("consentMismatch"),
    pv::json::alt<pv::AppError::Busy>("busy"),
    pv::json::alt<pv::AppError::Cancelled>("cancelled"),
    pv::json::alt<pv::AppError::Io>("io"),
    pv::json::alt<pv::AppError::PermissionDenied>("permissionDenied"),
    pv::json::alt<pv::AppError::DiskFull>("diskFull"),
    pv::json::alt<pv::AppError::Network>("network"),
    pv::json::alt<pv::AppError::HttpStatus>("httpStatus"),
    pv::json::alt<pv::AppError::HostNotAllowed>("hostNotAllowed"),
    pv::json::alt<pv::AppError::InsecureUrl>("insecureUrl"),
    pv::json::alt<pv::AppError::ChecksumMismatch>("checksumMismatch"),
    pv::json::alt<pv::AppError::SizeMismatch>("sizeMismatch"),
    pv::json::alt<pv::AppError::SignatureInvalid>("signatureInvalid"),
    pv::json::alt<pv::AppError::CatalogRollback>("catalogRollback"),
    pv::json::alt<pv::AppError::CatalogIncompatible>("catalogIncompatible"),
    pv::json::alt<pv::AppError::UnsupportedPlatform>("unsupportedPlatform"),
    pv::json::alt<pv::AppError::ArchiveInvalid>("archiveInvalid"),
    pv::json::alt<pv::AppError::ArchiveUnsafeEntry>("archiveUnsafeEntry"),
    pv::json::alt<pv::AppError::ArchiveTooLarge>("archiveTooLarge"),
    pv::json::alt<pv::AppError::InstallVerificationFailed>("installVerificationFailed"),
    pv::json::alt<pv::AppError::LaunchFailed>("launchFailed"),
    pv::json::alt<pv::AppError::SetupConflict>("setupConflict"),
    pv::json::alt<pv::AppError::SetupUnsupported>("setupUnsupported"),
    pv::json::alt<pv::AppError::ImageDecode>("imageDecode"),
    pv::json::alt<pv::AppError::ImageTooLarge>("imageTooLarge"),
    pv::json::alt<pv::AppError::UnsupportedFormat>("unsupportedFormat"),
    pv::json::alt<pv::AppError::LibraryNotConfigured>("libraryNotConfigured"),
    pv::json::alt<pv::AppError::LibraryRootInvalid>("libraryRootInvalid"),
    pv::json::alt<pv::AppError::PackInvalid>("packInvalid"),
    pv::json::alt<pv::AppError::UpdateFailed>("updateFailed"),
    pv::json::alt<pv::AppError::Internal>("internal"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::AppError::Value> = "AppError";

// AppError as a member of toolkit records (for example the job record's "error"):
// the tagged union it wraps.
template <>
struct pv::json::Codec<pv::AppError> {
    using ts_like = pv::AppError::Value;
    // Reads the union and wraps the result, so the tag decides which kind's member table applies.
    // The options are passed on unchanged.
    static auto decode(const pv::json::Value& v, const pv::json::DecodeOptions& options)
        -> std::expected<pv::AppError, pv::json::Error>;
    // Keeps the declared member order; sorting is left to app_error_to_value.
    static auto encode(const pv::AppError& e) -> pv::json::Value;
    // Writes straight to the given writer without building a json::Value first, and so follows
    // that writer's style.
    static void write(pv::json::Writer& w, const pv::AppError& e);
};
