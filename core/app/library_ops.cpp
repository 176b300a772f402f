#include "core/app/library_ops.h"

#include "core/app/context.h"

namespace pv {

auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError> {
    auto library = ctx.library.try_read();
    if (library && !library->operator*().has_value())
        return std::unexpected(CoreError(LibraryError::NotConfigured{}));
    return std::unexpected(not_found_error(EntityKind::LibraryEntry, std::string(entry_id)));
}

}  // namespace pv
