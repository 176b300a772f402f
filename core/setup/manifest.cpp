/*
 * Stores one JSON file per setup and answers questions about the history from those files.
 * read_manifests loads the folder and sorts it oldest first; the search for the active manifest
 * relies on that order, since it walks the list from the back and takes the first match. The
 * overloads that take a folder read it anew on each call, while those that take a list do no file
 * access. The codec at the end maps the roots to a JSON object keyed by root name.
 */
#include "core/setup/manifest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "core/util/try.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

// The extension after the last dot that is not the name's first character.
auto has_json_extension(const std::string& name) -> bool {
    // "a.json" passes; ".json" has its dot at 0 and "a.json.tmp" ends in "tmp", so both fail.
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

// Sequences can be equal because the key may be absent and then reads as 0. The time text and then
// the id settle the order, so it does not hang on how the folder is listed.
auto history_before(const Manifest& a, const Manifest& b) -> bool {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    if (a.applied_at != b.applied_at) return a.applied_at < b.applied_at;
    return a.setup_id < b.setup_id;
}

}  // namespace

auto is_valid_setup_id(std::string_view id) -> bool {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        // Dots and slashes fail, so neither ".." nor a deeper path gets through; the plain ranges
        // do not depend on the locale.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

auto manifest_path(const fs::path& setup_dir, std::string_view setup_id) -> fs::path {
    std::string name = is_valid_setup_id(setup_id) ? std::string(setup_id) : std::string("_ungueltig");
    return setup_dir / "manifests" / persisted_name(PersistedFile::SetupManifest, name);
}

auto read_manifest_file(const fs::path& path) -> std::expected<std::optional<Manifest>, IoError> {
    auto bytes = read_persisted_file(PersistedFile::SetupManifest, path);
    if (!bytes) return std::unexpected(io_error_read(path, std::move(bytes).error().cause));
    if (!*bytes) return std::optional<Manifest>{};
    auto manifest = json::from_text<Manifest>(**bytes, persisted_reading(PersistedFile::SetupManifest));
    if (!manifest) return std::unexpected(io_error_read(path, SystemError::custom(EINVAL, manifest.error().to_string())));
    return std::optional<Manifest>(std::move(*manifest));
}

auto read_manifest(const fs::path& setup_dir, std::string_view setup_id)
    -> std::expected<std::optional<Manifest>, IoError> {
    if (!is_valid_setup_id(setup_id)) return std::optional<Manifest>{};
    return read_manifest_file(manifest_path(setup_dir, setup_id));
}

auto read_manifests(const fs::path& setup_dir) -> std::vector<Manifest> {
    std::vector<Manifest> out;
    std::error_code ec;
    fs::directory_iterator it(setup_dir / "manifests", ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (!has_json_extension(it->path().filename().string())) continue;
        auto read = read_manifest_file(it->path());
        // One damaged file must not hide the rest of the history, so its error is dropped.
        if (read && *read) out.push_back(std::move(**read));
    }
    std::stable_sort(out.begin(), out.end(), history_before);
    return out;
}

auto manifest_text(const Manifest& manifest) -> std::string {
    auto text = json::to_text(manifest, json::Style::Indented);
    text += '\n';
    return text;
}

auto write_manifest(const fs::path& setup_dir, const Manifest& manifest) -> std::expected<void, IoError> {
    return write_atomic(manifest_path(setup_dir, manifest.setup_id), manifest_text(manifest));
}

auto next_setup_sequence(const std::vector<Manifest>& manifests, std::int64_t now_ms) -> std::uint64_t {
    std::uint64_t next = 1;
    for (const auto& m : manifests) next = std::max(next, m.sequence + 1);
    // With sequences 5 and 9 on disk, a clock of 3 gives 10 and a clock of 1000 gives 1000, so a
    // clock set back does not place a new setup before an old one. A negative time becomes 0
    // first, as the cast would turn it into a huge number.
    return std::max(now_ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(now_ms), next);
}

auto next_setup_sequence(const fs::path& setup_dir) -> std::uint64_t {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return next_setup_sequence(read_manifests(setup_dir), now);
}

auto find_active_manifest(const std::vector<Manifest>& manifests, std::string_view pack_id, std::string_view scope_id)
    -> std::optional<Manifest> {
    // An undone setup is passed over, so an older one that still stands becomes the active one
    // again.
    for (auto it = manifests.rbegin(); it != manifests.rend(); ++it) {
        if (it->pack_id == pack_id && it->scope_id == scope_id && it->status != ManifestStatus::Undone) return *it;
    }
    return std::nullopt;
}

auto find_active_manifest(const fs::path& setup_dir, std::string_view pack_id, std::string_view scope_id)
    -> std::optional<Manifest> {
    return find_active_manifest(read_manifests(setup_dir), pack_id, scope_id);
}

}  // namespace pv

namespace pv::json {

auto Codec<ManifestRoots>::decode(const Value& v, const DecodeOptions& o) -> std::expected<ManifestRoots, Error> {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map", o));
    ManifestRoots out;
    for (const Member& m : v.as_object()) {
        // The key is wrapped as a string value so that the enum decoder checks it; an unknown root
        // name fails the whole map.
        auto root = json::decode<RootKind>(Value(m.name), o);
        if (!root) return std::unexpected(error_at(std::move(root).error().message, m.value.position(), o));
        auto dir = PV_TRY(json::decode<std::string>(m.value, o));
        out.insert_or_assign(*root, std::move(dir));
    }
    return out;
}

auto Codec<ManifestRoots>::encode(const ManifestRoots& roots) -> Value {
    Value out = Value::object();
    for (const auto& [root, dir] : roots) out.push(std::string(to_name(root)), Value(dir));
    return out;
}

// Goes straight to the writer without building a Value; names and order have to match encode.
void Codec<ManifestRoots>::write(Writer& w, const ManifestRoots& roots) {
    w.begin_object();
    for (const auto& [root, dir] : roots) {
        w.key(to_name(root));
        w.value(dir);
    }
    w.end_object();
}

}  // namespace pv::json
