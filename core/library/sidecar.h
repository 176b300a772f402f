#pragma once
// Sidecars: the durable record of a file's user metadata, at
// <root>/.plovan/meta/<relPath>.json, so that copying the library folder
// carries the descriptions along.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/library/model.h"

namespace pv {

struct FsError;

// A path rule or file-system failure below the root, as the library reports it.
auto library_error_from_fs(FsError error) -> LibraryError;

// Plain arithmetic: root/.plovan/meta/<segments of rel_path>.json.
auto sidecar_path(const std::filesystem::path& root, std::string_view rel_path) -> std::filesystem::path;

// nullopt when nothing exists at `path`; an IoError of op Read when the file is
// a link, not a regular file, larger than 1 MiB, unreadable or unparsable. No
// version rule is applied here.
auto read_sidecar(const std::filesystem::path& path) -> std::expected<std::optional<SidecarFile>, IoError>;

// Replaces the sidecar of `rel_path` atomically, creating its folders one at a
// time and refusing links on the way.
auto write_sidecar(const std::filesystem::path& root, std::string_view rel_path, const SidecarFile& sidecar)
    -> std::expected<void, LibraryError>;

auto sidecar_from_meta(std::string id, const SidecarMeta& meta, std::optional<std::string> content_sha256)
    -> SidecarFile;
auto meta_from_sidecar(const SidecarFile& sidecar) -> SidecarMeta;

}  // namespace pv
