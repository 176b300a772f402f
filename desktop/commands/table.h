#pragma once
// The command table: every command of the page, by name, and what is derived
// from it: the dispatch of a call, the permission list the layer checks before
// it, and the page's typed client.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/runtime.h"
#include "desktop/commands/command.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/acl.h"
#include "desktop/shell/host.h"

namespace pv::commands {

// Invariant: sorted by name in byte order, one entry per name, every set id
// grants the same windows in all its entries.
class CommandTable {
public:
    CommandTable() = default;
    // Aborts on a repeated name or a set whose entries disagree on windows:
    // both are faults of the declarations, found by the first test that runs.
    static auto from(std::vector<std::vector<CommandSpec>> families) -> CommandTable;

    auto find(std::string_view name) const -> const CommandSpec*;
    auto entries() const -> std::span<const CommandSpec> { return entries_; }

private:
    std::vector<CommandSpec> entries_;
};

// The application's table: every family that exists.
auto application_commands() -> const CommandTable&;

// Matches the call's name exactly; on a match starts its task on the
// context's runtime and returns true, the answer following from the task.
// Without a state every command is refused at once (true: the call is
// answered). Never blocks; the only bodies it runs itself are those of the
// commands that answer at once (no Task), which copy state out of memory.
auto dispatch(const CommandTable& table, shell::Host& host, std::shared_ptr<shell::Call> call,
              std::shared_ptr<desktop::AppState> state) -> bool;

// The layer's command handler: the application's table and managed state.
auto invoke_handler(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool;

// The refusal while no application state is registered.
auto no_state_text(std::string_view command) -> std::string;

// The family sets in the order of their first command, each listing its
// commands in table order; and one capability per distinct window list.
auto permission_sets(const CommandTable& table) -> std::vector<shell::PermissionSet>;
auto capabilities(const CommandTable& table) -> std::vector<shell::Capability>;
auto resolve_acl(const CommandTable& table) -> shell::Acl;

// The page's typed contract: the named records with the application events'
// payloads (web/src/bridge/records.generated.ts), and the commands with their
// requests, progress families and results (web/src/bridge/commands.generated.ts).
// Aborts when two types declare the same page name differently.
struct TypeScriptClient {
    std::string records;
    std::string commands;
};
auto typescript_client(const CommandTable& table) -> TypeScriptClient;

}  // namespace pv::commands
