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

#define PV_APP_KIND(T, ...)                                          \
    struct T {                                                       \
        __VA_ARGS__                                                  \
        friend auto operator==(const T&, const T&) -> bool = default; \
    };

struct AppError {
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
    Value value;

    template <class T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, AppError>)
    AppError(T&& kind) : value(std::forward<T>(kind)) {}

    template <class T>
    auto get_if() const -> const T* {
        return std::get_if<T>(&value);
    }
    template <class T>
    auto is() const -> bool {
        return std::holds_alternative<T>(value);
    }
    // The kind's JSON text ("notFound").
    auto kind() const -> std::string_view;

    friend auto operator==(const AppError&, const AppError&) -> bool = default;
};

#undef PV_APP_KIND

inline constexpr std::size_t k_app_error_kind_count = std::variant_size_v<AppError::Value>;

auto signature_subject_id(SignatureSubject v) -> std::string_view;
auto io_op_id(IoOp op) -> std::string_view;  // "createDir"

// The error object at the writer's position, in the writer's style (compact, or
// indented at the writer's depth after a member name).
void serialize_app_error(json::Writer& w, const AppError& e);
void serialize_app_error_pretty(json::Writer& w, const AppError& e);
// The members sorted by name, as the page receives a rejection.
auto app_error_to_value(const AppError& e) -> json::Value;
// The members in declared order (what the text forms write).
auto app_error_to_ordered_value(const AppError& e) -> json::Value;
// Display text: the compact text.
void fmt_app_error_json(std::string& out, const AppError& e);
auto app_error_compact_text(const AppError& e) -> std::string;
auto app_error_pretty_text(const AppError& e) -> std::string;

// Member writers, also used by other compact and indented records.
void json_field_opt_app_error(json::Writer& w, std::string_view name, const std::optional<AppError>& e);
void json_field_opt_app_error_pretty(json::Writer& w, std::string_view name, const std::optional<AppError>& e);
void json_field_os(json::Writer& w, Os os);
void json_field_arch(json::Writer& w, HostArch arch);
void json_field_string_list(json::Writer& w, std::string_view name, const std::vector<std::string>& list);

}  // namespace pv

// AppError as a member of toolkit records (for example the job record's "error").
template <>
struct pv::json::Codec<pv::AppError> {
    static auto decode(const pv::json::Value& v, const pv::json::DecodeOptions& options)
        -> std::expected<pv::AppError, pv::json::Error>;
    static auto encode(const pv::AppError& e) -> pv::json::Value;
    static void write(pv::json::Writer& w, const pv::AppError& e);
};
