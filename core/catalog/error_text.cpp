/*
 * Turns a catalog error into one German sentence appended to a caller's string. The visitor picks
 * the wording by the error's active alternative and fills in the details it carries. File and
 * download errors hold an error of their own, so their text comes from the formatter for that
 * kind, written into the same string.
 */
#include "core/catalog/error_text.h"

#include "core/download/error_text.h"
#include "core/util/overloaded.h"

#include <fmt/format.h>

namespace pv {

// Appends and never clears, so a caller can put its own prefix in `out` first. The lambdas have no
// catch-all, so a new alternative of CatalogError needs one here.
void fmt_catalog_error(std::string& out, const CatalogError& e) {
    auto o = std::back_inserter(out);
    std::visit(overloaded{
                   [&](const CatalogError::Parse& v) { fmt::format_to(o, "Katalog nicht lesbar: {}", v.message); },
                   [&](const CatalogError::Schema& v) {
                       fmt::format_to(o, "Katalog verletzt das Schema bei {}: {}", v.path, v.reason);
                   },
                   [&](const CatalogError::Signature& v) {
                       fmt::format_to(o, "Katalogsignatur ungültig: {}", v.message);
                   },
                   [&](const CatalogError::UnknownKey& v) { fmt::format_to(o, "unbekannter Schlüssel: {}", v.key); },
                   [&](const CatalogError::Rollback& v) {
                       // With current 12 and offered 9 this reads "Katalog zurückgesetzt (aktuell
                       // 12, angeboten 9)".
                       fmt::format_to(o, "Katalog zurückgesetzt (aktuell {}, angeboten {})", v.current, v.offered);
                   },
                   [&](const CatalogError::Incompatible& v) {
                       fmt::format_to(o, "Katalog braucht eine neuere App (Schema {}, mindestens {})", v.schema,
                                      v.min_app);
                   },
                   [&](const CatalogError::HostNotAllowed& v) { fmt::format_to(o, "Host nicht erlaubt: {}", v.host); },
                   [&](const CatalogError::NoArtifact& v) {
                       fmt::format_to(o, "kein Paket für {} auf {}/{}", v.program, os_id(v.os), host_arch_id(v.arch));
                   },
                   [&](const CatalogError::NotFound& v) { fmt::format_to(o, "nicht im Katalog: {}", v.id); },
                   [&](const CatalogError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const CatalogError::Download& v) { fmt_download_error(out, v.error); },
               },
               e.value);
}

}  // namespace pv
