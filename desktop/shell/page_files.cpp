/*
 * Answers page requests from a table of Brotli-compressed files. serve_page_file looks up the
 * path, fetches the bytes through the given reader, decompresses them and adds the headers. A
 * failure at any of these steps becomes the same 404 response, so the cause does not reach the
 * page.
 */
#include "desktop/shell/page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace pv::shell {

auto render_csp(const Csp& csp, std::span<const std::string_view> script_hashes) -> std::string {
    std::string out;
    for (const auto& d : csp) {
        if (!out.empty()) out += "; ";
        out += d.name;
        out += ' ';
        out += d.sources;
        // The hashes extend only a directive named exactly script-src; a policy without one is
        // rendered with no hashes at all.
        if (d.name == "script-src")
            for (auto hash : script_hashes) {
                out += ' ';
                out += hash;
            }
    }
    return out;
}

auto find_page_file(const PageTable& table, std::string_view path) -> const PageFile* {
    // Binary search: the table must be sorted by path in byte order, otherwise existing files are
    // missed. The embedding tool sorts its entries by URL for this.
    auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                               [](const PageFile& f, std::string_view p) { return f.path < p; });
    return it != table.files.end() && it->path == path ? &*it : nullptr;
}

auto brotli_decompress(std::string_view compressed, std::size_t expected_size)
    -> std::expected<std::string, std::string> {
    // The buffer has exactly the recorded size, so longer data fails in the decoder, and shorter
    // data is caught by comparing the decoded length.
    std::string out(expected_size, '\0');
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                          &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != expected_size)
        return std::unexpected(std::string("eingebettete Datei beschädigt"));
    return out;
}

namespace {

auto base_headers(std::string_view mime) -> std::vector<Header> {
    return {{"Content-Type", std::string(mime)}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
}

auto not_found() -> SchemeResponse {
    return {404, base_headers("text/plain; charset=utf-8"), {}};
}

}  // namespace

auto serve_page_file(const PageTable& table, const Csp& csp, const ResourceReader& read, std::string_view method,
                     std::string_view path) -> SchemeResponse {
    if (method != "GET" && method != "HEAD") return not_found();
    if (path.empty() || path == "/") path = "/index.html";
    const PageFile* file = find_page_file(table, path);
    if (!file) return not_found();
    auto compressed = read(file->resource);
    if (!compressed) return not_found();
    auto body = brotli_decompress(*compressed, file->size);
    if (!body) return not_found();

    SchemeResponse response{200, base_headers(file->mime), {}};
    if (file->mime.starts_with("text/html")) {
        std::vector<std::string_view> hashes;
        // Collects the hashes of every script in the table, not just those this page uses, so all
        // HTML files get the same policy.
        for (const auto& f : table.files)
            if (!f.script_hash.empty()) hashes.push_back(f.script_hash);
        response.headers.push_back({"Content-Security-Policy", render_csp(csp, hashes)});
    }
    // The length must be taken before the body is moved out. HEAD gets the same headers as GET,
    // including this length, with an empty body.
    response.headers.push_back({"Content-Length", std::to_string(body->size())});
    if (method == "GET") response.body = std::move(*body);
    return response;
}

}  // namespace pv::shell
