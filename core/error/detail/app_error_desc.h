/*
 * Maps each AppError struct, at compile time, to its JSON text and a tuple of member pointers, and
 * each listed enum to a count, a type name and an id function. The PV_KIND lines specialise
 * KindDesc for one struct each. KindAt goes from a variant index to its struct, and k_kind_texts
 * uses it to gather the texts, so the position of a text equals the index of its alternative in
 * AppError::Value. Generic code can therefore go from index to description and on to the fields,
 * and use IsValueSet to tell fields holding a listed enum from the rest.
 */
#pragma once
// The one description of every AppError kind: its JSON text and its members
// (JSON name and field) in order. The writers, the JSON value and the reader of
// stored errors all walk these descriptions, so a kind's layout is spelled once.
// Internal to core/error.

#include "core/error/app_error.h"

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

namespace pv::detail {

// Ties a JSON name to a pointer to member: given an object `s` of type S, `s.*field` reads or
// writes the value. `type` lets generic code pick the handling of a field before it has any
// object.
template <class S, class V>
struct Member {
    using type = V;
    // Does not own its text. The names passed in below are string literals, which live as long as
    // the program.
    std::string_view name;
    V S::*field;
};

// Left undefined on purpose of use: asking for the description of a kind that has no PV_KIND line
// stops the build instead of yielding an empty layout.
template <class K>
struct KindDesc;

// `S` has to be declared before `members`, because the PV_M arguments expand to code that names
// it. With no PV_M arguments `members` is an empty tuple, as for Cancelled.
#define PV_KIND(T, text_, ...)                                        \
    template <>                                                        \
    struct KindDesc<AppError::T> {                                     \
        using S = AppError::T;                                         \
        static constexpr std::string_view text = text_;                \
        static constexpr auto members = std::make_tuple(__VA_ARGS__);  \
    };
// Takes the field type from the declaration in AppError, so a changed type is followed without an
// edit here. In the PlanExpired line, PV_M("planId", plan_id) becomes Member<S,
// decltype(S::plan_id)>{"planId", &S::plan_id}.
#define PV_M(json_name, f) Member<S, decltype(S::f)>{json_name, &S::f}

// The order of PV_M entries within a line is the order of the members, while the order of the
// lines themselves has no effect, since k_kind_texts follows the variant. Stored errors are read
// back by these texts, so changing one also changes what the reader accepts.
PV_KIND(NotFound, "notFound", PV_M("entity", entity), PV_M("id", id))
PV_KIND(InvalidInput, "invalidInput", PV_M("field", field), PV_M("reason", reason))
PV_KIND(PlanExpired, "planExpired", PV_M("planId", plan_id))
PV_KIND(ConsentMismatch, "consentMismatch", PV_M("planId", plan_id))
PV_KIND(Busy, "busy", PV_M("reason", reason), PV_M("jobId", job_id))
PV_KIND(Cancelled, "cancelled")
PV_KIND(Io, "io", PV_M("op", op), PV_M("path", path), PV_M("message", message))
PV_KIND(PermissionDenied, "permissionDenied", PV_M("path", path))
PV_KIND(DiskFull, "diskFull", PV_M("path", path), PV_M("neededBytes", needed_bytes),
        PV_M("availableBytes", available_bytes))
PV_KIND(Network, "network", PV_M("host", host), PV_M("message", message), PV_M("retryable", retryable))
PV_KIND(HttpStatus, "httpStatus", PV_M("host", host), PV_M("status", status))
PV_KIND(HostNotAllowed, "hostNotAllowed", PV_M("host", host))
PV_KIND(InsecureUrl, "insecureUrl", PV_M("url", url))
PV_KIND(ChecksumMismatch, "checksumMismatch", PV_M("file", file), PV_M("expected", expected),
        PV_M("actual", actual))
PV_KIND(SizeMismatch, "sizeMismatch", PV_M("file", file), PV_M("expected", expected), PV_M("actual", actual))
PV_KIND(SignatureInvalid, "signatureInvalid", PV_M("subject", subject), PV_M("reason", reason))
PV_KIND(CatalogRollback, "catalogRollback", PV_M("currentSequence", current_sequence),
        PV_M("offeredSequence", offered_sequence))
PV_KIND(CatalogIncompatible, "catalogIncompatible", PV_M("schemaVersion", schema_version),
        PV_M("minAppVersion", min_app_version))
PV_KIND(UnsupportedPlatform, "unsupportedPlatform", PV_M("programId", program_id), PV_M("os", os),
        PV_M("arch", arch))
PV_KIND(ArchiveInvalid, "archiveInvalid", PV_M("reason", reason))
PV_KIND(ArchiveUnsafeEntry, "archiveUnsafeEntry", PV_M("entry", entry), PV_M("reason", reason))
PV_KIND(ArchiveTooLarge, "archiveTooLarge", PV_M("limitBytes", limit_bytes))
PV_KIND(InstallVerificationFailed, "installVerificationFailed", PV_M("reason", reason))
PV_KIND(LaunchFailed, "launchFailed", PV_M("programId", program_id), PV_M("reason", reason))
PV_KIND(SetupConflict, "setupConflict", PV_M("files", files))
PV_KIND(SetupUnsupported, "setupUnsupported", PV_M("packId", pack_id), PV_M("reason", reason))
PV_KIND(ImageDecode, "imageDecode", PV_M("reason", reason))
PV_KIND(ImageTooLarge, "imageTooLarge", PV_M("widthPx", width_px), PV_M("heightPx", height_px),
        PV_M("maxPixels", max_pixels))
PV_KIND(UnsupportedFormat, "unsupportedFormat", PV_M("format", format), PV_M("supported", supported))
PV_KIND(LibraryNotConfigured, "libraryNotConfigured")
PV_KIND(LibraryRootInvalid, "libraryRootInvalid", PV_M("reason", reason))
PV_KIND(PackInvalid, "packInvalid", PV_M("reason", reason))
PV_KIND(UpdateFailed, "updateFailed", PV_M("reason", reason))
PV_KIND(Internal, "internal", PV_M("message", message), PV_M("correlationId", correlation_id))

#undef PV_KIND
#undef PV_M

template <std::size_t I>
using KindAt = std::variant_alternative_t<I, AppError::Value>;

// The kind texts in kind order.
inline constexpr auto k_kind_texts = []<std::size_t... I>(std::index_sequence<I...>) {
    // Expands to one text for each index from 0 to k_app_error_kind_count - 1. A count beyond the
    // variant's size, or an alternative without a description, fails to compile here.
    return std::array<std::string_view, sizeof...(I)>{KindDesc<KindAt<I>>::text...};
}(std::make_index_sequence<k_app_error_kind_count>{});

// Value sets as JSON texts, for writing and for reading back.
template <class E>
struct ValueSet;

// Wraps the differently named id functions under the single name `id`, so that templates can call
// ValueSet<E>::id(v) for any listed enum.
#define PV_SET(E, count_, name_, id_fn)                                           \
    template <>                                                                   \
    struct ValueSet<E> {                                                          \
        static constexpr int count = count_;                                      \
        static constexpr std::string_view type_name = name_;                      \
        static auto id(E v) -> std::string_view { return id_fn(v); }              \
    };

// The counts are plain literals that nothing here checks against the enums, so adding an
// enumerator means raising the number in its line too.
PV_SET(EntityKind, 17, "EntityKind", entity_kind_id)
PV_SET(BusyReason, 4, "BusyReason", busy_reason_id)
PV_SET(IoOp, 9, "IoOp", io_op_id)
PV_SET(SignatureSubject, 3, "SignatureSubject", signature_subject_id)
PV_SET(Os, 3, "Os", os_id)
PV_SET(HostArch, 2, "HostArch", host_arch_id)
PV_SET(UnsafeEntryReason, 8, "UnsafeEntryReason", unsafe_entry_reason_id)
PV_SET(SetupUnsupportedReason, 4, "SetupUnsupportedReason", setup_unsupported_reason_id)
PV_SET(RootInvalidReason, 4, "RootInvalidReason", root_invalid_reason_id)

#undef PV_SET

template <class E>
concept IsValueSet = requires { ValueSet<E>::count; };

}  // namespace pv::detail
