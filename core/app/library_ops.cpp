#include "core/app/library_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <semaphore>
#include <thread>

#include "core/app/context.h"
#include "core/library/entries.h"
#include "core/library/thumbs.h"
#include "core/platform/atomic_write.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/util/decoder_guard.h"

namespace pv {

auto thumbnail_slot_count() -> unsigned { return std::max(2u, std::thread::hardware_concurrency()); }

namespace {

// Taken before the library lock: a grid of a hundred requests then holds
// neither a hundred decode buffers nor a hundred read shares that a writer
// would have to wait out.
auto thumbnail_slots() -> std::counting_semaphore<>& {
    static std::counting_semaphore<> slots(thumbnail_slot_count());
    return slots;
}

struct SlotGuard {
    SlotGuard() { thumbnail_slots().acquire(); }
    ~SlotGuard() { thumbnail_slots().release(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};

auto fs_library_error(const FsError& e) -> LibraryError {
    if (const auto* path = std::get_if<PathError>(&e.error)) return LibraryError(*path);
    return LibraryError(std::get<IoError>(e.error));
}

}  // namespace

auto library_env(const AppContext& ctx) -> LibraryEnv {
    std::optional<std::filesystem::path> home;
    if (!ctx.home_dir.empty()) home = ctx.home_dir;
    return LibraryEnv{ctx.cache_dir, ctx.packs_dir, std::move(home)};
}

auto open_library(const AppContext& ctx, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError> {
    return open_library(library_env(ctx), root);
}

auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError> {
    SlotGuard slot;
    // Held until the cache file is written, so no writer changes the entry
    // under a render.
    auto library = ctx.library.read_blocking();
    if (!library->has_value()) return std::unexpected(CoreError(LibraryError::NotConfigured{}));
    const LibraryState& state = **library;
    const auto entry = find_library_entry(state, entry_id);
    if (!entry) return std::unexpected(CoreError(entry.error()));
    auto source = join_relative(state.root, (*entry)->rel_path);
    if (!source) return std::unexpected(CoreError(LibraryError(source.error())));
    const auto cache_path = thumbnail_cache_path(state.thumbs_dir, **entry);
    struct stat st {};
    if (::stat(cache_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return cache_path;
    // A library file replaced by a link to something outside the library is
    // never drawn for the page.
    if (auto checked = check_no_links_under_root(state.root, *source); !checked)
        return std::unexpected(CoreError(fs_library_error(checked.error())));
    auto png = catch_decoder_crash("Vorschau", [&] { return make_thumbnail_png(*source, state.fonts); });
    if (!png) return std::unexpected(CoreError(thumbnail_error("Datei", png.error())));
    if (!*png) return std::unexpected(CoreError(png->error()));
    if (auto written = write_atomic(cache_path, **png); !written)
        return std::unexpected(CoreError(LibraryError(written.error())));
    return cache_path;
}

}  // namespace pv
