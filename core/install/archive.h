#pragma once
// The entry steps every archive format shares: the name check, the folder
// creation and the chunked file writer, and the state of one extraction.
// Everything is created relative to an open descriptor of the staging folder,
// one component at a time and never through a link, so no entry can land
// outside it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/error/core_error.h"
#include "core/jobs/registry.h"
#include "core/util/unique_fd.h"

namespace pv {

// Fixed for one extraction.
struct ExtractLimits {
    std::uint64_t max_unpacked_bytes = 0;
    std::uint64_t max_entries = 200000;
    std::uint64_t max_ratio = 200;
};

struct ExtractProgress {
    std::optional<std::uint64_t> total_entries;
    std::uint64_t entries_done = 0;
    std::uint64_t bytes_written = 0;
    friend auto operator==(const ExtractProgress&, const ExtractProgress&) -> bool = default;
};

// An accepted entry name: `target` is the staging folder followed by the
// components of `rel_path`, which holds no "", "." or ".." component.
struct EntryTarget {
    std::string rel_path;
    std::filesystem::path target;
};

// An entry's content, read in pieces; a failure is the reader's own text.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    // Zero bytes read means the content is complete.
    virtual auto read(std::span<std::byte> buffer) -> std::expected<std::size_t, std::string> = 0;
};

using ExtractClock = std::function<std::chrono::steady_clock::time_point()>;

// The state of one extraction, passed to every step. It only grows: names,
// folders and links are added as they are accepted or made, counters only
// increase. Every path written lies below `staging_folder`, and nothing is
// written through, onto or below a key of `link_names`.
struct ExtractContext {
    ExtractContext(std::filesystem::path staging, const ExtractLimits& limits_, CancellationToken token,
                   std::function<void(const ExtractProgress&)> progress_, ExtractClock clock = {});

    std::optional<std::uint64_t> total_entries;
    std::chrono::steady_clock::time_point last_progress_at;
    std::uint32_t strip_components = 0;
    bool allow_symlinks = false;
    std::filesystem::path staging_folder;
    const ExtractLimits& limits;
    std::function<void(const ExtractProgress&)> progress;
    CancellationToken cancel;
    std::unordered_set<std::string> seen_names;
    std::unordered_set<std::string> created_dirs;  // relative paths; "" is the staging folder
    // Relative path of each link made so far, with its target as written.
    std::unordered_map<std::string, std::string> link_names;
    std::uint64_t entries_done = 0;
    std::uint64_t files_written = 0;
    std::uint64_t dirs_created = 0;
    std::uint64_t links_created = 0;
    std::uint64_t bytes_written = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> packed_bytes;

    ExtractClock now;
    UniqueFd staging_fd;  // opened on first use
    // The folder of the last file written, kept open: archives list files
    // folder by folder, so most entries need no walk from the top.
    std::string open_dir_rel;
    UniqueFd open_dir_fd;
};

// The first 200 characters of the name as the archive gives it.
auto entry_display_name(std::string_view name) -> std::string;

// None: the entry is skipped silently.
auto check_entry_path(ExtractContext& ctx, std::string_view name)
    -> std::expected<std::optional<EntryTarget>, ArchiveError>;

// `path` is the staging folder or lies below it (a target or its parent).
auto ensure_extract_dir(ExtractContext& ctx, const std::filesystem::path& path) -> std::expected<void, ArchiveError>;

auto write_entry(ExtractContext& ctx, const std::filesystem::path& target, EntryReader& reader,
                 std::optional<std::uint64_t> declared_size, std::optional<std::uint32_t> mode)
    -> std::expected<void, ArchiveError>;

// Reports when at least 100 ms passed since the last report.
void report_progress_if_due(ExtractContext& ctx);

// A folder entry after check_entry_path: created, counted, reported.
auto extract_folder_entry(ExtractContext& ctx, const EntryTarget& target) -> std::expected<void, ArchiveError>;

// Creates a link at `target` with exactly `link_text`, through the same
// descriptors as the files; the caller has checked the text.
auto make_link_entry(ExtractContext& ctx, const EntryTarget& target, std::string_view link_text)
    -> std::expected<void, ArchiveError>;

enum class LinkWalk { Inside, Escapes, TooManyLinks };

// Walks `link_text` from the folder `from` (a relative path, "" the staging
// folder), replacing a walked path by its link's target whenever `link_at`
// knows one (at most 40 times). Escapes as soon as the walk would go above
// the staging folder; an absolute text always escapes.
auto walk_link_text(std::string_view from, std::string_view link_text,
                    const std::function<std::optional<std::string>(const std::string&)>& link_at) -> LinkWalk;

}  // namespace pv
