#pragma once
// Semantic versions (major.minor.patch with optional pre-release and build
// parts), as the application's own version and the catalog's bounds use them.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;             // ignored in comparisons

    auto text() const -> std::string;
};

// Precedence of SemVer 2.0.0; the build part does not count.
auto compare_semver(const SemVer& a, const SemVer& b) -> std::strong_ordering;

// Strict: three numeric parts without leading zeros; "1.0" and "v1.0.0" fail.
// The error is the parser's message.
auto parse_semver(std::string_view text) -> std::expected<SemVer, std::string>;

}  // namespace pv
