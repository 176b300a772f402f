#pragma once
// What the pvfile, pvthumb and pvasset schemes serve: plain functions from a
// request's path to the bytes of a response, so the shell only wires them.
// Every failure is "nothing", which the shell answers as not found.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handles/handles.h"
#include "core/runtime/task.h"

namespace pv {

struct AppContext;

struct ServedFile {
    std::vector<std::uint8_t> bytes;
    std::string mime;
    std::optional<std::uint32_t> max_age_seconds;  // none: "no-store"
};

inline constexpr std::uint64_t k_max_handle_file_bytes = 268'435'456;
inline constexpr std::uint64_t k_max_served_asset_bytes = 67'108'864;
inline constexpr std::uint64_t k_max_preview_pixels = 120'000'000;
inline constexpr std::uint32_t k_max_preview_side = 4096;
inline constexpr std::size_t k_preview_cache_entries = 40;
inline constexpr std::uint32_t k_asset_max_age_seconds = 86'400;

// "max-age=86400" or "no-store".
auto cache_control_header(const ServedFile& file) -> std::string;

auto serve_file_handle(std::shared_ptr<AppContext> ctx, std::string id) -> Task<std::optional<ServedFile>>;
auto serve_thumbnail(std::shared_ptr<AppContext> ctx, std::string entry_id) -> Task<std::optional<ServedFile>>;
auto serve_asset(std::shared_ptr<AppContext> ctx, std::string rel_path) -> Task<std::optional<ServedFile>>;

// The blocking readers behind them.
// `cache_dir` is the run's cache folder; previews live in its "previews". The
// handle's file is served only while it lies below the target's root with no
// link on its way.
auto read_handle_file(const HandleTarget& target, const std::filesystem::path& cache_dir) -> std::optional<ServedFile>;
auto read_thumbnail_file(const std::filesystem::path& path) -> std::optional<ServedFile>;
// The packs-folder file a pvasset path names, when it may be served: opened
// below `packs_dir` with no link on the way, and read through that one
// descriptor.
auto read_asset_file(const std::filesystem::path& packs_dir, std::string_view rel_path) -> std::optional<ServedFile>;

// 32 lower-case hex digits over the path text, its length and, when known and
// not before 1970, its modification time in nanoseconds.
auto preview_cache_key(const std::filesystem::path& path, std::uint64_t length,
                       std::optional<unsigned __int128> mtime_ns) -> std::string;

// The preview size for an image of w x h: the longer side at most 4096.
auto preview_size(std::uint32_t width, std::uint32_t height) -> std::pair<std::uint32_t, std::uint32_t>;

// Keeps the 40 newest entries of the folder (by modification time); errors
// are ignored.
void prune_preview_cache(const std::filesystem::path& folder);

}  // namespace pv
