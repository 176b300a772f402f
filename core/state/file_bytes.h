#pragma once
// Whole-file reading for the files this module loads at start-up.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error/io_error.h"

namespace pv {

// The file's bytes; none when nothing exists at the path. Every other failure
// (no permission, a folder of that name, an I/O error) is an IoError of Read.
auto read_file_bytes(const std::filesystem::path& path) -> std::expected<std::optional<std::string>, IoError>;

}  // namespace pv
