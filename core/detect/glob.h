#pragma once
// Whole-name glob patterns as the catalog writes them ("krita-*.AppImage"):
// * ? [set] [!set] [^set] {a,b} and \ for a literal character. Case-sensitive.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

class GlobMatcher {
public:
    // Nothing when the pattern does not parse (an unclosed bracket or brace, a
    // trailing backslash).
    static auto compile(std::string_view pattern) -> std::optional<GlobMatcher>;
    auto matches(std::string_view name) const -> bool;
    auto pattern() const -> const std::string& { return pattern_; }

private:
    explicit GlobMatcher(std::string pattern) : pattern_(std::move(pattern)) {}
    std::string pattern_;
};

// The matchers of the patterns that parse, in their order.
auto compile_globs(const std::vector<std::string>& patterns) -> std::vector<GlobMatcher>;

}  // namespace pv
