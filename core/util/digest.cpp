#include "core/util/digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/util/unique_fd.h"

namespace pv {
namespace {

constexpr size_t k_chunk = 1024 * 1024;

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

auto sha256_file_hex(const std::filesystem::path& path) -> std::expected<std::string, std::error_code> {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    // One buffer per call, so memory does not grow with the file.
    std::vector<unsigned char> buffer(k_chunk);
    MdCtx ctx = new_sha256();
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) != 1) std::abort();
    }
    return finish(ctx.get());
}

auto short_hash_id(std::string_view text) -> std::string {
    MdCtx ctx = new_sha256();
    if (EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1) std::abort();
    return finish(ctx.get()).substr(0, 12);
}

}  // namespace pv
