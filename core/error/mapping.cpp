/*
 * Flattens nested core errors into the one AppError level that the page understands.
 * app_error_from_core visits the outer variant and hands a wrapped error to the mapper of its
 * area, which unwraps one more level and may hand on again, so an I/O failure inside a download
 * inside an install still ends in app_error_from_io. The visitors have no catch-all lambda, so a
 * new alternative stops the build until it is mapped here. The mappers share no state, and the
 * only log entry written here comes from internal_from_core.
 */
#include "core/error/mapping.h"

#include "core/error/display.h"
#include "core/log/log.h"
#include "core/util/home.h"
#include "core/util/overloaded.h"
#include "core/util/uuid.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <random>

namespace pv {
namespace {

// Stands in for a missing path where app_error_from_io fills a kind whose path is a plain text;
// the Io kind keeps the absent path as nullopt instead.
constexpr std::string_view k_unknown_path = "(unbekannt)";

// The broken rule survives only as German text in the reason. The field is "path" for setup,
// library, project and direct core errors alike, so PathError::Empty arrives as field "path" with
// reason "leerer Pfad".
auto path_error_input(PathError e) -> AppError {
    return AppError::InvalidInput{"path", std::string(path_error_text(e))};
}

// Creates the id before logging, so that the log entry and the returned error carry the same one
// and a user's report can be matched to the log. Mapping the same error twice gives two ids and
// two entries, so map a failure once and pass the result on.
auto internal_from_core(const std::string& message) -> AppError {
    auto id = new_correlation_id();
    log::error(k_error_log_target, fmt::format("interner Fehler: {}", message), {{"correlation_id", id}});
    // The id may be moved only here, after the log call has used it.
    return AppError::Internal{message, std::move(id)};
}

// Errors wrapped from other areas go to the same mappers that handle them on their own, so a
// checksum mismatch looks the same to the page whether it came from an install or directly from a
// verification.
auto from_install(const InstallError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const InstallError::Catalog& v) -> AppError { return app_error_from_catalog(v.error); },
            [](const InstallError::Download& v) -> AppError { return app_error_from_download(v.error); },
            [](const InstallError::Verify& v) -> AppError { return app_error_from_verify(v.error); },
            [](const InstallError::Archive& v) -> AppError { return app_error_from_archive(v.error); },
            [](const InstallError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const InstallError::NotFound& v) -> AppError {
                return AppError::NotFound{EntityKind::Installation, v.id};
            },
            [](const InstallError::PlanExpired& v) -> AppError { return AppError::PlanExpired{v.plan_id}; },
            [](const InstallError::ConsentMismatch& v) -> AppError { return AppError::ConsentMismatch{v.plan_id}; },
            [](const InstallError::VerificationFailed& v) -> AppError {
                // Shares its kind with the Process alternative below, which puts its message into
                // the same place; the page can tell the two apart by the text alone.
                return AppError::InstallVerificationFailed{v.reason};
            },
            [](const InstallError::DiskFull& v) -> AppError {
                // Passes on the needed and available amounts that the error carries, whereas the
                // ENOSPC branch of app_error_from_io has to report 0 for both.
                return AppError::DiskFull{to_display_path(v.path), v.needed, v.available};
            },
            [](const InstallError::InvalidInput& v) -> AppError { return AppError::InvalidInput{v.field, v.reason}; },
            [](const InstallError::ProgramRunning&) -> AppError {
                // This alternative is mapped without a job, so the job id stays empty;
                // CoreError::Busy passes on the job_id from its info instead.
                return AppError::Busy{BusyReason::ProgramRunning, std::nullopt};
            },
            [](const InstallError::Process& v) -> AppError { return AppError::InstallVerificationFailed{v.message}; },
            [](const InstallError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
        },
        e.value);
}

// The two recognition failures capture the whole error by reference, because display_text takes
// the DetectError and not the single alternative. Both use the field "detect" and differ only in
// that text. The capture is valid because std::visit runs the lambda before this function returns.
auto from_detect(const DetectError& e) -> AppError {
    return std::visit(overloaded{
                          [](const DetectError::Io& v) -> AppError { return app_error_from_io(v.error); },
                          [&](const DetectError::NotRecognized&) -> AppError {
                              return AppError::InvalidInput{"detect", display_text(e)};
                          },
                          [&](const DetectError::UnknownProgram&) -> AppError {
                              return AppError::InvalidInput{"detect", display_text(e)};
                          },
                      },
                      e.value);
}

// An unknown program gives the same NotFound with EntityKind::Program as CatalogError::NotFound,
// so the page needs one case for both. The other two alternatives share LaunchFailed, whose first
// member names the program if the error knows it.
auto from_launch(const LaunchError& e) -> AppError {
    return std::visit(overloaded{
                          [](const LaunchError::UnknownProgram& v) -> AppError {
                              return AppError::NotFound{EntityKind::Program, v.id};
                          },
                          // The refusal names no program, and the page expects a text, not null.
                          [](const LaunchError::NotLaunchable& v) -> AppError {
                              return AppError::LaunchFailed{"", v.reason};
                          },
                          [](const LaunchError::Spawn& v) -> AppError {
                              return AppError::LaunchFailed{v.program, v.reason};
                          },
                      },
                      e.value);
}

// Several setup failures reuse kinds from other areas: an expired plan looks like an expired
// install plan, and a failed process becomes InstallVerificationFailed as it does in from_install.
// Conflict is the one case with a list of paths, which display_paths converts as a whole.
auto from_setup(const SetupError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const SetupError::InvalidPack& v) -> AppError { return AppError::PackInvalid{v.reason}; },
            // The page looks setup packs up by scope.
            [](const SetupError::NotFound& v) -> AppError { return AppError::NotFound{EntityKind::SetupScope, v.id}; },
            [](const SetupError::Unsupported& v) -> AppError { return AppError::SetupUnsupported{v.pack, v.reason}; },
            [](const SetupError::PlanExpired& v) -> AppError { return AppError::PlanExpired{v.plan_id}; },
            [](const SetupError::Conflict& v) -> AppError { return AppError::SetupConflict{display_paths(v.paths)}; },
            [](const SetupError::InvalidInput& v) -> AppError { return AppError::InvalidInput{v.field, v.reason}; },
            [](const SetupError::Process& v) -> AppError { return AppError::InstallVerificationFailed{v.message}; },
            [](const SetupError::Path& v) -> AppError { return path_error_input(v.error); },
            [](const SetupError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const SetupError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
        },
        e.value);
}

// A library without a configured root and one whose root is invalid stay separate kinds, and only
// the second carries a reason. PackInvalid is shared with setup packs, so the page cannot tell
// from the kind which of the two areas rejected the pack.
auto from_library(const LibraryError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const LibraryError::NotConfigured&) -> AppError { return AppError::LibraryNotConfigured{}; },
            [](const LibraryError::RootInvalid& v) -> AppError { return AppError::LibraryRootInvalid{v.reason}; },
            [](const LibraryError::NotFound& v) -> AppError {
                return AppError::NotFound{EntityKind::LibraryEntry, v.id};
            },
            [](const LibraryError::PackInvalid& v) -> AppError { return AppError::PackInvalid{v.reason}; },
            [](const LibraryError::InvalidInput& v) -> AppError { return AppError::InvalidInput{v.field, v.reason}; },
            [](const LibraryError::Archive& v) -> AppError { return app_error_from_archive(v.error); },
            [](const LibraryError::Path& v) -> AppError { return path_error_input(v.error); },
            [](const LibraryError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const LibraryError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
        },
        e.value);
}

// Decode and Encode part ways here: an image that cannot be read is reported as ImageDecode, while
// a failure to write the result counts as an internal error with a correlation id.
auto from_print(const PrintError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const PrintError::Decode& v) -> AppError { return AppError::ImageDecode{v.reason}; },
            [](const PrintError::TooLarge& v) -> AppError {
                return AppError::ImageTooLarge{v.width, v.height, v.max_pixels};
            },
            [](const PrintError::UnsupportedFormat& v) -> AppError {
                // The list of accepted formats is a literal in this mapping and not taken from the
                // error, so a change to the supported formats needs an edit here too.
                return AppError::UnsupportedFormat{v.format, {"png", "jpeg", "tiff", "webp"}};
            },
            [](const PrintError::UnknownProfile& v) -> AppError {
                return AppError::NotFound{EntityKind::PrintProfile, v.id};
            },
            [](const PrintError::Encode& v) -> AppError {
                // The reason is folded into the message: "x" becomes "Kodierung fehlgeschlagen:
                // x". The id is created inside internal_app_error.
                return internal_app_error(fmt::format("Kodierung fehlgeschlagen: {}", v.reason));
            },
            [](const PrintError::InvalidInput& v) -> AppError { return AppError::InvalidInput{v.field, v.reason}; },
            [](const PrintError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const PrintError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
        },
        e.value);
}

// A missing project and a missing template both become NotFound; the entity kind tells the page
// which of the two the id belongs to.
auto from_project(const ProjectError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const ProjectError::NotFound& v) -> AppError { return AppError::NotFound{EntityKind::Project, v.id}; },
            [](const ProjectError::TemplateNotFound& v) -> AppError {
                return AppError::NotFound{EntityKind::Template, v.id};
            },
            [](const ProjectError::InvalidInput& v) -> AppError { return AppError::InvalidInput{v.field, v.reason}; },
            [](const ProjectError::Path& v) -> AppError { return path_error_input(v.error); },
            [](const ProjectError::Io& v) -> AppError { return app_error_from_io(v.error); },
        },
        e.value);
}

}  // namespace

// Chooses the kind by the errno number alone, without asking whether the error came from the
// system or from the program. SystemError::custom(ENOSPC, "x") therefore becomes DiskFull and
// loses its text "x", while a custom EINVAL falls to the default branch and keeps it. Code 13
// (EACCES on Linux) gives PermissionDenied, and code 2 gives Io with a description ending in "(os
// error 2)".
auto app_error_from_io(const IoError& e) -> AppError {
    std::optional<std::string> path;
    if (e.path) path = to_display_path(*e.path);
    switch (e.source.code()) {
    case EPERM:
    case EACCES:
        // The operation and the system's description are dropped in this kind; only the path
        // reaches the page.
        return AppError::PermissionDenied{path.value_or(std::string(k_unknown_path))};
    case ENOSPC:
        // The system error does not say how much was needed; only the install
        // planner knows, and it reports its own DiskFull.
        return AppError::DiskFull{path.value_or(std::string(k_unknown_path)), 0, 0};
    default:
        // The only branch that keeps the operation, so the page can tell a failed read from a
        // failed rename. Moving the path is fine because nothing reads it afterwards.
        return AppError::Io{e.op, std::move(path), e.source.description()};
    }
}

// Signature, KeyNotAllowed and KeyExpired collapse into SignatureInvalid with the subject
// Artifact. The key cases build their own message around the key, so a key "k1" past its time
// reads "Schlüssel abgelaufen: k1". A checksum mismatch keeps its own kind with the expected and
// actual values.
auto app_error_from_verify(const VerifyError& e) -> AppError {
    return std::visit(overloaded{
                          [](const VerifyError::ChecksumMismatch& v) -> AppError {
                              return AppError::ChecksumMismatch{v.file, v.expected, v.actual};
                          },
                          [](const VerifyError::Signature& v) -> AppError {
                              return AppError::SignatureInvalid{SignatureSubject::Artifact, v.message};
                          },
                          [](const VerifyError::KeyNotAllowed& v) -> AppError {
                              return AppError::SignatureInvalid{SignatureSubject::Artifact,
                                                                fmt::format("Schlüssel nicht erlaubt: {}", v.key)};
                          },
                          [](const VerifyError::KeyExpired& v) -> AppError {
                              return AppError::SignatureInvalid{SignatureSubject::Artifact,
                                                                fmt::format("Schlüssel abgelaufen: {}", v.key)};
                          },
                          [](const VerifyError::Io& v) -> AppError { return app_error_from_io(v.error); },
                          [](const VerifyError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
                      },
                      e.value);
}

// The Checksum alternative wraps a full VerifyError, so despite its name it can end as
// SignatureInvalid, PermissionDenied or Cancelled as well as ChecksumMismatch.
auto app_error_from_download(const DownloadError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const DownloadError::HostNotAllowed& v) -> AppError { return AppError::HostNotAllowed{v.host}; },
            [](const DownloadError::InsecureUrl& v) -> AppError { return AppError::InsecureUrl{v.url}; },
            [](const DownloadError::Http& v) -> AppError { return AppError::HttpStatus{v.host, v.status}; },
            [](const DownloadError::Network& v) -> AppError {
                // Whether a retry makes sense was decided where the error arose; the flag is
                // passed on unchanged.
                return AppError::Network{v.host, v.message, v.retryable};
            },
            [](const DownloadError::SizeMismatch& v) -> AppError {
                return AppError::SizeMismatch{v.file, v.expected, v.actual};
            },
            // The page has one "too large" kind for downloads and archives.
            [](const DownloadError::TooLarge& v) -> AppError { return AppError::ArchiveTooLarge{v.limit}; },
            [](const DownloadError::Checksum& v) -> AppError { return app_error_from_verify(v.error); },
            [](const DownloadError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const DownloadError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
        },
        e.value);
}

// Parse and schema failures have no kind of their own and become InvalidInput with the field
// "catalog". A schema failure puts the place before the reason, so path "a.b" and reason "fehlt"
// give "a.b: fehlt".
auto app_error_from_catalog(const CatalogError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const CatalogError::Parse& v) -> AppError { return AppError::InvalidInput{"catalog", v.message}; },
            [](const CatalogError::Schema& v) -> AppError {
                return AppError::InvalidInput{"catalog", fmt::format("{}: {}", v.path, v.reason)};
            },
            [](const CatalogError::Signature& v) -> AppError {
                // The subject Catalog is what separates this from a bad artifact signature, which
                // app_error_from_verify reports under the same kind. UnknownKey below uses the
                // same subject.
                return AppError::SignatureInvalid{SignatureSubject::Catalog, v.message};
            },
            [](const CatalogError::UnknownKey& v) -> AppError {
                return AppError::SignatureInvalid{SignatureSubject::Catalog,
                                                  fmt::format("unbekannter Schlüssel {}", v.key)};
            },
            [](const CatalogError::Rollback& v) -> AppError {
                return AppError::CatalogRollback{v.current, v.offered};
            },
            [](const CatalogError::Incompatible& v) -> AppError {
                return AppError::CatalogIncompatible{v.schema, v.min_app};
            },
            [](const CatalogError::HostNotAllowed& v) -> AppError { return AppError::HostNotAllowed{v.host}; },
            [](const CatalogError::NoArtifact& v) -> AppError {
                // A program that exists but has no package for this system is reported with its
                // platform, apart from NotFound below, which means that the id itself is unknown.
                return AppError::UnsupportedPlatform{v.program, v.os, v.arch};
            },
            [](const CatalogError::NotFound& v) -> AppError { return AppError::NotFound{EntityKind::Program, v.id}; },
            [](const CatalogError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const CatalogError::Download& v) -> AppError { return app_error_from_download(v.error); },
        },
        e.value);
}

// TooLarge shares ArchiveTooLarge with downloads, and both carry just the limit. For an
// unsupported archive the kind text takes the place of the reason.
auto app_error_from_archive(const ArchiveError& e) -> AppError {
    return std::visit(overloaded{
                          [](const ArchiveError::Invalid& v) -> AppError { return AppError::ArchiveInvalid{v.reason}; },
                          [](const ArchiveError::UnsafeEntry& v) -> AppError {
                              return AppError::ArchiveUnsafeEntry{v.entry, v.reason};
                          },
                          [](const ArchiveError::TooLarge& v) -> AppError {
                              return AppError::ArchiveTooLarge{v.limit};
                          },
                          // No kind of its own: to the user an archive of an unknown kind is unusable.
                          [](const ArchiveError::Unsupported& v) -> AppError {
                              return AppError::ArchiveInvalid{v.kind};
                          },
                          [](const ArchiveError::Io& v) -> AppError { return app_error_from_io(v.error); },
                          [](const ArchiveError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
                      },
                      e.value);
}

// Entry point for a complete core error. For example, Install holding Download holding Io with
// ENOSPC passes through from_install, app_error_from_download and app_error_from_io and comes out
// as DiskFull with amounts 0 and 0. NotFound and Busy carry their entity kind or reason
// themselves, so those pass through unchanged. Internal goes to internal_from_core and not to
// internal_app_error, because it must be logged.
auto app_error_from_core(const CoreError& e) -> AppError {
    return std::visit(
        overloaded{
            [](const CoreError::Catalog& v) -> AppError { return app_error_from_catalog(v.error); },
            [](const CoreError::Download& v) -> AppError { return app_error_from_download(v.error); },
            [](const CoreError::Verify& v) -> AppError { return app_error_from_verify(v.error); },
            [](const CoreError::Install& v) -> AppError { return from_install(v.error); },
            [](const CoreError::Archive& v) -> AppError { return app_error_from_archive(v.error); },
            [](const CoreError::Detect& v) -> AppError { return from_detect(v.error); },
            [](const CoreError::Launch& v) -> AppError { return from_launch(v.error); },
            [](const CoreError::Setup& v) -> AppError { return from_setup(v.error); },
            [](const CoreError::Library& v) -> AppError { return from_library(v.error); },
            [](const CoreError::Print& v) -> AppError { return from_print(v.error); },
            [](const CoreError::Project& v) -> AppError { return from_project(v.error); },
            [](const CoreError::Path& v) -> AppError { return path_error_input(v.error); },
            [](const CoreError::Io& v) -> AppError { return app_error_from_io(v.error); },
            [](const CoreError::InvalidInput& v) -> AppError { return AppError::InvalidInput{v.field, v.reason}; },
            [](const CoreError::NotFound& v) -> AppError { return AppError::NotFound{v.entity, v.id}; },
            [](const CoreError::Cancelled&) -> AppError { return AppError::Cancelled{}; },
            [](const CoreError::Busy& v) -> AppError { return AppError::Busy{v.info.reason, v.info.job_id}; },
            [](const CoreError::PlanExpired& v) -> AppError { return AppError::PlanExpired{v.plan_id}; },
            [](const CoreError::Internal& v) -> AppError { return internal_from_core(v.message); },
        },
        e.value);
}

// For callers that give up their error. The mapping still reads it through a const reference, so
// nothing is moved out of it, and the error ends with this call.
auto app_error_from_core_owned(CoreError e) -> AppError { return app_error_from_core(e); }

// The id appears only in the returned value. A caller that wants it in the log has to read it from
// there; internal_from_core builds its error itself because it needs the id beforehand.
auto internal_app_error(std::string message) -> AppError {
    return AppError::Internal{std::move(message), new_correlation_id()};
}

auto new_correlation_id() -> std::string { return random_uuid_v4(); }

}  // namespace pv
