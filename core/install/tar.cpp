// tar extraction. The reading stack below libarchive is our own: the counted
// file, a 1 MiB buffer, and one xz stream or one gzip member. libarchive gets
// only the decompressed bytes and its tar format, so none of its own filters
// can follow a concatenated stream.

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// Up to 1 MiB of packed bytes comes in per file read, and up to 256 KiB of unpacked bytes goes to
// libarchive per callback, so one full file buffer can serve several callbacks.
constexpr std::size_t k_file_buffer = 1048576;
constexpr std::size_t k_out_buffer = 262144;

// The counted file behind its 1 MiB buffer, which is left uncleared: only
// what a read fills is ever looked at, and clearing it cost a small archive
// more than unpacking it.
class CountedFile {
public:
    // Takes ownership of `fd`, which the destructor closes. The counter is shared with the caller,
    // so it can still be read after this object is gone.
    CountedFile(int fd, std::shared_ptr<std::atomic<std::uint64_t>> counter)
        : fd_(fd), counter_(std::move(counter)), buffer_(std::make_unique_for_overwrite<unsigned char[]>(k_file_buffer)) {}
    // A copy would close the same descriptor a second time.
    CountedFile(const CountedFile&) = delete;
    CountedFile& operator=(const CountedFile&) = delete;
    ~CountedFile() { ::close(fd_); }

    // Refills when empty; an empty span at the end of the file.
    auto fill() -> std::expected<std::span<const unsigned char>, std::string> {
        // Unconsumed bytes are handed out again without touching the file. The returned span
        // points into `buffer_` and holds only until the next refill overwrites it. At the end of
        // the file `*got` is 0, so `pos_` and `end_` are both 0 and the span is empty.
        if (pos_ == end_) {
            auto got = read_some(fd_, buffer_.get(), k_file_buffer);
            if (!got) return std::unexpected(std::string(std::strerror(got.error().code())));
            // Bytes count as soon as they are read, not when they are decompressed, so the counter
            // can run up to 1 MiB ahead of the decoder.
            counter_->fetch_add(*got, std::memory_order_relaxed);
            pos_ = 0;
            end_ = *got;
        }
        return std::span<const unsigned char>(buffer_.get() + pos_, end_ - pos_);
    }
    // `n` must not exceed the size of the last span. If `pos_` passed `end_`, the refill test
    // would miss and the length `end_ - pos_` would wrap around.
    void consume(std::size_t n) { pos_ += n; }

private:
    int fd_;
    std::shared_ptr<std::atomic<std::uint64_t>> counter_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// One decompressed stream; `read` gives the next piece, empty at its end.
class Stream {
public:
    virtual ~Stream() = default;
    // 0 means the end of the data, so an implementation may return fewer bytes than asked for but
    // must not return 0 while more can follow.
    virtual auto read(std::span<unsigned char> out) -> std::expected<std::size_t, std::string> = 0;
};

class PlainStream final : public Stream {
public:
    explicit PlainStream(CountedFile& file) : file_(file) {}
    auto read(std::span<unsigned char> out) -> std::expected<std::size_t, std::string> override {
        const auto in = PV_TRY(file_.fill());
        // A full file buffer of 1048576 bytes leaves in four pieces of 262144. At the end of the
        // file `in` is empty, so `n` becomes 0, which is the end mark callers expect.
        const std::size_t n = std::min(in.size(), out.size());
        std::memcpy(out.data(), in.data(), n);
        file_.consume(n);
        return n;
    }

private:
    CountedFile& file_;
};

// Exactly one xz stream: no memory limit, no flags, so a second
// concatenated stream is never read.
class XzStream final : public Stream {
public:
    explicit XzStream(CountedFile& file) : file_(file) {
        // A constructor has no result to return, so a failed setup is kept in `failed_` and the
        // first `read` reports it.
        if (lzma_stream_decoder(&strm_, UINT64_MAX, 0) != LZMA_OK) failed_ = "xz: Decoder nicht verfügbar";
    }
    ~XzStream() override { lzma_end(&strm_); }
    auto read(std::span<unsigned char> out) -> std::expected<std::size_t, std::string> override {
        // An error is final: later calls repeat the stored text instead of driving a decoder that
        // has already given up.
        if (failed_) return std::unexpected(*failed_);
        if (done_) return 0;
        strm_.next_out = out.data();
        strm_.avail_out = out.size();
        // Runs until at least one byte has come out. The decoder can take in headers without
        // producing anything, and returning 0 then would look like the end of the stream.
        while (strm_.avail_out == out.size()) {
            const auto in = PV_TRY(file_.fill());
            strm_.next_in = in.data();
            strm_.avail_in = in.size();
            // Empty input means the file has ended, and LZMA_FINISH tells the decoder so. If the
            // stream is incomplete, liblzma soon answers LZMA_BUF_ERROR, which ends the loop
            // instead of letting it spin.
            const lzma_ret r = lzma_code(&strm_, in.empty() ? LZMA_FINISH : LZMA_RUN);
            // Only what the decoder took is consumed: with 1000 bytes offered and 700 left in
            // `avail_in`, 300 are used up and the next `fill` offers the 700 again.
            file_.consume(in.size() - strm_.avail_in);
            if (r == LZMA_STREAM_END) {
                // The last bytes may arrive together with the end mark. They are returned now, and
                // the next call gives 0.
                done_ = true;
                break;
            }
            if (r != LZMA_OK) return std::unexpected(*(failed_ = error_text(r)));
        }
        return out.size() - strm_.avail_out;
    }

private:
    static auto error_text(lzma_ret r) -> std::string {
        switch (r) {
            // liblzma uses this code for "no progress possible". Here input runs dry only at the
            // end of the file, hence the wording about a premature end.
            case LZMA_BUF_ERROR: return "xz: Datei endet vorzeitig";
            case LZMA_FORMAT_ERROR: return "xz: keine xz-Daten";
            case LZMA_DATA_ERROR: return "xz: beschädigte Daten";
            case LZMA_OPTIONS_ERROR: return "xz: nicht unterstützte Optionen";
            case LZMA_MEM_ERROR: return "xz: zu wenig Speicher";
            default: return "xz: Fehler " + std::to_string(static_cast<int>(r));
        }
    }
    CountedFile& file_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool done_ = false;
    std::optional<std::string> failed_;
};

// The first gzip member only.
class GzipStream final : public Stream {
public:
    explicit GzipStream(CountedFile& file) : file_(file) {
        // Adding 16 to the window bits makes zlib accept only a gzip wrapper; 16 + 15 = 31 also
        // allows the largest window.
        if (inflateInit2(&strm_, 16 + MAX_WBITS) != Z_OK) failed_ = "gzip: Decoder nicht verfügbar";
    }
    ~GzipStream() override { inflateEnd(&strm_); }
    auto read(std::span<unsigned char> out) -> std::expected<std::size_t, std::string> override {
        if (failed_) return std::unexpected(*failed_);
        if (done_) return 0;
        strm_.next_out = out.data();
        // zlib counts in `uInt`; the buffers here, 262144 and 1048576 bytes, fit easily.
        strm_.avail_out = static_cast<uInt>(out.size());
        while (strm_.avail_out == out.size()) {
            const auto in = PV_TRY(file_.fill());
            // `inflate` gets no signal that the input has ended, so truncation is detected here:
            // the file ran out before Z_STREAM_END was seen.
            if (in.empty()) return std::unexpected(*(failed_ = "gzip: Datei endet vorzeitig"));
            strm_.next_in = const_cast<Bytef*>(in.data());
            strm_.avail_in = static_cast<uInt>(in.size());
            const int r = inflate(&strm_, Z_NO_FLUSH);
            file_.consume(in.size() - strm_.avail_in);
            if (r == Z_STREAM_END) {
                done_ = true;
                break;
            }
            // Z_BUF_ERROR is not fatal in zlib; it only says that this call made no progress, so
            // the loop goes on with more input. `msg` can be null, which is why there is a
            // fallback text.
            if (r != Z_OK && r != Z_BUF_ERROR) {
                return std::unexpected(*(failed_ = std::string("gzip: ") + (strm_.msg ? strm_.msg : "beschädigte Daten")));
            }
        }
        return out.size() - strm_.avail_out;
    }

private:
    CountedFile& file_;
    z_stream strm_{};
    bool done_ = false;
    std::optional<std::string> failed_;
};

// Passed to libarchive as callback data, so it must stay at its address for as long as the archive
// is in use. `stream` is borrowed. `out` lives here because libarchive goes on reading the block
// after the callback has returned.
struct StackSource {
    Stream* stream;
    // Uncleared, as the file's buffer.
    std::unique_ptr<unsigned char[]> out = std::make_unique_for_overwrite<unsigned char[]>(k_out_buffer);
    std::optional<std::string> failure{};  // the decompressor's own text
};

// Follows libarchive's read callback contract: a positive count for a block, 0 at the end, -1 on
// failure. Each call overwrites the block handed out before it.
auto stack_read(struct archive* a, void* data, const void** out) -> la_ssize_t {
    auto& source = *static_cast<StackSource*>(data);
    auto got = source.stream->read(std::span(source.out.get(), k_out_buffer));
    if (!got) {
        source.failure = got.error();
        // The "%s" keeps a percent sign in the decoder's text from being taken as a format
        // directive.
        archive_set_error(a, EIO, "%s", got.error().c_str());
        return -1;
    }
    *out = source.out.get();
    return static_cast<la_ssize_t>(*got);
}

auto unsafe(std::string_view name, UnsafeEntryReason reason) -> ArchiveError {
    return ArchiveError::UnsafeEntry{entry_display_name(name), reason};
}

// Matches "C:" and "c:dir" but not "C" or "1:x". The letter ranges are spelled out, so the locale
// has no influence.
auto has_drive_prefix(std::string_view s) -> bool {
    return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
}

auto extract_link(ExtractContext& ctx, const std::string& name, struct archive_entry* entry)
    -> std::expected<void, ArchiveError> {
    const auto target = PV_TRY(check_entry_path(ctx, name));
    // No target and no error means the entry is skipped, which counts as success.
    if (!target) return {};
    const char* raw = archive_entry_symlink(entry);
    if (raw == nullptr || !is_valid_utf8(raw)) return std::unexpected(ArchiveError::Invalid{"Symlink ohne lesbares Ziel"});
    const std::string_view text(raw);
    if (!ctx.allow_symlinks) return std::unexpected(unsafe(name, UnsafeEntryReason::SymlinkEscape));
    // The walk below starts from the link's own folder, so texts that do not start there, such as
    // "/usr", "\x" or "C:x", are refused first.
    if (text.empty() || text[0] == '/' || text[0] == '\\' || text.find('\0') != std::string_view::npos ||
        has_drive_prefix(text)) {
        return std::unexpected(unsafe(name, UnsafeEntryReason::SymlinkEscape));
    }
    // Walked through the links made so far: 'd/l' -> '..' followed by
    // 'm' -> 'd/l/..' climbs out although each text alone stays inside.
    const std::size_t slash = target->rel_path.rfind('/');
    // A link's text is relative to the folder holding the link: for "bin/tool" the walk starts at
    // "bin", for "tool" at the empty root path.
    const std::string from = slash == std::string::npos ? std::string() : target->rel_path.substr(0, slash);
    const auto walk = walk_link_text(from, text, [&](const std::string& walked) -> std::optional<std::string> {
        const auto it = ctx.link_names.find(walked);
        return it == ctx.link_names.end() ? std::nullopt : std::optional(it->second);
    });
    if (walk != LinkWalk::Inside) return std::unexpected(unsafe(name, UnsafeEntryReason::SymlinkEscape));
    // The parent folder is created only after every refusal above, so a rejected link does not
    // leave one behind from this step.
    PV_TRY(ensure_extract_dir(ctx, target->target.parent_path()));
    return make_link_entry(ctx, *target, text);
}

auto extract_tar_entry(ExtractContext& ctx, struct archive* a, struct archive_entry* entry)
    -> std::expected<void, ArchiveError> {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr || !is_valid_utf8(raw)) {
        return std::unexpected(ArchiveError::UnsafeEntry{"(kein UTF-8)", UnsafeEntryReason::InvalidCharacters});
    }
    const std::string name(raw);
    // Must come before the type switch: a hard link is marked by a separate field and may carry
    // the regular file type, so it would otherwise be written as an ordinary file.
    if (archive_entry_hardlink(entry) != nullptr) return std::unexpected(unsafe(name, UnsafeEntryReason::Hardlink));
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG: {
            if (archive_entry_sparse_count(entry) > 0) {
                return std::unexpected(ArchiveError::Invalid{
                    "Eintragsart GNUSparse wird nicht unterstützt (" + entry_display_name(name) + ")"});
            }
            const auto target = PV_TRY(check_entry_path(ctx, name));
            // The entry's data may stay unread, because libarchive skips the rest of it when the
            // next header is requested.
            if (!target) return {};
            install_detail::ArchiveDataReader data(a);
            return write_entry(ctx, target->target, data, install_detail::declared_size(entry),
                               static_cast<std::uint32_t>(archive_entry_perm(entry)));
        }
        case AE_IFDIR: {
            const auto target = PV_TRY(check_entry_path(ctx, name));
            if (!target) return {};
            // Unlike a file's permission bits, those stored for a folder are not passed on.
            return extract_folder_entry(ctx, *target);
        }
        case AE_IFLNK: return extract_link(ctx, name, entry);
        case AE_IFCHR:
        case AE_IFBLK:
        case AE_IFIFO:
        case AE_IFSOCK: return std::unexpected(unsafe(name, UnsafeEntryReason::DeviceFile));
        default:
            return std::unexpected(ArchiveError::Invalid{
                "Eintragsart " + std::to_string(archive_entry_filetype(entry)) + " wird nicht unterstützt (" +
                entry_display_name(name) + ")"});
    }
}

}  // namespace

// Each local object here uses ones declared before it: the stream reads `file`, `source` points to
// the stream, the archive calls back into `source`. Destruction runs in reverse, so the archive
// goes first and the descriptor closes last; keep this order.
auto extract_tar_stream(ExtractContext& ctx, const std::filesystem::path& archive_path, TarCompression compression)
    -> std::expected<void, ArchiveError> {
    auto fd = open_fd(archive_path, O_RDONLY);
    if (!fd) return std::unexpected(io_error_read(archive_path, std::move(fd).error()));
    ctx.packed_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    CountedFile file(fd->release(), ctx.packed_bytes);
    std::unique_ptr<Stream> stream;
    // The caller's choice decides, not the content: gzip data opened as Xz ends with "xz: keine
    // xz-Daten".
    switch (compression) {
        case TarCompression::Xz: stream = std::make_unique<XzStream>(file); break;
        case TarCompression::Gzip: stream = std::make_unique<GzipStream>(file); break;
        case TarCompression::None: stream = std::make_unique<PlainStream>(file); break;
    }
    StackSource source{stream.get()};
    // PAX paths are converted to the locale's character set; under UTF-8 that
    // keeps them as stored.
    const install_detail::Utf8LocaleScope utf8;
    const ArchivePtr a(archive_read_new());
    archive_read_support_format_tar(a.get());
    archive_read_set_read_callback(a.get(), stack_read);
    archive_read_set_callback_data(a.get(), &source);
    // libarchive may put its own words over a failed read; the stack's text says what broke.
    const auto reader_failed = [&] {
        // No stored failure means the decompressor had no complaint and the fault lies in the tar
        // data, so libarchive's own text is used.
        return ArchiveError::Invalid{source.failure.value_or(install_detail::reader_error_text(a.get()))};
    };
    // Opening may already call `stack_read` to look at the first block, so a broken stream can
    // fail here, before any header is requested.
    if (archive_read_open1(a.get()) != ARCHIVE_OK) return std::unexpected(reader_failed());
    for (;;) {
        // libarchive owns the entry and reuses it for the next header, so nothing may keep the
        // pointer beyond one round.
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        // A warning (an unconvertible name, an odd header field) still yields
        // the entry, and every check below applies to it.
        if (r < ARCHIVE_WARN) return std::unexpected(reader_failed());
        PV_TRY(extract_tar_entry(ctx, a.get(), entry));
    }
}

// `false` selects xz; an uncompressed tar is reached only through `extract_tar_stream`.
auto extract_tar(ExtractContext& ctx, const std::filesystem::path& archive_path, bool gzip)
    -> std::expected<void, ArchiveError> {
    return extract_tar_stream(ctx, archive_path, gzip ? TarCompression::Gzip : TarCompression::Xz);
}

}  // namespace pv
