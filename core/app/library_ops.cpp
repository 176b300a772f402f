#include "core/app/library_ops.h"

#include "core/app/context.h"

namespace pv {

auto library_env(const AppContext& ctx) -> LibraryEnv {
    std::optional<std::filesystem::path> home;
    if (!ctx.home_dir.empty()) home = ctx.home_dir;
    return LibraryEnv{ctx.cache_dir, ctx.packs_dir, std::move(home)};
}

auto open_library(const AppContext& ctx, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError> {
    return open_library(library_env(ctx), root);
}

auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError> {
    auto library = ctx.library.try_read();
    if (library && !library->operator*().has_value())
        return std::unexpected(CoreError(LibraryError::NotConfigured{}));
    return std::unexpected(not_found_error(EntityKind::LibraryEntry, std::string(entry_id)));
}

}  // namespace pv
