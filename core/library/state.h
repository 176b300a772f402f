#pragma once
// The open library of a run and the candidates of the last root choice, as the
// application context holds them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/library/library.h"

namespace pv {

enum class RootProblem { NotWritable, InsideAppData, SystemDirectory, VeryLarge };

// A folder offered as library root by the last folder choice.
struct RootCandidate {
    std::string candidate_id;
    std::filesystem::path path;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t project_count = 0;
    bool initialized = false;
    std::vector<RootProblem> problems;
    std::optional<std::string> sync_tool_platform;
};

}  // namespace pv
