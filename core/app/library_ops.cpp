#include "core/app/library_ops.h"

#include "core/app/context.h"
#include "core/platform/guards.h"
#include "core/util/path_text.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {

auto library_env(const AppContext& ctx) -> LibraryEnv {
    std::optional<std::filesystem::path> home;
    if (!ctx.home_dir.empty()) home = ctx.home_dir;
    return LibraryEnv{ctx.cache_dir, ctx.packs_dir, std::move(home)};
}

auto open_library(const AppContext& ctx, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError> {
    return open_library(library_env(ctx), root);
}

auto root_check_folders(const AppContext& ctx) -> RootCheckFolders {
    return RootCheckFolders{ctx.os, protected_folders().program_files,
                            {ctx.data_dir, ctx.cache_dir, ctx.config_dir, ctx.logs_dir}};
}

auto initialize_library(AppContext& ctx, const std::filesystem::path& root, bool initialize)
    -> std::expected<LibraryState, CoreError> {
    const auto folders = root_check_folders(ctx);
    if (auto checked = check_library_root(folders, root); !checked) return std::unexpected(CoreError(std::move(checked).error()));
    if (initialize) {
        if (auto laid = lay_out_library(root); !laid) return std::unexpected(CoreError(std::move(laid).error()));
    }
    auto state = PV_TRY(open_library(ctx, root));
    const std::string text = lossy_utf8(root.native());
    const auto previous = settings_snapshot(*ctx.settings).library_root;
    if (auto changed = ctx.settings->change([&](Settings& s) { s.library_root = text; }); !changed)
        return std::unexpected(std::move(changed).error());
    if (auto recorded = ctx.state->change([&](PersistedState& s) { s.library_root = text; }); !recorded) {
        // The two records name one root: the settings go back to theirs.
        (void)ctx.settings->change([&](Settings& s) { s.library_root = previous; });
        return std::unexpected(CoreError(std::move(recorded).error()));
    }
    return state;
}

auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError> {
    auto library = ctx.library.try_read();
    if (library && !library->operator*().has_value())
        return std::unexpected(CoreError(LibraryError::NotConfigured{}));
    return std::unexpected(not_found_error(EntityKind::LibraryEntry, std::string(entry_id)));
}

}  // namespace pv
