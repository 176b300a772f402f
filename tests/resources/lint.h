#pragma once
// Checks a packs folder as the program will use it: the brand kit and the
// project templates load without a warning, every reference they make is a
// file the pvasset scheme serves, names point at things that exist, and the
// tree holds nothing else. Each finding is one line of text.

#include <filesystem>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"

namespace pv::test {

// Largest the brand kit, templates and samples may grow together.
inline constexpr std::uintmax_t k_resource_budget_bytes = 3 * 1024 * 1024;

auto lint_packs(const std::filesystem::path& packs, const Catalog& catalog) -> std::vector<std::string>;

}  // namespace pv::test
