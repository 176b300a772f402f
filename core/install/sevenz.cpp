// 7z extraction on libarchive's 7zip format alone, over a view of the file
// that starts where the archive starts and counts every byte read.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/install/extract.h"
#include "core/install/reader_support.h"
#include "core/platform/file_io.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

using install_detail::ArchivePtr;

constexpr std::array<unsigned char, 6> k_signature = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t k_search_window = 16777216;
constexpr std::size_t k_view_buffer = 65536;

// The archive file as the reader sees it: offsets count from `base`, and
// every byte read is added to `counter`.
struct ArchiveFileView {
    ArchiveFileView(UniqueFd fd, std::uint64_t base_) : file(std::move(fd)), base(base_) {}
    UniqueFd file;
    std::uint64_t base = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<std::byte> buffer = std::vector<std::byte>(k_view_buffer);
};

auto view_read(struct archive* a, void* data, const void** out) -> la_ssize_t {
    auto& view = *static_cast<ArchiveFileView*>(data);
    for (;;) {
        auto got = read_some(view.file.get(), view.buffer.data(), view.buffer.size());
        if (!got) {
            archive_set_error(a, got.error().code(), "%s", std::strerror(got.error().code()));
            return -1;
        }
        view.counter->fetch_add(*got, std::memory_order_relaxed);
        *out = view.buffer.data();
        return static_cast<la_ssize_t>(*got);
    }
}

auto view_seek(struct archive* a, void* data, la_int64_t offset, int whence) -> la_int64_t {
    auto& view = *static_cast<ArchiveFileView*>(data);
    off_t moved = -1;
    if (whence == SEEK_SET) {
        if (offset < 0) {
            archive_set_error(a, EINVAL, "vor dem Archivanfang");
            return ARCHIVE_FATAL;
        }
        moved = ::lseek(view.file.get(), static_cast<off_t>(view.base + static_cast<std::uint64_t>(offset)), SEEK_SET);
    } else {
        // Positions before the base are refused below; only check that they did not wrap.
        moved = ::lseek(view.file.get(), static_cast<off_t>(offset), whence);
    }
    if (moved < 0) {
        archive_set_error(a, errno, "%s", std::strerror(errno));
        return ARCHIVE_FATAL;
    }
    if (static_cast<std::uint64_t>(moved) < view.base) {
        archive_set_error(a, EINVAL, "vor dem Archivanfang");
        return ARCHIVE_FATAL;
    }
    return static_cast<la_int64_t>(static_cast<std::uint64_t>(moved) - view.base);
}

auto view_skip(struct archive* a, void* data, la_int64_t request) -> la_int64_t {
    auto& view = *static_cast<ArchiveFileView*>(data);
    if (request <= 0) return 0;
    if (::lseek(view.file.get(), static_cast<off_t>(request), SEEK_CUR) < 0) {
        archive_set_error(a, errno, "%s", std::strerror(errno));
        return ARCHIVE_FATAL;
    }
    return request;
}

auto reader_invalid(struct archive* a) -> ArchiveError {
    return ArchiveError::Invalid{"7z: " + install_detail::reader_error_text(a)};
}

// A reader on the 7zip format alone, with no passphrase: encrypted archives fail.
auto open_view(const std::filesystem::path& path, std::uint64_t base, std::unique_ptr<ArchiveFileView>& view,
               ArchivePtr& a) -> std::expected<bool, ArchiveError> {
    auto file = open_fd(path, O_RDONLY);
    if (!file) return std::unexpected(io_error_read(path, std::move(file).error()));
    view = std::make_unique<ArchiveFileView>(std::move(*file), base);
    if (::lseek(view->file.get(), static_cast<off_t>(base), SEEK_SET) < 0) {
        return std::unexpected(io_error_read(path, SystemError::last_os_error()));
    }
    a.reset(archive_read_new());
    archive_read_support_format_7zip(a.get());
    archive_read_set_read_callback(a.get(), view_read);
    archive_read_set_seek_callback(a.get(), view_seek);
    archive_read_set_skip_callback(a.get(), view_skip);
    archive_read_set_callback_data(a.get(), view.get());
    return archive_read_open1(a.get()) == ARCHIVE_OK;
}

auto candidates(const std::filesystem::path& path, bool self_extracting)
    -> std::expected<std::vector<std::uint64_t>, ArchiveError> {
    if (!self_extracting) return std::vector<std::uint64_t>{0};
    auto file = open_fd(path, O_RDONLY);
    if (!file) return std::unexpected(io_error_read(path, std::move(file).error()));
    std::vector<unsigned char> window(k_search_window);
    std::size_t filled = 0;
    while (filled < window.size()) {
        auto got = read_some(file->get(), window.data() + filled, window.size() - filled);
        if (!got) return std::unexpected(io_error_read(path, std::move(got).error()));
        if (*got == 0) break;
        filled += *got;
    }
    std::vector<std::uint64_t> out;
    // All six bytes must lie inside the window.
    for (std::size_t p = 0; p + k_signature.size() <= filled; ++p) {
        if (std::memcmp(window.data() + p, k_signature.data(), k_signature.size()) == 0) out.push_back(p);
    }
    if (out.empty()) return std::unexpected(ArchiveError::Invalid{"keine 7z-Daten gefunden"});
    return out;
}

// libarchive would search a plain file for an embedded archive; a plain 7z
// must begin with the signature.
auto starts_with_signature(const std::filesystem::path& path) -> std::expected<bool, ArchiveError> {
    auto file = open_fd(path, O_RDONLY);
    if (!file) return std::unexpected(io_error_read(path, std::move(file).error()));
    std::array<unsigned char, 6> head{};
    auto got = pread_full(file->get(), head.data(), head.size(), 0);
    if (!got) return std::unexpected(io_error_read(path, std::move(got).error()));
    return *got == head.size() && head == k_signature;
}

auto extract_7z_entry(ExtractContext& ctx, struct archive* a, struct archive_entry* entry)
    -> std::expected<void, ArchiveError> {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (utf8 == nullptr || !is_valid_utf8(utf8)) {
        return std::unexpected(ArchiveError::UnsafeEntry{"(kein UTF-8)", UnsafeEntryReason::InvalidCharacters});
    }
    const std::string name(utf8);
    const auto target = PV_TRY(check_entry_path(ctx, name));
    if (!target) return {};
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: return extract_folder_entry(ctx, *target);
        case AE_IFREG: break;
        default:
            // Links, and whatever else a Unix mode in the attributes claims.
            return std::unexpected(ArchiveError::UnsafeEntry{entry_display_name(name), UnsafeEntryReason::SymlinkEscape});
    }
    install_detail::ArchiveDataReader data(a);
    return write_entry(ctx, target->target, data, install_detail::declared_size(entry),
                       static_cast<std::uint32_t>(archive_entry_perm(entry)));
}

}  // namespace

auto list_7z(const std::filesystem::path& archive_path, std::uint64_t base) -> std::expected<SevenZListing, ArchiveError> {
    std::unique_ptr<ArchiveFileView> view;
    ArchivePtr a;
    if (!PV_TRY(open_view(archive_path, base, view, a))) return std::unexpected(reader_invalid(a.get()));
    SevenZListing out;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(reader_invalid(a.get()));
        ++out.entries;
    }
    out.bytes_read = view->counter->load();
    return out;
}

auto extract_7z(ExtractContext& ctx, const std::filesystem::path& archive_path, bool self_extracting)
    -> std::expected<void, ArchiveError> {
    const auto offsets = PV_TRY(candidates(archive_path, self_extracting));
    const install_detail::Utf8LocaleScope utf8;
    if (!self_extracting && !PV_TRY(starts_with_signature(archive_path))) {
        return std::unexpected(ArchiveError::Invalid{"7z: keine 7z-Signatur am Dateianfang"});
    }
    // libarchive reads the headers only with the first entry, so a candidate
    // counts as opened once the header pass over it succeeds.
    std::optional<ArchiveError> last_error;
    std::optional<std::uint64_t> opened_at;
    for (const std::uint64_t offset : offsets) {
        auto listing = list_7z(archive_path, offset);
        if (listing) {
            opened_at = offset;
            ctx.total_entries = listing->entries;
            break;
        }
        if (listing.error().is<ArchiveError::Io>()) return std::unexpected(listing.error());
        last_error = listing.error();
    }
    if (!opened_at) return std::unexpected(*last_error);
    std::unique_ptr<ArchiveFileView> view;
    ArchivePtr a;
    if (!PV_TRY(open_view(archive_path, *opened_at, view, a))) return std::unexpected(reader_invalid(a.get()));
    ctx.packed_bytes = view->counter;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return std::unexpected(reader_invalid(a.get()));
        PV_TRY(extract_7z_entry(ctx, a.get(), entry));
    }
}

}  // namespace pv
