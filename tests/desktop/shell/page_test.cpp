/*
 * Tests how the embedded page is served: a path is looked up in a PageTable, its compressed blob
 * is fetched through a ResourceReader and decompressed, and the answer gets its headers. Fixture
 * supplies a small table with in-memory blobs, one of them deliberately not Brotli data. HTML
 * answers also carry a content security policy, into which the hashes of the table's scripts are
 * merged. The last two tests look at the application's real configuration instead, comparing its
 * rendered policies and the shape of its embedded table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "desktop/app_config.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/page_files.h"

namespace pv::shell {
namespace {

auto compress(std::string_view text) -> std::string {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize below cuts the string to.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Members are initialised in declaration order, so html and js must precede blobs and files, and
// files must precede table. read captures this, so a copied or moved Fixture would still read from
// the original.
struct Fixture {
    std::string html = "<!doctype html><title>x</title>";
    std::string js = "console.log(1);";
    std::map<std::string, std::string, std::less<>> blobs{{"/r/0", compress(html)}, {"/r/1", compress(js)},
                                                          {"/r/2", "not brotli"}};
    // Listed by ascending path, the order the real table is held to as well. The sizes are those
    // of the uncompressed files, and just the script has a hash.
    std::vector<PageFile> files{
        {"/assets/index-abcdefgh.js", "text/javascript; charset=utf-8", js.size(), "/r/1", "'sha256-AAA='"},
        {"/broken.css", "text/css; charset=utf-8", 10, "/r/2", ""},
        {"/index.html", "text/html; charset=utf-8", html.size(), "/r/0", ""},
    };
    PageTable table{files, nullptr};
    ResourceReader read = [this](std::string_view r) -> std::expected<std::string, std::string> {
        // blobs uses std::less<>, so a string_view can be looked up without building a string.
        auto it = blobs.find(r);
        if (it == blobs.end()) return std::unexpected(std::string("fehlt"));
        return it->second;
    };
};

auto header(const SchemeResponse& r, std::string_view name) { return find_header(r.headers, name); }

TEST(Page, ServesDecompressedFilesWithTheirType) {
    Fixture f;
    Csp csp{{"default-src", "'none'"}, {"script-src", "'self'"}};
    auto js = serve_page_file(f.table, csp, f.read, "GET", "/assets/index-abcdefgh.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.body, f.js);
    EXPECT_EQ(header(js, "Content-Type"), "text/javascript; charset=utf-8");
    // The policy belongs to the HTML document, so a script is answered without one.
    EXPECT_FALSE(header(js, "Content-Security-Policy"));

    // An empty path and "/" both stand for /index.html. The expected policy ends with the script's
    // hash, which was taken from the table and added after 'self'.
    for (auto path : {"/", "", "/index.html"}) {
        auto html = serve_page_file(f.table, csp, f.read, "GET", path);
        EXPECT_EQ(html.status, 200) << path;
        EXPECT_EQ(html.body, f.html);
        EXPECT_EQ(header(html, "Content-Security-Policy"), "default-src 'none'; script-src 'self' 'sha256-AAA='");
    }
    auto head = serve_page_file(f.table, csp, f.read, "HEAD", "/index.html");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // The length is that of the decompressed page, 31 bytes, even though the body is empty.
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(f.html.size()));
}

TEST(Page, RefusesWhatIsNotAnIntactEmbeddedFile) {
    Fixture f;
    // /broken.css is in the table, but its blob does not decompress, and that must give 404
    // instead of a damaged file. Paths match exactly, so other case, a trailing slash or a dot
    // segment fails.
    for (auto [method, path] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GET", "/missing.js"}, {"GET", "/INDEX.HTML"}, {"POST", "/index.html"}, {"GET", "/broken.css"},
             {"GET", "/index.html/"}, {"GET", "/../index.html"}}) {
        auto r = serve_page_file(f.table, {}, f.read, method, path);
        EXPECT_EQ(r.status, 404) << method << " " << path;
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(Page, PolicyOfTheApplication) {
    auto config = desktop::build_app_config(generated::page_table());
    std::string_view hashes[] = {"'sha256-x'", "'sha256-y'"};
    // The full text is compared, so any change to the policy has to be made here too. Both hashes
    // land in script-src and nowhere else.
    auto text = render_csp(config.csp, hashes);
    EXPECT_EQ(text,
              "default-src 'none'; base-uri 'none'; connect-src ipc: http://ipc.localhost pvfile: pvasset: "
              "http://pvfile.localhost http://pvasset.localhost; font-src 'self' pvasset: http://pvasset.localhost; "
              "form-action 'none'; frame-ancestors 'none'; frame-src 'none'; img-src 'self' data: blob: pvfile: "
              "pvthumb: pvasset: http://pvfile.localhost http://pvthumb.localhost http://pvasset.localhost; "
              "media-src 'self' pvfile: http://pvfile.localhost; object-src 'none'; script-src 'self' 'sha256-x' "
              "'sha256-y'; style-src 'self'; style-src-attr 'unsafe-inline'; worker-src 'self' blob:");
    // No hashes are passed for the development policy: browsers ignore 'unsafe-inline' in a
    // directive that also lists a hash.
    auto dev = render_csp(config.dev_csp, {});
    EXPECT_NE(dev.find("connect-src ipc: http://ipc.localhost pvfile: pvasset: http://pvfile.localhost "
                       "http://pvasset.localhost ws://localhost:1420 http://localhost:1420"),
              std::string::npos);
    EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_EQ(dev.find("style-src-attr"), std::string::npos);
}

TEST(Page, EmbeddedTableIsSortedAndHasThePage) {
    auto config = desktop::build_app_config(generated::page_table());
    const auto& files = config.page.files;
    ASSERT_FALSE(files.empty());
    // Strictly ascending, so the table is sorted and no path occurs twice.
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
    auto* index = find_page_file(config.page, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    for (const auto& f : files) {
        bool script = f.mime.starts_with("text/javascript");
        // Scripts must have a hash and other files must have none. A SHA-256 digest has 32 bytes,
        // which Base64 writes as 44 characters ending in a single "=", hence the suffix tested
        // below.
        EXPECT_EQ(!f.script_hash.empty(), script) << f.path;
        if (script) {
            EXPECT_TRUE(f.script_hash.starts_with("'sha256-") && f.script_hash.ends_with("='")) << f.path;
        }
    }
    // At four bytes per RGBA pixel, 4096 bytes are 1024 pixels.
    EXPECT_EQ(config.window_icon_rgba.size(), 4096u);
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows[0].label, "main");
    EXPECT_EQ(config.windows[0].title, "Plovan Studio");
}

}  // namespace
}  // namespace pv::shell
