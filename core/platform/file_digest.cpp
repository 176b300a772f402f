#include "core/platform/file_digest.h"

#include <openssl/evp.h>

#include <fcntl.h>

#include <cstdlib>
#include <memory>

#include "core/platform/file_io.h"
#include "core/util/digest.h"
#include "core/util/try.h"

namespace pv {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

auto evp_md(FileDigest algorithm) -> const EVP_MD* {
    switch (algorithm) {
        case FileDigest::Sha256: return EVP_sha256();
        case FileDigest::Blake2b512: return EVP_blake2b512();
    }
    std::abort();
}

}  // namespace

auto digest_file_bytes(const std::filesystem::path& path, FileDigest algorithm, const CancellationToken& token)
    -> std::expected<std::vector<std::uint8_t>, FileDigestFailure> {
    // Non-blocking open: a FIFO without a writer must not hang a job that was
    // cancelled before its first read. The flag is cleared again right after.
    auto file = PV_TRY(open_fd(path, O_RDONLY | O_NONBLOCK));
    if (const int flags = ::fcntl(file.get(), F_GETFL);
        flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return std::unexpected(SystemError::last_os_error());

    // EVP fails only on allocation or a broken provider, which no input can cause.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), evp_md(algorithm), nullptr) != 1) std::abort();
    std::vector<std::uint8_t> buffer(k_digest_chunk_bytes);  // one per call: memory stays flat
    for (;;) {
        if (token.is_cancelled()) return std::unexpected(DigestCancelled{});
        auto got = PV_TRY(read_some(file.get(), buffer.data(), buffer.size()));
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), got) != 1) std::abort();
    }
    std::vector<std::uint8_t> digest(static_cast<std::size_t>(EVP_MD_get_size(evp_md(algorithm))));
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) std::abort();
    return digest;
}

auto sha256_file_hex(const std::filesystem::path& path) -> std::expected<std::string, std::error_code> {
    auto digest = digest_file_bytes(path, FileDigest::Sha256, CancellationToken{});
    if (!digest) {
        // Nothing cancels the token made here, so the failure is the system's.
        const auto& cause = std::get<SystemError>(digest.error());
        return std::unexpected(std::error_code(cause.code(), std::system_category()));
    }
    return lower_hex(*digest);
}

}  // namespace pv
