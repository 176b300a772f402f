#include "core/util/file_types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/handles/handles.h"

namespace pv {
namespace {

auto fixture(std::string_view name) -> std::filesystem::path {
    const char* dir = std::getenv("PV_TESTDATA");
    return std::filesystem::path(dir ? dir : "testdata") / "sniff" / name;
}

auto read_bytes(const std::filesystem::path& path) -> std::vector<std::uint8_t> {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Case {
    const char* file;
    std::optional<std::string_view> by_content;  // none: the extension decides
    std::string_view mime;
};

// Small real files of each signature group. Where formats share a container
// the rows show which check wins.
const Case k_cases[] = {
    {"module.wasm", "application/wasm", "application/wasm"},
    {"exit0.elf", "application/x-executable", "application/x-executable"},
    {"dos.exe", "application/vnd.microsoft.portable-executable", "application/vnd.microsoft.portable-executable"},
    {"pixel.png", "image/png", "image/png"},
    {"pixel.jpg", "image/jpeg", "image/jpeg"},
    {"pixel.gif", "image/gif", "image/gif"},
    {"pixel.webp", "image/webp", "image/webp"},
    {"pixel.tif", "image/tiff", "image/tiff"},
    // A raw camera file is a TIFF too; its marker must be tested first.
    {"camera.cr2", "image/x-canon-cr2", "image/x-canon-cr2"},
    {"pixel.bmp", "image/bmp", "image/bmp"},
    {"layers.psd", "image/vnd.adobe.photoshop", "image/vnd.adobe.photoshop"},
    {"favicon.ico", "image/vnd.microsoft.icon", "image/vnd.microsoft.icon"},
    {"photo.heic", "image/heif", "image/heif"},
    {"photo.avif", "image/avif", "image/avif"},
    // The generic image brand first, AVIF only among the compatible brands.
    {"photo-mif1.avif", "image/avif", "image/avif"},
    {"clip.mp4", "video/mp4", "video/mp4"},
    {"clip.mov", "video/quicktime", "video/quicktime"},
    {"song.m4a", "audio/m4a", "audio/m4a"},
    {"tone.wav", "audio/x-wav", "audio/x-wav"},
    {"tone.flac", "audio/x-flac", "audio/x-flac"},
    // Opus travels in Ogg pages; the codec header decides.
    {"voice.opus", "audio/opus", "audio/opus"},
    {"tune.ogg", "audio/ogg", "audio/ogg"},
    {"song.mp3", "audio/mpeg", "audio/mpeg"},
    {"tune.mid", "audio/midi", "audio/midi"},
    {"font.woff", "application/font-woff", "application/font-woff"},
    {"font.ttf", "application/font-sfnt", "application/font-sfnt"},
    {"book.epub", "application/epub+zip", "application/epub+zip"},
    {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"letter.odt", "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.text"},
    {"drawing.ora", "image/openraster", "image/openraster"},
    // A zip-based document without a signature of its own is a zip.
    {"painting.kra", "application/zip", "application/zip"},
    {"plain.zip", "application/zip", "application/zip"},
    {"letter.doc", "application/msword", "application/msword"},
    {"sheet.xls", "application/vnd.ms-excel", "application/vnd.ms-excel"},
    {"setup.msi", "application/x-ole-storage", "application/x-ole-storage"},
    {"one.tar", "application/x-tar", "application/x-tar"},
    {"note.txt.gz", "application/gzip", "application/gzip"},
    {"note.txt.bz2", "application/x-bzip2", "application/x-bzip2"},
    {"note.txt.xz", "application/x-xz", "application/x-xz"},
    {"empty.7z", "application/x-7z-compressed", "application/x-7z-compressed"},
    {"note.txt.zst", "application/zstd", "application/zstd"},
    {"page.pdf", "application/pdf", "application/pdf"},
    {"data.sqlite", "application/vnd.sqlite3", "application/vnd.sqlite3"},
    {"page.html", "text/html", "text/html"},
    // The XML declaration wins over the name; without it the name decides.
    {"declared.svg", "text/xml", "text/xml"},
    {"bare.svg", std::nullopt, "image/svg+xml"},
    {"run.sh", "text/x-shellscript", "text/x-shellscript"},
    {"notes.txt", std::nullopt, "text/plain"},
};

TEST(Sniffer, RecognisesEachSignatureGroupInItsOrder) {
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.file);
        auto path = fixture(c.file);
        ASSERT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(sniff_mime(read_bytes(path)), c.by_content);
        EXPECT_EQ(file_mime_type(path), c.mime);
    }
}

TEST(Sniffer, LooksOnlyAtTheFirstBlock) {
    auto spaces_then_tag = [](std::size_t spaces) {
        std::vector<std::uint8_t> bytes(spaces, ' ');
        std::string tag = "<html>";
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        return bytes;
    };
    EXPECT_EQ(sniff_mime(spaces_then_tag(k_sniff_bytes - 6)), "text/html");
    // The tag reaches past the block: what the sniffer sees is cut short.
    EXPECT_EQ(sniff_mime(spaces_then_tag(k_sniff_bytes - 3)), std::nullopt);
    EXPECT_EQ(sniff_mime({}), std::nullopt);
}

TEST(Sniffer, NeedsTheWholeSignature) {
    struct Short {
        std::vector<std::uint8_t> bytes;
        std::optional<std::string_view> mime;
    };
    const Short cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, std::nullopt},  // cut short
        {{'B', 'M', 'W', ' ', 'f', 'a', 'h', 'r', 'e', 'n', ' ', 'i', 's', 't'}, std::nullopt},  // text, not a bitmap
        {{'<', 'h', 't', 'm', 'l', '>'}, "text/html"},
        {{' ', '\n', '<', 'H', 'T', 'M', 'L', ' '}, "text/html"},
        {{'<', 'h', 't', 'm', 'l', 'x'}, std::nullopt},
        {{'<', 's', 'v', 'g', ' '}, std::nullopt},
        {{0xFF, 0xF1, 0x50, 0x80}, "audio/aac"},  // ADTS is not an MPEG layer III frame
        {{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2}, "application/x-mach-binary"},  // universal binary, not a class file
        {{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52}, "application/java"},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_mime(c.bytes), c.mime);
}

// Zip bytes as each writer lays them out: sizes in the local header only, only
// in a data descriptor after the data (flag bit 3, sizes 0), or in both (flag
// bit 3 with the sizes filled in, as libarchive writes), the descriptor with or
// without its signature.
enum class ZipForm { SizesInHeader, SizesOnlyInDescriptor, SizesInBoth, SizesInBothUnsigned };

auto zip_bytes(ZipForm form, const std::vector<std::pair<std::string, std::string>>& entries)
    -> std::vector<std::uint8_t> {
    std::vector<std::uint8_t> out;
    auto le16 = [&](std::uint32_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto le32 = [&](std::uint32_t v) {
        le16(v & 0xFFFF);
        le16(v >> 16);
    };
    auto bytes = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    const bool descriptor = form != ZipForm::SizesInHeader;
    const bool sizes_in_header = form != ZipForm::SizesOnlyInDescriptor;
    for (const auto& [name, data] : entries) {
        bytes("PK\x03\x04");
        le16(20);
        le16(descriptor ? 0x08 : 0);
        le16(0);  // stored
        le32(0);  // time and date
        le32(0x12345678);  // a CRC; the sniffer does not check it
        le32(sizes_in_header ? std::uint32_t(data.size()) : 0);
        le32(sizes_in_header ? std::uint32_t(data.size()) : 0);
        le16(std::uint32_t(name.size()));
        le16(0);
        bytes(name);
        bytes(data);
        if (descriptor) {
            if (form != ZipForm::SizesInBothUnsigned) bytes("PK\x07\x08");
            le32(0x12345678);
            le32(std::uint32_t(data.size()));
            le32(std::uint32_t(data.size()));
        }
    }
    bytes("PK\x05\x06");
    out.resize(out.size() + 18, 0);
    return out;
}

TEST(Sniffer, OfficeDocumentsInEveryZipLayout) {
    struct Office {
        const char* folder_entry;
        std::string_view mime;
    };
    const Office documents[] = {
        {"word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt/presentation.xml", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    const ZipForm forms[] = {ZipForm::SizesInHeader, ZipForm::SizesOnlyInDescriptor, ZipForm::SizesInBoth,
                             ZipForm::SizesInBothUnsigned};
    for (const auto form : forms) {
        for (const auto& doc : documents) {
            SCOPED_TRACE(::testing::Message() << "form " << int(form) << ", " << doc.folder_entry);
            const auto zip = zip_bytes(form, {{"_rels/.rels", "<Relationships/>"},
                                              {"[Content_Types].xml", "<Types/>"},
                                              {doc.folder_entry, "<x/>"}});
            EXPECT_EQ(sniff_mime(zip), doc.mime);
        }
    }
}

}  // namespace
}  // namespace pv
