#pragma once
// The library operations the application service reaches through the
// context: opening and rescanning the library, the background refresh after
// outside changes, and the file of an entry and its thumbnail.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error/core_error.h"
#include "core/library/library.h"
#include "core/library/root.h"
#include "core/runtime/task.h"

namespace pv {

struct AppContext;

// The folders of the context that the library operations read.
auto library_env(const AppContext& ctx) -> LibraryEnv;

// open_library on the context's folders, with the folder watched: changes
// made by other programs refresh the library of `ctx` in the background. The
// watcher holds the context only weakly. Blocking.
auto open_library(const std::shared_ptr<AppContext>& ctx, const std::filesystem::path& root)
    -> std::expected<LibraryState, CoreError>;

// A quiet full rescan of the open library: no job, no progress, never
// cancelled, and silent on every failure. No lock is held while it scans.
auto rescan_library(AppContext& ctx) -> Task<void>;

// The rescan after a quiet period of the watcher, then "library:changed"
// {"watcher", low 32 bits of the count}, which is sent in every case.
auto refresh_library_in_background(std::shared_ptr<AppContext> ctx, std::uint64_t changed_count) -> Task<void>;

using LibraryOpener = std::function<std::expected<LibraryState, CoreError>(const std::shared_ptr<AppContext>&,
                                                                            const std::filesystem::path&)>;

// The library step of the start: the configured root opened (blocking, through
// `opener`, open_library when empty) into the slot and rescanned once. A root
// that cannot be opened is logged as a warning and leaves the slot as it was.
// When a library reached the slot meanwhile or the settings name another root,
// the user chose one: ours is closed with its watcher and the slot kept.
auto open_configured_library(std::shared_ptr<AppContext> ctx, LibraryOpener opener = {}) -> Task<void>;

// The running platform and the application's own folders, for the root checks.
auto root_check_folders(const AppContext& ctx) -> RootCheckFolders;

// Blocking. Checks the root, lays it out when `initialize` is set, opens it,
// and only then records it in the settings and the state: a root that does not
// open is never recorded. A failure leaves the settings and the state as they
// were; the caller puts the returned state into the library slot.
auto initialize_library(const std::shared_ptr<AppContext>& ctx, const std::filesystem::path& root, bool initialize)
    -> std::expected<LibraryState, CoreError>;

// How many thumbnails render at once: the hardware threads, at least 2.
auto thumbnail_slot_count() -> unsigned;

// The cached thumbnail PNG of a library entry, made when it is missing. Only
// on a blocking worker: it waits for a render slot and the library's read
// lock, and holds both until the cache file is written.
auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError>;

}  // namespace pv
