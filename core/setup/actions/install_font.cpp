#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/setup/actions/action.h"
#include "core/setup/plan.h"

namespace pv {

auto validate_action(const InstallFont& font, const ActionCheck& check) -> std::expected<void, std::string> {
    const auto file = std::find_if(check.raw.files.begin(), check.raw.files.end(),
                                   [&](const PackFile& f) { return f.id == font.file; });
    if (file == check.raw.files.end()) return std::unexpected(fmt::format("installFont: unbekannte Datei `{}`", font.file));
    if (file->root != RootKind::UserFonts)
        return std::unexpected(fmt::format("installFont `{}`: nur für die Wurzel userFonts", font.file));
    return {};
}

// Registers a font file the pack copies; a font the active setup registered
// already is not registered again.
auto plan_action(const InstallFont& font, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError> {
    const auto file_op = std::find_if(planning.file_ops.begin(), planning.file_ops.end(),
                                      [&](const SetupOperation& op) { return op.source_id == font.file; });
    if (file_op == planning.file_ops.end()) return std::nullopt;
    bool run = true;
    if (std::holds_alternative<OperationSkip>(file_op->kind) && planning.active) {
        for (const auto& f : planning.active->fonts)
            if (f.root == file_op->root && f.rel == file_op->rel) run = false;
    }
    return SetupOperation{file_op->component_id, "font:" + font.file, file_op->rel,
                          file_op->target,       file_op->sha256,     OperationSkip{},
                          InstallFontAction{font.file, font.display_name, run},
                          file_op->bytes,        file_op->root};
}

auto listed_as(const InstallFontAction& step, const SetupOperation&) -> std::optional<SetupPlanItemKind> {
    if (!step.run_flag) return std::nullopt;
    return InstallFont::shown;
}

// A registration shows in the status only as the renewal of a setup: the font's
// file step already tells whether it is new.
auto status_part(const InstallFontAction& step, const SetupOperation&, bool has_active) -> std::optional<StatusPart> {
    if (step.run_flag && has_active) return StatusPart::Update;
    return std::nullopt;
}

auto runs_step(const InstallFontAction& step, const SetupOperation&, const ApplyRequest&) -> bool {
    return step.run_flag;
}

auto read_source(const InstallFontAction&, const SetupOperation&) -> std::optional<std::filesystem::path> {
    return std::nullopt;
}

// Only a font whose file is in place is registered; the registration is
// recorded before it is made, so a kill right after it still finds the font to
// take back.
auto apply_step(const InstallFontAction& step, const SetupOperation& op, ApplyRun& run)
    -> std::expected<void, SetupError> {
    if (run.file_left_out(step.file)) return {};
    struct stat st {};
    if (::stat(op.target.c_str(), &st) != 0) return {};
    auto& fonts = run.journal().fonts;
    fonts.push_back(FontEntry{op.root, op.rel, step.display_name, std::nullopt});
    if (auto written = run.write_journal(); !written) {
        fonts.pop_back();
        return written;
    }
    auto registered = run.env().fonts.register_font(op.target, step.display_name);
    if (!registered) {
        fonts.pop_back();
        run.failures().push_back(FailureEntry{op.root, op.rel, failure_text(registered.error())});
        return run.write_journal();
    }
    run.checkpoint();
    if (*registered) {
        fonts.back().registry_name = *registered;
        return run.write_journal();
    }
    return {};
}

// Newest first; the font files themselves are recorded files, walked after.
void undo_action(std::type_identity<InstallFont>, Undoing& undoing) {
    for (auto it = undoing.recorded_fonts.rbegin(); it != undoing.recorded_fonts.rend(); ++it) {
        auto located = undoing.locate(it->root, it->rel);
        if (!located) continue;
        if (undoing.fonts.unregister_font(located->second, it->registry_name)) {
            ++undoing.summary.fonts_removed;
            undoing.reached_disk();
        }
    }
}

// The font's file is the file step's record.
auto record_ahead(const InstallFontAction&, const SetupOperation&) -> std::optional<ManifestEntry> {
    return std::nullopt;
}

}  // namespace pv
