#include "core/util/digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>


namespace pv {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

auto hex(const unsigned char* bytes, unsigned length) -> std::string {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// Fetched once: an implicit fetch on every init is a provider look-up under
// a lock, which a scan that derives an id per file pays a hundred thousand times.
auto sha256_method() -> const EVP_MD* {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    if (!md) std::abort();
    return md;
}

// EVP only fails on allocation or a broken provider, which no input can cause.
auto new_sha256() -> MdCtx {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha256_method(), nullptr) != 1) std::abort();
    return ctx;
}

}  // namespace

struct Sha256::Context {
    MdCtx md = new_sha256();
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
    if (EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1) std::abort();
}

auto Sha256::finish() -> std::array<std::uint8_t, 32> {
    std::array<std::uint8_t, 32> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx_->md.get(), digest.data(), &length) != 1 || length != digest.size()) std::abort();
    ctx_->md = new_sha256();
    return digest;
}

auto Sha256::finish_hex() -> std::string { return lower_hex(finish()); }

auto lower_hex(std::span<const std::uint8_t> bytes) -> std::string {
    return hex(bytes.data(), static_cast<unsigned>(bytes.size()));
}

auto short_hash_id(std::string_view text) -> std::string {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, sha256_method(), nullptr) != 1) std::abort();
    return hex(digest, 6);
}

}  // namespace pv
