#pragma once
// How the install steps write an outside program's exit in their messages.

#include <cstdint>
#include <optional>
#include <string>

namespace pv {

// "Some(3)", or "None" when a signal ended the program.
inline auto exit_code_text(std::optional<std::int32_t> exit_code) -> std::string {
    return exit_code ? "Some(" + std::to_string(*exit_code) + ")" : "None";
}

}  // namespace pv
