#pragma once
// Files from elsewhere copied into the open library under names no other file
// has, each with its sidecar and its entry, without a rescan.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/library/entries.h"

namespace pv {

// The metadata the user gave for every file of one import; absent fields take
// the defaults of a new file.
struct ImportMeta {
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> author;
    std::optional<std::string> collection;
    std::optional<EntryStatus> status;
};

// Seam for tests: called with each name about to be claimed, after the copy
// is on disk, so a test can put a file there first.
struct ImportHooks {
    std::function<void(const std::filesystem::path& target)> before_rename;
};

inline constexpr int k_import_name_attempts = 1000;

// Copies the sources, in order, into `subfolder` (or the folder of each
// file's kind), never over an existing file, and puts their entries into the
// state. The first failure ends the import; what was placed before it stays.
auto import_files(LibraryState& state, const std::vector<std::filesystem::path>& sources,
                  const std::optional<std::string>& subfolder, const std::string& default_author,
                  const ImportMeta& meta, const ImportHooks& hooks = {})
    -> std::expected<std::vector<LibraryEntry>, LibraryError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::ImportMeta> = pv::json::fields(
    pv::json::field("tags", &pv::ImportMeta::tags), pv::json::field("author", &pv::ImportMeta::author),
    pv::json::field("collection", &pv::ImportMeta::collection), pv::json::field("status", &pv::ImportMeta::status));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ImportMeta> = "ImportMeta";
