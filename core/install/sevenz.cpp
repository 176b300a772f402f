// 7z extraction on libarchive's 7zip format alone, over a view of the file
// that starts where the archive starts and counts every byte read.

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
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
// 16 MiB. A signature that does not end within this many bytes from the start of a self-extracting
// file is not found.
constexpr std::size_t k_search_window = 16777216;
constexpr std::size_t k_view_buffer = 65536;

// The archive file as the reader sees it: offsets count from `base`, and
// every byte read is added to `counter`.
struct ArchiveFileView {
    ArchiveFileView(UniqueFd fd, std::uint64_t base_) : file(std::move(fd)), base(base_) {}
    // Owned by the view, so the descriptor closes with it. Reading, seeking and skipping all share
    // its one file position.
    UniqueFd file;
    std::uint64_t base = 0;
    // Shared, because extract_7z hands the same counter to ctx.packed_bytes while view_read goes
    // on adding to it.
    std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<std::byte> buffer = std::vector<std::byte>(k_view_buffer);
};

// Read callback of libarchive. It reads on from the current file position, so it relies on
// open_view, view_seek and view_skip to have placed the descriptor. The block it hands out is the
// view's own buffer, which the next call overwrites. A result of 0 tells libarchive that the data
// has ended.
auto view_read(struct archive* a, void* data, const void** out) -> la_ssize_t {
    auto& view = *static_cast<ArchiveFileView*>(data);
    for (;;) {
        auto got = read_some(view.file.get(), view.buffer.data(), view.buffer.size());
        if (!got) {
            archive_set_error(a, got.error().code(), "%s", std::strerror(got.error().code()));
            return -1;
        }
        // Counts what was really read: bytes passed over by a seek or skip are left out, and bytes
        // read again after a seek back count again. Relaxed order is enough for a plain running
        // total that guards no other data.
        view.counter->fetch_add(*got, std::memory_order_relaxed);
        *out = view.buffer.data();
        return static_cast<la_ssize_t>(*got);
    }
}

// Seek callback of libarchive, which knows offsets from the archive's start alone. With base 1000,
// SEEK_SET to 32 moves the file to 1032 and returns 32. SEEK_END with -10 in a file of 5000 bytes
// lands on 4990 and returns 3990.
auto view_seek(struct archive* a, void* data, la_int64_t offset, int whence) -> la_int64_t {
    auto& view = *static_cast<ArchiveFileView*>(data);
    off_t moved = -1;
    // An absolute offset is the one kind that needs the base added. SEEK_CUR and SEEK_END are
    // relative to places that are the same in the file and in the view.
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
    // A relative seek can land in front of the archive. With base 1000, a result of 500 would wrap
    // to a huge number in the subtraction below.
    if (static_cast<std::uint64_t>(moved) < view.base) {
        archive_set_error(a, EINVAL, "vor dem Archivanfang");
        return ARCHIVE_FATAL;
    }
    return static_cast<la_int64_t>(static_cast<std::uint64_t>(moved) - view.base);
}

// Skip callback of libarchive: moves forward without reading and reports how far it went.
// Answering 0 means that nothing was skipped, and libarchive then reads the bytes instead.
auto view_skip(struct archive* a, void* data, la_int64_t request) -> la_int64_t {
    auto& view = *static_cast<ArchiveFileView*>(data);
    if (request <= 0) return 0;
    if (::lseek(view.file.get(), static_cast<off_t>(request), SEEK_CUR) < 0) {
        archive_set_error(a, errno, "%s", std::strerror(errno));
        return ARCHIVE_FATAL;
    }
    return request;
}

// Copies the error text out of the handle, so it must run before the handle is freed.
auto reader_invalid(struct archive* a) -> ArchiveError {
    return ArchiveError::Invalid{"7z: " + install_detail::reader_error_text(a)};
}

// A reader on the 7zip format alone, with no passphrase: encrypted archives fail.
auto open_view(const std::filesystem::path& path, std::uint64_t base, std::unique_ptr<ArchiveFileView>& view,
               ArchivePtr& a) -> std::expected<bool, ArchiveError> {
    // The result has three outcomes: an ArchiveError for a file that cannot be opened or
    // positioned, false when libarchive refuses to open, with its reason still readable from `a`,
    // and true when the reader is ready.
    auto file = open_fd(path, O_RDONLY);
    if (!file) return std::unexpected(io_error_read(path, std::move(file).error()));
    view = std::make_unique<ArchiveFileView>(std::move(*file), base);
    // The first bytes libarchive asks for come through view_read at the current position, so the
    // descriptor must already stand on the base.
    if (::lseek(view->file.get(), static_cast<off_t>(base), SEEK_SET) < 0) {
        return std::unexpected(io_error_read(path, SystemError::last_os_error()));
    }
    a.reset(archive_read_new());
    archive_read_support_format_7zip(a.get());
    archive_read_set_read_callback(a.get(), view_read);
    // Needed for 7z: the header with the entry list usually lies behind the packed data, so the
    // reader has to jump there and back.
    archive_read_set_seek_callback(a.get(), view_seek);
    archive_read_set_skip_callback(a.get(), view_skip);
    // libarchive keeps this raw pointer and uses it in each callback, so the view must outlive the
    // reader.
    archive_read_set_callback_data(a.get(), view.get());
    return archive_read_open1(a.get()) == ARCHIVE_OK;
}

// The offsets at which an archive may start, in file order. A plain archive has the single
// candidate 0. In a self-extracting file the six signature bytes can also turn up by chance inside
// the program part, so each match is returned and extract_7z tries them in turn. The list is never
// empty on success.
auto candidates(const std::filesystem::path& path, bool self_extracting)
    -> std::expected<std::vector<std::uint64_t>, ArchiveError> {
    if (!self_extracting) return std::vector<std::uint64_t>{0};
    auto file = open_fd(path, O_RDONLY);
    if (!file) return std::unexpected(io_error_read(path, std::move(file).error()));
    std::vector<unsigned char> window(k_search_window);
    std::size_t filled = 0;
    // A single read may deliver less than was asked for, so reading goes on until the window is
    // full or the file ends.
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
    // The length is compared too, so a file of fewer than six bytes is answered with false and not
    // with an error.
    return *got == head.size() && head == k_signature;
}

// libarchive takes the sizes a 7z header announces at their word and
// allocates for them before it reads a byte of what they announce: the start
// header's size of the next header, and the size an encoded header unpacks to.
// Both are checked here first. A header is small beside the install's limits
// (a name, times and sizes per entry), and an archive's own parts lie inside
// its file.
constexpr std::size_t k_start_header_size = 32;
// Bounds the buffer for the header check at 1 MiB, however large the header claims to be.
constexpr std::size_t k_encoded_header_probe = 1 << 20;
constexpr std::uint64_t k_header_bytes_per_entry = 1024;
constexpr std::uint64_t k_header_base_budget = 1 << 20;

// The property ids of the 7z header that the check walks.
enum : std::uint8_t {
    k_id_end = 0x00,
    k_id_pack_info = 0x06,
    k_id_unpack_info = 0x07,
    k_id_sub_streams_info = 0x08,
    k_id_size = 0x09,
    k_id_crc = 0x0A,
    k_id_folder = 0x0B,
    k_id_coders_unpack_size = 0x0C,
    // As the first byte of a header it says that the real header is itself packed and that stream
    // information for unpacking it follows.
    k_id_encoded_header = 0x17,
};

// Reads forward through a header held in memory and does not step past its end: a read that does
// not fit gives nullopt or false. After a failure the position may already have moved, so the
// caller has to give up rather than try another reading. The bytes are not owned and must outlive
// the cursor.
class HeaderCursor {
public:
    explicit HeaderCursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    auto left() const -> std::size_t { return bytes_.size() - pos_; }
    auto byte() -> std::optional<std::uint8_t> {
        if (pos_ >= bytes_.size()) return std::nullopt;
        return bytes_[pos_++];
    }
    // The format's numbers: the leading one bits of the first byte count the
    // bytes that follow, lowest byte first.
    auto number() -> std::optional<std::uint64_t> {
        // Example: for 0x81 0x02 the top bit is set, so 0x02 becomes the lowest byte. The next bit
        // is clear, so the remaining six bits of 0x81, the value 1, are placed above it: 1 * 256 +
        // 2 = 258. A first byte of 0xFF leaves no bits of its own and is followed by eight bytes.
        const auto first = byte();
        if (!first) return std::nullopt;
        std::uint64_t value = 0;
        unsigned mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((*first & mask) == 0) return value | (std::uint64_t{*first & (mask - 1)} << (8 * i));
            const auto next = byte();
            if (!next) return std::nullopt;
            value |= std::uint64_t{*next} << (8 * i);
        }
        return value;
    }
    auto skip(std::uint64_t count) -> bool {
        // Compared before the cast, so a huge 64-bit count is refused and not cut down to a
        // smaller one.
        if (count > left()) return false;
        pos_ += static_cast<std::size_t>(count);
        return true;
    }
    // A list of `count` digests, each present or not.
    auto skip_digests(std::uint64_t count) -> bool {
        // A byte other than 0 says that every digest is present. A 0 is followed by one bit per
        // digest, packed eight to a byte: a count of 10 takes two bytes.
        const auto all = byte();
        if (!all) return false;
        std::uint64_t defined = count;
        if (*all == 0) {
            // Without this bound a made-up count would keep the loop going until the bytes run
            // out, and near the top of the range `i` could wrap.
            if (count / 8 > left()) return false;
            defined = 0;
            for (std::uint64_t i = 0; i < count; i += 8) {
                const auto bits = byte();
                if (!bits) return false;
                defined += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(*bits)));
            }
        }
        // Each digest takes four bytes. Dividing the bytes left, instead of multiplying first,
        // keeps defined * 4 from overflowing.
        return defined <= left() / 4 && skip(defined * 4);
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t pos_ = 0;
};

auto header_refused(std::string_view why) -> ArchiveError { return ArchiveError::Invalid{"7z: " + std::string(why)}; }

struct HeaderRoom {
    std::uint64_t file_bytes = 0;  // after the start header
    // The largest size that one coder output of the encoded header may unpack to.
    std::uint64_t budget = 0;
};

// The stream information of an encoded header: where its packed bytes lie
// and how much each coder unpacks to. Counts are believed only as far as the
// bytes left can hold their entries.
auto check_encoded_header(HeaderCursor& in, const HeaderRoom& room) -> std::expected<void, ArchiveError> {
    // Missing bytes, unexpected ids and counts that cannot fit all end in this one error.
    const auto unreadable = [] { return std::unexpected(header_refused("Kopfangaben unvollständig")); };
    for (;;) {
        const auto id = in.byte();
        if (!id) return unreadable();
        // The packed positions and the unpack sizes come before these ids, so nothing that this
        // check needs follows.
        if (*id == k_id_end || *id == k_id_sub_streams_info) return {};
        if (*id == k_id_pack_info) {
            const auto pos = in.number();
            const auto streams = in.number();
            // Each stream takes at least one byte for its size, so a count above the bytes left
            // cannot be true.
            if (!pos || !streams || *streams > in.left()) return unreadable();
            std::uint64_t end = *pos;
            for (;;) {
                const auto sub = in.byte();
                if (!sub) return unreadable();
                if (*sub == k_id_end) break;
                if (*sub == k_id_size) {
                    for (std::uint64_t i = 0; i < *streams; ++i) {
                        const auto size = in.number();
                        if (!size) return unreadable();
                        // Held at the maximum on overflow, so that the comparison with the file
                        // size below refuses it and a wrapped small value cannot pass. Without
                        // overflow, position 100 with sizes 50 and 30 ends at 180.
                        if (__builtin_add_overflow(end, *size, &end)) end = UINT64_MAX;
                    }
                } else if (*sub != k_id_crc || !in.skip_digests(*streams)) {
                    return unreadable();
                }
            }
            if (end > room.file_bytes) return std::unexpected(header_refused("Kopfdaten liegen hinter dem Dateiende"));
        } else if (*id == k_id_unpack_info) {
            const auto folder_id = in.byte();
            const auto folders = in.number();
            const auto external = in.byte();
            // The coder descriptions must follow right here. A non-zero external byte, which
            // places them elsewhere, is refused.
            if (!folder_id || *folder_id != k_id_folder || !folders || *folders > in.left() || !external || *external != 0)
                return unreadable();
            // One number of outputs per folder. The unpack sizes come after all folders, so the
            // counts have to be kept until then.
            std::vector<std::uint64_t> outputs;
            for (std::uint64_t f = 0; f < *folders; ++f) {
                const auto coders = in.number();
                if (!coders || *coders > in.left()) return unreadable();
                std::uint64_t in_total = 0;
                std::uint64_t out_total = 0;
                for (std::uint64_t c = 0; c < *coders; ++c) {
                    const auto flags = in.byte();
                    // The low four bits give the length of the coder id, 0x10 announces explicit
                    // stream counts and 0x20 announces properties. For 0x23, three id bytes are
                    // skipped and then a length with that many property bytes.
                    if (!flags || (*flags & 0x80) != 0 || !in.skip(*flags & 0x0F)) return unreadable();
                    std::uint64_t ins = 1;
                    std::uint64_t outs = 1;
                    if ((*flags & 0x10) != 0) {
                        const auto i = in.number();
                        const auto o = in.number();
                        if (!i || !o || *i > in.left() || *o > in.left()) return unreadable();
                        ins = *i;
                        outs = *o;
                    }
                    if ((*flags & 0x20) != 0) {
                        const auto props = in.number();
                        if (!props || !in.skip(*props)) return unreadable();
                    }
                    in_total += ins;
                    out_total += outs;
                }
                // Also keeps out_total - 1 below from wrapping at 0, and bounds the loop over the
                // pairs by the bytes that are there.
                if (out_total == 0 || out_total > in.left() + 1) return unreadable();
                // The outputs except one are each tied to an input by a pair of numbers. The pairs
                // are read just to get past them.
                for (std::uint64_t b = 0; b + 1 < out_total; ++b) {
                    if (!in.number() || !in.number()) return unreadable();
                }
                // Inputs that are not tied to an output take packed streams. With 7 inputs and 4
                // outputs there are 3 pairs and 4 packed streams. Their indexes are stored when
                // there is more than one, so for a single stream nothing may be read here.
                const std::uint64_t packed = in_total >= out_total - 1 ? in_total - (out_total - 1) : 0;
                if (packed > 1) {
                    for (std::uint64_t p = 0; p < packed; ++p) {
                        if (!in.number()) return unreadable();
                    }
                }
                outputs.push_back(out_total);
            }
            const auto sizes_id = in.byte();
            if (!sizes_id || *sizes_id != k_id_coders_unpack_size) return unreadable();
            // The sizes stand in the order of the folders, one per coder output, without counts of
            // their own. Any miscount above would make the cursor read the wrong numbers here.
            for (const std::uint64_t count : outputs) {
                for (std::uint64_t o = 0; o < count; ++o) {
                    const auto size = in.number();
                    if (!size) return unreadable();
                    if (*size > room.budget) return std::unexpected(header_refused("Kopf entpackt größer als erlaubt"));
                }
            }
            for (;;) {
                const auto sub = in.byte();
                if (!sub) return unreadable();
                if (*sub == k_id_end) break;
                if (*sub != k_id_crc || !in.skip_digests(*folders)) return unreadable();
            }
        } else {
            return unreadable();
        }
    }
}

// The largest header accepted, growing with the entries the install allows. A limit of 1000
// entries gives 1000 * 1024 + 1048576 = 2072576 bytes. If that overflows, the result is the
// maximum, which in effect lifts this bound.
auto header_budget(const ExtractLimits& limits) -> std::uint64_t {
    std::uint64_t budget = 0;
    if (__builtin_mul_overflow(limits.max_entries, k_header_bytes_per_entry, &budget) ||
        __builtin_add_overflow(budget, k_header_base_budget, &budget))
        return UINT64_MAX;
    return budget;
}

// The start header at `base` and, for an encoded header, its stream
// information. A file too short for a start header is left to the reader.
auto check_header_sizes(const std::filesystem::path& path, std::uint64_t base, std::uint64_t budget)
    -> std::expected<void, ArchiveError> {
    auto file = open_fd(path, O_RDONLY);
    if (!file) return std::unexpected(io_error_read(path, std::move(file).error()));
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(io_error_read(path, SystemError::last_os_error()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < base + k_start_header_size) return {};
    std::array<unsigned char, k_start_header_size> start{};
    auto got = pread_full(file->get(), start.data(), start.size(), base);
    if (!got) return std::unexpected(io_error_read(path, std::move(got).error()));
    if (*got < start.size()) return {};
    // Puts the number together byte by byte, lowest first, so it depends neither on the byte order
    // of the machine nor on alignment.
    const auto le64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{start[at + i]} << (8 * i);
        return v;
    };
    const std::uint64_t next_offset = le64(12);
    const std::uint64_t next_size = le64(20);
    // No next header means an archive without entries, so there are no sizes to check.
    if (next_size == 0) return {};
    const HeaderRoom room{size - base - k_start_header_size, budget};
    // Split into two comparisons because offset plus size could overflow. With 1000 bytes after
    // the start header and offset 900, a size of 200 is refused since 100 remain.
    if (next_offset > room.file_bytes || next_size > room.file_bytes - next_offset)
        return std::unexpected(header_refused("Kopf reicht über das Dateiende hinaus"));
    if (next_size > budget) return std::unexpected(header_refused("Kopf größer als erlaubt"));
    // Stream information that runs beyond these bytes is refused as incomplete by the check.
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(next_size, k_encoded_header_probe)));
    got = pread_full(file->get(), head.data(), head.size(), base + k_start_header_size + next_offset);
    if (!got) return std::unexpected(io_error_read(path, std::move(got).error()));
    head.resize(*got);
    // A plain header needs no further walk: its size was compared with the file and the budget
    // above, and it is not unpacked.
    if (head.empty() || head[0] != k_id_encoded_header) return {};
    HeaderCursor in(std::span<const unsigned char>(head).subspan(1));
    return check_encoded_header(in, room);
}

// Writes the reader's current entry. The name is checked first, then turned into a target, and the
// type decides last, so an entry that check_entry_path passes over is not judged by its type.
auto extract_7z_entry(ExtractContext& ctx, struct archive* a, struct archive_entry* entry)
    -> std::expected<void, ArchiveError> {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (utf8 == nullptr || !is_valid_utf8(utf8)) {
        return std::unexpected(ArchiveError::UnsafeEntry{"(kein UTF-8)", UnsafeEntryReason::InvalidCharacters});
    }
    const std::string name(utf8);
    const auto target = PV_TRY(check_entry_path(ctx, name));
    // No target without an error means that the entry is left out and the extraction goes on.
    if (!target) return {};
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: return extract_folder_entry(ctx, *target);
        case AE_IFREG: break;
        default:
            // Links, and whatever else a Unix mode in the attributes claims.
            return std::unexpected(ArchiveError::UnsafeEntry{entry_display_name(name), UnsafeEntryReason::SymlinkEscape});
    }
    // Reads from the reader's current entry, so the data has to be consumed before the next header
    // is read.
    install_detail::ArchiveDataReader data(a);
    return write_entry(ctx, target->target, data, install_detail::declared_size(entry),
                       static_cast<std::uint32_t>(archive_entry_perm(entry)));
}

}  // namespace

// Goes through the headers without asking for any entry's data. That gives the number of entries
// and also proves that libarchive can read the headers at this base, which extract_7z uses to
// choose among its candidates.
auto list_7z(const std::filesystem::path& archive_path, std::uint64_t base) -> std::expected<SevenZListing, ArchiveError> {
    // Declared before the reader so that it is destroyed after it: the reader still holds a
    // pointer to the view while it is being freed.
    std::unique_ptr<ArchiveFileView> view;
    ArchivePtr a;
    if (!PV_TRY(open_view(archive_path, base, view, a))) return std::unexpected(reader_invalid(a.get()));
    SevenZListing out;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes fall as they get worse, so a warning still counts as an entry, while
        // a failed or fatal header ends the listing.
        if (r < ARCHIVE_WARN) return std::unexpected(reader_invalid(a.get()));
        ++out.entries;
    }
    out.bytes_read = view->counter->load();
    return out;
}

// Works in two passes: the first finds the offset whose headers can be read and sets the entry
// total, the second opens a fresh reader there and writes the entries. An error in any entry ends
// the extraction.
auto extract_7z(ExtractContext& ctx, const std::filesystem::path& archive_path, bool self_extracting)
    -> std::expected<void, ArchiveError> {
    const auto offsets = PV_TRY(candidates(archive_path, self_extracting));
    // Has to stay alive over both passes, since each of them makes libarchive decode entry names.
    const install_detail::Utf8LocaleScope utf8;
    if (!self_extracting && !PV_TRY(starts_with_signature(archive_path))) {
        return std::unexpected(ArchiveError::Invalid{"7z: keine 7z-Signatur am Dateianfang"});
    }
    // libarchive reads the headers only with the first entry, so a candidate
    // counts as opened once the header pass over it succeeds.
    std::optional<ArchiveError> last_error;
    std::optional<std::uint64_t> opened_at;
    const std::uint64_t budget = header_budget(ctx.limits);
    for (const std::uint64_t offset : offsets) {
        // Must come before list_7z, because libarchive allocates by the announced sizes as soon as
        // it reads the headers.
        auto checked = check_header_sizes(archive_path, offset, budget);
        auto listing = checked ? list_7z(archive_path, offset)
                               : std::expected<SevenZListing, ArchiveError>(std::unexpect, std::move(checked).error());
        if (listing) {
            opened_at = offset;
            ctx.total_entries = listing->entries;
            break;
        }
        // A file that cannot be read will not improve at another offset, so an I/O error ends the
        // search. Other errors just rule out this candidate.
        if (listing.error().is<ArchiveError::Io>()) return std::unexpected(listing.error());
        last_error = listing.error();
    }
    // candidates returns at least one offset on success, so when none opened, last_error holds the
    // error of the last one tried.
    if (!opened_at) return std::unexpected(*last_error);
    std::unique_ptr<ArchiveFileView> view;
    ArchivePtr a;
    // A libarchive reader moves forward through its entries and the listing has used its own up,
    // so extraction needs a new one.
    if (!PV_TRY(open_view(archive_path, *opened_at, view, a))) return std::unexpected(reader_invalid(a.get()));
    // Connected after the listing, with the counter of the new view, so the bytes read while
    // trying candidates are not included.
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
