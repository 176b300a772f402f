#pragma once
// Content digests (full SHA-256, lower-case hexadecimal) and the 12-digit short
// ids derived from text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pv {

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits. Fails
// with the system error of opening or reading, without path or operation: the
// caller knows which file it asked for and why.
auto sha256_file_hex(const std::filesystem::path& path) -> std::expected<std::string, std::error_code>;

// The first 12 hexadecimal digits of the SHA-256 of the text's bytes.
auto short_hash_id(std::string_view text) -> std::string;

}  // namespace pv
