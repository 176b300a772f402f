#pragma once
// Content digests (full SHA-256, lower-case hexadecimal) and the 12-digit short
// ids derived from text. Files are hashed in core/platform/file_digest.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pv {

// Files are hashed, and copied while hashed, in pieces of this size.
inline constexpr std::size_t k_digest_chunk_bytes = 1'048'576;

// A SHA-256 fed piece by piece, for bytes that pass by on their way elsewhere.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::byte> bytes);
    // The 32 raw bytes; the hasher starts afresh afterwards.
    auto finish() -> std::array<std::uint8_t, 32>;
    // 64 lower-case hexadecimal digits; the hasher starts afresh afterwards.
    auto finish_hex() -> std::string;

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// The bytes as lower-case hexadecimal digits, two a byte.
auto lower_hex(std::span<const std::uint8_t> bytes) -> std::string;

// The first 12 hexadecimal digits of the SHA-256 of the text's bytes.
auto short_hash_id(std::string_view text) -> std::string;

}  // namespace pv
