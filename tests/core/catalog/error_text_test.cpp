/*
 * Checks the German display text of catalog errors against literal strings. Each error is
 * formatted twice, once by its own formatter and once wrapped in the general CoreError, and both
 * must give the same text.
 */
#include "core/error/display.h"


#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace pv {
namespace {

TEST(CatalogErrorText, EveryVariant) {
    // The system's wording for ENOENT differs between platforms, so the expected text below takes
    // it from strerror; only the number 2 is fixed.
    const IoError io{IoOp::Read, "/c/catalog.json", SystemError::from_errno(ENOENT)};
    struct Case {
        CatalogError error;
        std::string expected;
    };
    // The counters use their largest values, 2^64 - 1 and 2^32 - 1, to show that they print
    // unsigned and in full. Wrapped I/O and download errors print their own text, with no catalog
    // prefix in front.
    const Case cases[] = {
        {CatalogError::Parse{"EOF while parsing a value at line 1 column 0"},
         "Katalog nicht lesbar: EOF while parsing a value at line 1 column 0"},
        {CatalogError::Schema{"programs[2].releases", "leer"}, "Katalog verletzt das Schema bei programs[2].releases: leer"},
        {CatalogError::Signature{"falsch"}, "Katalogsignatur ungültig: falsch"},
        {CatalogError::UnknownKey{"RWQ1"}, "unbekannter Schlüssel: RWQ1"},
        {CatalogError::Rollback{18446744073709551615ull, 0},
         "Katalog zurückgesetzt (aktuell 18446744073709551615, angeboten 0)"},
        {CatalogError::Incompatible{4294967295u, "3.0.0"},
         "Katalog braucht eine neuere App (Schema 4294967295, mindestens 3.0.0)"},
        {CatalogError::HostNotAllowed{"example.org"}, "Host nicht erlaubt: example.org"},
        {CatalogError::NoArtifact{"krita", Os::Windows, HostArch::X86_64}, "kein Paket für krita auf windows/x86_64"},
        {CatalogError::NoArtifact{"blender", Os::Macos, HostArch::Aarch64}, "kein Paket für blender auf macos/aarch64"},
        {CatalogError::NoArtifact{"b", Os::Linux, HostArch::X86_64}, "kein Paket für b auf linux/x86_64"},
        {CatalogError::NotFound{"gimp"}, "nicht im Katalog: gimp"},
        {CatalogError(io), "Read /c/catalog.json: " + std::string(std::strerror(ENOENT)) + " (os error 2)"},
        {CatalogError(DownloadError(DownloadError::Http{"cdn", 500})), "HTTP-Status 500 von cdn"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that every case starts from an empty string.
        std::string out;
        fmt_catalog_error(out, c.error);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(display_text(CoreError(c.error)), c.expected);
    }
}

}  // namespace
}  // namespace pv
