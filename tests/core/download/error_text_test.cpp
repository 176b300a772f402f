/*
 * Holds a table of download errors against the exact German text each must give. The same text
 * must come out of fmt_download_error, which writes into a string passed to it, and out of
 * display_text once the error is wrapped in a CoreError or InstallError, so wrapping may add no
 * prefix of its own.
 */
#include "core/error/display.h"


#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace pv {
namespace {

TEST(DownloadErrorText, EveryVariant) {
    // The expected row takes its wording from strerror but spells out the number 28, which is the
    // value of ENOSPC on Linux.
    const IoError io{IoOp::Write, std::nullopt, SystemError::from_errno(ENOSPC)};
    struct Case {
        DownloadError error;
        std::string expected;
    };
    const Case cases[] = {
        {DownloadError::HostNotAllowed{"evil.example"}, "Host nicht erlaubt: evil.example"},
        {DownloadError::InsecureUrl{"http://a/b"}, "unsichere Adresse: http://a/b"},
        {DownloadError::Http{"dl.example", 404}, "HTTP-Status 404 von dl.example"},
        {DownloadError::Network{"dl.example", "Zeitüberschreitung", true}, "Netzwerkfehler bei dl.example: Zeitüberschreitung"},
        {DownloadError::Network{"dl.example", "abgelehnt", false}, "Netzwerkfehler bei dl.example: abgelehnt"},
        {DownloadError::SizeMismatch{"krita.appimage", 1000, 999},
         "Größe von krita.appimage stimmt nicht (erwartet 1000, erhalten 999)"},
        {DownloadError::TooLarge{2147483648}, "Antwort größer als erlaubt (2147483648 Bytes)"},
        {DownloadError(VerifyError(VerifyError::ChecksumMismatch{"f", "aa", "bb"})),
         "Prüfsumme von f stimmt nicht (erwartet aa, erhalten bb)"},
        {DownloadError(VerifyError(VerifyError::Cancelled{})), "abgebrochen"},
        {DownloadError(io), "Write : " + std::string(std::strerror(ENOSPC)) + " (os error 28)"},
        {DownloadError::Cancelled{}, "abgebrochen"},
    };
    // A fresh string for each row keeps the text of one error from running into the next.
    for (const auto& c : cases) {
        std::string out;
        fmt_download_error(out, c.error);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(display_text(CoreError(c.error)), c.expected);
        EXPECT_EQ(display_text(InstallError(c.error)), c.expected);
    }
}

}  // namespace
}  // namespace pv
