#pragma once
// Files made reachable for the page under random ids, so that no absolute path
// of a user's file travels to the page and back.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error/io_error.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace pv {

// Where a handle came from.
enum class FileSource { Dialog, Drop, Library, Project, Export, Sample };

// A registered file as the page sees it; taken when the file was registered
// and never updated.
struct FileHandleInfo {
    std::string id;
    std::string name;
    std::string display_path;
    std::uint64_t size = 0;
    std::string mime;
    std::optional<std::string> url;  // only for images a browser shows
    FileSource source = FileSource::Dialog;

    friend auto operator==(const FileHandleInfo&, const FileHandleInfo&) -> bool = default;
};

inline constexpr std::size_t k_file_handle_capacity = 1000;

// What a handle may serve: the file as it was handed out and the folder it
// must still lie in when it is read.
struct HandleTarget {
    std::filesystem::path path;
    std::filesystem::path root;
};

// The handles of one run. Invariant: the ids in `order` and the keys of
// `entries` are the same set, and after a registration there are at most
// k_file_handle_capacity of them.
class FileHandleRegistry {
public:
    FileHandleRegistry() = default;
    FileHandleRegistry(const FileHandleRegistry&) = delete;
    FileHandleRegistry& operator=(const FileHandleRegistry&) = delete;

private:
    struct Entry {
        std::filesystem::path path;  // exactly as the registering caller gave it
        HandleTarget served;
        FileSource source;
    };
    friend auto register_entry(FileHandleRegistry&, const std::filesystem::path&, HandleTarget, FileSource)
        -> std::expected<FileHandleInfo, IoError>;
    friend auto lookup_file_handle(FileHandleRegistry&, std::string_view)
        -> std::optional<std::filesystem::path>;
    friend auto lookup_handle_target(FileHandleRegistry&, std::string_view) -> std::optional<HandleTarget>;

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> order_;  // oldest first
};

// Registers the path under a new random id; the oldest handles make room when
// the registry is full. Fails with an IoError of operation read when the
// file's metadata cannot be read, and then registers nothing. What the handle
// serves is the file the path leads to now (a link the user picked is
// followed once, here), kept to that file's folder.
auto register_file_handle(FileHandleRegistry& registry, const std::filesystem::path& path, FileSource source)
    -> std::expected<FileHandleInfo, IoError>;
// The same for a file of a folder the program manages (the library, a
// project): the handle serves whatever lies at the path later, as long as it
// stays inside `root`.
auto register_file_handle_under(FileHandleRegistry& registry, const std::filesystem::path& root,
                                const std::filesystem::path& path, FileSource source)
    -> std::expected<FileHandleInfo, IoError>;

// A copy of the path registered under `id`; none for an unknown or evicted id.
// Whether the file still exists is the caller's to find out.
auto lookup_file_handle(FileHandleRegistry& registry, std::string_view id) -> std::optional<std::filesystem::path>;
// What the pvfile scheme may serve for `id`; none for an unknown or evicted id.
auto lookup_handle_target(FileHandleRegistry& registry, std::string_view id) -> std::optional<HandleTarget>;

// The type by content where the first bytes are recognised, else by the name's
// extension. Only regular files are read: a FIFO or device counts as empty.
// Never fails.
auto file_mime_type(const std::filesystem::path& path) -> std::string;
// The same rule for a file's first bytes already read, `path` giving the name.
auto mime_type_of(std::span<const std::uint8_t> head, const std::filesystem::path& path) -> std::string;

// The types the page may show through a pvfile URL; TIFF and BMP only ever
// as PNG previews.
auto is_preview_image_mime(std::string_view mime) -> bool;

// The path part of a pvfile, pvthumb or pvasset URL: leading "/" dropped,
// bytes other than letters, digits and "-._~/" as %XX.
auto percent_encode_path(std::string_view text) -> std::string;

// The inverse of percent_encode_path; none for a malformed escape or for bytes
// that are not UTF-8.
auto decode_scheme_path(std::string_view text) -> std::optional<std::string>;

// The compact form of command results, keys in declaration order.
void serialize_file_handle_info(const FileHandleInfo& info, json::Writer& writer);

// The form inside event payloads, keys in byte order.
auto file_handle_info_to_value(const FileHandleInfo& info) -> json::Value;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::FileSource> = pv::json::names(
    pv::json::name(pv::FileSource::Dialog, "dialog"), pv::json::name(pv::FileSource::Drop, "drop"),
    pv::json::name(pv::FileSource::Library, "library"), pv::json::name(pv::FileSource::Project, "project"),
    pv::json::name(pv::FileSource::Export, "export"), pv::json::name(pv::FileSource::Sample, "sample"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::FileSource> = "FileSource";

template <>
inline constexpr auto pv::json::members<pv::FileHandleInfo> = pv::json::fields(
    pv::json::field("id", &pv::FileHandleInfo::id), pv::json::field("name", &pv::FileHandleInfo::name),
    pv::json::field("displayPath", &pv::FileHandleInfo::display_path),
    pv::json::field("size", &pv::FileHandleInfo::size), pv::json::field("mime", &pv::FileHandleInfo::mime),
    pv::json::field("url", &pv::FileHandleInfo::url), pv::json::field("source", &pv::FileHandleInfo::source));
template <> inline constexpr std::string_view pv::json::ts_name<pv::FileHandleInfo> = "FileHandleInfo";
