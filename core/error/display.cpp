/*
 * Turns each error union into a German message. A display_text overload passes its fmt_* function
 * to text_of, which lets it append to an empty string. That function visits the variant in
 * `e.value` and either writes its own sentence or hands the same string to the fmt_* function of
 * the wrapped error, adding nothing around it. The descent can run from CoreError through install,
 * catalog, download and verify errors down to an IoError. The visits have no catch-all handler, so
 * a new alternative does not compile until it is given a text. Callers may pass a string that
 * already holds text, as the fmt_* functions here only append.
 */
#include "core/error/display.h"

#include "core/error/debug.h"
#include "core/error/text.h"
#include "core/util/overloaded.h"

namespace pv {
namespace {

// Appends a formatted text to `out`, leaving what it already holds in place. The placeholders are
// checked against the argument types while compiling, so the format has to be a constant and a
// message from an error can only be an argument.
template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
    // Forwarding keeps the argument types equal to the Args that `f` was checked for. A temporary
    // passed on as an lvalue would no longer match the type list of `f`.
    fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// Shared by the install, setup, library, print, project and core errors, so a rejected field reads
// the same wherever it was found. The field `name` with the reason "leer" gives "ungültige Eingabe
// `name`: leer".
void invalid_input(std::string& out, const std::string& field, const std::string& reason) {
    put(out, "ungültige Eingabe `{}`: {}", field, reason);
}

// Used for install, setup and core errors. The error carries just the plan's id, so the text
// leaves open whether the plan ran out or never existed.
void plan_expired(std::string& out, const std::string& plan_id) {
    put(out, "Plan `{}` abgelaufen oder unbekannt", plan_id);
}

// The Cancelled handler of fmt_download_error writes the same word itself, so a new wording has to
// be changed in both places.
void cancelled(std::string& out) { out += "abgebrochen"; }

// Adapts an appending function to one that returns its text. The function is a template argument
// whose signature depends on E, so pairing an error type with the wrong fmt_* function does not
// compile.
template <class E, void (*Fmt)(std::string&, const E&)>
auto text_of(const E& e) -> std::string {
    std::string out;
    Fmt(out, e);
    return out;
}

}  // namespace

// Handlers write through `o` or straight to `out`. The two can be mixed because a back inserter
// stores no position: it refers to the string and pushes at its current end. For the same reason
// the iterator that format_to returns can be dropped.
void fmt_download_error(std::string& out, const DownloadError& e) {
    auto o = std::back_inserter(out);
    // The argument order follows the sentence, not the declaration: Http puts the status before
    // the host, so status 404 from host "h" reads "HTTP-Status 404 von h".
    std::visit(overloaded{
                   [&](const DownloadError::HostNotAllowed& v) { fmt::format_to(o, "Host nicht erlaubt: {}", v.host); },
                   [&](const DownloadError::InsecureUrl& v) { fmt::format_to(o, "unsichere Adresse: {}", v.url); },
                   [&](const DownloadError::Http& v) { fmt::format_to(o, "HTTP-Status {} von {}", v.status, v.host); },
                   // Whether a retry may help is for the caller's logic, not for the reader.
                   [&](const DownloadError::Network& v) {
                       fmt::format_to(o, "Netzwerkfehler bei {}: {}", v.host, v.message);
                   },
                   [&](const DownloadError::SizeMismatch& v) {
                       // The expected size comes before the received one, as in the checksum text.
                       // File "a.zip" with expected 10 and actual 7 gives "Größe von a.zip stimmt
                       // nicht (erwartet 10, erhalten 7)".
                       fmt::format_to(o, "Größe von {} stimmt nicht (erwartet {}, erhalten {})", v.file, v.expected,
                                      v.actual);
                   },
                   [&](const DownloadError::TooLarge& v) {
                       // Names the permitted limit in plain bytes, not the size of the response.
                       fmt::format_to(o, "Antwort größer als erlaubt ({} Bytes)", v.limit);
                   },
                   [&](const DownloadError::Checksum& v) { fmt_verify_error(out, v.error); },
                   [&](const DownloadError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const DownloadError::Cancelled&) { out += "abgebrochen"; },
               },
               e.value);
}

// Wrapped download errors go to fmt_download_error, which may pass them on to fmt_verify_error or
// fmt_io_error. All of them append to the same `out`.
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
                       // The sequence in use comes first: current 12 and offered 9 give "Katalog
                       // zurückgesetzt (aktuell 12, angeboten 9)". Swapping the arguments would
                       // still compile and reverse the meaning.
                       fmt::format_to(o, "Katalog zurückgesetzt (aktuell {}, angeboten {})", v.current, v.offered);
                   },
                   [&](const CatalogError::Incompatible& v) {
                       fmt::format_to(o, "Katalog braucht eine neuere App (Schema {}, mindestens {})", v.schema,
                                      v.min_app);
                   },
                   [&](const CatalogError::HostNotAllowed& v) { fmt::format_to(o, "Host nicht erlaubt: {}", v.host); },
                   [&](const CatalogError::NoArtifact& v) {
                       // Uses the id texts for system and architecture, the same functions that
                       // the JSON value sets are built on, where other messages use the *_name
                       // functions. The slash between them is part of the format.
                       fmt::format_to(o, "kein Paket für {} auf {}/{}", v.program, os_id(v.os), host_arch_id(v.arch));
                   },
                   [&](const CatalogError::NotFound& v) { fmt::format_to(o, "nicht im Katalog: {}", v.id); },
                   [&](const CatalogError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const CatalogError::Download& v) { fmt_download_error(out, v.error); },
               },
               e.value);
}

// Called by fmt_download_error further up, which works because display.h declares every fmt_*
// function defined here. The order of the definitions is therefore free.
void fmt_verify_error(std::string& out, const VerifyError& e) {
    std::visit(overloaded{
                   [&](const VerifyError::ChecksumMismatch& v) {
                       put(out, "Prüfsumme von {} stimmt nicht (erwartet {}, erhalten {})", v.file, v.expected,
                           v.actual);
                   },
                   [&](const VerifyError::Signature& v) { put(out, "Signatur ungültig: {}", v.message); },
                   [&](const VerifyError::KeyNotAllowed& v) { put(out, "Schlüssel nicht erlaubt: {}", v.key); },
                   [&](const VerifyError::KeyExpired& v) { put(out, "Schlüssel abgelaufen: {}", v.key); },
                   [&](const VerifyError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const VerifyError::Cancelled&) { cancelled(out); },
               },
               e.value);
}

void fmt_archive_error(std::string& out, const ArchiveError& e) {
    std::visit(overloaded{
                   [&](const ArchiveError::Invalid& v) { put(out, "Archiv ungültig: {}", v.reason); },
                   [&](const ArchiveError::UnsafeEntry& v) {
                       // Takes the reason's *_name text, while the JSON description of the same
                       // enum uses its *_id text. Changing the wording for readers thus need not
                       // touch stored values.
                       put(out, "unsicherer Eintrag `{}`: {}", v.entry, unsafe_entry_reason_name(v.reason));
                   },
                   [&](const ArchiveError::TooLarge& v) { put(out, "Archiv zu groß (Grenze {} Bytes)", v.limit); },
                   [&](const ArchiveError::Unsupported& v) { put(out, "Archivart nicht unterstützt: {}", v.kind); },
                   [&](const ArchiveError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const ArchiveError::Cancelled&) { cancelled(out); },
               },
               e.value);
}

// The route to a cause leaves no trace in the text. An IoError wrapped directly as
// InstallError::Io reads the same as one reached through Catalog, Download, Verify and Io, so
// whoever needs the stage has to look at the variant.
void fmt_install_error(std::string& out, const InstallError& e) {
    std::visit(overloaded{
                   [&](const InstallError::Catalog& v) { fmt_catalog_error(out, v.error); },
                   [&](const InstallError::Download& v) { fmt_download_error(out, v.error); },
                   [&](const InstallError::Verify& v) { fmt_verify_error(out, v.error); },
                   [&](const InstallError::Archive& v) { fmt_archive_error(out, v.error); },
                   [&](const InstallError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const InstallError::NotFound& v) { put(out, "Installation `{}` unbekannt", v.id); },
                   [&](const InstallError::PlanExpired& v) { plan_expired(out, v.plan_id); },
                   [&](const InstallError::ConsentMismatch& v) {
                       put(out, "Zustimmung passt nicht zum Plan `{}`", v.plan_id);
                   },
                   [&](const InstallError::VerificationFailed& v) { put(out, "Inhalt unerwartet: {}", v.reason); },
                   [&](const InstallError::DiskFull& v) {
                       // The path is turned into text first, then come the needed and the free
                       // bytes, unscaled. Path "/x" with needed 500 and available 200 gives "nicht
                       // genug Platz in /x: 500 Bytes nötig, 200 frei".
                       put(out, "nicht genug Platz in {}: {} Bytes nötig, {} frei", lossy_path_text(v.path),
                           v.needed, v.available);
                   },
                   [&](const InstallError::InvalidInput& v) { invalid_input(out, v.field, v.reason); },
                   [&](const InstallError::ProgramRunning&) { out += "Programm läuft noch"; },
                   [&](const InstallError::Process& v) { put(out, "Hilfsprogramm fehlgeschlagen: {}", v.message); },
                   [&](const InstallError::Cancelled&) { cancelled(out); },
               },
               e.value);
}

void fmt_detect_error(std::string& out, const DetectError& e) {
    std::visit(overloaded{
                   [&](const DetectError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const DetectError::NotRecognized& v) {
                       // The program name is joined to the word by a hyphen, so program "abc" in
                       // "/x" reads "keine abc-Installation erkannt in /x".
                       put(out, "keine {}-Installation erkannt in {}", v.program, lossy_path_text(v.path));
                   },
                   [&](const DetectError::UnknownProgram& v) { put(out, "unbekanntes Programm `{}`", v.id); },
               },
               e.value);
}

// Wraps no other error type: the cause of a failed start arrives as ready text in `reason` and is
// placed at the end of the sentence.
void fmt_launch_error(std::string& out, const LaunchError& e) {
    std::visit(overloaded{
                   [&](const LaunchError::UnknownProgram& v) { put(out, "Programm `{}` unbekannt", v.id); },
                   [&](const LaunchError::NotLaunchable& v) {
                       put(out, "Installation nicht startbar: {}", v.reason);
                   },
                   [&](const LaunchError::Spawn& v) {
                       put(out, "Start von {} fehlgeschlagen: {}", v.program, v.reason);
                   },
               },
               e.value);
}

void fmt_setup_error(std::string& out, const SetupError& e) {
    // Conflict shows its paths with the debug list form, quoted and in brackets: the paths "a" and
    // "b" give `Konflikt bei ["a", "b"]`. A change to that debug text therefore changes this
    // message as well.
    std::visit(overloaded{
                   [&](const SetupError::InvalidPack& v) { put(out, "Paket ungültig: {}", v.reason); },
                   [&](const SetupError::NotFound& v) { put(out, "Paket `{}` unbekannt", v.id); },
                   [&](const SetupError::Unsupported& v) {
                       // The pack stands in the parentheses and the reason after the colon, the
                       // reverse of the usual reading order of "name: reason" texts.
                       put(out, "Einrichtung nicht möglich ({}): {}", v.pack,
                           setup_unsupported_reason_name(v.reason));
                   },
                   [&](const SetupError::PlanExpired& v) { plan_expired(out, v.plan_id); },
                   [&](const SetupError::Conflict& v) { put(out, "Konflikt bei {}", debug_text(v.paths)); },
                   [&](const SetupError::InvalidInput& v) { invalid_input(out, v.field, v.reason); },
                   [&](const SetupError::Process& v) { put(out, "Hilfsprogramm fehlgeschlagen: {}", v.message); },
                   [&](const SetupError::Path& v) { fmt_path_error(out, v.error); },
                   [&](const SetupError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const SetupError::Cancelled&) { cancelled(out); },
               },
               e.value);
}

// Archive, path and I/O errors pass through with their own text, so a broken archive reads as in
// fmt_archive_error, whereas PackInvalid gets a sentence of its own.
void fmt_library_error(std::string& out, const LibraryError& e) {
    std::visit(overloaded{
                   [&](const LibraryError::NotConfigured&) { out += "Bibliothek nicht eingerichtet"; },
                   [&](const LibraryError::RootInvalid& v) {
                       put(out, "Wurzelordner ungültig: {}", root_invalid_reason_name(v.reason));
                   },
                   [&](const LibraryError::NotFound& v) { put(out, "Eintrag `{}` unbekannt", v.id); },
                   [&](const LibraryError::PackInvalid& v) { put(out, "Austauschpaket ungültig: {}", v.reason); },
                   [&](const LibraryError::InvalidInput& v) { invalid_input(out, v.field, v.reason); },
                   [&](const LibraryError::Archive& v) { fmt_archive_error(out, v.error); },
                   [&](const LibraryError::Path& v) { fmt_path_error(out, v.error); },
                   [&](const LibraryError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const LibraryError::Cancelled&) { cancelled(out); },
               },
               e.value);
}

void fmt_print_error(std::string& out, const PrintError& e) {
    std::visit(overloaded{
                   [&](const PrintError::Decode& v) { put(out, "Bild nicht lesbar: {}", v.reason); },
                   [&](const PrintError::TooLarge& v) {
                       // The limit is worded as a total of pixels, not as a side length. With 5000
                       // x 4000 and a limit of 10000000 the text reads "Bild zu groß: 5000 x 4000
                       // (höchstens 10000000 Pixel)", the image having 20000000.
                       put(out, "Bild zu groß: {} x {} (höchstens {} Pixel)", v.width, v.height, v.max_pixels);
                   },
                   [&](const PrintError::UnsupportedFormat& v) {
                       // Names the rejected format only. The AppError kind of the same name also
                       // lists the supported ones.
                       put(out, "Format `{}` nicht unterstützt", v.format);
                   },
                   [&](const PrintError::UnknownProfile& v) { put(out, "Profil unbekannt: {}", v.id); },
                   [&](const PrintError::Encode& v) { put(out, "Kodierung fehlgeschlagen: {}", v.reason); },
                   [&](const PrintError::InvalidInput& v) { invalid_input(out, v.field, v.reason); },
                   [&](const PrintError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const PrintError::Cancelled&) { cancelled(out); },
               },
               e.value);
}

// Unlike most of its siblings this union has no Cancelled alternative, so there is no handler for
// it. Adding one to ProjectError requires a handler here.
void fmt_project_error(std::string& out, const ProjectError& e) {
    std::visit(overloaded{
                   [&](const ProjectError::NotFound& v) { put(out, "Projekt `{}` unbekannt", v.id); },
                   [&](const ProjectError::TemplateNotFound& v) { put(out, "Vorlage `{}` unbekannt", v.id); },
                   [&](const ProjectError::InvalidInput& v) { invalid_input(out, v.field, v.reason); },
                   [&](const ProjectError::Path& v) { fmt_path_error(out, v.error); },
                   [&](const ProjectError::Io& v) { fmt_io_error(out, v.error); },
               },
               e.value);
}

void fmt_core_error(std::string& out, const CoreError& e) {
    // Two handlers differ from the rest. Busy embeds the debug text of its info, so field names
    // from the declaration show up in the message. Internal appends its message as it is instead
    // of using it as a format, so braces in it stay ordinary characters.
    std::visit(overloaded{
                   [&](const CoreError::Catalog& v) { fmt_catalog_error(out, v.error); },
                   [&](const CoreError::Download& v) { fmt_download_error(out, v.error); },
                   [&](const CoreError::Verify& v) { fmt_verify_error(out, v.error); },
                   [&](const CoreError::Install& v) { fmt_install_error(out, v.error); },
                   [&](const CoreError::Archive& v) { fmt_archive_error(out, v.error); },
                   [&](const CoreError::Detect& v) { fmt_detect_error(out, v.error); },
                   [&](const CoreError::Launch& v) { fmt_launch_error(out, v.error); },
                   [&](const CoreError::Setup& v) { fmt_setup_error(out, v.error); },
                   [&](const CoreError::Library& v) { fmt_library_error(out, v.error); },
                   [&](const CoreError::Print& v) { fmt_print_error(out, v.error); },
                   [&](const CoreError::Project& v) { fmt_project_error(out, v.error); },
                   [&](const CoreError::Path& v) { fmt_path_error(out, v.error); },
                   [&](const CoreError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const CoreError::InvalidInput& v) { invalid_input(out, v.field, v.reason); },
                   [&](const CoreError::NotFound& v) {
                       // The kind of entity supplies the first word, so this one handler covers
                       // every EntityKind in the pattern that the narrower errors spell out, such
                       // as "Projekt `{}` unbekannt".
                       put(out, "{} `{}` unbekannt", entity_kind_name(v.entity), v.id);
                   },
                   [&](const CoreError::Cancelled&) { cancelled(out); },
                   [&](const CoreError::Busy& v) { put(out, "beschäftigt: {}", debug_text(v.info)); },
                   [&](const CoreError::PlanExpired& v) { plan_expired(out, v.plan_id); },
                   [&](const CoreError::Internal& v) { out += v.message; },
               },
               e.value);
}

// The formatter in display.h picks among these overloads to print an error with "{}". An error
// type without an overload returning std::string is not covered by that formatter.
auto display_text(const CoreError& e) -> std::string { return text_of<CoreError, fmt_core_error>(e); }
auto display_text(const CatalogError& e) -> std::string { return text_of<CatalogError, fmt_catalog_error>(e); }
auto display_text(const DownloadError& e) -> std::string { return text_of<DownloadError, fmt_download_error>(e); }
auto display_text(const VerifyError& e) -> std::string { return text_of<VerifyError, fmt_verify_error>(e); }
auto display_text(const InstallError& e) -> std::string { return text_of<InstallError, fmt_install_error>(e); }
auto display_text(const ArchiveError& e) -> std::string { return text_of<ArchiveError, fmt_archive_error>(e); }
auto display_text(const DetectError& e) -> std::string { return text_of<DetectError, fmt_detect_error>(e); }
auto display_text(const LaunchError& e) -> std::string { return text_of<LaunchError, fmt_launch_error>(e); }
auto display_text(const SetupError& e) -> std::string { return text_of<SetupError, fmt_setup_error>(e); }
auto display_text(const LibraryError& e) -> std::string { return text_of<LibraryError, fmt_library_error>(e); }
auto display_text(const PrintError& e) -> std::string { return text_of<PrintError, fmt_print_error>(e); }
auto display_text(const ProjectError& e) -> std::string { return text_of<ProjectError, fmt_project_error>(e); }
// I/O errors already have a function that returns the whole text, so text_of is not needed.
auto display_text(const IoError& e) -> std::string { return io_error_text(e); }
// The explicit std::string gives the caller a string of its own, as the other overloads do.
auto display_text(PathError e) -> std::string { return std::string(path_error_text(e)); }

}  // namespace pv
