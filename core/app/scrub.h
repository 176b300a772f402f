#pragma once
// Texts that leave the machine in a diagnostics archive lose every written
// form of the user's home folder ("~") and of the login names ("<benutzer>").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

inline constexpr std::string_view k_scrubbed_home = "~";
inline constexpr std::string_view k_scrubbed_login = "<benutzer>";

// What one export hides. The names may repeat; an empty or very short home
// hides nothing of the home folder.
struct ScrubContext {
    std::string home;
    std::vector<std::string> login_names;
};

// The home folder as text (ill-formed UTF-8 replaced) and the values of
// USERNAME, USER and LOGNAME in this order, each when set, well-formed UTF-8
// and not empty.
auto scrub_context_from_environment(const std::optional<std::filesystem::path>& home) -> ScrubContext;

// The spellings of the home folder that are replaced, in the order they are
// applied: longest first.
auto home_scrub_patterns(std::string_view home) -> std::vector<std::string>;

// The names replaced as whole words, in the order they are applied.
auto login_scrub_candidates(const ScrubContext& context) -> std::vector<std::string>;

// The home folder first, then the names, so that a name inside the home path
// never breaks up the path before it is found.
auto scrub_text(std::string_view text, const ScrubContext& context) -> std::string;

}  // namespace pv
