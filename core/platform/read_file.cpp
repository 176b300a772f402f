/*
 * Opens files without blocking, checks on the open descriptor that each is a regular file, and
 * reads it whole, in part or through a C stream. The path-based functions go through open_regular,
 * which yields an owning RegularFile, nothing for a missing path, or an error. The whole, head and
 * tail readers then hand its descriptor to read_range, which works with positional reads and
 * enforces the size limit. positional_stream stands apart: it borrows a descriptor the caller
 * already holds and keeps its own position in a heap-allocated cookie.
 */
#include "core/platform/read_file.h"
#include "core/util/try.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pv {
namespace {

auto system_failure(SystemError cause) -> std::unexpected<FileReadError> {
    return std::unexpected(FileReadError{FileReadFailure::System, std::move(cause)});
}

// O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer and
// a device may never answer. A regular file reads the same either way.
auto open_regular(const std::filesystem::path& path, Links links)
    -> std::expected<std::optional<RegularFile>, FileReadError> {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // O_NOFOLLOW concerns only the last name of the path: a link there makes the open fail, while
    // links among the parent folders are still followed.
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // Only ENOENT means "no file"; a refused permission, for instance, stays an error, so
        // callers do not mistake an unreadable file for an absent one.
        if (errno == ENOENT) return std::optional<RegularFile>{};
        return system_failure(SystemError::last_os_error());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The error is taken before the close, which may overwrite errno.
        auto cause = SystemError::last_os_error();
        ::close(fd);
        return system_failure(std::move(cause));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A folder keeps the error its read would have given.
        auto cause = S_ISDIR(st.st_mode) ? SystemError::from_errno(EISDIR)
                                         : SystemError::custom(EINVAL, "keine gewöhnliche Datei");
        return std::unexpected(FileReadError{FileReadFailure::NotRegular, std::move(cause)});
    }
    return std::optional<RegularFile>{std::in_place, fd, static_cast<std::uint64_t>(st.st_size)};
}

// Uses a larger unit only when it divides evenly, so the message never rounds the limit: 1048576
// gives "1 MiB", 3072 "3 KiB" and 1536 "1536 Bytes".
auto size_text(std::uint64_t bytes) -> std::string {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " Bytes";
}

auto too_large(std::uint64_t limit) -> std::unexpected<FileReadError> {
    return std::unexpected(
        FileReadError{FileReadFailure::TooLarge, SystemError::custom(EFBIG, "Datei ist größer als " + size_text(limit))});
}

// Reads from `offset` until the end, or until `want` bytes are there; more than
// `limit` bytes is refused. Read straight into the result, sized for the
// `expected` bytes and one more (where the end shows), so that a large file is
// neither copied nor regrown; only a file that grew meanwhile regrows it.
template <typename Bytes>
auto read_range(int fd, std::uint64_t offset, std::uint64_t want, std::uint64_t limit, std::uint64_t expected)
    -> std::expected<Bytes, FileReadError> {
    constexpr std::uint64_t k_step = 64 * 1024;
    // The buffer never needs more than one byte past the limit. With k_no_read_limit the addition
    // would wrap to 0, so that value is used unchanged.
    const std::uint64_t most = std::min(want, limit == k_no_read_limit ? limit : limit + 1);
    Bytes out;
    std::uint64_t filled = 0;
    while (filled < want) {
        if (filled == out.size()) {
            // A 100-byte file gets a 101-byte buffer, and the spare byte lets the next read report
            // the end without regrowing. A file that reports size 0 but has content starts with 1
            // byte and goes on to 65537. The buffer always ends up larger than filled here, so
            // pread is never asked for 0 bytes and a result of 0 really means the end.
            const std::uint64_t room = filled == 0 ? expected + 1 : std::max(filled * 2, filled + k_step);
            out.resize(static_cast<std::size_t>(std::min(room, most)));
        }
        const ssize_t n = ::pread(fd, out.data() + filled, static_cast<std::size_t>(out.size() - filled),
                                  static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_failure(SystemError::last_os_error());
        }
        if (n == 0) break;
        filled += static_cast<std::uint64_t>(n);
        // For a limit of 10, a file that grew to 12 bytes after the open delivers an eleventh byte
        // and is refused here.
        if (filled > limit) return too_large(limit);
    }
    // Drops the unused part of the buffer, also when a file shrank and delivered less than
    // expected.
    out.resize(static_cast<std::size_t>(filled));
    return out;
}

template <typename Bytes>
auto read_whole(const std::filesystem::path& path, std::uint64_t limit, Links links)
    -> std::expected<std::optional<Bytes>, FileReadError> {
    auto opened = PV_TRY(open_regular(path, links));
    if (!opened) return std::optional<Bytes>{};
    const RegularFile& file = *opened;
    // Refuses by the size at the open before any buffer is allocated; growth after that is left to
    // read_range.
    if (file.size() > limit) return too_large(limit);
    // One byte past the limit is all it takes to know a file grew too large.
    const std::uint64_t want = limit == k_no_read_limit ? k_no_read_limit : limit + 1;
    auto bytes = PV_TRY(read_range<Bytes>(file.fd(), 0, want, limit, file.size()));
    return std::optional<Bytes>{std::move(bytes)};
}

}  // namespace

RegularFile::~RegularFile() {
    // The descriptor is -1 once it has been moved from or released, so it is closed by exactly one
    // owner.
    if (fd_ >= 0) ::close(fd_);
}

auto open_regular_file(const std::filesystem::path& path, Links links)
    -> std::expected<std::optional<RegularFile>, FileReadError> {
    return open_regular(path, links);
}

auto open_regular_stream(const std::filesystem::path& path, Links links) -> std::expected<FileStream, FileReadError> {
    auto opened = PV_TRY(open_regular(path, links));
    if (!opened) return system_failure(SystemError::from_errno(ENOENT));
    // If fdopen fails, the descriptor still belongs to opened, which closes it on return. After
    // success it must be released, or it would be closed twice.
    std::FILE* stream = ::fdopen(opened->fd(), "rb");
    if (stream == nullptr) return system_failure(SystemError::last_os_error());
    // The stream owns the descriptor from here on.
    (void)std::move(*opened).release();
    return FileStream(stream, &std::fclose);
}

namespace {

// State of one positional stream. The descriptor is borrowed and must stay open as long as the
// stream is used; size serves only seeks from the end.
struct PositionalCookie {
    int fd;
    std::uint64_t size;
    std::uint64_t at = 0;
};

auto positional_read(void* cookie, char* data, std::size_t size) -> ssize_t {
    auto& c = *static_cast<PositionalCookie*>(cookie);
    for (;;) {
        const auto n = ::pread(c.fd, data, size, static_cast<off_t>(c.at));
        if (n < 0 && errno == EINTR) continue;
        // Advances only by what was read; 0 for the end and -1 for an error go back to the C
        // library unchanged.
        if (n > 0) c.at += static_cast<std::uint64_t>(n);
        return n;
    }
}

auto positional_seek(void* cookie, off64_t* offset, int whence) -> int {
    auto& c = *static_cast<PositionalCookie*>(cookie);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(c.at)
                                                                           : static_cast<std::int64_t>(c.size);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    // Rejects a target beyond INT64_MAX or before the start, testing the sum for overflow before
    // forming it. With size 100, an offset of -10 from the end gives 90, while -101 is refused. A
    // position past the end is allowed, and reads there find the end of the file.
    if ((*offset > 0 && base > INT64_MAX - *offset) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    c.at = static_cast<std::uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(c.at);
    return 0;
}

auto positional_close(void* cookie) -> int {
    delete static_cast<PositionalCookie*>(cookie);
    return 0;
}

}  // namespace

auto positional_stream(int fd, std::uint64_t size) -> std::expected<FileStream, FileReadError> {
    // The stream takes over the cookie once it is opened, and positional_close frees it; until
    // then it has to be freed here.
    auto* cookie = new PositionalCookie{fd, size};
    // The null entry is the write function, as these streams are only read.
    const cookie_io_functions_t functions{positional_read, nullptr, positional_seek, positional_close};
    std::FILE* stream = ::fopencookie(cookie, "rb", functions);
    if (stream == nullptr) {
        delete cookie;
        return system_failure(SystemError::last_os_error());
    }
    return FileStream(stream, &std::fclose);
}

auto read_regular_file(const std::filesystem::path& path, std::uint64_t limit, Links links)
    -> std::expected<std::optional<std::string>, FileReadError> {
    return read_whole<std::string>(path, limit, links);
}

auto read_regular_file_bytes(const std::filesystem::path& path, std::uint64_t limit, Links links)
    -> std::expected<std::optional<std::vector<std::uint8_t>>, FileReadError> {
    return read_whole<std::vector<std::uint8_t>>(path, limit, links);
}

auto read_file_head(const std::filesystem::path& path, std::size_t count, Links links)
    -> std::expected<std::optional<std::string>, FileReadError> {
    auto opened = PV_TRY(open_regular(path, links));
    if (!opened) return std::optional<std::string>{};
    const RegularFile& file = *opened;
    // Here want is the count itself, so the read stops there without probing for the end: 16 bytes
    // of a 1000-byte file use a 16-byte buffer. A count of 0 gives an empty string.
    auto bytes = PV_TRY(read_range<std::string>(file.fd(), 0, count, k_no_read_limit, std::min<std::uint64_t>(count, file.size())));
    return std::optional<std::string>{std::move(bytes)};
}

auto read_file_tail(const std::filesystem::path& path, std::size_t count, Links links)
    -> std::expected<std::optional<std::string>, FileReadError> {
    auto opened = PV_TRY(open_regular(path, links));
    if (!opened) return std::optional<std::string>{};
    const RegularFile& file = *opened;
    const std::uint64_t size = file.size();
    // The comparison keeps the unsigned subtraction from wrapping: for count 16, size 1000 starts
    // at 984 and size 10 at 0. Bytes appended after the open are not read, because want ends at
    // the recorded size.
    const std::uint64_t start = size > count ? size - count : 0;
    auto bytes = PV_TRY(read_range<std::string>(file.fd(), start, size - start, k_no_read_limit, size - start));
    return std::optional<std::string>{std::move(bytes)};
}

}  // namespace pv
