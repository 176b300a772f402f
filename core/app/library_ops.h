#pragma once
// The library operations the application service reaches through the
// context: the file of an entry and its thumbnail.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error/core_error.h"
#include "core/library/library.h"
#include "core/library/root.h"

namespace pv {

struct AppContext;

// The folders of the context that the library operations read.
auto library_env(const AppContext& ctx) -> LibraryEnv;

// open_library on the context's folders. Blocking.
auto open_library(const AppContext& ctx, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError>;

// The running platform and the application's own folders, for the root checks.
auto root_check_folders(const AppContext& ctx) -> RootCheckFolders;

// Blocking. Checks the root, lays it out when `initialize` is set, opens it,
// and only then records it in the settings and the state: a root that does not
// open is never recorded. A failure leaves the settings and the state as they
// were; the caller puts the returned state into the library slot.
auto initialize_library(AppContext& ctx, const std::filesystem::path& root, bool initialize)
    -> std::expected<LibraryState, CoreError>;

// The thumbnail image file of a library entry, made when it is missing.
// Blocking. Until the library index joins, no entry is known.
auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError>;

}  // namespace pv
