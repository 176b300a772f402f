/*
 * Keeps the table from random ids to files and the type and URL helpers that go with it. Both
 * registering functions first settle what a handle may serve, then share register_entry, which
 * gathers the file's details, stores the entry and evicts the oldest ones. The lookups take the
 * same lock and return copies, so a result stays usable after its id is evicted.
 */
#include "core/handles/handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/error/mapping.h"
#include "core/platform/read_file.h"
#include "core/util/file_types.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/percent.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

// Empty for a path that ends in the root or in `..`, as neither is a file's name;
// "/home/a/logo.png" gives "logo.png".
auto final_name(const std::filesystem::path& path) -> std::string {
    auto components = path_components(path);
    if (components.empty()) return {};
    const std::string& last = components.back();
    if (last == "/" || last == "..") return {};
    return lossy_utf8(last);
}

auto file_url(std::string_view id) -> std::string { return "pvfile://localhost/" + percent_encode_path(id); }

}  // namespace

auto register_entry(FileHandleRegistry& registry, const std::filesystem::path& path, HandleTarget served,
                    FileSource source) -> std::expected<FileHandleInfo, IoError> {
    FileHandleInfo info;
    info.id = new_correlation_id();
    struct stat st {};
    // Runs before anything is stored, so a failure leaves the registry as it was. stat follows
    // links, so the size is that of the file a link leads to.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error_read(path, SystemError::last_os_error()));
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mime = file_mime_type(path);
    if (is_preview_image_mime(info.mime)) info.url = file_url(info.id);
    info.name = final_name(path);
    info.display_path = abbreviate_home(path, home_folder());
    info.source = source;

    // Locked only from here on, so that reading the file above does not hold up other threads.
    std::lock_guard lock(registry.mutex_);
    registry.entries_.insert_or_assign(info.id, FileHandleRegistry::Entry{path, std::move(served), source});
    registry.order_.push_back(info.id);
    // With 1000 handles present, the next one makes 1001 and the oldest goes. The erase comes
    // before pop_front because it still needs the id at the front; the new id is at the back and
    // survives.
    while (registry.order_.size() > k_file_handle_capacity) {
        registry.entries_.erase(registry.order_.front());
        registry.order_.pop_front();
    }
    return info;
}

auto register_file_handle(FileHandleRegistry& registry, const std::filesystem::path& path, FileSource source)
    -> std::expected<FileHandleInfo, IoError> {
    std::error_code ec;
    // Resolves links and fails if the file does not exist. A link /a/x.png to /b/y.png serves
    // /b/y.png within /b, while the entry still records /a/x.png as its path.
    auto target = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(io_error_read(path, SystemError::from_errno(ec.value())));
    // Taken before `target` is moved from in the next statement.
    auto folder = target.parent_path();
    return register_entry(registry, path, HandleTarget{std::move(target), std::move(folder)}, source);
}

auto register_file_handle_under(FileHandleRegistry& registry, const std::filesystem::path& root,
                                const std::filesystem::path& path, FileSource source)
    -> std::expected<FileHandleInfo, IoError> {
    // The path is left unresolved, so a file later replaced at the same place is served under the
    // same id.
    return register_entry(registry, path, HandleTarget{path, root}, source);
}

auto lookup_handle_target(FileHandleRegistry& registry, std::string_view id) -> std::optional<HandleTarget> {
    std::lock_guard lock(registry.mutex_);
    // The map's default hash takes only std::string keys, hence the temporary string.
    auto it = registry.entries_.find(std::string(id));
    if (it == registry.entries_.end()) return std::nullopt;
    return it->second.served;
}

auto lookup_file_handle(FileHandleRegistry& registry, std::string_view id) -> std::optional<std::filesystem::path> {
    std::lock_guard lock(registry.mutex_);
    auto it = registry.entries_.find(std::string(id));
    if (it == registry.entries_.end()) return std::nullopt;
    return it->second.path;
}

auto file_mime_type(const std::filesystem::path& path) -> std::string {
    // Anything but a regular file (a pipe, a device) is named by its extension.
    const auto head = read_file_head(path, k_sniff_bytes);
    // A failed read and a result without content both leave the view empty, and the extension then
    // decides. The view points into `head`, which has to outlive it.
    const std::string_view bytes = head && *head ? std::string_view(**head) : std::string_view();
    return mime_type_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), path);
}

auto mime_type_of(std::span<const std::uint8_t> head, const std::filesystem::path& path) -> std::string {
    // The minimum keeps first() within the span, which may be shorter than the sniffing length.
    if (auto sniffed = sniff_mime(head.first(std::min(head.size(), k_sniff_bytes)))) return std::string(*sniffed);
    return std::string(mime_for_extension(lowercase_extension(path)));
}

auto is_preview_image_mime(std::string_view mime) -> bool {
    return mime == "image/png" || mime == "image/gif" || mime == "image/jpeg" || mime == "image/webp" ||
           mime == "image/tiff" || mime == "image/bmp";
}

auto percent_encode_path(std::string_view text) -> std::string {
    while (text.starts_with('/')) text.remove_prefix(1);
    // The callback says which bytes to escape, hence the negation. "/" is kept so that folders
    // remain separate segments: "/Mein Bild.png" becomes "Mein%20Bild.png".
    return percent_encode(text, [](unsigned char b) {
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '/' || b == '_' || b == '~';
        return !keep;
    });
}

auto decode_scheme_path(std::string_view text) -> std::optional<std::string> {
    while (text.starts_with('/')) text.remove_prefix(1);
    // UTF-8 is checked after decoding because a well-formed escape can still yield a bad byte, as
    // "%FF" does.
    auto out = percent_decode(text, BadEscape::Refuse);
    if (!out || !is_valid_utf8(*out)) return std::nullopt;
    return out;
}

void serialize_file_handle_info(const FileHandleInfo& info, json::Writer& writer) {
    writer.value(json::encode(info));
}

// Sorted, the object starts with "displayPath", where the declared order starts with "id".
auto file_handle_info_to_value(const FileHandleInfo& info) -> json::Value { return json::sorted(json::encode(info)); }

}  // namespace pv
