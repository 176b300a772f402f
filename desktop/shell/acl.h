#pragma once
// The permission list of the page's calls: which windows, on which page, may
// call which command; and the check every call passes before the command table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::shell {

// Where a grant applies: only the application's own embedded page.
enum class GrantContext { LocalPage };

struct Grant {
    std::vector<std::string> windows;  // glob patterns over window labels ("*", "?")
    GrantContext context = GrantContext::LocalPage;
};

struct AclEntry {
    std::string command;
    std::vector<Grant> grants;
};

// A family set: an identifier ("allow-library") and the commands it allows.
struct PermissionSet {
    std::string id;
    std::vector<std::string> commands;
};

// A capability grants the sets to the windows matching its patterns.
struct Capability {
    std::string id;
    std::vector<std::string> windows;
    std::vector<std::string> sets;
};

// Invariant: entries sorted by command name in byte order, one per name.
class Acl {
public:
    Acl() = default;
    static auto resolve(const std::vector<PermissionSet>& sets, const std::vector<Capability>& capabilities) -> Acl;

    auto find(std::string_view command) const -> const AclEntry*;
    auto entries() const -> const std::vector<AclEntry>& { return entries_; }

private:
    std::vector<AclEntry> entries_;
};

auto glob_match(std::string_view pattern, std::string_view text) -> bool;

// Page-side "allow-library-scan" for library_scan.
auto allow_permission_name(std::string_view command) -> std::string;

struct CallFacts {
    std::string name;
    std::optional<std::string> key;     // the key the call carried
    std::optional<std::string> origin;  // the request's "Origin"
    std::string window_label;           // empty when the sender is no known window
};

enum class Verdict { Pass, WrongKey, NotFound, NotAllowed };

// Key first, so that nothing about the table leaks to a caller without it; a
// name outside the table is "not found" (the table and the list hold the same
// names), a name in it from another window or page is "not allowed".
auto check_call(const CallFacts& call, std::string_view run_key, std::string_view page_origin, const Acl& acl)
    -> Verdict;

// The layer's text for a refused call.
auto refusal_text(Verdict verdict, std::string_view name) -> std::string;

}  // namespace pv::shell
