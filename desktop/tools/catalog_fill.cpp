// Fills the real size and SHA-256 of every artifact of a catalog file, for the
// maintainer before signing (driven by scripts/catalog-fill):
//   pv_catalog_fill <catalog.json> [--trust-anchors <pem>] [--connect-to <name:443>=<ip:port>]...
// Each artifact goes through the program's own download client and host policy,
// read at most up to its unpackedSizeMax; where the catalog names the
// publisher's checksum file (upstream origin, a file named *.sha256,
// *.sha256sum or *SHA256SUMS*), its entry for the file must agree. The catalog
// is written back in its canonical form only when every artifact succeeded;
// any failure, a missing network first of all, leaves it unchanged.
// The two options point the client at a test server; a real run needs neither.
//
// Exit status: 0 written, 1 an artifact failed, 2 bad use or an unreadable
// catalog, 3 no network.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/catalog/catalog.h"
#include "core/download/fetch.h"
#include "core/error/display.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "core/runtime/runtime.h"
#include "core/util/digest.h"
#include "desktop/boot/startup_config.h"

namespace {

using pv::DownloadError;
namespace json = pv::json;

// Checksum files are small; a larger answer is not one.
constexpr std::uint64_t k_checksum_file_limit = 1 << 20;

struct Options {
    std::string catalog;
    auto client() const -> std::shared_ptr<const pv::HttpClientOptions> {
        if (!test_client) return nullptr;
        return std::make_shared<const pv::HttpClientOptions>(*test_client);
    }
    std::optional<pv::HttpClientOptions> test_client;
};

auto parse_options(int argc, char** argv) -> std::optional<Options> {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--trust-anchors" || arg == "--connect-to") && i + 1 < argc) {
            if (!o.test_client) o.test_client.emplace();
            const std::string value = argv[++i];
            if (arg == "--trust-anchors") {
                o.test_client->trust_anchors = value;
            } else {
                const auto eq = value.find('=');
                if (eq == std::string::npos) return std::nullopt;
                o.test_client->connect_to.emplace_back(value.substr(0, eq), value.substr(eq + 1));
            }
        } else if (o.catalog.empty() && !arg.starts_with("--")) {
            o.catalog = arg;
        } else {
            return std::nullopt;
        }
    }
    if (o.catalog.empty()) return std::nullopt;
    return o;
}

auto text_member(const json::Value& v, std::string_view name) -> std::string {
    const auto* m = v.find(name);
    return m && m->is_string() ? m->as_string() : std::string();
}

// Whether the catalog names the publisher's checksum file rather than a page.
auto names_checksum_file(const json::Value& artifact) -> bool {
    if (text_member(artifact, "checksumOrigin") != "upstream") return false;
    auto url = pv::parse_url(text_member(artifact, "checksumSource"));
    if (!url) return false;
    std::string path = url->path;
    std::ranges::transform(path, path.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto name = path.substr(path.rfind('/') + 1);
    return name.ends_with(".sha256") || name.ends_with(".sha256sum") || name.find("sha256sums") != std::string::npos;
}

auto is_digest(std::string_view s) -> bool {
    return s.size() == 64 && std::ranges::all_of(s, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

auto lower(std::string s) -> std::string {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The digest a checksum file gives for `file_name`: a line "<digest>  <name>"
// (a "*" before the name for binary mode), "SHA256 (<name>) = <digest>", or a
// file that holds one digest alone.
auto digest_for(std::string_view text, std::string_view file_name) -> std::optional<std::string> {
    std::vector<std::string> lone;
    std::size_t lines = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line.erase(0, start);
        ++lines;
        if (line.starts_with("SHA256 (")) {
            const auto close = line.find(") = ");
            if (close != std::string::npos && line.substr(8, close - 8) == file_name && is_digest(line.substr(close + 4)))
                return lower(line.substr(close + 4));
            continue;
        }
        const auto space = line.find_first_of(" \t");
        const std::string digest = line.substr(0, space);
        if (!is_digest(digest)) continue;
        if (space == std::string::npos) {
            lone.push_back(lower(digest));
            continue;
        }
        auto name = std::string_view(line).substr(space);
        name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
        if (name.starts_with('*')) name.remove_prefix(1);
        if (name == file_name || name.ends_with("/" + std::string(file_name))) return lower(digest);
    }
    if (lines == 1 && lone.size() == 1) return lone.front();
    return std::nullopt;
}

struct Filled {
    std::uint64_t size = 0;
    std::string sha256;
    std::string checked;  // what the publisher's file said, for the report
};

struct Failure {
    std::string text;
    bool no_connection = false;
};

// A network failure that a retry might overcome (no connection, a timeout, a
// cut transfer) may mean the machine is offline; one a server caused (too
// many redirects, a header the client refuses) never does.
auto download_failure(const DownloadError& e) -> Failure {
    const auto* network = e.get_if<DownloadError::Network>();
    return Failure{display_text(e), network != nullptr && network->retryable};
}

// The catalog's text, or why it cannot be used; the program's reader would
// refuse the same file.
auto read_catalog(const std::string& path) -> std::expected<std::string, std::string> {
    auto text = pv::read_persisted_file(pv::PersistedFile::Catalog, path);
    if (!text) return std::unexpected(text.error().cause.description());
    if (!*text) return std::unexpected(std::string("nicht vorhanden"));
    auto read = json::from_text<pv::Catalog>(**text, pv::persisted_reading(pv::PersistedFile::Catalog));
    if (!read) return std::unexpected(read.error().to_string());
    return std::move(**text);
}

auto fill_one(pv::Runtime& runtime, const pv::HttpClients& clients, const json::Value& artifact)
    -> std::expected<Filled, Failure> {
    const auto file_name = text_member(artifact, "fileName");
    auto url = pv::parse_url(text_member(artifact, "url"));
    if (!url) return std::unexpected(Failure{"ungültige Adresse"});
    const auto* cap = artifact.find("unpackedSizeMax");
    const std::uint64_t limit = cap && cap->is_unsigned() ? cap->as_u64() : 0;
    if (limit == 0) return std::unexpected(Failure{"unpackedSizeMax fehlt"});

    pv::Sha256 hasher;
    auto received = runtime.block_on(pv::fetch_into(
        limit, clients, *url, pv::HttpClientKind::MirrorTolerant, {}, pv::RequestPurpose::ProgramDownload,
        [&hasher](std::string_view chunk) { hasher.update(std::as_bytes(std::span(chunk.data(), chunk.size()))); }));
    if (!received) return std::unexpected(download_failure(received.error()));
    if (*received == 0) return std::unexpected(Failure{"leere Datei"});
    Filled filled{*received, hasher.finish_hex(), "keine Prüfsummendatei"};

    if (names_checksum_file(artifact)) {
        auto source = pv::parse_url(text_member(artifact, "checksumSource"));
        auto text = runtime.block_on(
            pv::fetch_bytes(k_checksum_file_limit, clients, *source, {}, pv::RequestPurpose::ProgramDownload));
        if (!text) return std::unexpected(download_failure(text.error()));
        const auto published = digest_for(*text, file_name);
        if (!published)
            return std::unexpected(Failure{fmt::format("die Prüfsummendatei nennt {} nicht", file_name)});
        if (*published != filled.sha256)
            return std::unexpected(Failure{
                fmt::format("Prüfsumme weicht ab: geladen {}, veröffentlicht {}", filled.sha256, *published)});
        filled.checked = "stimmt mit der Prüfsummendatei überein";
    }
    return filled;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "Aufruf: pv_catalog_fill <catalog.json> [--trust-anchors <pem>] "
                     "[--connect-to <Name:443>=<IP:Port>]...\n");
        return 2;
    }
    const auto original = read_catalog(options->catalog);
    if (!original) {
        std::fprintf(stderr, "%s: %s\n", options->catalog.c_str(), original.error().c_str());
        return 2;
    }
    auto document = json::parse(*original);
    if (!document || !document->is_object()) {
        std::fprintf(stderr, "%s: kein JSON-Objekt\n", options->catalog.c_str());
        return 2;
    }

    auto runtime = pv::make_runtime({.worker_threads = 1});
    auto policy = std::make_shared<const pv::HostPolicy>(pv::boot::builtin_host_policy());
    auto clients = pv::build_http_clients(PV_VERSION, policy, nullptr, options->client());
    if (!clients) {
        std::fprintf(stderr, "Download-Client: %s\n", display_text(clients.error()).c_str());
        return 2;
    }

    std::vector<json::Value*> artifacts;
    if (auto* programs = document->find("programs"); programs && programs->is_array())
        for (auto& program : programs->as_array())
            if (auto* releases = program.find("releases"); releases && releases->is_array())
                for (auto& release : releases->as_array())
                    if (auto* list = release.find("artifacts"); list && list->is_array())
                        for (auto& artifact : list->as_array()) artifacts.push_back(&artifact);

    std::size_t failed = 0;
    std::size_t unconnected = 0;
    for (auto* artifact : artifacts) {
        const auto file_name = text_member(*artifact, "fileName");
        auto filled = fill_one(*runtime, **clients, *artifact);
        if (!filled) {
            std::printf("%s: %s\n", file_name.c_str(), filled.error().text.c_str());
            ++failed;
            if (filled.error().no_connection) ++unconnected;
            continue;
        }
        std::printf("%s: %llu Bytes, sha256 %s, %s\n", file_name.c_str(),
                    static_cast<unsigned long long>(filled->size), filled->sha256.c_str(), filled->checked.c_str());
        artifact->set("size", json::Value(filled->size));
        artifact->set("sha256", json::Value(filled->sha256));
    }
    if (unconnected > 0 && unconnected == artifacts.size()) {
        std::printf("Keine Netzverbindung: der Katalog bleibt unverändert.\n");
        return 3;
    }
    if (failed > 0) {
        std::printf("%zu von %zu Artefakten fehlgeschlagen: der Katalog bleibt unverändert.\n", failed,
                    artifacts.size());
        return 1;
    }
    const std::string text = json::to_text(*document, json::Style::Indented) + "\n";
    if (auto written = pv::write_atomic(options->catalog, text); !written) {
        std::fprintf(stderr, "%s: %s\n", options->catalog.c_str(), display_text(written.error()).c_str());
        return 2;
    }
    std::printf("%zu Artefakte eingetragen in %s; jetzt mit pv_minisign signieren.\n", artifacts.size(),
                options->catalog.c_str());
    return 0;
}
