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

// EVP only fails on allocation or a broken provider, which no input can cause.
auto new_sha256() -> MdCtx {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
    return ctx;
}

auto finish(EVP_MD_CTX* ctx) -> std::string {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) std::abort();
    return hex(digest, length);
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

auto Sha256::finish_hex() -> std::string {
    auto hex_digest = finish(ctx_->md.get());
    ctx_->md = new_sha256();
    return hex_digest;
}

auto lower_hex(std::span<const std::uint8_t> bytes) -> std::string {
    return hex(bytes.data(), static_cast<unsigned>(bytes.size()));
}

auto short_hash_id(std::string_view text) -> std::string {
    MdCtx ctx = new_sha256();
    if (EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) std::abort();
    return finish(ctx.get()).substr(0, 12);
}

}  // namespace pv
