#include "core/app/serve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>

#include "core/app/blocking.h"
#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/error/text.h"
#include "core/handles/handles.h"
#include "core/image/image.h"
#include "core/platform/atomic_write.h"
#include "core/platform/file_io.h"
#include "core/platform/read_file.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/util/file_types.h"

namespace pv {

namespace {

struct FileFacts {
    std::uint64_t length = 0;
    std::optional<unsigned __int128> mtime_ns;
};

// The whole file, when it is a regular file of at most `limit` bytes.
auto read_whole(const std::filesystem::path& path, std::uint64_t limit) -> std::optional<std::vector<std::uint8_t>> {
    auto bytes = read_regular_file_bytes(path, limit);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
}

// A file opened once, with the facts of that very file: whatever is judged
// or sent is read through this descriptor.
struct OpenedFile {
    std::filesystem::path path;  // as the file was asked for; no link on its way
    RegularFile file;
    FileFacts facts;
};

// The file at `path` below `root`, opened from a descriptor of the root one
// name at a time, so no link on the way (planted before or during the
// request) can lead out; none for anything else or for more than `limit` bytes.
auto open_under_root(const std::filesystem::path& root, const std::filesystem::path& path, std::uint64_t limit)
    -> std::optional<OpenedFile> {
    auto opened = open_file_under_root(root, path);
    if (!opened) return std::nullopt;
    struct stat st {};
    if (::fstat(opened->fd(), &st) != 0 || opened->size() > limit) return std::nullopt;
    OpenedFile file{path, std::move(*opened), {}};
    file.facts.length = file.file.size();
    if (st.st_mtim.tv_sec >= 0)
        file.facts.mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                              static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    return file;
}

// Up to `count` bytes from the start; with `whole`, all of them, and none when
// the file grew since the open (one byte more than the open saw tells).
auto read_opened(const OpenedFile& opened, std::uint64_t count, bool whole) -> std::optional<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(count, opened.facts.length) + (whole ? 1 : 0)));
    auto got = pread_full(opened.file.fd(), bytes.data(), bytes.size(), 0);
    if (!got || (whole && *got != opened.facts.length)) return std::nullopt;
    bytes.resize(*got);
    return bytes;
}

auto make_preview(const ImageFile& file, const ImageMeta& meta) -> std::optional<std::vector<std::uint8_t>> {
    // No lower than the handle-file limit, and the intake's own cap above it.
    // CMYK takes the plain conversion: a preview is for looking, not for print.
    const auto [w, h] = preview_size(meta.width_px, meta.height_px);
    auto image = decode_resized_image(file, meta, w, h, k_max_preview_pixels, k_max_image_bytes, CmykHandling::Convert);
    if (!image) return std::nullopt;
    auto png = encode_png(*image);
    if (!png) return std::nullopt;
    return std::move(*png);
}

auto is_too_large(const PrintError& e) -> bool { return std::holds_alternative<PrintError::TooLarge>(e.value); }

void append_le(std::string& out, unsigned __int128 v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}

}  // namespace

auto cache_control_header(const ServedFile& file) -> std::string {
    return file.max_age_seconds ? "max-age=" + std::to_string(*file.max_age_seconds) : std::string("no-store");
}

auto preview_cache_key(const std::filesystem::path& path, std::uint64_t length,
                       std::optional<unsigned __int128> mtime_ns) -> std::string {
    std::string input = lossy_path_text(path);
    append_le(input, length, 8);
    if (mtime_ns) append_le(input, *mtime_ns, 16);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string key;
    for (std::size_t i = 0; i < 16; ++i) {
        key.push_back(k_hex[digest[i] >> 4]);
        key.push_back(k_hex[digest[i] & 15]);
    }
    return key;
}

auto preview_size(std::uint32_t width, std::uint32_t height) -> std::pair<std::uint32_t, std::uint32_t> {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= k_max_preview_side) return {width, height};
    const double s = double(k_max_preview_side) / double(longer);
    const auto scaled = [s](std::uint32_t v) {
        const double r = std::round(double(v) * s);  // halves away from zero
        const double clamped = std::clamp(r, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
    };
    return {scaled(width), scaled(height)};
}

void prune_preview_cache(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type mtime;
    };
    std::vector<Entry> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code mec;
        const auto mtime = std::filesystem::last_write_time(it->path(), mec);
        if (mec) continue;
        entries.push_back({it->path(), mtime});
    }
    if (entries.size() <= k_preview_cache_entries) return;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
    for (std::size_t i = 0, n = entries.size() - k_preview_cache_entries; i < n; ++i) {
        std::error_code rec;
        std::filesystem::remove(entries[i].path, rec);
    }
}

namespace {

enum class Serving { Refused, AsIs, Preview };

// A GIF's header is its signature and its screen, the first 13 bytes. The
// header facts the image code reads walk on to the pictures, so a file whose
// records break after that has no facts, though its screen is known and its
// first picture may decode: such a file gets the screen as its facts.
auto gif_screen_meta(std::span<const std::uint8_t> head, std::uint64_t length) -> std::optional<ImageMeta> {
    static constexpr std::uint8_t k_signature[] = {'G', 'I', 'F', '8'};
    if (head.size() < 13 || !std::equal(std::begin(k_signature), std::end(k_signature), head.begin()))
        return std::nullopt;
    ImageMeta meta;
    meta.format = ImageFormat::Gif;
    meta.width_px = std::uint32_t(head[6]) | std::uint32_t(head[7]) << 8;
    meta.height_px = std::uint32_t(head[8]) | std::uint32_t(head[9]) << 8;
    meta.bit_depth = 8;
    meta.channels = ChannelLayout::Indexed;
    meta.file_bytes = length;
    return meta;
}

// TIFF and BMP only ever as previews; other images as previews when they are
// 16-bit or larger than a preview, as they are otherwise. A header that claims
// more pixels than any preview may have is never handed to the web view to
// decode, and neither is a GIF whose screen is known but whose records could
// not be read: it becomes a preview of its screen, or nothing when that fails
// as well. `head` is the file's start.
auto serving_of(std::string_view mime, const std::expected<ImageMeta, PrintError>& meta,
                std::span<const std::uint8_t> head) -> Serving {
    if (!is_preview_image_mime(mime)) return Serving::Refused;
    if (mime == "image/tiff" || mime == "image/bmp") return meta ? Serving::Preview : Serving::Refused;
    if (meta)
        return meta->bit_depth == 16 || std::max(meta->width_px, meta->height_px) > k_max_preview_side ? Serving::Preview
                                                                                                        : Serving::AsIs;
    if (is_too_large(meta.error())) return Serving::Refused;
    if (mime == "image/gif") {
        if (const auto screen = gif_screen_meta(head, 0)) {
            const auto pixels = std::uint64_t(screen->width_px) * screen->height_px;
            return pixels == 0 || pixels > k_max_preview_pixels ? Serving::Refused : Serving::Preview;
        }
    }
    return Serving::AsIs;
}

}  // namespace

auto read_handle_file(const HandleTarget& target, const std::filesystem::path& cache_dir) -> std::optional<ServedFile> {
    // Everything below reads through this one descriptor, so what is judged is
    // what is sent. A preview decodes from the file without holding it whole.
    auto opened = open_under_root(target.root, target.path, k_max_handle_file_bytes);
    if (!opened) return std::nullopt;
    const ImageFile image{opened->file.fd(), opened->facts.length};
    const auto head = read_opened(*opened, k_sniff_bytes, false);
    if (!head) return std::nullopt;
    const std::string mime = mime_type_of(*head, opened->path);
    if (!is_preview_image_mime(mime)) return std::nullopt;
    const auto meta = read_image_meta(image, k_max_preview_pixels);
    const auto serving = serving_of(mime, meta, *head);
    if (serving == Serving::Refused) return std::nullopt;
    if (serving == Serving::AsIs) {
        auto bytes = read_opened(*opened, opened->facts.length, true);
        if (!bytes) return std::nullopt;
        // Judged again on the very bytes that are sent: a file changed since
        // its header was read is not sent on the old judgement.
        if (serving_of(mime_type_of(*bytes, opened->path), read_image_meta(*bytes, k_max_preview_pixels), *bytes) !=
            Serving::AsIs)
            return std::nullopt;
        return ServedFile{std::move(*bytes), mime, std::nullopt};
    }
    const auto folder = cache_dir / "previews";
    const auto entry = folder / (preview_cache_key(opened->path, opened->facts.length, opened->facts.mtime_ns) + ".png");
    if (auto cached = read_whole(entry, k_max_handle_file_bytes))
        return ServedFile{std::move(*cached), "image/png", std::nullopt};
    const auto preview_meta = meta ? std::optional(*meta) : gif_screen_meta(*head, opened->facts.length);
    if (!preview_meta) return std::nullopt;
    auto png = make_preview(image, *preview_meta);
    if (!png) return std::nullopt;
    if (write_atomic(entry, std::span<const std::uint8_t>(*png))) prune_preview_cache(folder);
    return ServedFile{std::move(*png), "image/png", std::nullopt};
}

auto read_thumbnail_file(const std::filesystem::path& path) -> std::optional<ServedFile> {
    auto opened = open_regular_file(path, Links::Refuse);
    if (!opened || !*opened || (*opened)->size() > k_max_served_asset_bytes) return std::nullopt;
    const std::uint64_t length = (*opened)->size();
    const OpenedFile file{path, std::move(**opened), {length, std::nullopt}};
    const auto head = read_opened(file, k_sniff_bytes, false);
    if (!head) return std::nullopt;
    const std::string mime = mime_type_of(*head, path);
    if (mime != "image/jpeg" && mime != "image/webp" && mime != "image/tiff" && mime != "image/png" &&
        mime != "image/gif")
        return std::nullopt;
    auto bytes = read_opened(file, file.facts.length, true);
    if (!bytes) return std::nullopt;
    return ServedFile{std::move(*bytes), mime, std::nullopt};
}

auto read_asset_file(const std::filesystem::path& packs_dir, std::string_view rel_path) -> std::optional<ServedFile> {
    auto segments = parse_relative_path(rel_path);
    if (!segments || segments->empty()) return std::nullopt;
    static constexpr std::string_view k_served[] = {"projects", "samples", "mockups", "shared", "social"};
    if (std::find(std::begin(k_served), std::end(k_served), segments->front()) == std::end(k_served))
        return std::nullopt;
    std::filesystem::path joined = packs_dir;
    for (const auto& s : *segments) joined /= s;
    const std::string mime(mime_for_extension(lowercase_extension(joined)));
    const bool allowed = mime == "image/png" || mime == "image/jpeg" || mime == "image/webp" ||
                         mime == "image/svg+xml" || mime.starts_with("font/");
    if (!allowed) return std::nullopt;
    auto opened = open_under_root(packs_dir, joined, k_max_served_asset_bytes);
    if (!opened) return std::nullopt;
    auto bytes = read_opened(*opened, opened->facts.length, true);
    if (!bytes) return std::nullopt;
    return ServedFile{std::move(*bytes), mime, k_asset_max_age_seconds};
}

auto serve_file_handle(std::shared_ptr<AppContext> ctx, std::string id) -> Task<std::optional<ServedFile>> {
    auto target = lookup_handle_target(ctx->handles, id);
    if (!target) co_return std::nullopt;
    auto read = [target = std::move(*target), cache_dir = ctx->folders.cache_dir] {
        return read_handle_file(target, cache_dir);
    };
    auto served = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(read));
    if (!served) co_return std::nullopt;
    co_return std::move(*served);
}

auto serve_thumbnail(std::shared_ptr<AppContext> ctx, std::string entry_id) -> Task<std::optional<ServedFile>> {
    auto render = [ctx, entry_id] { return render_thumbnail(*ctx, entry_id); };
    auto thumb = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(render));
    if (!thumb) co_return std::nullopt;
    auto read = [path = std::move(*thumb)] { return read_thumbnail_file(path); };
    auto served = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(read));
    if (!served) co_return std::nullopt;
    co_return std::move(*served);
}

auto serve_asset(std::shared_ptr<AppContext> ctx, std::string rel_path) -> Task<std::optional<ServedFile>> {
    auto read = [packs_dir = ctx->packs_dir, rel_path] { return read_asset_file(packs_dir, rel_path); };
    auto served = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(read));
    if (!served) co_return std::nullopt;
    co_return std::move(*served);
}

}  // namespace pv
