/*
 * Turns what the build compiled in or left on disk into keys, documents and signatures for tests.
 * A test that changes the catalog first takes the document with a new sequence, then signs that
 * text, because a signature covers the document's exact bytes. Failures found here throw
 * std::runtime_error, except that a build without a signing key gives nullopt.
 */
#include "tests/support/catalog_signing.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "catalog/builtin_catalog.h"
#include "desktop/boot/startup_config.h"

namespace pv::testing {

auto build_catalog_keys() -> std::vector<TrustedKey> {
    auto keys = parse_minisign_public_key({std::string(builtin::k_catalog_key_text)});
    if (!keys) throw std::runtime_error("Katalogschlüssel des Builds: " + keys.error());
    return *keys;
}

auto builtin_catalog_policy() -> HostPolicy { return boot::builtin_host_policy(); }

auto build_signing_key() -> std::optional<MinisignSecretKey> {
    const std::string path = PV_CATALOG_SECRET_KEY_FILE;
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto key = parse_minisign_secret_key(text);
    if (!key) throw std::runtime_error(path + ": " + key.error());
    return *key;
}

auto builtin_document_with_sequence(std::uint64_t sequence) -> std::string {
    std::string document(builtin::k_catalog_document);
    // The comma is part of the search, so 1 does not match the start of 10 or 12. With 7 the field
    // becomes `"sequence": 7,`.
    const std::string_view field = "\"sequence\": 1,";
    const auto at = document.find(field);
    if (at == std::string::npos) throw std::runtime_error("eingebauter Katalog ohne Sequenz 1");
    document.replace(at, field.size(), "\"sequence\": " + std::to_string(sequence) + ",");
    return document;
}

auto sign_with_build_key(std::string_view document) -> std::string {
    const auto key = build_signing_key();
    if (!key) throw std::runtime_error("kein Entwicklungsschlüssel in diesem Build");
    return minisign_sign(*key, document, "timestamp:1\tfile:catalog.json");
}

}  // namespace pv::testing
