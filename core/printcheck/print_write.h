#pragma once
// Where a print export puts its files. An export replaces only the file the
// save dialog confirmed; into a folder it claims names that nothing holds at
// the moment of writing, so a file made after the name was picked survives.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/error/core_error.h"
#include "core/printcheck/placement.h"

namespace pv {

// The path the save dialog confirmed; it and its record are replaced.
struct ReplaceChosen {
    std::filesystem::path path;
};
// "name", then "stem (2).ext", "stem (3).ext", ... in the folder: the first n
// whose print file and, when a record is written, whose record are both free.
struct ClaimFree {
    std::filesystem::path folder;
    std::string name;
};
using PrintWriteTarget = std::variant<ReplaceChosen, ClaimFree>;

struct WrittenPrint {
    std::filesystem::path print_path;
    std::optional<std::filesystem::path> record_path;
};

// The record for a print file of that name, or none when no record is written.
using PlacementFor = std::function<std::optional<PlacementRecord>(const std::string& file_name)>;

// The n-th candidate name: "a.png", "a (2).png", ...
auto claim_candidate_name(const std::string& name, std::uint64_t n) -> std::string;

// The print file, then its record. A failure is PrintError::Io.
auto write_print_files(const PrintWriteTarget& target, std::span<const std::uint8_t> png, const PlacementFor& record_for)
    -> std::expected<WrittenPrint, PrintError>;

}  // namespace pv
