#pragma once
// The scan: the library folder turned into the sorted list of its entries,
// with sidecars read, projects and conflict copies recognised, and moved files
// given their sidecars back.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error/core_error.h"
#include "core/jobs/registry.h"
#include "core/library/model.h"

namespace pv {

using ScanProgress = std::function<void(std::uint32_t scanned, std::uint32_t found)>;

// Content digests of files as they were when hashed, shared by every scan of
// an open library and by metadata edits. Invariant: a digest is only handed
// out for the same relPath, size and modification time it was taken for.
class DigestMemo {
public:
    using Key = std::tuple<std::string, std::uint64_t, std::int64_t>;
    auto find(const Key& key) const -> std::optional<std::string>;
    void store(Key key, std::string digest);
    // Keeps only the keys of `entries`' current files.
    void prune(const std::vector<Key>& keep);
    auto size() const -> std::size_t;

private:
    mutable std::mutex mutex_;
    std::map<Key, std::string> digests_;
};

// What a scan was taken from, so that its result reaches only the library
// state it was meant for.
struct ScanOrigin {
    std::filesystem::path root;
    std::uint64_t instance = 0;
    std::uint64_t generation = 0;
};

struct ScanResult {
    std::vector<IndexEntry> entries;
    std::string last_scan_at;
    std::uint32_t project_count = 0;
    ScanOrigin origin;
};

// Seams for tests: the monotonic clock of the progress cadence and an
// observer of every file hashed by the moved-file pass.
struct ScanHooks {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::string_view rel_path)> on_hash;
};

inline constexpr std::uint64_t k_moved_file_hash_limit = 67'108'864;
inline constexpr int k_moved_file_hash_count = 300;

auto scan_library(const ScanOrigin& origin, const std::map<std::string, IndexEntry>& previous,
                  const ScanProgress& progress, const CancellationToken& cancel,
                  const std::shared_ptr<DigestMemo>& memo, const ScanHooks& hooks = {})
    -> std::expected<ScanResult, LibraryError>;

auto is_ignored_name(std::string_view name) -> bool;

// Why the scan would not list a file at `rel_path`, wherever the text comes
// from: a name the relative-path rules refuse (the scan holds its files to
// them, so that every listed file can be opened, shown and described), a
// backslash or ill-formed bytes, or a hidden folder on the way (".plovan"
// among them). Nothing for a path the scan can list.
auto unlistable_path_error(std::string_view rel_path) -> std::optional<PathError>;

// Milliseconds since the epoch, toward zero, as entries record them.
auto modified_ms_of(const struct stat& st) -> std::int64_t;
// The raster extensions (lower-cased) whose image size an entry records.
auto has_image_size_extension(std::string_view extension) -> bool;
auto entry_kind_for_extension(std::string_view extension) -> EntryKind;
// The lower-cased text after the last "." of the last segment, unless that "."
// is the name's first character; empty otherwise.
auto rel_path_extension(std::string_view rel_path) -> std::string;
auto read_image_size(const std::filesystem::path& path)
    -> std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
// The usable sidecar of `rel_path`: none when missing, unreadable (warned) or
// of a newer format.
auto check_sidecar(const std::filesystem::path& root, std::string_view rel_path) -> std::optional<SidecarFile>;
auto default_meta_for_file(std::string_view rel_path, const std::string& time) -> SidecarMeta;
auto detect_conflict_copy(std::string_view rel_path) -> std::optional<LibraryConflict>;

}  // namespace pv
