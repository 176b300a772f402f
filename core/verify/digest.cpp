/*
 * Turns the platform's file digest results into the verifier's own errors. Both functions end in
 * digest_file_bytes: sha256_file goes through digest_file and repacks the vector as a fixed array.
 */
#include "core/verify/digest.h"

#include <algorithm>

#include "core/util/try.h"

namespace pv {

auto digest_file(const std::filesystem::path& path, FileDigest algorithm, const CancellationToken& token)
    -> std::expected<std::vector<std::uint8_t>, VerifyError> {
    auto digest = digest_file_bytes(path, algorithm, token);
    if (!digest) {
        // Cancellation is tested first because std::get<SystemError> would throw on a
        // DigestCancelled value.
        if (std::holds_alternative<DigestCancelled>(digest.error()))
            return std::unexpected(VerifyError(VerifyError::Cancelled{}));
        return std::unexpected(VerifyError(io_error_read(path, std::get<SystemError>(std::move(digest).error()))));
    }
    return std::move(*digest);
}

auto sha256_file(const std::filesystem::path& path, const CancellationToken& token)
    -> std::expected<std::array<std::uint8_t, 32>, VerifyError> {
    auto bytes = PV_TRY(digest_file(path, FileDigest::Sha256, token));
    std::array<std::uint8_t, 32> digest{};
    // Copies 32 bytes without a length test.
    std::copy_n(bytes.begin(), digest.size(), digest.begin());
    return digest;
}

}  // namespace pv
