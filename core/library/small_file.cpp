/*
 * Reads a persisted file with links refused, and passes on just the cause when that fails.
 */
#include "core/library/small_file.h"

namespace pv {

auto read_small_regular_file(PersistedFile file, const std::filesystem::path& path)
    -> std::expected<std::optional<std::string>, SystemError> {
    auto bytes = read_persisted_file(file, path, Links::Refuse);
    if (!bytes) return std::unexpected(std::move(bytes).error().cause);
    return std::move(*bytes);
}

}  // namespace pv
