#pragma once
// The resume record beside a partial download: where its bytes came from, so
// a later attempt asks the same server for the rest only when nothing changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace pv {

struct PartMeta {
    std::string url;  // the one serialisation of core/util/url
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::uint64_t expected_size = 0;
};

// "<name>.part" -> "<name>.part.json" in the same folder.
auto part_meta_path(const std::filesystem::path& part_file) -> std::filesystem::path;

// The record as written; any fault means no record and is never reported.
auto read_part_meta(const std::filesystem::path& part_file) -> std::optional<PartMeta>;

// What a resume needs of a part file on disk: its record and its size.
struct PartFileState {
    PartMeta meta;
    std::uint64_t size = 0;
};

// Nothing when the record or the file cannot be read.
auto read_part_state(const std::filesystem::path& part_file) -> std::optional<PartFileState>;

// Bytes of the part file a download of `url` with `expected_size` can resume:
// only from the same address, for the same size, and short of it.
auto resumable_bytes(const PartFileState& part, const std::string& url, std::uint64_t expected_size) -> std::uint64_t;
auto resumable_bytes(const std::filesystem::path& part_file, const std::string& url, std::uint64_t expected_size)
    -> std::uint64_t;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::PartMeta> = pv::json::fields(
    pv::json::field("url", &pv::PartMeta::url),
    pv::json::field("etag", &pv::PartMeta::etag),
    pv::json::field("lastModified", &pv::PartMeta::last_modified),
    pv::json::field("expectedSize", &pv::PartMeta::expected_size));
