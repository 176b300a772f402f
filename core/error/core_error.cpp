/*
 * Builds three kinds of CoreError from plain text and digs the SystemError out of a nested error.
 * The error_source overloads call one another, each taking off one layer of wrapping, until an Io
 * variant or an IoError hands over its source. The result points into the error passed in, so it
 * must not be used after that error is destroyed or assigned to. Null means that no IoError was
 * found along the way.
 */
#include "core/error/core_error.h"

#include "core/util/overloaded.h"

namespace pv {
namespace {

// For the component errors whose only cause is their own Io variant.
template <class E>
auto io_variant_source(const E& e) -> const SystemError* {
    // E must declare an Io variant whose field is an IoError named error. LaunchError has none, so
    // it cannot be passed here.
    if (const auto* io = e.template get_if<typename E::Io>()) return &io->error.source;
    return nullptr;
}

}  // namespace

// Both views are copied into strings that the error owns, so the caller's text need not outlive
// the call.
auto invalid_input_error(std::string_view field, std::string_view reason) -> CoreError {
    return CoreError::InvalidInput{std::string(field), std::string(reason)};
}

auto not_found_error(EntityKind entity, std::string_view id) -> CoreError {
    return CoreError::NotFound{entity, std::string(id)};
}

auto internal_error(std::string message) -> CoreError { return CoreError::Internal{std::move(message)}; }

auto error_source(const IoError& e) -> const SystemError* { return &e.source; }
auto error_source(const VerifyError& e) -> const SystemError* { return io_variant_source(e); }

auto error_source(const DownloadError& e) -> const SystemError* {
    // A Checksum holds a whole VerifyError, which may hold an Io of its own. A ChecksumMismatch
    // inside it still gives null.
    if (const auto* c = e.get_if<DownloadError::Checksum>()) return error_source(c->error);
    return io_variant_source(e);
}

auto error_source(const CatalogError& e) -> const SystemError* {
    if (const auto* d = e.get_if<CatalogError::Download>()) return error_source(d->error);
    return io_variant_source(e);
}

auto error_source(const ArchiveError& e) -> const SystemError* { return io_variant_source(e); }

auto error_source(const InstallError& e) -> const SystemError* {
    // std::visit needs one return type from all the lambdas, so the last one spells it out: a bare
    // nullptr would deduce std::nullptr_t. That lambda takes each variant not listed before it, so
    // a new variant that wraps an error compiles without an entry here but yields null.
    return std::visit(overloaded{
                          [](const InstallError::Catalog& v) { return error_source(v.error); },
                          [](const InstallError::Download& v) { return error_source(v.error); },
                          [](const InstallError::Verify& v) { return error_source(v.error); },
                          [](const InstallError::Archive& v) { return error_source(v.error); },
                          [](const InstallError::Io& v) { return error_source(v.error); },
                          [](const auto&) -> const SystemError* { return nullptr; },
                      },
                      e.value);
}

auto error_source(const DetectError& e) -> const SystemError* { return io_variant_source(e); }
auto error_source(const LaunchError&) -> const SystemError* { return nullptr; }
auto error_source(const SetupError& e) -> const SystemError* { return io_variant_source(e); }

auto error_source(const LibraryError& e) -> const SystemError* {
    // Archive is the one nested error followed here; a Path variant ends in null.
    if (const auto* a = e.get_if<LibraryError::Archive>()) return error_source(a->error);
    return io_variant_source(e);
}

auto error_source(const PrintError& e) -> const SystemError* { return io_variant_source(e); }
auto error_source(const ProjectError& e) -> const SystemError* { return io_variant_source(e); }

auto error_source(const CoreError& e) -> const SystemError* {
    // An Install holding a Download holding a Checksum holding an Io takes four error_source
    // calls, for CoreError, InstallError, DownloadError and VerifyError. Path, Busy and the plain
    // variants fall to the last lambda.
    return std::visit(overloaded{
                          [](const CoreError::Catalog& v) { return error_source(v.error); },
                          [](const CoreError::Download& v) { return error_source(v.error); },
                          [](const CoreError::Verify& v) { return error_source(v.error); },
                          [](const CoreError::Install& v) { return error_source(v.error); },
                          [](const CoreError::Archive& v) { return error_source(v.error); },
                          [](const CoreError::Detect& v) { return error_source(v.error); },
                          [](const CoreError::Launch& v) { return error_source(v.error); },
                          [](const CoreError::Setup& v) { return error_source(v.error); },
                          [](const CoreError::Library& v) { return error_source(v.error); },
                          [](const CoreError::Print& v) { return error_source(v.error); },
                          [](const CoreError::Project& v) { return error_source(v.error); },
                          [](const CoreError::Io& v) { return error_source(v.error); },
                          [](const auto&) -> const SystemError* { return nullptr; },
                      },
                      e.value);
}

}  // namespace pv
