/*
 * Flattens capabilities and permission sets into one sorted list of commands with their grants,
 * then judges each call against it. resolve does the joining once; check_call uses find for the
 * command and glob_match for the sender's window, and refusal_text words the verdict.
 */
#include "desktop/shell/acl.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "desktop/shell/key.h"

namespace pv::shell {

auto Acl::resolve(const std::vector<PermissionSet>& sets, const std::vector<Capability>& capabilities) -> Acl {
    // The map supplies the order and uniqueness that the binary search in find relies on. A
    // command reached through two capabilities gets one entry with two grants.
    std::map<std::string, std::vector<Grant>> by_command;
    for (const auto& cap : capabilities) {
        for (const auto& set_id : cap.sets) {
            auto set = std::find_if(sets.begin(), sets.end(), [&](const PermissionSet& s) { return s.id == set_id; });
            // A set id without a definition grants nothing and is passed over without an error.
            if (set == sets.end()) continue;
            for (const auto& command : set->commands)
                by_command[command].push_back(Grant{cap.windows, GrantContext::LocalPage});
        }
    }
    Acl acl;
    for (auto& [command, grants] : by_command) acl.entries_.push_back(AclEntry{command, std::move(grants)});
    return acl;
}

auto Acl::find(std::string_view command) const -> const AclEntry* {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), command,
                               [](const AclEntry& e, std::string_view c) { return e.command < c; });
    return it != entries_.end() && it->command == command ? &*it : nullptr;
}

// Greedy match that remembers only the latest star. With "*b" and "abb" the star first takes
// nothing, then "a", then "ab" after the first "b" leaves text over, and the last "b" completes
// the match.
auto glob_match(std::string_view pattern, std::string_view text) -> bool {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // Mismatch after a star: let it take one more character and retry the rest of the
            // pattern from there.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

auto allow_permission_name(std::string_view command) -> std::string {
    std::string out = "allow-";
    for (char c : command) out.push_back(c == '_' ? '-' : c);
    return out;
}

auto check_call(const CallFacts& call, std::string_view run_key, std::string_view page_origin, const Acl& acl)
    -> Verdict {
    // A call without a key gets the same verdict as one with a wrong key.
    if (!call.key || !keys_equal(*call.key, run_key)) return Verdict::WrongKey;
    const AclEntry* entry = acl.find(call.name);
    if (!entry) return Verdict::NotFound;
    bool own_page = call.origin && *call.origin == page_origin;
    for (const auto& grant : entry->grants) {
        switch (grant.context) {
            case GrantContext::LocalPage:
                // This continue belongs to the for loop and skips the grant; the break below only
                // leaves the switch and goes on to the window patterns.
                if (!own_page) continue;
                break;
        }
        // An empty label is an unknown window, which the pattern "*" would otherwise match.
        for (const auto& pattern : grant.windows)
            if (!call.window_label.empty() && glob_match(pattern, call.window_label)) return Verdict::Pass;
    }
    return Verdict::NotAllowed;
}

auto refusal_text(Verdict verdict, std::string_view name) -> std::string {
    switch (verdict) {
        case Verdict::Pass: return {};
        case Verdict::WrongKey: return fmt::format("Aufruf {} abgelehnt: ungültiger Schlüssel", name);
        case Verdict::NotFound: return fmt::format("Command {} not found", name);
        case Verdict::NotAllowed: return fmt::format("Command {} not allowed by ACL", name);
    }
    return {};
}

}  // namespace pv::shell
