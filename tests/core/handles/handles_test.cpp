/*
 * Pins down the handle registry: what register_file_handle records about a path, how
 * lookup_file_handle turns an id back into that path, and when old ids stop resolving. Real files
 * in a TempDir feed the registry, mostly through register_ok, and tests that need a registry build
 * their own, so no ids carry over. HOME is process-wide state, which HomeOverride changes and puts
 * back. The last tests cover the two JSON forms of a handle and the percent coding of scheme
 * paths.
 */
#include "core/handles/handles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    // mkdtemp overwrites the X's in the buffer it is given, so pattern has to be a mutable string
    // that ends in them.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "pv-handles-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    auto path() const -> const fs::path& { return path_; }
    // The unnamed stream dies at the end of its statement, so the bytes are flushed and the file
    // is closed before the path is returned. Binary mode and the view's own length keep NUL bytes
    // and line ends as given. A subdirectory in name must already exist.
    auto file(std::string_view name, std::string_view content) const -> fs::path {
        fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    fs::path path_;
};

// Restores HOME after a test that points it elsewhere.
class HomeOverride {
public:
    explicit HomeOverride(const fs::path& home) {
        // setenv may invalidate the pointer getenv returned, so the value is copied first. If HOME
        // was unset, old_ stays empty and the destructor unsets it again rather than leaving an
        // empty string.
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeOverride() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> old_;
};

// The length is spelled out because the literal holds NUL bytes, where a plain C string would end:
// 8 signature bytes, 4 length bytes and IHDR make 16.
const std::string k_png_bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

// A failed registration is reported but does not stop the test, since a fatal gtest assertion
// cannot be used in a function that returns a value. The caller then goes on with an empty info.
auto register_ok(FileHandleRegistry& registry, const fs::path& path, FileSource source = FileSource::Dialog)
    -> FileHandleInfo {
    auto info = register_file_handle(registry, path, source);
    EXPECT_THAT(info, IsOk());
    return info.value_or(FileHandleInfo{});
}

TEST(FileHandles, IdsAreRandomVersion4Uuids) {
    TempDir dir;
    auto path = dir.file("a.txt", "a");
    FileHandleRegistry registry;
    // The fixed 4 is the version digit, and [89ab] allows the four values the variant bits can
    // give.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = register_ok(registry, path).id;
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(FileHandles, OldestHandlesMakeRoomBeyondAThousand) {
    TempDir dir;
    auto path = dir.file("a.txt", "a");
    FileHandleRegistry registry;
    std::vector<std::string> ids;
    for (int i = 0; i < 1500; ++i) {
        ids.push_back(register_ok(registry, path).id);
        if (i == 1000) {
            // The 1,001st registration pushed out the first one only.
            EXPECT_EQ(lookup_file_handle(registry, ids[0]), std::nullopt);
            for (int k = 1; k <= 1000; ++k) ASSERT_EQ(lookup_file_handle(registry, ids[k]), path) << k;
        }
    }
    // With room for 1000 handles, 1500 registrations push out the first 500, ids[0] to ids[499].
    for (int k = 0; k < 500; ++k) EXPECT_EQ(lookup_file_handle(registry, ids[k]), std::nullopt) << k;
    for (int k = 500; k < 1500; ++k) EXPECT_EQ(lookup_file_handle(registry, ids[k]), path) << k;
}

TEST(FileHandles, SamePathTwiceGivesTwoHandles) {
    TempDir dir;
    auto path = dir.file("a.txt", "a");
    FileHandleRegistry registry;
    auto first = register_ok(registry, path);
    auto second = register_ok(registry, path);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(lookup_file_handle(registry, first.id), path);
    EXPECT_EQ(lookup_file_handle(registry, second.id), path);
    EXPECT_EQ(lookup_file_handle(registry, "unbekannt"), std::nullopt);
}

TEST(FileHandles, TypeByContentThenByName) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::string_view mime;
        bool url;
    };
    // The url column is separate from the type: the SVG gets an image type but no url, while the
    // TIFF gets both. Strings with NUL bytes need an explicit length here too.
    const Case cases[] = {
        {"bild.txt", k_png_bytes, "image/png", true},        // the content wins over the name
        {"text.png", "nur Text\n", "image/png", true},       // unrecognised content: the name decides
        {"LEER.PNG", "", "image/png", true},                 // the extension is lower-cased
        {"daten", "\x01\x02\x03", "application/octet-stream", false},
        {".png", "nur Text\n", "application/octet-stream", false},  // a leading dot makes no extension
        {"bild.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml", false},
        {"scan.tif", std::string("II*\0\x08\0\0\0", 8), "image/tiff", true},
    };
    FileHandleRegistry registry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = register_ok(registry, dir.file(c.name, c.content));
        EXPECT_EQ(info.mime, c.mime);
        EXPECT_EQ(info.size, c.content.size());
        EXPECT_EQ(info.name, c.name);
        if (c.url) EXPECT_EQ(info.url, "pvfile://localhost/" + info.id);
        else EXPECT_EQ(info.url, std::nullopt);
    }
}

TEST(FileHandles, MissingFileRegistersNothing) {
    TempDir dir;
    FileHandleRegistry registry;
    auto kept = register_ok(registry, dir.file("a.txt", "a"));
    // The count starts at 1 because kept already fills one place. The registry is then exactly
    // full, so one more successful registration would push kept out.
    for (std::size_t i = 1; i < k_file_handle_capacity; ++i) register_ok(registry, dir.path() / "a.txt");
    auto missing = dir.path() / "fehlt.png";
    auto result = register_file_handle(registry, missing, FileSource::Drop);
    ASSERT_THAT(result, IsError());
    EXPECT_EQ(result.error().op, IoOp::Read);
    EXPECT_EQ(result.error().path, missing);
    // A failed registration takes no place: the oldest handle is still there.
    EXPECT_TRUE(lookup_file_handle(registry, kept.id).has_value());
}

TEST(FileHandles, SnifferNeverOpensWhatIsNotARegularFile) {
    // Opening a FIFO for reading would wait for a writer that never comes.
    TempDir dir;
    auto fifo = dir.path() / "rohr.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The name alone gives the type here, and the call returns without touching the pipe. A read
    // attempt would show up as a hanging test, not as a failed comparison.
    EXPECT_EQ(file_mime_type(fifo), "image/png");
    FileHandleRegistry registry;
    auto info = register_ok(registry, fifo, FileSource::Drop);
    EXPECT_EQ(info.mime, "image/png");
    EXPECT_EQ(info.size, 0u);

    fs::create_directory(dir.path() / "ordner.gif");
    EXPECT_EQ(file_mime_type(dir.path() / "ordner.gif"), "image/gif");
}

TEST(FileHandles, NameAndDisplayPath) {
    TempDir dir;
    // Declared after dir, so it is destroyed first: HOME is restored before the directory it
    // points to is removed.
    HomeOverride home(dir.path());
    fs::create_directory(dir.path() / "Bilder");
    auto path = dir.file("Bilder/Logo neu.png", "x");
    FileHandleRegistry registry;
    auto info = register_ok(registry, path);
    EXPECT_EQ(info.name, "Logo neu.png");
    EXPECT_EQ(info.display_path, "~/Bilder/Logo neu.png");

    // A path ending in ".." has no file name to show, so the name is empty, yet the display path
    // keeps the dots and is not normalised. The root directory has an empty name as well.
    auto parent = register_ok(registry, dir.path() / "Bilder" / "..");
    EXPECT_EQ(parent.name, "");
    EXPECT_EQ(parent.display_path, "~/Bilder/..");
    EXPECT_EQ(register_ok(registry, "/").name, "");
}

TEST(FileHandles, JsonFormsHoldTheSameValuesInTheirOrders) {
    FileHandleInfo info{.id = "0b5e7d5c-8f0e-4c1a-9a55-3f7d7f1e2a10",
                        .name = "Bild \"1\".png",
                        .display_path = "~/Bild \"1\".png",
                        .size = 1234,
                        .mime = "image/png",
                        .url = "pvfile://localhost/0b5e7d5c-8f0e-4c1a-9a55-3f7d7f1e2a10",
                        .source = FileSource::Drop};
    json::Writer writer(json::Style::Compact);
    serialize_file_handle_info(info, writer);
    EXPECT_EQ(writer.text(),
              R"({"id":"0b5e7d5c-8f0e-4c1a-9a55-3f7d7f1e2a10","name":"Bild \"1\".png",)"
              R"("displayPath":"~/Bild \"1\".png","size":1234,"mime":"image/png",)"
              R"("url":"pvfile://localhost/0b5e7d5c-8f0e-4c1a-9a55-3f7d7f1e2a10","source":"drop"})");
    // The writer keeps the order id, name, displayPath, size, mime, url, source; the value form
    // sorts its keys alphabetically, so displayPath comes first and url last.
    EXPECT_EQ(json::to_text(file_handle_info_to_value(info)),
              R"({"displayPath":"~/Bild \"1\".png","id":"0b5e7d5c-8f0e-4c1a-9a55-3f7d7f1e2a10",)"
              R"("mime":"image/png","name":"Bild \"1\".png","size":1234,"source":"drop",)"
              R"("url":"pvfile://localhost/0b5e7d5c-8f0e-4c1a-9a55-3f7d7f1e2a10"})");

    info.url = std::nullopt;
    info.source = FileSource::Sample;
    json::Writer without_url(json::Style::Compact);
    serialize_file_handle_info(info, without_url);
    // A handle without a url still writes the key, with null. The closing brace in the searched
    // text pins these two as the last members.
    EXPECT_NE(without_url.text().find(R"("url":null,"source":"sample"})"), std::string::npos);
}

TEST(SchemePaths, PercentEncoding) {
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    // Leading slashes are dropped however many there are, inner ones stay, and each UTF-8 byte is
    // coded by itself, so the two bytes of "ü" become %C3%BC.
    const Case cases[] = {
        {"/Motive/Logo neu.png", "Motive/Logo%20neu.png"},
        {"//a/b", "a/b"},
        {"Grün ä.svg", "Gr%C3%BCn%20%C3%A4.svg"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"100%?#", "100%25%3F%23"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode_path(c.text), c.encoded) << c.text;
        // Encoding loses the leading slashes, so the round trip is compared with the text stripped
        // of them.
        std::string_view without_leading = c.text;
        while (without_leading.starts_with('/')) without_leading.remove_prefix(1);
        EXPECT_EQ(decode_scheme_path(c.encoded), std::string(without_leading)) << c.encoded;
    }
}

TEST(SchemePaths, Decoding) {
    struct Case {
        std::string_view text;
        std::optional<std::string> decoded;
    };
    // "/" decodes to an empty string, which is a success and differs from nullopt. A broken or
    // cut-off escape fails the whole path, and so do well-formed escapes whose bytes are not
    // UTF-8, such as a lone lead byte C3.
    const Case cases[] = {
        {"a%2Fb", "a/b"},
        {"a%2fb", "a/b"},
        {"%C3%A4", "ä"},
        {"//x", "x"},
        {"/", ""},
        {"a%zzb", std::nullopt},
        {"a%2", std::nullopt},
        {"a%", std::nullopt},
        {"%FF", std::nullopt},  // not UTF-8
        {"%C3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_scheme_path(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace pv
