#pragma once
// Digests of files on disk that a running job can cancel.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "core/error/core_error.h"
#include "core/platform/file_digest.h"
#include "core/util/cancellation.h"

namespace pv {

// digest_file_bytes for a job: fails with Io (read, the path) or Cancelled.
auto digest_file(const std::filesystem::path& path, FileDigest algorithm, const CancellationToken& token)
    -> std::expected<std::vector<std::uint8_t>, VerifyError>;

// The 32 raw bytes of the file's SHA-256; callers write them as lower-case hex.
auto sha256_file(const std::filesystem::path& path, const CancellationToken& token)
    -> std::expected<std::array<std::uint8_t, 32>, VerifyError>;

}  // namespace pv
