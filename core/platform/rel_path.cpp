/*
 * Turns relative path text from outside into checked names and can append them to a root, working
 * on the text alone. join_relative calls parse_relative_path, which first refuses text that is bad
 * as a whole, then cuts it at either slash and passes each piece to check_path_component. The
 * first failure ends the work, so a caller gets the full result or one PathError.
 */
#include "core/platform/rel_path.h"

#include "core/util/unicode.h"
#include "core/util/try.h"

#include <algorithm>
#include <array>

namespace pv {
namespace {

// The device names Windows resolves in every folder, whatever the extension.
constexpr std::array<std::string_view, 27> k_reserved_names{
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2",   "COM3",   "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1",   "LPT2",   "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CLOCK$", "CONOUT$",
};

// Only the part before the first dot counts: "nul .txt" gives "nul ", which is trimmed and
// upper-cased to NUL and so is reserved, while "null.txt" is not. NFKC turns compatibility forms,
// such as a superscript 1 after COM, into the plain characters of the table.
auto is_reserved_base(std::string_view name) -> bool {
    const std::string_view base = name.substr(0, name.find('.'));
    const std::string folded = to_upper_full(to_nfkc(trim_white_space_end(base)));
    return std::ranges::find(k_reserved_names, folded) != k_reserved_names.end();
}

auto is_ascii_letter(char c) -> bool { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

auto check_path_component(std::string_view name) -> std::expected<void, PathError> {
    if (name.empty() || name == ".") return std::unexpected(PathError::CurrentDirOrEmpty);
    if (name == "..") return std::unexpected(PathError::ParentTraversal);
    const auto code_points = utf8_code_points(name);
    if (!code_points || std::ranges::any_of(*code_points, is_forbidden_name_char)) {
        return std::unexpected(PathError::InvalidChars);
    }
    if (name.size() > k_max_name_bytes) return std::unexpected(PathError::TooLong);
    if (name.back() == ' ' || name.back() == '.') return std::unexpected(PathError::TrailingDotOrSpace);
    if (is_reserved_base(name)) return std::unexpected(PathError::ReservedName);
    return {};
}

auto parse_relative_path(std::string_view text) -> std::expected<std::vector<std::string>, PathError> {
    if (text.empty()) return std::unexpected(PathError::Empty);
    // Before anything else: a control character must not be able to hide
    // behind an earlier, milder finding.
    const auto code_points = utf8_code_points(text);
    if (!code_points || std::ranges::any_of(*code_points, is_control_char)) {
        return std::unexpected(PathError::InvalidChars);
    }
    if (text.front() == '/' || text.front() == '\\') return std::unexpected(PathError::Absolute);
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return std::unexpected(PathError::DriveOrUnc);

    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of("/\\", start);
        const std::string_view name = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty pieces are checked too, so "a//b" and "a/" both fail with CurrentDirOrEmpty
        // instead of being shortened.
        PV_TRY_VOID(check_path_component(name));
        names.emplace_back(name);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return names;
}

auto join_relative(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, PathError> {
    auto names = PV_TRY(parse_relative_path(text));
    std::filesystem::path joined = root;
    // Checked names hold no slash or colon, so no append can be absolute and replace the root.
    for (const auto& name : names) joined /= name;
    return joined;
}

}  // namespace pv
