#pragma once
// Reading a file of the persisted-file table with the bounds of its row.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/platform/read_file.h"
#include "core/util/persisted_files.h"

namespace pv {

// The whole file by the rules of read_regular_file, with the row's limit.
auto read_persisted_file(PersistedFile file, const std::filesystem::path& path, Links links = Links::Follow)
    -> std::expected<std::optional<std::string>, FileReadError>;

// A warning naming the file, its path, why it is unusable and what its row
// says is done with it; for readers that judge a file themselves.
void log_bad_persisted_file(PersistedFile file, const std::filesystem::path& path, std::string_view reason);

// The JSON reader's bounds for the file.
constexpr auto persisted_json_limits(PersistedFile file) -> json::ParseLimits {
    return json::ParseLimits{.max_string_bytes = persisted(file).max_string_bytes};
}

// `options` with the file's JSON bounds, for json::from_text.
constexpr auto persisted_reading(PersistedFile file, json::DecodeOptions options = {}) -> json::DecodeOptions {
    options.limits = persisted_json_limits(file);
    return options;
}

}  // namespace pv
