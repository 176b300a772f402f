// Build tool: compresses every file of a built page folder with Brotli and
// writes the GResource description and the page table that the program
// compiles in.
//   pv_embed_page <page folder> <output folder> <resource prefix>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

auto read_all(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Leaves an unchanged file alone so that the build does not redo its users.
void write_if_changed(const fs::path& p, const std::string& content) {
    if (fs::exists(p) && read_all(p) == content) return;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        std::cerr << "pv_embed_page: cannot write " << p << "\n";
        std::exit(1);
    }
}

auto mime_for(const fs::path& p) -> std::string {
    auto ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Entry { const char* ext; const char* mime; };
    static const Entry table[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".webp", "image/webp"}, {".gif", "image/gif"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
        {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"}, {".json", "application/json"}, {".wasm", "application/wasm"},
    };
    for (const auto& e : table)
        if (ext == e.ext) return e.mime;
    return "application/octet-stream";
}

auto script_hash(const std::string& content) -> std::string {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

auto cxx_string(const std::string& s) -> std::string {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pv_embed_page <page folder> <output folder> <resource prefix>\n";
        return 2;
    }
    fs::path in_dir = argv[1], out_dir = argv[2];
    std::string prefix = argv[3];
    fs::create_directories(out_dir / "blobs");

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(in_dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::vector<std::pair<std::string, fs::path>> by_url;
    for (const auto& f : files) by_url.emplace_back("/" + fs::relative(f, in_dir).generic_string(), f);
    std::sort(by_url.begin(), by_url.end());

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"" + prefix +
                      "\">\n";
    std::string table;
    int n = 0;
    for (const auto& [url, path] : by_url) {
        std::string content = read_all(path);
        std::string compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
        std::size_t compressed_size = compressed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                   reinterpret_cast<const uint8_t*>(content.data()), &compressed_size,
                                   reinterpret_cast<uint8_t*>(compressed.data()))) {
            std::cerr << "pv_embed_page: cannot compress " << path << "\n";
            return 1;
        }
        compressed.resize(compressed_size);
        std::string blob = std::to_string(n++) + ".br";
        write_if_changed(out_dir / "blobs" / blob, compressed);
        xml += "    <file alias=\"" + blob + "\">blobs/" + blob + "</file>\n";
        std::string mime = mime_for(path);
        std::string hash = mime.starts_with("text/javascript") ? script_hash(content) : "";
        table += "    {" + cxx_string(url) + ", " + cxx_string(mime) + ", " + std::to_string(content.size()) + "u, " +
                 cxx_string(prefix + "/" + blob) + ", " + cxx_string(hash) + "},\n";
    }
    xml += "  </gresource>\n</gresources>\n";
    write_if_changed(out_dir / "page.gresource.xml", xml);

    std::string cpp =
        "// Generated by pv_embed_page; do not edit.\n"
        "#include \"desktop/shell/config.h\"\n\n"
        "extern \"C\" void pv_page_register_resource(void);\n\n"
        "namespace pv::shell::generated {\n"
        "namespace {\n"
        "constexpr PageFile k_files[] = {\n" +
        (table.empty() ? std::string("    {\"\", \"\", 0u, \"\", \"\"},\n") : table) +
        "};\n"
        "}  // namespace\n\n"
        "auto page_table() -> PageTable {\n"
        "    return PageTable{std::span<const PageFile>(k_files, " + std::to_string(by_url.size()) +
        "), &pv_page_register_resource};\n"
        "}\n"
        "}  // namespace pv::shell::generated\n";
    write_if_changed(out_dir / "page_table.cpp", cpp);
    return 0;
}
