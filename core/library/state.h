#pragma once
// The open library of a run and the candidates of the root choices, as the
// application context holds them.

#include <chrono>
#include <string>

#include "core/library/library.h"
#include "core/library/root.h"

namespace pv {

// One folder offered by a root choice, until it is used or expires.
struct RootCandidateEntry {
    std::string candidate_id;
    RootCandidate root;
    std::chrono::steady_clock::time_point probed_at;
};

inline constexpr std::chrono::seconds k_root_candidate_lifetime{600};

}  // namespace pv
