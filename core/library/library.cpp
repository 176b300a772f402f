/*
 * Opens a library root into a LibraryState, merges finished scans into it, saves its index cache
 * and derives the status record from it. A state starts with the entries of its cache file;
 * scan_origin then stamps a scan with the state's instance and index generation, and
 * apply_scan_result uses that stamp to refuse the result or reconcile it with newer edits. The
 * index revision decides whether the cache file is written again: both ways of saving first claim
 * it from the shared `cache_writes`.
 */
#include "core/library/library.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <set>

#include "core/log/log.h"
#include "core/platform/walk.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

// Starts at 1, so an opened state never carries the 0 that a default LibraryState holds. Atomic,
// so that two opens at once still get different numbers.
std::atomic<std::uint64_t> g_next_instance{1};

// Any failure of stat reads as absent, so a dangling link or a folder that may not be searched
// gives false.
auto exists_following_links(const std::filesystem::path& path) -> bool {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A root that cannot be opened counts as having no match. The loop leaves by break, not return, so
// that the directory handle is closed on a match too.
auto root_has_entry_with_prefix(const std::filesystem::path& root, std::string_view prefix) -> bool {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* d = ::readdir(dir)) {
        if (lossy_utf8(d->d_name).starts_with(prefix)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The shipped brand fonts are web fonts; the thumbnail renderer draws them
// through the system's files of the same face.
auto is_thumbnail_font(std::string_view name) -> bool {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".ttf" is refused, while "Inter.woff2"
    // goes on with "woff2".
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext(name.substr(dot + 1));
    // Lowers ASCII letters only, whatever the locale: "TTF" becomes "ttf".
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "ttf" || ext == "otf" || ext == "woff" || ext == "woff2";
}

}  // namespace

auto collect_thumbnail_fonts(const std::filesystem::path& fonts_dir) -> std::vector<std::filesystem::path> {
    std::vector<std::filesystem::path> fonts;
    walk_tree(fonts_dir, {4, HiddenFolders::Include}, [&](const WalkEntry& e) {
        if (e.type != WalkType::File || !is_thumbnail_font(e.name)) return WalkControl::Continue;
        auto path = fonts_dir / std::string(e.rel_path);
        // Tested on the whole path and with this capital letter, so a font inside a folder named
        // "Variable" is left out as well.
        if (path_display_text(path).find("Variable") != std::string::npos) return WalkControl::Continue;
        fonts.push_back(std::move(path));
        // Checked after the push, so the font that reaches the limit is kept and the walk ends
        // there.
        return static_cast<int>(fonts.size()) >= k_max_fonts ? WalkControl::Stop : WalkControl::Continue;
    });
    return fonts;
}

// The first match wins, and marker files come before the wording of the path: a root under
// "/OneDrive" that holds ".stfolder" is reported as Syncthing. No match gives nullopt, not
// Unknown.
auto detect_sync_tool(const std::filesystem::path& root) -> std::optional<SyncToolPlatform> {
    using enum SyncToolPlatform;
    const std::pair<const char*, SyncToolPlatform> markers[] = {
        {".stfolder", Syncthing}, {".stignore", Syncthing}, {".dropbox", Dropbox}, {".dropbox.cache", Dropbox},
        {".owncloudsync.log", Nextcloud}};
    for (const auto& [name, tool] : markers)
        if (exists_following_links(root / name)) return tool;
    // These names continue after the prefix, so they cannot be looked up directly; each prefix
    // reads the folder again until something matches.
    for (const char* prefix : {".sync_", "._sync_", ".csync_journal"})
        if (root_has_entry_with_prefix(root, prefix)) return Nextcloud;
    for (const char* name : {".tmp.drivedownload", ".tmp.driveupload"})
        if (exists_following_links(root / name)) return GoogleDrive;
    const std::string text = to_lower_full(path_display_text(root));
    const auto contains = [&](std::initializer_list<std::string_view> parts) {
        for (auto p : parts)
            if (text.find(p) != std::string::npos) return true;
        return false;
    };
    // The leading separator ties the match to the start of a folder name: "/home/a/OneDrive -
    // Work" matches, "/home/a/myonedrive" does not.
    if (contains({"/onedrive", "\\onedrive"})) return OneDrive;
    if (contains({"mobile documents", "icloud drive", "iclouddrive"})) return ICloud;
    if (contains({"/google drive", "\\google drive", "googledrive"})) return GoogleDrive;
    return std::nullopt;
}

// Fails when the root is no directory or its library file cannot be read. A missing library file
// is no error, only an uninitialized library, and an unusable index cache merely leaves the index
// empty until a scan is applied.
auto open_library(const LibraryEnv& env, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError> {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(CoreError(LibraryError::RootInvalid{RootInvalidReason::NotADirectory}));
    auto library_file = read_library_file(root);
    if (!library_file) return std::unexpected(CoreError(std::move(library_file).error()));
    LibraryState state;
    state.root = root;
    state.index_path = index_cache_path(env.cache_dir, root);
    state.thumbs_dir = env.cache_dir / "thumbs";
    state.library_file = std::move(*library_file);
    state.home = env.home;
    state.instance = g_next_instance.fetch_add(1);
    state.sync_tool = detect_sync_tool(root);
    if (auto cache = read_library_index(state.index_path, root)) {
        state.project_count = cache->project_count;
        state.last_scan_at = std::move(cache->last_scan_at);
        // The page works on these entries until the rescan: one whose path no
        // scan gives (another run's bug, or a planted file) would reach files
        // outside the library's own, so it is never listed.
        const auto dropped = std::erase_if(
            cache->entries, [](const IndexEntry& entry) { return unlistable_path_error(entry.rel_path).has_value(); });
        state.index.merge(std::move(cache->entries));
        // Marks the merged revision as already saved, so it has to follow the merge. With dropped
        // entries the file differs from the index, so the revision stays unsaved and the next save
        // writes it.
        if (dropped == 0) {
            state.cache_writes->on_disk(state.index.revision());
        } else {
            log::warn("plovan_core::library",
                      fmt::format("Bibliotheksindex {}: {} Einträge mit unzulässigem Pfad verworfen; er wird neu geschrieben",
                                  path_display_text(state.index_path), dropped));
        }
    }
    state.fonts = collect_thumbnail_fonts(env.packs_dir / "shared" / "fonts");
    // Without a callback the pointer stays null, which the status shows as not watching.
    if (env.on_change) state.watcher = start_library_watcher(root, env.on_change);
    return state;
}

// Take this before the scan reads the tree: a later edit then raises the generation above the
// recorded one, which is how apply_scan_result notices it.
auto scan_origin(const LibraryState& state) -> ScanOrigin {
    return ScanOrigin{state.root, state.instance, state.index.generation()};
}

auto apply_scan_result(LibraryState& state, ScanResult result) -> std::optional<LibraryStatus> {
    if (result.origin.instance != state.instance) return std::nullopt;
    if (result.origin.generation < state.index.generation()) {
        // Imports and edits made while the scan ran are newer than what it saw.
        const auto kept = state.index.changed_since(result.origin.generation);
        // Both keys are needed: a moved file keeps its id under a new path, and a replaced one may
        // keep its path under a new id. The views point into entries of the index, which stays
        // untouched until the merge below.
        std::set<std::string_view> ids, paths;
        for (const auto* entry : kept) {
            ids.insert(entry->id);
            paths.insert(entry->rel_path);
        }
        std::erase_if(result.entries, [&](const IndexEntry& e) { return ids.contains(e.id) || paths.contains(e.rel_path); });
        for (const auto* entry : kept) result.entries.push_back(*entry);
    }
    // A rescan that found what the state holds (the common case at a start
    // from the cache) changes no entry, so the cache stays as it is.
    const bool unchanged = state.project_count == result.project_count && state.index.holds_exactly(result.entries);
    // Assigned only after `unchanged` has compared the old count.
    state.project_count = result.project_count;
    state.last_scan_at = std::move(result.last_scan_at);
    auto library_file = read_library_file(state.root);
    // An unreadable library file does not fail the scan here, as it would an open; the status then
    // shows the library as uninitialized.
    state.library_file = library_file ? std::move(*library_file) : std::nullopt;
    state.sync_tool = detect_sync_tool(state.root);
    if (!unchanged) state.index.merge(std::move(result.entries));
    // Runs after the merge, so digests survive only for files still listed with the same path,
    // size and time.
    std::vector<DigestMemo::Key> keep;
    keep.reserve(state.index.entries().size());
    for (const auto& entry : state.index.entries()) keep.emplace_back(entry.rel_path, entry.size, entry.modified_ms);
    state.memo->prune(keep);
    return build_library_status(state);
}

void save_library_index(const LibraryState& state) {
    const auto revision = state.index.revision();
    if (!state.cache_writes->claim(revision)) return;
    state.cache_writes->write(
        IndexCacheView{state.index_path, state.root, state.last_scan_at, state.project_count, state.index.entries()},
        revision);
}

// Copies the entries so that the slow write needs no lock. The claim is made here already, so a
// returned snapshot should be passed on to write_index_cache.
auto take_index_cache_snapshot(const LibraryState& state) -> std::optional<IndexCacheSnapshot> {
    const auto revision = state.index.revision();
    if (!state.cache_writes->claim(revision)) return std::nullopt;
    const auto entries = state.index.entries();
    return IndexCacheSnapshot{state.index_path,
                              state.root,
                              state.last_scan_at,
                              state.project_count,
                              std::vector<IndexEntry>(entries.begin(), entries.end()),
                              revision,
                              state.cache_writes};
}

// The snapshot shares ownership of `writes`, so this works even when the state has been closed
// meanwhile.
void write_index_cache(const IndexCacheSnapshot& snapshot) {
    snapshot.writes->write(IndexCacheView{snapshot.index_path, snapshot.root, snapshot.last_scan_at,
                                          snapshot.project_count, LibraryIndex::Entries(snapshot.entries)},
                           snapshot.revision);
}

auto build_library_status(const LibraryState& state) -> LibraryStatus {
    LibraryStatus status;
    status.configured = true;
    status.root = state.home ? abbreviate_home(state.root, state.home) : path_display_text(state.root);
    status.initialized = state.library_file.has_value();
    if (state.library_file) {
        status.format_version = state.library_file->format_version;
        status.collections = state.library_file->collections;
    }
    status.entry_count = static_cast<std::uint32_t>(state.index.entries().size());
    status.total_bytes = state.index.total_bytes();
    status.project_count = state.project_count;
    // Counted anew on each call, so the cost grows with the number of entries.
    for (const auto& entry : state.index.entries())
        if (entry.conflict) ++status.conflict_count;
    status.last_scan_at = state.last_scan_at;
    status.sync_tool_platform = state.sync_tool;
    status.watching = state.watcher != nullptr;
    return status;
}

auto unconfigured_library_status() -> LibraryStatus { return LibraryStatus{}; }

auto library_status_response(const LibraryStatus& status) -> std::string { return json::to_text(status); }

}  // namespace pv
