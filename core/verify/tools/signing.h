#pragma once
// Making minisign keys and signatures, for the build (the built-in catalog) and
// for the tests. The program itself only verifies; nothing here runs in it.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/core_error.h"

namespace pv {

// An Ed25519 key with its minisign key id. `public_key` always belongs to `seed`.
struct MinisignSecretKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> public_key{};
};

enum class SignatureForm { Prehashed, Legacy };

auto encode_base64(std::string_view bytes) -> std::string;

// A fresh key with a random id.
auto generate_minisign_key() -> MinisignSecretKey;

// The id as minisign prints it: 16 upper-case hex digits, little-endian.
auto minisign_key_id_text(const MinisignSecretKey& key) -> std::string;

// minisign's two-line public key form; `comment`, when given, goes before
// "minisign public key" in the untrusted comment.
auto minisign_public_key_text(const MinisignSecretKey& key, std::string_view comment = {}) -> std::string;

// Our own secret key form: a comment line and one base64 line of "Ed", the id,
// the seed and the public key. Unencrypted: keep the file at mode 0600.
auto minisign_secret_key_text(const MinisignSecretKey& key) -> std::string;
auto parse_minisign_secret_key(std::string_view text) -> std::expected<MinisignSecretKey, std::string>;

// The four-line signature text over `data`.
auto minisign_sign(const MinisignSecretKey& key, std::string_view data, std::string_view trusted_comment,
                   SignatureForm form = SignatureForm::Prehashed) -> std::string;

// The same over a file; the prehashed form streams it, the legacy form (for
// fixtures) reads it whole.
auto minisign_sign_file(const MinisignSecretKey& key, const std::filesystem::path& path,
                        std::string_view trusted_comment, SignatureForm form = SignatureForm::Prehashed)
    -> std::expected<std::string, VerifyError>;

}  // namespace pv
