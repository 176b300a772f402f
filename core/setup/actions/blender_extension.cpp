/*
 * Carries one setup step through planning, listing, applying and undoing: installing an extension
 * archive by running an external program. The planner hashes the archive and sets a run flag,
 * which the listing, status and apply hooks then read instead of the operation's own kind.
 * Applying runs the program and records an action with its digest, exit code, program path and the
 * id read from the archive. That record is the link between runs: a later plan compares its digest
 * and exit code to avoid a repeat, and undo takes the program and package to remove from it.
 * Trouble while running the program goes into the failure list or the log and does not stop the
 * setup.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/setup/actions/action.h"
#include "core/setup/apply.h"
#include "core/setup/packs.h"
#include "core/setup/plan.h"
#include "core/util/libarchive_read.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// How the manifest names the action it recorded.
constexpr std::string_view k_extension_action_kind = BlenderExtensionInstall::type;
constexpr std::size_t k_extension_manifest_limit = 64 * 1024;
// Shared by install and removal. The timeout message below spells out the 120 seconds, so change
// both together.
constexpr auto k_blender_limit = std::chrono::seconds(120);

// The recorded program is run only when it still is a regular file, and a
// package that reads like an option is never passed to it.
auto removable(const ActionEntry& a) -> bool {
    // An exit code that is absent (ended by a signal) also differs from 0, so it is rejected here.
    // The later lines dereference exe and package and rely on this test coming first.
    if (a.kind != k_extension_action_kind || a.exit_code != 0 || !a.exe || !a.package) return false;
    if (a.package->empty() || a.package->front() == '-') return false;
    struct stat st {};
    return ::stat(fs::path(*a.exe).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "Some(1)", or "None" for a program ended by a signal.
auto exit_code_text(const std::optional<std::int32_t>& code) -> std::string {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace

auto validate_action(const BlenderExtensionInstall& ext, const ActionCheck& check) -> std::expected<void, std::string> {
    // The path is resolved before the file is looked at, so a path leading outside the packs gets
    // its own message instead of being reported as missing.
    const auto archive = resolve_pack_source(check.dir, check.packs_dir, ext.zip);
    if (!archive)
        return std::unexpected(fmt::format("blenderExtensionInstall: `{}` liegt außerhalb der Pakete", ext.zip));
    if (!is_regular_following_links(*archive))
        return std::unexpected(fmt::format("blenderExtensionInstall: `{}` fehlt", ext.zip));
    return {};
}

// A sandboxed installation cannot run the program to install an extension; an
// archive the active setup installed successfully is not installed again.
auto plan_action(const BlenderExtensionInstall& ext, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError> {
    const auto& pack = planning.input.pack;
    const auto& scope = planning.input.scope;
    if (scope.install_kind == InstallKind::Flatpak) return std::nullopt;
    auto zip = resolve_pack_source(pack.dir, pack.packs_dir, ext.zip);
    // An unresolvable path plans no step and is no error here; validate_action is what reports it.
    if (!zip) return std::nullopt;
    auto digest = PV_TRY(source_digest(pack, ext.zip, *zip));
    auto bytes = PV_TRY(size_of(*zip));
    bool run = true;
    if (planning.active) {
        // The match is by content, not by name: a renamed archive with the same bytes is not run
        // again, while new bytes under the old name are. A recorded exit code of 2, or none,
        // leaves run true, so a failed install is tried again.
        for (const auto& a : planning.active->actions)
            if (a.kind == k_extension_action_kind && a.sha256 == digest && a.exit_code == 0) run = false;
    }
    const auto root = scope.roots.find(RootKind::BlenderExtensions);
    // The kind is OperationSkip even when the step will run, because no target file is written;
    // run_flag alone decides. If the scope has no such root, the target stays an empty path.
    return SetupOperation{planning.component.id, "extension:" + ext.zip, ext.zip,
                          root != scope.roots.end() ? root->second : std::filesystem::path(), std::move(digest),
                          OperationSkip{}, BlenderExtensionAction{std::move(*zip), ext.zip, run},
                          bytes, RootKind::BlenderExtensions};
}


auto read_blender_extension_id(const fs::path& zip) -> std::optional<std::string> {
    // libarchive converts entry names through the current locale, so this scope is declared first
    // and outlives the reader.
    Utf8LocaleScope locale;
    ArchiveReadPtr archive(archive_read_new());
    if (!archive) return std::nullopt;
    archive_read_support_format_zip(archive.get());
    if (archive_read_open_filename(archive.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) return std::nullopt;
    struct archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(archive.get(), &entry);
        // Warnings still yield a usable header and pass; anything worse ends the search without an
        // id.
        if (status == ARCHIVE_EOF || status < ARCHIVE_WARN) return std::nullopt;
        const char* name = archive_entry_pathname_utf8(entry);
        if (name == nullptr) name = archive_entry_pathname(entry);
        // The whole path must match, so a manifest inside a folder, such as
        // "tool/blender_manifest.toml", is passed over.
        if (name != nullptr && std::string_view(name) == "blender_manifest.toml") break;
    }
    if (archive_entry_is_encrypted(entry)) return std::nullopt;
    std::string text;
    std::array<char, 8192> buffer{};
    while (true) {
        // Read to the end: the reader checks the CRC only there.
        const auto got = archive_read_data(archive.get(), buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked after each block of up to 8192 bytes, so the text can exceed the limit by one
        // block at most before it is given up.
        if (text.size() > k_extension_manifest_limit) return std::nullopt;
    }
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string_view rest = text;
    // A line scan, not a TOML parser: the first line whose trimmed key is exactly "id" wins. For
    // `id = "my_tool"` the key is `id`, the value is trimmed to `"my_tool"` and the quotes are
    // stripped, giving `my_tool`.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        // A last line without a newline leaves rest empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim_white_space(line.substr(0, equals)) != "id") continue;
        auto value = trim_white_space(line.substr(equals + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

void install_blender_extension(const SetupPlan& plan, const SetupOperation& operation, const ProcessRunner& runner,
                               std::vector<ActionEntry>& actions, std::vector<FailureEntry>& failures) {
    const auto& action = std::get<BlenderExtensionAction>(operation.action);
    auto fail = [&](std::string message) {
        failures.push_back(FailureEntry{operation.root, operation.rel, std::move(message)});
    };
    if (!plan.scope.executable) {
        fail("Keine Blender-Startdatei bekannt; die Erweiterung wurde nicht installiert");
        return;
    }
    const std::vector<std::string> args = {"--command", "extension", "install-file", "--repo",
                                           "user_default", "--enable", action.zip.string()};
    auto ran = runner.run(*plan.scope.executable, args, k_blender_limit);
    if (!ran) {
        // Only the runner's own timeout gets this message; an operating system error with the same
        // code is reported as a failed start.
        if (ran.error().code() == ETIMEDOUT && !ran.error().is_os_error()) {
            fail("Blender hat nicht innerhalb von 120 Sekunden geantwortet");
        } else {
            fail(fmt::format("Blender ließ sich nicht starten: {}", ran.error().description()));
        }
        // Nothing is recorded without an exit status, so the next plan runs the step again and
        // undo has nothing to remove.
        return;
    }
    if (ran->exit_code != 0) {
        fail(fmt::format("Blender hat die Erweiterung nicht installiert (Exit-Code {})", exit_code_text(ran->exit_code)));
    }
    // A failed run is recorded too, with its exit code; planning and undo both accept only 0. An
    // archive without a readable id is recorded without a package, which undo skips.
    actions.push_back(ActionEntry{std::string(k_extension_action_kind), operation.sha256, ran->exit_code,
                                  path_text(*plan.scope.executable), read_blender_extension_id(action.zip)});
}

auto listed_as(const BlenderExtensionAction& step, const SetupOperation&) -> std::optional<SetupPlanItemKind> {
    if (!step.run_flag) return std::nullopt;
    return BlenderExtensionInstall::shown;
}

// An extension has no file step to show that it is still missing: before any
// setup it would read current though nothing was installed.
auto status_part(const BlenderExtensionAction& step, const SetupOperation&, bool has_active)
    -> std::optional<StatusPart> {
    if (!step.run_flag) return std::nullopt;
    return has_active ? StatusPart::Update : StatusPart::Create;
}

auto runs_step(const BlenderExtensionAction& step, const SetupOperation&, const ApplyRequest&) -> bool {
    return step.run_flag;
}

auto read_source(const BlenderExtensionAction& step, const SetupOperation&) -> std::optional<std::filesystem::path> {
    if (!step.run_flag) return std::nullopt;
    return step.zip;
}

auto apply_step(const BlenderExtensionAction&, const SetupOperation& op, ApplyRun& run)
    -> std::expected<void, SetupError> {
    // Always succeeds for the caller: problems land in the run's failures and the remaining steps
    // continue.
    install_blender_extension(run.plan(), op, run.env().runner, run.actions(), run.failures());
    return {};
}

// Failures are logged: the files of the setup are undone regardless.
void undo_action(std::type_identity<BlenderExtensionInstall>, Undoing& undoing) {
    if (!undoing.runner) return;
    for (const auto& a : undoing.recorded_actions) {
        // Also guarantees that exe and package are set for the dereferences below.
        if (!removable(a)) continue;
        auto ran = undoing.runner->run(fs::path(*a.exe), {"--command", "extension", "remove", *a.package},
                                       k_blender_limit);
        if (!ran) {
            log::warn("plovan_core::setup", fmt::format("Blender ließ sich zum Entfernen von {} nicht starten: {}",
                                                        *a.package, ran.error().description()));
        } else if (ran->exit_code == 0) {
            // Counts only removals the program confirmed with exit code 0.
            ++undoing.summary.extensions_removed;
        } else {
            log::warn("plovan_core::setup",
                      fmt::format("Blender hat die Erweiterung {} nicht entfernt (Exit-Code {})", *a.package,
                                  exit_code_text(ran->exit_code)));
        }
    }
}

// The program installs the extension where it keeps them: no target of ours.
auto record_ahead(const BlenderExtensionAction&, const SetupOperation&) -> std::optional<ManifestEntry> {
    return std::nullopt;
}

}  // namespace pv
