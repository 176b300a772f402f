#pragma once
// Minisign public keys: the key records that catalog and artifact signatures are
// checked against.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

struct TrustedKey {
    std::string key_id;                    // 16 upper-case hex digits, as minisign shows it
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" (or "ED")
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> public_key{};  // Ed25519
};

// Standard base64 with "=" padding; nothing when the text is not exactly that.
auto decode_base64(std::string_view text) -> std::optional<std::string>;

// The key id of a base64 key or signature line: bytes 2..9 read as a
// little-endian number and written as 16 upper-case hex digits.
auto minisign_key_id(std::string_view line) -> std::optional<std::string>;

// Each text is a two-line key file or a bare key line. The first text that cannot
// be read fails the whole call with a message the caller embeds.
auto parse_minisign_public_key(const std::vector<std::string>& texts) -> std::expected<std::vector<TrustedKey>, std::string>;

}  // namespace pv
