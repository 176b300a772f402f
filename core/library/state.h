#pragma once
// The open library of a run and the candidates of the root choices, as the
// application context holds them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/library.h"
#include "core/library/root.h"

namespace pv {

// One folder offered by a root choice, as the dialog returned it.
struct RootCandidateEntry {
    std::string candidate_id;
    std::filesystem::path root;
    std::chrono::steady_clock::time_point probed_at;
};

inline constexpr std::chrono::seconds k_root_candidate_lifetime{600};

// The candidates in the order they were added. Invariant: once an operation
// failed halfway (`unusable`), nothing is read from or added to the list again.
struct RootCandidates {
    std::vector<RootCandidateEntry> entries;
    bool unusable = false;
};

// Both drop the entries 600 whole seconds old or older first. Remembering
// does nothing on an unusable list; finding answers nothing for it.
void remember_root_candidate(RootCandidates& list, RootCandidateEntry entry, std::chrono::steady_clock::time_point now);
auto find_root_candidate(RootCandidates& list, std::string_view id, std::chrono::steady_clock::time_point now)
    -> std::optional<std::filesystem::path>;

}  // namespace pv
