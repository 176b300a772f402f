// Whatever the input, an accepted relative path is one that cannot climb out of
// its root or name something other than a plain file below it.

#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "core/util/unicode.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

auto has_control_char(std::string_view text) -> bool {
    const auto code_points = pv::utf8_code_points(text);
    require(code_points.has_value());  // accepted text is always well-formed
    for (char32_t c : *code_points) {
        if (pv::is_control_char(c)) return true;
    }
    return false;
}

auto is_ascii_letter(char c) -> bool { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void check_accepted_name(std::string_view name) {
    require(!name.empty() && name != "." && name != "..");
    require(name.find_first_of("/\\:") == std::string_view::npos);
    require(!has_control_char(name));
    require(name.size() <= pv::k_max_name_bytes);
    require(name.back() != '.' && name.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto names = pv::parse_relative_path(text)) {
        require(!names->empty());
        require(text.front() != '/' && text.front() != '\\');  // no absolute or UNC form
        require(!(text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'));  // no drive
        require(!has_control_char(text));
        for (const auto& name : *names) {
            check_accepted_name(name);
            require(pv::check_path_component(name).has_value());
        }
    }

    if (pv::check_path_component(text)) check_accepted_name(text);

    // A sanitised name is always accepted and never hidden.
    const std::string sanitized = pv::sanitize_file_name(text);
    require(pv::check_path_component(sanitized).has_value());
    require(!sanitized.empty() && sanitized.front() != '.');
    return 0;
}
