#pragma once
// Digests of files on disk, read in pieces into one buffer so memory stays
// flat, and cancellable between pieces.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/error/io_error.h"
#include "core/util/cancellation.h"

namespace pv {

enum class FileDigest { Sha256, Blake2b512 };

struct DigestCancelled {};
using FileDigestFailure = std::variant<SystemError, DigestCancelled>;

// The raw digest of the file's bytes, read in k_digest_chunk_bytes pieces. The
// open does not block, so a named pipe without a writer cannot hang the
// caller; the token is tested before every read, the first included, so a
// cancelled job reads nothing. Fails with the system error of opening or
// reading, or DigestCancelled.
auto digest_file_bytes(const std::filesystem::path& path, FileDigest algorithm, const CancellationToken& token)
    -> std::expected<std::vector<std::uint8_t>, FileDigestFailure>;

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits. Fails
// with the system error of opening or reading, without path or operation: the
// caller knows which file it asked for and why.
auto sha256_file_hex(const std::filesystem::path& path) -> std::expected<std::string, std::error_code>;

}  // namespace pv
