/*
 * Turns a DownloadError into its German message by visiting the variant it holds and appending to
 * the caller's string, so text already there is kept. Checksum and I/O errors add no words here:
 * their own formatters supply the whole message.
 */
#include "core/download/error_text.h"

#include "core/error/display.h"
#include "core/util/overloaded.h"

#include <fmt/format.h>

namespace pv {

void fmt_download_error(std::string& out, const DownloadError& e) {
    // The inserter grows `out` itself, so handlers that format through it and handlers that append
    // directly can be mixed.
    auto o = std::back_inserter(out);
    // There is no catch-all handler, so a new alternative in DownloadError stops this from
    // compiling until it gets a message.
    std::visit(overloaded{
                   [&](const DownloadError::HostNotAllowed& v) { fmt::format_to(o, "Host nicht erlaubt: {}", v.host); },
                   [&](const DownloadError::InsecureUrl& v) { fmt::format_to(o, "unsichere Adresse: {}", v.url); },
                   [&](const DownloadError::Http& v) { fmt::format_to(o, "HTTP-Status {} von {}", v.status, v.host); },
                   // Whether a retry may help is for the caller's logic, not for the reader.
                   [&](const DownloadError::Network& v) {
                       fmt::format_to(o, "Netzwerkfehler bei {}: {}", v.host, v.message);
                   },
                   [&](const DownloadError::SizeMismatch& v) {
                       fmt::format_to(o, "Größe von {} stimmt nicht (erwartet {}, erhalten {})", v.file, v.expected,
                                      v.actual);
                   },
                   [&](const DownloadError::TooLarge& v) {
                       fmt::format_to(o, "Antwort größer als erlaubt ({} Bytes)", v.limit);
                   },
                   [&](const DownloadError::Checksum& v) { fmt_verify_error(out, v.error); },
                   [&](const DownloadError::Io& v) { fmt_io_error(out, v.error); },
                   [&](const DownloadError::Cancelled&) { out += "abgebrochen"; },
               },
               e.value);
}

}  // namespace pv
