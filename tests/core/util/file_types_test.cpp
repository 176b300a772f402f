#include "core/util/file_types.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(FileTypes, MimeAndProgramByName) {
    struct Case {
        std::string_view name;
        std::string_view mime;
        std::optional<std::string_view> program;
    };
    const Case cases[] = {
        {"Skizze.KRA", "application/x-krita", "krita"},
        {"logo.svg", "image/svg+xml", "inkscape"},
        {"poster.blend", "application/x-blender", "blender"},
        {"film.kdenlive", "application/x-kdenlive", "kdenlive"},
        {"foto.jpeg", "image/jpeg", std::nullopt},
        {"foto.jpg", "image/jpeg", std::nullopt},
        {"scan.tif", "image/tiff", std::nullopt},
        {"scan.tiff", "image/tiff", std::nullopt},
        {"stimme.opus", "audio/ogg", std::nullopt},
        {"notizen.md", "text/plain", std::nullopt},
        {"liste.csv", "text/plain", std::nullopt},
        {"liesmich.txt", "text/plain", std::nullopt},
        {"data.json", "application/json", std::nullopt},
        {"archiv.tar.gz", "application/octet-stream", std::nullopt},
        {"tshirt.mockup.json", "application/json", std::nullopt},
        {"post.social.json", "application/json", std::nullopt},
        {"TSHIRT.MOCKUP.JSON", "application/json", std::nullopt},
        {"Makefile", "application/octet-stream", std::nullopt},
        {"blend", "application/octet-stream", "blender"},
        {".kra", "application/octet-stream", "krita"},
        {"bild.", "application/octet-stream", std::nullopt},
        {"Projekte/a/..", "application/octet-stream", std::nullopt},
        {"Motive/Logo.SVG/", "image/svg+xml", "inkscape"},
        {"", "application/octet-stream", std::nullopt},
        {"/", "application/octet-stream", std::nullopt},
        // Full case mapping, not ASCII only: the Kelvin sign lower-cases to "k".
        {"skizze.\xE2\x84\xAAra", "application/x-krita", "krita"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mime_for_path(c.name), c.mime) << c.name;
        EXPECT_EQ(program_for_file(c.name), c.program) << c.name;
    }
}

TEST(FileTypes, TableIsMatchedExactly) {
    EXPECT_EQ(mime_for_extension("png"), "image/png");
    EXPECT_EQ(mime_for_extension("PNG"), "application/octet-stream");
    EXPECT_EQ(mime_for_extension(""), "application/octet-stream");
    EXPECT_EQ(mime_for_extension("woff2"), "font/woff2");
    EXPECT_EQ(lowercase_extension("a/b.Tar.GZ"), "gz");
    EXPECT_EQ(lowercase_extension(".kra"), "");
}

}  // namespace
}  // namespace pv
