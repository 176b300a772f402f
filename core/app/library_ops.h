#pragma once
// The library operations the application service reaches through the
// context: the file of an entry and its thumbnail.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error/core_error.h"

namespace pv {

struct AppContext;

// The thumbnail image file of a library entry, made when it is missing.
// Blocking. Until the library index joins, no entry is known.
auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError>;

}  // namespace pv
