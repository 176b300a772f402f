// Signature texts against one document and one trusted key, both made at start.
// Nothing may crash, and a text is accepted only when its lines 2 to 4 are the
// genuine ones: everything else in a text is unsigned. Each input is tried as
// a whole text and spliced into the genuine text, so that near-misses, which
// random texts hardly ever reach, are fuzzed too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "core/verify/minisign.h"
#include "core/verify/tools/signing.h"

namespace {

const std::string k_document = R"({"schemaVersion":1,"sequence":42,"programs":[]})";

// The same key on every run, so that a fixed seed tries the same texts: the
// genuine signature is the base of every splice.
auto fixed_key() -> pv::MinisignSecretKey {
    pv::MinisignSecretKey key;
    for (std::size_t i = 0; i < key.id.size(); ++i) key.id[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t i = 0; i < key.seed.size(); ++i) key.seed[i] = static_cast<std::uint8_t>(7 * i + 1);
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size());
    std::size_t length = key.public_key.size();
    if (pkey == nullptr || EVP_PKEY_get_raw_public_key(pkey, key.public_key.data(), &length) != 1 || length != 32)
        std::abort();
    EVP_PKEY_free(pkey);
    return key;
}

struct Fixture {
    pv::MinisignSecretKey key = fixed_key();
    std::string genuine = pv::minisign_sign(key, k_document, "timestamp:1\tfile:catalog.json");
    std::vector<pv::TrustedKey> keys = *pv::parse_minisign_public_key({pv::minisign_public_key_text(key)});
};

auto fixture() -> const Fixture& {
    static const Fixture f;
    return f;
}

// Lines 2 to 4 as the reader sees them: split at line feeds, one carriage
// return dropped.
auto signed_lines(std::string_view text) -> std::vector<std::string_view> {
    std::vector<std::string_view> lines;
    while (lines.size() < 4) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    if (lines.size() < 4) return {};
    return {lines.begin() + 1, lines.end()};
}

void check(std::string_view text) {
    const auto& f = fixture();
    auto choice = pv::verify_minisign(f.keys, text);
    if (!choice) return;
    if (!pv::check_minisign_document(choice->key, choice->signature, k_document)) return;
    if (signed_lines(text) != signed_lines(f.genuine)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    if (size >= 2) {
        std::string spliced = fixture().genuine;
        const std::size_t at = (std::size_t(data[0]) << 8 | data[1]) % (spliced.size() + 1);
        const auto patch = input.substr(2);
        spliced.replace(at, std::min(patch.size(), spliced.size() - at), patch);
        check(spliced);
    }
    return 0;
}
