#include "core/verify/digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/util/try.h"
#include "core/util/unique_fd.h"

namespace pv {
namespace {

constexpr std::size_t k_chunk = 1024 * 1024;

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

auto digest_file(const std::filesystem::path& path, FileDigest algorithm, const CancellationToken& token)
    -> std::expected<std::vector<std::uint8_t>, VerifyError> {
    // Non-blocking open: a FIFO without a writer must not hang a job that was
    // cancelled before its first read. The flag is cleared again right after.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return std::unexpected(VerifyError(io_error_read(path, SystemError::last_os_error())));
    if (const int flags = ::fcntl(file.get(), F_GETFL); flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return std::unexpected(VerifyError(io_error_read(path, SystemError::last_os_error())));

    // EVP fails only on allocation or a broken provider, which no input can cause.
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), evp_md(algorithm), nullptr) != 1) std::abort();
    std::vector<std::uint8_t> buffer(k_chunk);  // zero-filled, one per call: memory stays flat
    for (;;) {
        if (token.is_cancelled()) return std::unexpected(VerifyError(VerifyError::Cancelled{}));
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(VerifyError(io_error_read(path, SystemError::last_os_error())));
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) std::abort();
    }
    std::vector<std::uint8_t> digest(static_cast<std::size_t>(EVP_MD_get_size(evp_md(algorithm))));
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) std::abort();
    return digest;
}

auto sha256_file(const std::filesystem::path& path, const CancellationToken& token)
    -> std::expected<std::array<std::uint8_t, 32>, VerifyError> {
    auto bytes = PV_TRY(digest_file(path, FileDigest::Sha256, token));
    std::array<std::uint8_t, 32> digest{};
    std::copy_n(bytes.begin(), digest.size(), digest.begin());
    return digest;
}

}  // namespace pv
