#include "desktop/commands/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <map>

#include "core/app/context.h"
#include "core/app/exports.h"
#include "core/events/app_event.h"
#include "core/json/writer.h"
#include "desktop/commands/families.h"

namespace pv::commands {
namespace {

[[noreturn]] void declaration_fault(const std::string& text) {
    std::fprintf(stderr, "Befehlstabelle fehlerhaft: %s\n", text.c_str());
    std::abort();
}

auto joined(const std::vector<std::string>& items, std::string_view sep) -> std::string {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
    return out;
}

template <class... E>
auto event_payloads(std::type_identity<std::variant<E...>>, TsDeclarations& decls) -> std::string {
    std::string out = "// The payload of each application event, by the event's name.\nexport interface AppEventPayloads {\n";
    ((out += fmt::format(
          "  {}: {};\n", ts_detail::quoted(app_event_name_of<E>),
          ts_type<std::remove_cvref_t<decltype(app_event_record(std::declval<const E&>()))>>(TsUse::Output, decls))),
     ...);
    return out + "}\n\nexport type AppEventName = keyof AppEventPayloads;\n";
}

auto app_event_payloads_typescript(TsDeclarations& decls) -> std::string {
    return event_payloads(std::type_identity<AppEvent>{}, decls);
}

auto is_word_char(char c) -> bool { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Whether `name` stands in `type` as a whole word.
auto refers_to(const std::string& type, const std::string& name) -> bool {
    for (auto at = type.find(name); at != std::string::npos; at = type.find(name, at + 1)) {
        bool starts = at == 0 || !is_word_char(type[at - 1]);
        bool ends = at + name.size() == type.size() || !is_word_char(type[at + name.size()]);
        if (starts && ends) return true;
    }
    return false;
}

auto renamed(std::string text, const std::map<std::string, std::string>& renames) -> std::string {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (is_word_char(text[i]) && (i == 0 || !is_word_char(text[i - 1]))) {
            std::size_t end = i;
            while (end < text.size() && is_word_char(text[end])) ++end;
            auto word = text.substr(i, end - i);
            auto it = renames.find(word);
            out += it == renames.end() ? word : it->second;
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

auto CommandTable::from(std::vector<std::vector<CommandSpec>> families) -> CommandTable {
    CommandTable table;
    for (auto& family : families)
        for (auto& spec : family) table.entries_.push_back(std::move(spec));
    std::sort(table.entries_.begin(), table.entries_.end(),
              [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
    std::map<std::string_view, const std::vector<std::string>*> set_windows;
    for (std::size_t i = 0; i < table.entries_.size(); ++i) {
        const auto& e = table.entries_[i];
        if (i > 0 && table.entries_[i - 1].name == e.name) declaration_fault(fmt::format("{} doppelt", e.name));
        auto [it, fresh] = set_windows.try_emplace(e.permission_set, &e.windows);
        if (!fresh && *it->second != e.windows)
            declaration_fault(fmt::format("{} mit anderen Fenstern als {}", e.name, e.permission_set));
    }
    return table;
}

auto CommandTable::find(std::string_view name) const -> const CommandSpec* {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const CommandSpec& e, std::string_view n) { return e.name < n; });
    return it != entries_.end() && it->name == name ? &*it : nullptr;
}

auto application_commands() -> const CommandTable& {
    // One family per line, in name order.
    static const CommandTable table = CommandTable::from({
        app_commands(),
        bgremove_commands(),
        brand_commands(),
        catalog_commands(),
        files_commands(),
        install_commands(),
        jobs_commands(),
        library_commands(),
        printcheck_commands(),
        programs_commands(),
        projects_commands(),
        settings_commands(),
        setup_commands(),
        updater_commands(),
    });
    return table;
}

auto no_state_text(std::string_view command) -> std::string {
    return fmt::format("Befehl {} abgelehnt: der Zustand für `ctx` ist nicht verfügbar", command);
}

auto dispatch(const CommandTable& table, shell::Host& host, std::shared_ptr<shell::Call> call,
              std::shared_ptr<desktop::AppState> state) -> bool {
    const CommandSpec* spec = table.find(call->name());
    if (!spec) return false;
    if (!state || !state->ctx || !state->ctx->runtime) {
        call->answer_text(no_state_text(call->name()));
        return true;
    }
    Runtime* runtime = state->ctx->runtime.get();
    CommandContext ctx{&host, std::move(state), call->window_label()};
    spec->start(Invocation{std::move(ctx), std::move(call), runtime, spec->reading});
    return true;
}

auto invoke_handler(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    return dispatch(application_commands(), host, std::move(call), host.state<desktop::AppState>());
}

auto permission_sets(const CommandTable& table) -> std::vector<shell::PermissionSet> {
    std::vector<shell::PermissionSet> sets;
    for (const auto& e : table.entries()) {
        auto it = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.id == e.permission_set; });
        if (it == sets.end()) it = sets.insert(sets.end(), shell::PermissionSet{std::string(e.permission_set), {}});
        it->commands.emplace_back(e.name);
    }
    return sets;
}

auto capabilities(const CommandTable& table) -> std::vector<shell::Capability> {
    std::vector<shell::Capability> caps;
    for (const auto& e : table.entries()) {
        auto it = std::find_if(caps.begin(), caps.end(), [&](const auto& c) { return c.windows == e.windows; });
        if (it == caps.end()) it = caps.insert(caps.end(), shell::Capability{joined(e.windows, "+"), e.windows, {}});
        if (std::find(it->sets.begin(), it->sets.end(), e.permission_set) == it->sets.end())
            it->sets.emplace_back(e.permission_set);
    }
    return caps;
}

auto resolve_acl(const CommandTable& table) -> shell::Acl {
    return shell::Acl::resolve(permission_sets(table), capabilities(table));
}

auto typescript_client(const CommandTable& table) -> TypeScriptClient {
    TsDeclarations decls;
    for (const auto& e : table.entries())
        if (auto clash = decls.merge(e.ts_declarations); !clash.empty())
            declaration_fault(fmt::format("zwei Typen heißen auf der Seite {}", clash));
    std::string events = app_event_payloads_typescript(decls);
    // The raw command's record travels in a header; the page writes it.
    ts_type<ExportImageMeta>(TsUse::Input, decls);

    // A request record that no result uses keeps its own name; "Input" marks
    // only the request form of a record that also comes back.
    std::map<std::string, std::string> renames;
    for (const auto& [name, text] : decls.texts())
        if (name.ends_with("Input") && !decls.texts().contains(name.substr(0, name.size() - 5)))
            renames.emplace(name, name.substr(0, name.size() - 5));
    std::map<std::string, std::string> records;
    for (const auto& [name, text] : decls.texts()) records.emplace(renamed(name, renames), renamed(text, renames));

    TypeScriptClient client;
    client.records =
        "// The records that cross between the core and the page, one declaration each. Generated by\n"
        "// pv_commands_ts from their JSON descriptions; do not edit. Regenerate with\n"
        "//   pv_commands_ts --write web/src/bridge\n";
    for (const auto& [name, text] : records) client.records += "\n" + text;
    client.records += "\n" + renamed(events, renames);

    struct Row {
        std::string_view name;
        std::string request;
        std::string_view family;
        std::string result;
    };
    std::vector<Row> rows;
    for (const auto& e : table.entries()) {
        if (std::find(e.args.begin(), e.args.end(), ArgKind::Raw) != e.args.end()) continue;
        rows.push_back({e.name, renamed(e.ts_request, renames), e.progress_family, renamed(e.ts_result, renames)});
    }

    std::string& out = client.commands;
    out =
        "// The page's typed view of the command table. Generated by pv_commands_ts from the\n"
        "// declarations in desktop/commands; do not edit. Regenerate with\n"
        "//   pv_commands_ts --write web/src/bridge\n";
    std::vector<std::string> used;
    for (const auto& [name, text] : records) {
        bool needed = false;
        for (const auto& r : rows)
            needed = needed || refers_to(r.request, name) || refers_to(r.result, name) || r.family == name;
        if (needed) used.push_back(name);
    }
    if (!used.empty()) {
        out += "import type {";
        for (const auto& name : used) out += "\n  " + name + ",";
        out += "\n} from \"./records.generated\";\n";
    }

    out += "\nexport interface CommandTypes {\n";
    for (const auto& r : rows) {
        std::string parts;
        if (!r.request.empty()) parts += " req: " + r.request + ";";
        if (!r.family.empty()) parts += fmt::format(" progress: {};", r.family);
        out += fmt::format("  {}: {{{} result: {} }};\n", r.name, parts, r.result);
    }
    out += "}\n\nexport type CommandName = keyof CommandTypes;\n\n";

    out += "// Every command of the table, raw ones included.\nexport const COMMAND_NAMES = [";
    for (const auto& e : table.entries()) out += fmt::format("\n  \"{}\",", e.name);
    out += table.entries().empty() ? "] as const;\n" : "\n] as const;\n";
    return client;
}

}  // namespace pv::commands
