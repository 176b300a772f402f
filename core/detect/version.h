#pragma once
// The one version model of the system: version texts of catalog releases, tool
// output and file names, their order, ranges of them, and a search for a version
// in free text. Pure functions, safe on any thread.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

// Invariant: 1 to 4 parts; `pre`, when present, is not empty.
struct Version {
    std::vector<std::uint64_t> parts;
    std::string text;  // the input without surrounding white space
    std::optional<std::string> pre;
    friend auto operator==(const Version&, const Version&) -> bool = default;
};

enum class CompareOp { GreaterOrEqual, Greater, LessOrEqual, Less, Exact };

struct VersionComparator {
    CompareOp op = CompareOp::Exact;
    Version version;
    friend auto operator==(const VersionComparator&, const VersionComparator&) -> bool = default;
};

using VersionRange = std::vector<VersionComparator>;

// The version order every ranking uses: parts numerically (a missing part is 0),
// then a version without `pre` above one with it, then the `pre` texts byte by
// byte. `text` takes no part.
auto compare_versions(const Version& a, const Version& b) -> std::strong_ordering;

// "5.2.2", "4.2.0-rc1", "1.0+build7" (a '+' starts `pre` like a '-'). The error
// is the whole input, untrimmed.
auto parse_version(std::string_view input) -> std::expected<Version, std::string>;

// ">=4.0, <5"; a piece without an operator is exact. The error is the failing
// comparator's version text, or the whole input when there is no comparator.
auto parse_version_range(std::string_view input) -> std::expected<VersionRange, std::string>;

// Whether every comparator holds; an empty range holds for every version.
auto version_matches(const VersionRange& range, const Version& v) -> bool;

// The first dotted number of two to four groups ("Krita 5.2.2 (git 1a2b)" gives
// "5.2.2"), unchanged.
auto find_version_in_text(std::string_view s) -> std::optional<std::string>;

}  // namespace pv
