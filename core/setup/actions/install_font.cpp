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

}  // namespace pv
