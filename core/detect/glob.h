#pragma once
// Glob patterns as the catalog writes them: * ? [set] [!set] [^set] {a,b} and
// \ for a literal character. Case-sensitive. Names are whole file names
// ("krita-*.AppImage"); paths are relative paths with "/" between names, in
// which "/" is an ordinary character (so * crosses folders) and a "**" that
// stands as a whole name also matches no folder at all ("**/bin/app" finds
// "bin/app").

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

enum class GlobMode { Name, Path };

class GlobMatcher {
public:
    // A German account of what does not parse (an unclosed bracket or brace, a
    // stray closing brace, a trailing backslash).
    static auto compile(std::string_view pattern, GlobMode mode = GlobMode::Name)
        -> std::expected<GlobMatcher, std::string>;
    auto matches(std::string_view text) const -> bool;
    auto pattern() const -> const std::string& { return pattern_; }

private:
    GlobMatcher(std::string pattern, GlobMode mode) : pattern_(std::move(pattern)), mode_(mode) {}
    std::string pattern_;
    GlobMode mode_ = GlobMode::Name;
};

// The matchers of the patterns that parse, in their order.
auto compile_globs(const std::vector<std::string>& patterns) -> std::vector<GlobMatcher>;

}  // namespace pv
