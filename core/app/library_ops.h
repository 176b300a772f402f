#pragma once
// The library operations the application service reaches through the
// context: the file of an entry and its thumbnail.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error/core_error.h"
#include "core/library/library.h"

namespace pv {

struct AppContext;

// The folders of the context that the library operations read.
auto library_env(const AppContext& ctx) -> LibraryEnv;

// open_library on the context's folders. Blocking.
auto open_library(const AppContext& ctx, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError>;

// How many thumbnails render at once: the hardware threads, at least 2.
auto thumbnail_slot_count() -> unsigned;

// The cached thumbnail PNG of a library entry, made when it is missing. Only
// on a blocking worker: it waits for a render slot and the library's read
// lock, and holds both until the cache file is written.
auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError>;

}  // namespace pv
