#pragma once
// Minisign public keys and signatures: the key records that catalog and artifact
// signatures are checked against, the reading of a signature text, and the
// checks of a document in memory and of a file read in chunks.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/util/cancellation.h"

namespace pv {

struct TrustedKey {
    std::string key_id;                    // 16 upper-case hex digits, as minisign shows it
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" (or "ED")
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> public_key{};  // Ed25519
};

// One signature text taken apart by the reader. The algorithm is "Ed" (legacy:
// the signature covers the data) or "ED" (prehashed: it covers the BLAKE2b-512
// digest of the data); the global signature covers `signature` followed by the
// trusted comment.
struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

struct MinisignChoice {
    TrustedKey key;
    MinisignSignature signature;
};

// Standard base64 with "=" padding; nothing when the text is not exactly that,
// including unused bits of the last symbol that are not zero, so that every
// accepted text has exactly one spelling.
auto decode_base64(std::string_view text) -> std::optional<std::string>;

// The key id of a base64 key or signature line: bytes 2..9 read as a
// little-endian number and written as 16 upper-case hex digits.
auto minisign_key_id(std::string_view line) -> std::optional<std::string>;

// Each text is a two-line key file or a bare key line. The first text that cannot
// be read fails the whole call with a message the caller embeds.
auto parse_minisign_public_key(const std::vector<std::string>& texts) -> std::expected<std::vector<TrustedKey>, std::string>;

// Reads the four-line signature text and chooses the first trusted key whose id
// the signature names. Looks at no signed data: one of the checks below follows.
auto verify_minisign(const std::vector<TrustedKey>& keys, std::string_view signature_text)
    -> std::expected<MinisignChoice, VerifyError>;

// The check over a document held in memory. Only the prehashed form is accepted.
auto check_minisign_document(const TrustedKey& key, const MinisignSignature& signature, std::string_view document)
    -> std::expected<void, VerifyError>;

// The check over a file read in 1 MiB chunks, testing the token before every
// read. Only the prehashed form is accepted; fails also with Io or Cancelled.
auto check_minisign_file(const TrustedKey& key, const MinisignSignature& signature, const std::filesystem::path& path,
                         const CancellationToken& token) -> std::expected<void, VerifyError>;

}  // namespace pv
