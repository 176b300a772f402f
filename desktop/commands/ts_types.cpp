/*
 * Keeps the set of named TypeScript declarations and builds the small pieces of text that type
 * descriptions are put together from. Declarations are keyed by name, and merging two sets accepts
 * a repeated name only with identical text. The helpers work on finished strings: member lines
 * arrive complete with their semicolons, and union types get parentheses only where leaving them
 * out would change the meaning.
 */
#include "desktop/commands/ts_types.h"

#include "core/json/writer.h"

namespace pv::commands {

auto TsDeclarations::differs(const std::string& name) const -> std::optional<bool> {
    auto it = differs_.find(name);
    if (it == differs_.end()) return std::nullopt;
    return it->second;
}

// Returns the first name whose two texts disagree, or an empty string once all is merged. Names
// taken over before a conflict stay in this set.
auto TsDeclarations::merge(const TsDeclarations& other) -> std::string {
    for (const auto& [name, text] : other.texts_) {
        auto [it, fresh] = texts_.try_emplace(name, text);
        if (!fresh && it->second != text) return name;
    }
    // On a name known to both sides, the value already here wins.
    for (const auto& [name, value] : other.differs_) differs_.try_emplace(name, value);
    return {};
}

}  // namespace pv::commands

namespace pv::commands::ts_detail {

auto quoted(std::string_view text) -> std::string {
    std::string out;
    json::append_string(out, text);
    return out;
}

auto property(std::string_view name) -> std::string {
    // `size2` stays bare; `2size`, `a-b` and the empty name come out quoted.
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
    return plain ? std::string(name) : quoted(name);
}

// `A | B` becomes `(A | B)`, so a following `[]` applies to the whole union; `Record<string, A |
// null>` comes back unchanged.
auto grouped(const std::string& type) -> std::string {
    // Only a top-level " | " needs the parentheses; one inside braces or angle
    // brackets is already enclosed.
    int depth = 0;
    for (std::size_t i = 0; i < type.size(); ++i) {
        char c = type[i];
        if (c == '{' || c == '(' || c == '<' || c == '[') ++depth;
        else if (c == '}' || c == ')' || c == '>' || c == ']') --depth;
        else if (c == '"') {
            // Skips a string literal, so a bar or bracket inside it does not count. A backslash
            // also skips the next character, which keeps an escaped quote from ending the literal
            // early.
            for (++i; i < type.size() && type[i] != '"'; ++i)
                if (type[i] == '\\') ++i;
        } else if (c == '|' && depth == 0) {
            return "(" + type + ")";
        }
    }
    return type;
}

auto inline_object(const std::vector<std::string>& members) -> std::string {
    std::string out = "{";
    for (const auto& m : members) out += " " + m;
    return out + " }";
}

auto interface_body(const std::vector<std::string>& members) -> std::string {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (const auto& m : members) out += "  " + m + "\n";
    return out + "}";
}

}  // namespace pv::commands::ts_detail
