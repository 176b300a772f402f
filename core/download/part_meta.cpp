/*
 * Finds and reads the record beside a part file and works out how many of its bytes can be kept.
 * The path form of resumable_bytes goes through read_part_state and read_part_meta, and a failure
 * at either step ends as 0 bytes.
 */
#include "core/download/part_meta.h"

#include <system_error>

#include "core/platform/read_persisted.h"

namespace pv {

auto part_meta_path(const std::filesystem::path& part_file) -> std::filesystem::path {
    // A path such as "downloads/" has no file name to build on, so the record's own name is placed
    // inside that folder.
    if (!part_file.has_filename()) return part_file / persisted_name(PersistedFile::DownloadRecord);
    return part_file.parent_path() / persisted_name(PersistedFile::DownloadRecord, part_file.filename().native());
}

auto read_part_meta(const std::filesystem::path& part_file) -> std::optional<PartMeta> {
    // Read once: a record being rewritten meanwhile reads as invalid, not mixed.
    auto text = read_persisted_file(PersistedFile::DownloadRecord, part_meta_path(part_file));
    // The result has two levels, and both must hold a value before the text is used.
    if (!text || !*text) return std::nullopt;
    auto meta = json::from_text<PartMeta>(**text, persisted_reading(PersistedFile::DownloadRecord));
    if (!meta) return std::nullopt;
    return std::move(*meta);
}

auto read_part_state(const std::filesystem::path& part_file) -> std::optional<PartFileState> {
    auto meta = read_part_meta(part_file);
    if (!meta) return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(part_file, ec);
    if (ec) return std::nullopt;
    return PartFileState{std::move(*meta), static_cast<std::uint64_t>(size)};
}

auto resumable_bytes(const PartFileState& part, const std::string& url, std::uint64_t expected_size) -> std::uint64_t {
    // With 1000 bytes expected, a part of 400 gives 400, while one of 1000 or 1200 gives 0.
    if (part.meta.url != url || part.meta.expected_size != expected_size || part.size >= expected_size) return 0;
    return part.size;
}

auto resumable_bytes(const std::filesystem::path& part_file, const std::string& url, std::uint64_t expected_size)
    -> std::uint64_t {
    auto part = read_part_state(part_file);
    return part ? resumable_bytes(*part, url, expected_size) : 0;
}

}  // namespace pv
