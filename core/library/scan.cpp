/*
 * Turns a library folder into index entries sorted by relative path. A scan lists the sidecars,
 * walks the tree to gather files, sorts their paths, and builds the entries on several threads
 * from the previous index, the image headers and the sidecars. Two passes on the calling thread
 * follow: sidecars whose file has moved are matched to it by content digest, then duplicate ids
 * are replaced. Both need all entries built and go in walk order. The digest memo outlives a scan
 * and is locked; the other shared data is read-only while threads run.
 */
#include "core/library/scan.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory_resource>
#include <numeric>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/image/image.h"
#include "core/library/band_sort.h"
#include "core/library/sidecar.h"
#include "core/library/small_file.h"
#include "core/library/walk_ahead.h"
#include "core/log/log.h"
#include "core/platform/file_digest.h"
#include "core/platform/read_persisted.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/platform/walk.h"
#include "core/util/decoder_guard.h"
#include "core/util/digest.h"
#include "core/image/bands.h"
#include "core/util/path_text.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace pv {

// Declares only the id, which is all the scan takes from a project file.
struct ProjectIdRecord {
    std::string id;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::ProjectIdRecord> =
    pv::json::fields(pv::json::field("id", &pv::ProjectIdRecord::id));

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::library";

// Extensions whose pixel size is read, in lower case. The image kind is wider: avif, kra, ora, psd
// and xcf files count as images but get no size from here.
constexpr std::array<std::string_view, 8> k_size_extensions = {"png", "jpg", "jpeg", "tif", "tiff", "gif", "bmp", "webp"};

auto last_segment(std::string_view rel_path) -> std::string_view {
    const auto slash = rel_path.rfind('/');
    return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

// A name the scan cannot keep apart from another: a backslash would read as a
// folder separator and ill-formed bytes would collapse into U+FFFD.
auto is_keepable_path(std::string_view rel_path) -> bool {
    return rel_path.find('\\') == std::string_view::npos && is_valid_utf8(rel_path);
}

// The relative-path rules for the files of one walk: the folders repeat for
// every file in them, so the last folder that passed is judged once.
class WalkPathRules {
public:
    // The first file of a folder has its whole path parsed; the next ones there have only their
    // name checked. After "a/b/x.png" has passed, "a/b/y.png" costs one check of "y.png". The
    // object remembers state between calls, so it belongs to one walk on one thread.
    auto error(std::string_view rel_path) -> std::optional<PathError> {
        const auto slash = rel_path.rfind('/');
        const auto folder = slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash);
        if (slash != std::string_view::npos && folder_ok_ && folder == folder_) {
            if (auto checked = check_path_component(rel_path.substr(slash + 1)); !checked) return checked.error();
            return std::nullopt;
        }
        if (auto checked = parse_relative_path(rel_path); !checked) return checked.error();
        // Reached only when the whole path passed, so a refused path is not remembered as a good
        // folder. Files at the top level have no folder to remember and are parsed in full.
        folder_.assign(folder);
        folder_ok_ = slash != std::string_view::npos;
        return std::nullopt;
    }

private:
    std::string folder_;
    bool folder_ok_ = false;
};

// A name in a log line on one line: control characters as \xNN.
auto log_safe(std::string_view text) -> std::string {
    std::string out;
    for (const char c : lossy_utf8(text)) {
        // The cast matters where char is signed: the bytes of a multi-byte character would be
        // negative and pass for control characters. A tab comes out as \x09.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        else out += c;
    }
    return out;
}

// Exactly two slashes mean directly inside a project folder: Projekte/A/<name> matches,
// Projekte/A/sub/<name> is an ordinary file.
auto is_project_file(std::string_view rel_path, std::string_view name) -> bool {
    return name == persisted(PersistedFile::ProjectFile).name && rel_path.starts_with("Projekte/") &&
           std::count(rel_path.begin(), rel_path.end(), '/') == 2;
}

// The project folder name of a file somewhere inside Projekte/<F>/.
auto project_folder_of(std::string_view rel_path) -> std::optional<std::string_view> {
    // "Projekte/A/img/x.png" gives "A"; "Projekte/x.png" has no second slash and belongs to no
    // project. The result is a view into the argument, so callers copy it before keeping it.
    if (!rel_path.starts_with("Projekte/")) return std::nullopt;
    const auto rest = rel_path.substr(9);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return rest.substr(0, slash);
}

// A missing, unreadable or undecodable project file all give an empty result; the files of that
// folder are still listed, without a project id.
auto read_project_id(const std::filesystem::path& root, std::string_view folder) -> std::optional<std::string> {
    auto bytes = read_small_regular_file(PersistedFile::ProjectFile, root / "Projekte" / std::string(folder) / persisted_name(PersistedFile::ProjectFile));
    if (!bytes || !bytes->has_value()) return std::nullopt;
    auto record = json::from_text<ProjectIdRecord>(**bytes, persisted_reading(PersistedFile::ProjectFile));
    if (!record) return std::nullopt;
    return std::move(record->id);
}

// Removes the sidecar a moved file left behind, unless a link lies on the way:
// the path is built from names found on disk and must not reach outside.
void remove_old_sidecar(const std::filesystem::path& root, std::string_view rel_path) {
    const auto path = sidecar_path(root, rel_path);
    if (!check_no_links_under_root(root, path)) return;
    ::unlink(path.c_str());
}

// lstat does not follow links, so a link to a folder is not a real folder here.
auto is_real_folder(const std::filesystem::path& path) -> bool {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is gone counts as not existing.
auto exists_following_links(const std::filesystem::path& path) -> bool {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The sidecars that exist, listed in one walk of the meta folder, so that the
// scan opens only those instead of trying one path per library file. A link
// in the meta tree could make a sidecar path resolve where the walk did not
// go; then the listing is incomplete and every file is looked up as before.
struct SidecarListing {
    bool complete = false;
    std::unordered_set<std::string> rel_paths;  // of the described files
    // False is a firm answer, given only from a complete listing; true means that the sidecar has
    // to be tried.
    auto may_exist(const std::string& rel_path) const -> bool { return !complete || rel_paths.contains(rel_path); }
};

// A missing `.plovan` or meta folder is a complete, empty listing: there are no sidecars to look
// for. Another lstat error, or something that is not a folder in that place, leaves the listing
// incomplete, and the scan then tries each file's sidecar path.
auto list_sidecars(const std::filesystem::path& root) -> SidecarListing {
    SidecarListing listing;
    struct stat st{};
    const auto plovan = root / ".plovan";
    if (::lstat(plovan.c_str(), &st) != 0) {
        listing.complete = errno == ENOENT;
        return listing;
    }
    if (!S_ISDIR(st.st_mode)) return listing;
    const auto meta = plovan / "meta";
    if (::lstat(meta.c_str(), &st) != 0) {
        listing.complete = errno == ENOENT;
        return listing;
    }
    if (!S_ISDIR(st.st_mode)) return listing;
    bool links = false;
    walk_tree(meta, {}, [&](const WalkEntry& e) {
        if (e.type == WalkType::Link) {
            links = true;
            return WalkControl::Stop;
        }
        // The suffix is cut to get the described file: "a/b.png.json" stands for "a/b.png". A bare
        // ".json" would describe a file without a name.
        if (e.depth > 0 && e.rel_path.ends_with(".json") && e.name != ".json")
            listing.rel_paths.emplace(e.rel_path.substr(0, e.rel_path.size() - 5));
        return WalkControl::Continue;
    });
    listing.complete = !links;
    // A partial list must not be mistaken for a whole one, so the names gathered before the link
    // was met are dropped.
    if (links) listing.rel_paths.clear();
    return listing;
}

struct Orphan {
    std::string rel_path;
    SidecarFile sidecar;
};

// Gathers the sidecars whose described file is gone, keyed by the content digest they recorded, so
// that a moved file can be recognised by its content. Only digests stored in sidecars are used;
// nothing is hashed here.
auto collect_orphans(const std::filesystem::path& root, const std::set<std::string>& accepted,
                     const SidecarListing& listing) -> std::unordered_map<std::string, Orphan> {
    std::unordered_map<std::string, Orphan> orphans;
    const auto meta = root / ".plovan" / "meta";
    const auto consider = [&](std::string rel) {
        // A sidecar is no orphan while something still exists at its path, even if the scan did
        // not list that file. The file system is asked last, after the two cheaper tests.
        if (!is_keepable_path(rel) || accepted.contains(rel) || exists_following_links(root / rel)) return;
        auto sidecar = read_sidecar(meta / (rel + ".json"));
        // Without a recorded digest there is nothing to match a moved file by.
        if (!sidecar || !sidecar->has_value() || !(*sidecar)->content_sha256) return;
        auto digest = *(*sidecar)->content_sha256;
        // One digest holds one orphan; a later one with the same content replaces it.
        orphans.insert_or_assign(std::move(digest), Orphan{std::move(rel), std::move(**sidecar)});
    };
    // The listing taken before the scan already names every sidecar; the
    // meta folder is walked again only where it could not be listed whole.
    if (listing.complete) {
        for (const auto& rel : listing.rel_paths) consider(rel);
        return orphans;
    }
    // The listing may be incomplete because these are links; walking through them would collect
    // sidecars from outside the library.
    if (!is_real_folder(root / ".plovan") || !is_real_folder(meta)) return orphans;
    walk_tree(meta, {}, [&](const WalkEntry& e) {
        if (e.type != WalkType::File || !e.rel_path.ends_with(".json") || e.name == ".json") return WalkControl::Continue;
        consider(std::string(e.rel_path.substr(0, e.rel_path.size() - 5)));
        return WalkControl::Continue;
    });
    return orphans;
}

}  // namespace

// Hands out a copy, so the result stays valid after the lock is released and the map changes.
auto DigestMemo::find(const Key& key) const -> std::optional<std::string> {
    std::lock_guard lock(mutex_);
    const auto it = digests_.find(key);
    if (it == digests_.end()) return std::nullopt;
    return it->second;
}

void DigestMemo::store(Key key, std::string digest) {
    std::lock_guard lock(mutex_);
    digests_.insert_or_assign(std::move(key), std::move(digest));
}

// A digest survives only if path, size and modification time all match a wanted key; an empty list
// clears the memo. The set is built before locking, which keeps the locked part short.
void DigestMemo::prune(const std::vector<Key>& keep) {
    const std::set<Key> wanted(keep.begin(), keep.end());
    std::lock_guard lock(mutex_);
    std::erase_if(digests_, [&](const auto& item) { return !wanted.contains(item.first); });
}

auto DigestMemo::size() const -> std::size_t {
    std::lock_guard lock(mutex_);
    return digests_.size();
}

// Milliseconds since the epoch, cut toward zero on both sides: a time 1.5 ms before the epoch
// gives -1. The 128-bit step keeps seconds times a billion from overflowing for far-off dates.
// Entries are compared by this value, so changing the rounding would make unchanged files look
// modified.
auto modified_ms_of(const struct stat& st) -> std::int64_t {
    const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const __int128 ms = ns >= 0 ? ns / 1'000'000 : -((-ns) / 1'000'000);
    return static_cast<std::int64_t>(ms);
}

// Expects the lower-case form without a dot that rel_path_extension returns.
auto has_image_size_extension(std::string_view extension) -> bool {
    return std::find(k_size_extensions.begin(), k_size_extensions.end(), extension) != k_size_extensions.end();
}

auto unlistable_path_error(std::string_view rel_path) -> std::optional<PathError> {
    if (!is_keepable_path(rel_path)) return PathError::InvalidChars;
    auto names = parse_relative_path(rel_path);
    if (!names) return names.error();
    // Looks at the folders only and leaves out the last name: ".x/a.png" is refused as Escapes,
    // while "x/.a.png" passes this loop.
    for (std::size_t i = 0; i + 1 < names->size(); ++i)
        if ((*names)[i].starts_with('.')) return PathError::Escapes;
    return std::nullopt;
}

auto is_ignored_name(std::string_view name) -> bool {
    if (name.starts_with('.') || name.starts_with("~$")) return true;
    // Names are compared in lower case, so "A.PART" is ignored like "a.part". "liesmich.txt" is
    // the readme that laying out a library writes, which is not content of its own.
    const std::string lower = to_lower_full(name);
    if (lower == "thumbs.db" || lower == "desktop.ini" || lower == "liesmich.txt") return true;
    for (std::string_view end : {".tmp", ".part", ".crdownload", ".syncthing.tmp"})
        if (lower.ends_with(end)) return true;
    return lower.find(".syncthing.") != std::string::npos;
}

// Compares exactly, so the extension has to come in lower case and without its dot. An empty or
// unlisted one is Other. The first matching row wins, so an extension belongs in one row only.
auto entry_kind_for_extension(std::string_view ext) -> EntryKind {
    struct Row {
        EntryKind kind;
        std::initializer_list<std::string_view> extensions;
    };
    static const Row table[] = {
        {EntryKind::Image, {"png", "jpg", "jpeg", "tif", "tiff", "gif", "bmp", "webp", "avif", "kra", "ora", "psd", "xcf"}},
        {EntryKind::Vector, {"svg"}},
        {EntryKind::Model3d, {"glb", "gltf", "obj", "fbx", "stl", "usd", "usdz", "blend"}},
        {EntryKind::Video, {"mp4", "mov", "mkv", "avi", "webm", "kdenlive"}},
        {EntryKind::Audio, {"mp3", "wav", "ogg", "m4a", "flac", "opus"}},
        {EntryKind::Font, {"ttf", "otf", "woff", "woff2"}},
        {EntryKind::Palette, {"kpl", "gpl", "aco", "ase", "soc"}},
        {EntryKind::Document, {"pdf", "txt", "md", "odt", "csv", "json", "docx"}},
    };
    for (const auto& row : table)
        for (auto e : row.extensions)
            if (e == ext) return row.kind;
    return EntryKind::Other;
}

// "a/B.PNG" gives "png" and "x.tar.gz" gives "gz". A name that merely starts with a dot, like
// ".x", has no extension.
auto rel_path_extension(std::string_view rel_path) -> std::string {
    const auto name = last_segment(rel_path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return to_lower_full(name.substr(dot + 1));
}

// A decoder crash or an unreadable image gives two empty sizes, so one bad file costs its
// dimensions and not the scan.
auto read_image_size(const std::filesystem::path& path)
    -> std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> {
    auto meta = catch_decoder_crash("Bildgröße", [&] {
        return read_image_meta(path, std::numeric_limits<std::uint64_t>::max());
    });
    if (!meta || !*meta) return {};
    return {(*meta)->width_px, (*meta)->height_px};
}

// A missing sidecar is normal and passes silently; an unreadable one is logged. Both, and a format
// version above 1, give an empty result, and the entry then falls back to default values.
auto check_sidecar(const std::filesystem::path& root, std::string_view rel_path) -> std::optional<SidecarFile> {
    const auto path = sidecar_path(root, rel_path);
    auto sidecar = read_sidecar(path);
    if (!sidecar) {
        log::warn(k_log_target, fmt::format("Begleitdatei {} unlesbar: {}", path_display_text(path),
                                            io_error_text(sidecar.error())));
        return std::nullopt;
    }
    if (!*sidecar || (*sidecar)->format_version > 1) return std::nullopt;
    return std::move(**sidecar);
}

auto default_meta_for_file(std::string_view rel_path, const std::string& time) -> SidecarMeta {
    const auto name = last_segment(rel_path);
    std::string title;
    // Such a path has no usable last name, so the whole path becomes the title.
    if (name.empty() || name == "." || name == "..") {
        title = rel_path;
    } else {
        const auto dot = name.rfind('.');
        // Only the last extension goes: "Logo.v2.png" becomes "Logo.v2", and ".x" stays whole.
        title = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
    }
    SidecarMeta meta;
    meta.title = std::move(title);
    meta.created_at = time;
    meta.updated_at = time;
    return meta;
}

// Works on the name alone: it cuts the marker out of the stem and puts folder and extension back.
// "a/logo.sync-conflict-1.png" gives "a/logo.png", and "logo (conflicted copy).png" gives
// "logo.png". Whether that original exists is not checked.
auto detect_conflict_copy(std::string_view rel_path) -> std::optional<LibraryConflict> {
    const auto slash = rel_path.rfind('/');
    const auto folder = slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash + 1);
    const auto name = rel_path.substr(folder.size());
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string_view::npos && dot != 0;
    const auto stem = has_ext ? name.substr(0, dot) : name;
    const auto ext = has_ext ? name.substr(dot) : std::string_view();
    std::optional<std::string_view> base;
    // Searching from the front takes the first marker, so a conflict copy of a conflict copy leads
    // back to the innermost name.
    if (const auto at = stem.find(".sync-conflict-"); at != std::string_view::npos) {
        base = stem.substr(0, at);
    } else if (const auto at2 = stem.find("_conflict-"); at2 != std::string_view::npos) {
        base = stem.substr(0, at2);
    } else if (const auto at3 = stem.rfind(" ("); at3 != std::string_view::npos && stem.ends_with(')') &&
               stem.substr(at3 + 2).find("conflicted copy") != std::string_view::npos) {
        base = stem.substr(0, at3);
    }
    if (!base) return std::nullopt;
    std::string original(folder);
    original += *base;
    original += ext;
    return LibraryConflict(SyncConflictCopy{std::move(original)});
}

namespace {

// A file the walk keeps, as the walk met it.
struct FoundFile {
    std::string rel_path;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};

// What building an entry reads besides its file; shared by the threads
// read-only.
struct EntrySources {
    const std::filesystem::path& root;
    const std::map<std::string, IndexEntry>& previous;
    const SidecarListing& sidecars;
    const std::unordered_map<std::string, std::optional<std::string>>& project_ids;
};

// Fills one entry from the walk's data, the previous index and the sidecar. It runs on several
// threads at once and writes only to its own file and entry. The path is moved out of the found
// file, so that file must not be used by path afterwards.
void build_entry(const EntrySources& from, FoundFile& file, IndexEntry& entry) {
    entry.rel_path = std::move(file.rel_path);
    entry.size = file.size;
    entry.modified_ms = file.modified_ms;
    const auto ext = rel_path_extension(entry.rel_path);
    entry.kind = entry_kind_for_extension(ext);
    const auto prev_it = from.previous.find(entry.rel_path);
    // The previous entry counts only while size and modification time are both unchanged;
    // otherwise the file is treated as new.
    const IndexEntry* prev = prev_it != from.previous.end() && prev_it->second.size == entry.size &&
                                     prev_it->second.modified_ms == entry.modified_ms
                                 ? &prev_it->second
                                 : nullptr;
    // Reusing the size spares opening the image again. A size that was empty last time stays empty
    // until the file changes.
    if (prev) {
        entry.width_px = prev->width_px;
        entry.height_px = prev->height_px;
    } else if (has_image_size_extension(ext)) {
        std::tie(entry.width_px, entry.height_px) = read_image_size(from.root / entry.rel_path);
    }
    std::optional<SidecarFile> sidecar;
    // Read even when the file itself is unchanged, because the sidecar can be edited on its own.
    if (from.sidecars.may_exist(entry.rel_path)) sidecar = check_sidecar(from.root, entry.rel_path);
    if (sidecar) {
        entry.id = sidecar->id;
        entry.meta = meta_from_sidecar(*sidecar);
        entry.content_sha256 = sidecar->content_sha256;
        entry.sidecar_missing = false;
    } else {
        // Without a sidecar the previous id is kept, else it is derived from the path, so repeated
        // scans give the same id to a file that stays where it is.
        entry.id = prev ? prev->id : "f-" + short_hash_id(entry.rel_path);
        entry.meta = default_meta_for_file(entry.rel_path, format_rfc3339_from_millis(entry.modified_ms));
        entry.content_sha256 = prev ? prev->content_sha256 : std::nullopt;
        entry.sidecar_missing = true;
    }
    // at() throws for an unknown folder. The walk has entered the project folder of every file it
    // keeps, so the lookup finds it, even when the id itself is empty.
    if (const auto folder = project_folder_of(entry.rel_path)) entry.project_id = from.project_ids.at(std::string(*folder));
    entry.conflict = detect_conflict_copy(entry.rel_path);
}

// Files per share of the building; below two shares it stays on the caller's thread.
constexpr std::size_t k_files_per_share = 512;

// Builds the entry of every found file into its place; false when cancelled.
auto build_entries(const EntrySources& from, std::vector<FoundFile>& found, const std::vector<std::uint32_t>& place,
                   std::vector<IndexEntry>& entries, const CancellationToken& cancel) -> bool {
    // Rounded up so that a rest gets its own share: 1000 files make two, of 512 and 488.
    const std::size_t shares = (found.size() + k_files_per_share - 1) / k_files_per_share;
    const unsigned threads = band_count(found.size(), k_files_per_share);
    std::atomic<std::size_t> next_share{0};
    std::atomic<bool> cancelled{false};
    run_bands(threads, [&](std::size_t) {
        // The counter gives each share to exactly one thread, and `place` sends each file to a
        // different entry, so the writes need no lock. Cancelling is noticed between shares, not
        // within one.
        for (std::size_t share; (share = next_share.fetch_add(1)) < shares;) {
            if (cancel.is_cancelled()) {
                cancelled = true;
                break;
            }
            const std::size_t end = std::min(found.size(), (share + 1) * k_files_per_share);
            for (std::size_t i = share * k_files_per_share; i < end; ++i) build_entry(from, found[i], entries[place[i]]);
        }
    });
    // After a cancel some entries are still blank, so the caller must discard the whole vector.
    return !cancelled;
}

}  // namespace

auto scan_library(const ScanOrigin& origin, const std::map<std::string, IndexEntry>& previous,
                  const ScanProgress& progress, const CancellationToken& cancel,
                  const std::shared_ptr<DigestMemo>& memo, const ScanHooks& hooks)
    -> std::expected<ScanResult, LibraryError> {
    const auto& root = origin.root;
    struct stat root_st{};
    // Checked first, so a root that has vanished is reported as an error and not as an empty
    // library.
    if (::stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
        return std::unexpected(LibraryError(LibraryError::RootInvalid{RootInvalidReason::NotADirectory}));

    const auto now = [&] { return hooks.now ? hooks.now() : std::chrono::steady_clock::now(); };
    auto last_progress = now();
    std::uint32_t scanned = 0;
    std::uint32_t project_count = 0;
    std::vector<FoundFile> found;
    // Room for the last scan's files plus an eighth and 64 more: 800 known files reserve 964
    // places.
    found.reserve(previous.size() + previous.size() / 8 + 64);
    std::unordered_map<std::string, std::optional<std::string>> project_ids;
    bool cancelled = false;
    const auto sidecars = list_sidecars(root);
    WalkPathRules path_rules;

    // The walk only gathers the files, in walk order on this thread while
    // helpers list the folders ahead of it; what each entry needs of its file
    // and its sidecar is read afterwards on several threads.
    walk_tree_ahead(root, HiddenFolders::Skip, band_count(k_max_bands, 1), [&](const WalkEntry& e) {
        if (cancel.is_cancelled()) {
            cancelled = true;
            return WalkControl::Stop;
        }
        if (e.type != WalkType::File) return WalkControl::Continue;
        // Comes before the other name tests, so those see only names that are valid text without
        // backslashes.
        if (!is_keepable_path(e.rel_path)) {
            log::warn(k_log_target, fmt::format("Datei mit unlesbarem Namen übergangen: {}", lossy_utf8(e.rel_path)));
            return WalkControl::Continue;
        }
        // Project files are counted but get no entry of their own.
        if (is_project_file(e.rel_path, e.name)) {
            ++project_count;
            return WalkControl::Continue;
        }
        if (is_ignored_name(e.name)) return WalkControl::Continue;
        if (const auto refused = path_rules.error(e.rel_path)) {
            log::warn(k_log_target, fmt::format("Datei übergangen, ihr Name ist nicht verwendbar ({}): {}",
                                                path_error_text(*refused), log_safe(e.rel_path)));
            return WalkControl::Continue;
        }
        ++scanned;
        if (const auto folder = project_folder_of(e.rel_path)) {
            // The project file is read once per folder, at the first file kept from it. An empty
            // result is remembered too, so a broken project file is not tried again for each file.
            auto [it, fresh] = project_ids.try_emplace(std::string(*folder));
            if (fresh) it->second = read_project_id(root, *folder);
        }
        found.push_back(FoundFile{std::string(e.rel_path), static_cast<std::uint64_t>(e.stat->st_size),
                                  modified_ms_of(*e.stat)});

        // At most one report in 100 ms, made on the calling thread from inside the walk; a slow
        // callback slows the scan.
        if (progress && now() - last_progress >= std::chrono::milliseconds(100)) {
            progress(scanned, static_cast<std::uint32_t>(found.size()));
            last_progress = now();
        }
        return WalkControl::Continue;
    });
    if (cancelled) return std::unexpected(LibraryError(LibraryError::Cancelled{}));

    // Each entry is built straight into its place in relPath order (paths are
    // unique, so an unstable sort gives that order); the passes below still
    // go in walk order, through `place`.
    const std::size_t n = found.size();
    // The paths are viewed beside their walk positions, so that the sort does
    // not go through the found files for each comparison.
    struct Key {
        // Views into the paths of `found`, which therefore must not change while the keys are in
        // use.
        std::string_view path;
        std::uint32_t walked;
    };
    std::vector<Key> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = {found[i].rel_path, i};
    sort_in_bands(order, k_files_per_share * 8, [](const Key& a, const Key& b) { return a.path < b.path; });
    std::vector<std::uint32_t> place(n);
    // Turns the sorted order around, from walk position to sorted position. If "b" was walked
    // before "a", the order holds walk positions 1, 0, so place[0] is 1 and place[1] is 0.
    for (std::uint32_t k = 0; k < n; ++k) place[order[k].walked] = k;
    // Emptied before the build, which moves the paths away from under these views.
    order = {};
    std::vector<IndexEntry> entries(n);
    if (!build_entries({root, previous, sidecars, project_ids}, found, place, entries, cancel))
        return std::unexpected(LibraryError(LibraryError::Cancelled{}));
    found = {};

    std::set<std::string> accepted;
    // A file whose sidecar was read keeps it, so that sidecar cannot be an orphan.
    for (const auto& entry : entries)
        if (!entry.sidecar_missing) accepted.insert(entry.rel_path);

    // Moved files get their sidecars back. The pass ends once no orphan is
    // left, and a digest already taken for the same file state is reused, so
    // an unchanged file is never hashed twice across scans.
    auto orphans = collect_orphans(root, accepted, sidecars);
    int hashed = 0;
    // Walk order decides which of several equal files gets an orphan, so the loop goes through
    // `place` and not through the sorted entries.
    for (const auto at : place) {
        if (orphans.empty() || hashed >= k_moved_file_hash_count) break;
        auto& entry = entries[at];
        // Files over the size limit are passed over without using up the hash count.
        if (!entry.sidecar_missing || entry.size > k_moved_file_hash_limit) continue;
        if (cancel.is_cancelled()) return std::unexpected(LibraryError(LibraryError::Cancelled{}));
        DigestMemo::Key key{entry.rel_path, entry.size, entry.modified_ms};
        std::optional<std::string> digest = memo ? memo->find(key) : std::nullopt;
        if (!digest) {
            // Only real hashing counts toward the limit, a failed attempt included. Digests from
            // the memo are free, so with a memo a later scan gets past the files hashed before and
            // reaches further ones.
            ++hashed;
            if (hooks.on_hash) hooks.on_hash(entry.rel_path);
            auto computed = sha256_file_hex(root / entry.rel_path);
            if (!computed) continue;
            digest = *computed;
            if (memo) memo->store(std::move(key), *computed);
        }
        const auto found_orphan = orphans.find(*digest);
        if (found_orphan == orphans.end()) continue;
        Orphan orphan = std::move(found_orphan->second);
        // Taken out at once, so that two files with the same content cannot both claim one sidecar
        // and its id.
        orphans.erase(found_orphan);
        SidecarFile sidecar = std::move(orphan.sidecar);
        sidecar.updated_at = now_rfc3339();
        // The new sidecar is written before the old one is removed. If writing fails, the old one
        // stays on disk for a later scan, and the entry keeps its default values.
        if (!write_sidecar(root, entry.rel_path, sidecar)) continue;
        remove_old_sidecar(root, orphan.rel_path);
        entry.id = sidecar.id;
        entry.meta = meta_from_sidecar(sidecar);
        entry.content_sha256 = sidecar.content_sha256;
        entry.sidecar_missing = false;
    }

    // Of entries with one id the first in walk order keeps it. The views
    // stay valid: entries do not move, and a replaced id is viewed anew.
    // The set's nodes from one pool: a hundred thousand small allocations
    // were most of this pass.
    std::pmr::monotonic_buffer_resource pool;
    // Declared after the pool, so it is destroyed first, while its memory still exists.
    std::pmr::unordered_set<std::string_view> ids(&pool);
    // Reserving up front avoids rehashing; the pool would hold on to every outgrown bucket table
    // until the end.
    ids.reserve(n * 2);
    for (const auto at : place) {
        auto& entry = entries[at];
        if (ids.insert(entry.id).second) continue;
        // The later entry gets an id from its own path, which is how files without a sidecar are
        // named. Only the index changes here: a sidecar on disk that carries the duplicate id is
        // not rewritten.
        entry.id = "f-" + short_hash_id(entry.rel_path);
        entry.sidecar_missing = true;
        ids.insert(entry.id);
    }
    // Sent regardless of the 100 ms pause, so the last report carries the final numbers.
    if (progress) progress(scanned, static_cast<std::uint32_t>(entries.size()));
    return ScanResult{std::move(entries), now_rfc3339(), project_count, origin};
}

}  // namespace pv
