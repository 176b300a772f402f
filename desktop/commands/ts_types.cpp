#include "desktop/commands/ts_types.h"

#include "core/json/writer.h"

namespace pv::commands::ts_detail {

auto quoted(std::string_view text) -> std::string {
    std::string out;
    json::append_string(out, text);
    return out;
}

auto property(std::string_view name) -> std::string {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
    return plain ? std::string(name) : quoted(name);
}

auto grouped(const std::string& type) -> std::string {
    // Only a top-level " | " needs the parentheses; one inside braces or angle
    // brackets is already enclosed.
    int depth = 0;
    for (std::size_t i = 0; i < type.size(); ++i) {
        char c = type[i];
        if (c == '{' || c == '(' || c == '<' || c == '[') ++depth;
        else if (c == '}' || c == ')' || c == '>' || c == ']') --depth;
        else if (c == '"') {
            for (++i; i < type.size() && type[i] != '"'; ++i)
                if (type[i] == '\\') ++i;
        } else if (c == '|' && depth == 0) {
            return "(" + type + ")";
        }
    }
    return type;
}

}  // namespace pv::commands::ts_detail
