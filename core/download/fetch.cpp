/*
 * Downloads over HTTPS in two ways: bodies gathered in memory, and files written to a part file
 * that a later attempt can continue. For files, download_with_retries prepares the folders and
 * repeats download_resumable until it reports Done or Fatal or the attempts run out. An attempt
 * compares the part with its record, requests the rest or the whole, writes on the blocking pool
 * and passes a full part to finish_download, which checks the SHA-256 before renaming. The part
 * and its record are all that one attempt leaves to the next.
 */
#include "core/download/fetch.h"

#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/download/header_value.h"
#include "core/error/display.h"
#include "core/platform/file_io.h"
#include "core/runtime/run_blocking.h"
#include "core/util/digest.h"
#include "core/verify/digest.h"
#include "core/util/try.h"

namespace pv {
namespace {

using Clock = std::chrono::steady_clock;

auto cancelled() -> DownloadError { return DownloadError::Cancelled{}; }

void log_request(const HttpClients& clients, const std::string& host, RequestPurpose purpose,
                 std::optional<std::uint16_t> status, std::uint64_t bytes) {
    // A client set without a log is allowed; its requests then go unrecorded.
    if (clients.network_log) append_network_log(*clients.network_log, host, purpose, status, bytes);
}

// A value holding a control character other than tab, or a byte above 126, counts as absent, so
// callers treat it just like a header the server did not send.
auto visible_ascii(const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    for (char c : *text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
            if (c != ' ' && c != '\t') return std::nullopt;
        }
    return text;
}

// The result is a view into the argument, so the underlying text must outlive it.
auto trim(std::string_view s) -> std::string_view {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// High half first, so the byte 0x0f gives "0f" and the result has 64 characters.
auto hex(const std::array<std::uint8_t, 32>& bytes) -> std::string {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

auto retryable_network(const DownloadError& e) -> bool {
    const auto* n = e.get_if<DownloadError::Network>();
    return n && n->retryable;
}

auto write_error(const std::filesystem::path& path, int code) -> DownloadError {
    return DownloadError(io_error_write(path, SystemError::from_errno(code)));
}

// The part file, written on the blocking pool only; one writer at a time. Its
// digest grows with every write, so the finished file need not be read again.
class PartWriter {
public:
    // Takes over the descriptor. Copying is deleted because two owners would close the same number
    // twice.
    explicit PartWriter(int fd) : fd_(fd) {}
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;
    ~PartWriter() { close(); }
    // Returns 0 or an errno value. The system may accept only part of the data, so the loop goes
    // on with the rest; an interrupted call is repeated, and a write of zero bytes becomes EIO
    // because it would otherwise loop for ever. The digest takes the piece only once all of it is
    // written, so after an error the digest and the file may differ and the writer must not be
    // used further.
    auto write(std::string_view data) -> int {
        const std::string_view whole = data;
        while (!data.empty()) {
            const auto n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return EIO;
            data.remove_prefix(static_cast<size_t>(n));
        }
        hasher_.update(std::as_bytes(std::span(whole)));
        return 0;
    }
    // A resumed part: the bytes it already holds go into the digest first,
    // read once. Fewer than `bytes` means the file changed under us.
    auto absorb_existing(std::uint64_t bytes, const CancellationToken& cancel) -> int {
        std::vector<char> buffer(std::min<std::uint64_t>(bytes, k_digest_chunk_bytes));
        std::uint64_t at = 0;
        while (at < bytes) {
            // ECANCELED lets download_resumable tell a cancelled read from a disk error.
            if (cancel.is_cancelled()) return ECANCELED;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - at, buffer.size()));
            auto got = pread_full(fd_, buffer.data(), want, at);
            if (!got) return got.error().code();
            if (*got != want) return EIO;
            hasher_.update(std::as_bytes(std::span(buffer.data(), want)));
            at += want;
        }
        return 0;
    }
    auto sync() -> int { return ::fsync(fd_) == 0 ? 0 : errno; }
    auto digest() -> std::array<std::uint8_t, 32> { return hasher_.finish(); }
    // May be called more than once: the descriptor is set to -1, so the destructor does not close
    // a number that may by then belong to another file.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    Sha256 hasher_;
};

// What one write job did beyond its first piece.
struct Written {
    int error = 0;
    // Leaves out the first piece, whose size the caller adds itself.
    std::uint64_t more_bytes = 0;
    std::optional<std::uint64_t> too_long;  // the size the next piece would have made
};

// 8 MiB. The bound is tested before a piece is taken, so the last piece may carry a batch past it.
constexpr std::uint64_t k_write_batch_bytes = 8 << 20;
constexpr auto k_write_batch_time = std::chrono::milliseconds(100);

// Writes `first` (the part then holds `at` bytes), then whatever else has
// arrived meanwhile, so a fast transfer is handed to the blocking pool once a
// batch rather than once a piece. Never waits for the network: it ends when
// nothing more has arrived, after a batch's bytes or time (so the caller
// reports progress and looks at the token), at the first error, or before a
// piece that would carry the part past `limit`.
auto write_arrived(PartWriter& writer, const std::function<std::string()>& take, std::string_view first,
                   std::uint64_t at, std::uint64_t limit, const CancellationToken& cancel) -> Written {
    Written out;
    if ((out.error = writer.write(first)) != 0) return out;
    const auto start = Clock::now();
    while (out.more_bytes < k_write_batch_bytes && Clock::now() - start < k_write_batch_time && !cancel.is_cancelled()) {
        const std::string piece = take();
        if (piece.empty()) break;
        // `at` already includes the first piece. With at 900, 50 more bytes written, a piece of 60
        // and a limit of 1000, the sum is 1010: the piece stays unwritten and 1010 is reported. It
        // has already been taken from the response, so the transfer cannot simply go on
        // afterwards.
        if (at + out.more_bytes + piece.size() > limit) {
            out.too_long = at + out.more_bytes + piece.size();
            break;
        }
        if ((out.error = writer.write(piece)) != 0) break;
        out.more_bytes += piece.size();
    }
    return out;
}

// A fresh part is created or emptied. A resumed one is opened without O_CREAT, so a file that has
// vanished is an error rather than an empty start, and O_APPEND puts new data behind the existing
// bytes.
auto open_part(const std::filesystem::path& path, bool fresh) -> std::expected<std::shared_ptr<PartWriter>, int> {
    // A resumed part is read back for its digest through the same descriptor.
    const int flags = fresh ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_RDWR | O_APPEND);
    auto fd = open_fd(path, flags, 0666);
    if (!fd) return std::unexpected(fd.error().code());
    return std::make_shared<PartWriter>(fd->release());
}

auto fatal(DownloadError e) -> AttemptOutcome { return AttemptOutcome{AttemptOutcome::Fatal{std::move(e)}}; }
// Without `after`, the request's own schedule sets the pause; zero means retry at once.
auto retry(DownloadError e, std::optional<std::chrono::milliseconds> after = std::nullopt) -> AttemptOutcome {
    return AttemptOutcome{AttemptOutcome::Retry{std::move(e), after}};
}

}  // namespace

// True if the whole duration passed without cancellation.
auto wait_unless_cancelled(std::chrono::milliseconds duration, const CancellationToken& cancel) -> Task<bool> {
    // The token is a flag, so the wait looks at it in short slices.
    constexpr auto slice = std::chrono::milliseconds(20);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        if (cancel.is_cancelled()) co_return false;
        // The last slice is cut to what remains: a wait of 50 ms sleeps for about 20, 20 and 10
        // ms.
        timer.expires_after(std::min<Clock::duration>(slice, end - Clock::now()));
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Asked once more because the token may be set during the last slice, and because a duration
    // of zero skips the loop.
    co_return !cancel.is_cancelled();
}

auto send_request(const HttpClients& clients, Url url, HttpHeaders headers, HttpClientKind kind,
                  RequestPurpose purpose, CancellationToken cancel)
    -> Task<std::expected<HttpResponse, DownloadError>> {
    // Checked before anything is sent, so an address the policy refuses causes no traffic and no
    // log entry.
    PV_CO_TRY_VOID(check_download_url(*clients.policy, url));
    // Taken now because `url` is moved into the request below, while the log and the error text
    // still need the host.
    const auto host = host_text(url);
    const auto& client = kind == HttpClientKind::MirrorTolerant ? clients.mirror_client : clients.strict_client;
    HttpRequest request{std::move(url), std::move(headers), cancel};
    auto response = co_await client.send(std::move(request));
    // The token won the race: the request was dropped, not failed.
    if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
    if (!response) {
        log_request(clients, host, purpose, std::nullopt, 0);
        co_return std::unexpected(classify_download_error(host, response.error()));
    }
    // Logged as soon as the headers are in, hence zero bytes. Callers that read the body to its
    // end add a second entry with the byte count.
    log_request(clients, host, purpose, response->status(), 0);
    co_return std::move(*response);
}

auto fetch_into(std::uint64_t limit, const HttpClients& clients, const Url& url, HttpClientKind kind,
                const CancellationToken& cancel, RequestPurpose purpose, const FetchSink& sink)
    -> Task<std::expected<std::uint64_t, DownloadError>> {
    const auto host = host_text(url);
    auto response_or_error = co_await send_request(clients, url, {}, kind, purpose, cancel);
    auto response = PV_CO_TRY(std::move(response_or_error));
    const auto status = response.status();
    // Only 2xx has a body worth reading here; a redirect status that reaches this point is an
    // error too.
    if (status < 200 || status > 299) co_return std::unexpected(DownloadError::Http{host, status});
    // An announced size over the limit saves reading the body. A missing or unreadable length is
    // no error, since the loop below counts the actual bytes.
    if (auto announced = parse_content_length(visible_ascii(response.header("content-length")));
        announced && *announced > limit)
        co_return std::unexpected(DownloadError::TooLarge{limit});
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
        if (!chunk) co_return std::unexpected(classify_download_error(host, chunk.error()));
        if (!*chunk) break;
        // Tested before the sink sees the chunk, so the sink gets at most `limit` bytes: with a
        // limit of 10 and 8 received, a chunk of 3 fails. After an error the sink may already hold
        // the start of the body.
        if (received + (*chunk)->size() > limit) co_return std::unexpected(DownloadError::TooLarge{limit});
        received += (*chunk)->size();
        sink(**chunk);
    }
    log_request(clients, host, purpose, status, received);
    co_return received;
}

auto fetch_bytes(std::uint64_t limit, const HttpClients& clients, Url url, CancellationToken cancel,
                 RequestPurpose purpose) -> Task<std::expected<std::string, DownloadError>> {
    PV_CO_TRY_VOID(check_download_url(*clients.policy, url));
    for (size_t waits_used = 0;; ++waits_used) {
        // New for each attempt, so bytes from a broken one never end up in front of the next
        // one's.
        std::string body;
        auto attempt = co_await fetch_into(limit, clients, url, HttpClientKind::Strict, cancel, purpose,
                                           [&body](std::string_view chunk) { body += chunk; });
        if (attempt) co_return std::move(body);
        auto error = std::move(attempt.error());
        if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
        const auto* http = error.get_if<DownloadError::Http>();
        // Server errors and retryable network errors may pass with time. Other statuses, such as
        // 404, and a body over the limit end the call at once.
        const bool again = (http && http->status >= 500 && http->status <= 599) || retryable_network(error);
        // Each wait is used once, so n waits allow n + 1 attempts, and the last error is the one
        // returned.
        if (!again || waits_used >= k_fetch_retry_waits.size()) co_return std::unexpected(std::move(error));
        if (!co_await wait_unless_cancelled(k_fetch_retry_waits[waits_used], cancel))
            co_return std::unexpected(cancelled());
    }
}

// Accepts digits with an optional leading plus. Empty text, a lone "+", spaces and overflow all
// give nullopt; callers that allow spaces trim first.
auto parse_content_length(std::optional<std::string_view> text) -> std::optional<std::uint64_t> {
    if (!text) return std::nullopt;
    auto s = *text;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum; for a digit 6 the
        // bound drops to 1844674407370955160 and the number is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Understands only the form in seconds. The date form gives nullopt, and the caller falls back to
// its schedule.
auto parse_retry_after(std::optional<std::string_view> text) -> std::optional<std::uint64_t> {
    if (!text) return std::nullopt;
    return parse_content_length(trim(*text));
}

auto parse_content_range(std::optional<std::string_view> text) -> std::optional<ContentRange> {
    if (!text) return std::nullopt;
    auto s = trim(*text);
    if (s.size() <= 4 || !s.starts_with("bytes")) return std::nullopt;
    s = trim(s.substr(5));
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto range = s.substr(0, slash);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = parse_content_length(trim(range.substr(0, dash)));
    if (!start) return std::nullopt;
    const auto total_text = trim(s.substr(slash + 1));
    ContentRange out{*start, std::nullopt};
    // Both "*" and a total that is no number leave it empty, which callers take as unknown.
    if (total_text != "*") out.total = parse_content_length(total_text);
    return out;
}

// `attempt` counts from 1 and is the one that just failed. With a schedule of 1 s and 3 s, attempt
// 1 waits 1 s, attempt 2 waits 3 s and attempt 5 still waits 3 s. A pause given by the outcome
// wins over the schedule, even when it is zero.
auto retry_pause(const std::vector<std::chrono::milliseconds>& schedule, std::uint32_t attempt,
                 std::optional<std::chrono::milliseconds> retry_after) -> std::chrono::milliseconds {
    if (retry_after) return *retry_after;
    if (schedule.empty()) return std::chrono::seconds(1);
    const size_t index = attempt == 0 ? 0 : attempt - 1;
    return index < schedule.size() ? schedule[index] : schedule.back();
}

// The part goes first: if the program stops between the two steps, a record without a part
// remains, which the next attempt treats as a fresh start. Errors are ignored, so missing files
// are fine.
void discard_partial(const std::filesystem::path& part_path) {
    std::error_code ec;
    std::filesystem::remove(part_path, ec);
    std::filesystem::remove(part_meta_path(part_path), ec);
}

// `written_digest` comes from the writer that produced the part. Without it, as for a part found
// complete on disk, the file is read and hashed here.
auto finish_download(BlockingPool& pool, const DownloadRequest& request, CancellationToken cancel,
                     std::optional<std::array<std::uint8_t, 32>> written_digest) -> Task<AttemptOutcome> {
    if (cancel.is_cancelled()) co_return fatal(cancelled());
    std::array<std::uint8_t, 32> sha256{};
    if (written_digest) {
        sha256 = *written_digest;
    } else {
        auto hash = [path = request.part_path, cancel] { return sha256_file(path, cancel); };
        auto digest = co_await run_blocking(pool, std::move(hash));
        // Two layers of failure: the outer one means the job itself did not complete, the inner
        // one is what hashing reported.
        if (!digest)
            co_return fatal(DownloadError(io_error_read(request.part_path, SystemError::custom(EIO, display_text(digest.error())))));
        if (!*digest) {
            if (digest->error().get_if<VerifyError::Cancelled>()) co_return fatal(cancelled());
            co_return fatal(DownloadError(std::move(digest->error())));
        }
        sha256 = **digest;
    }
    const auto expected = hex(request.expected_sha256);
    const auto actual = hex(sha256);
    if (actual != expected) {
        // Without this the next run would find a part of full size, hash it again and fail in the
        // same way for ever.
        discard_partial(request.part_path);
        co_return fatal(DownloadError(VerifyError(VerifyError::ChecksumMismatch{request.file_name, expected, actual})));
    }
    // Rename first, record second. If the rename fails, part and record both remain and a later
    // run can finish without downloading again; a record that cannot be removed does not spoil a
    // finished download.
    auto move = [part = request.part_path, target = request.final_path]() -> std::error_code {
        if (auto renamed = rename_entry(part, target); !renamed)
            return std::error_code(renamed.error().code(), std::system_category());
        std::error_code ignored;
        std::filesystem::remove(part_meta_path(part), ignored);
        return std::error_code{};
    };
    auto moved = co_await run_blocking(pool, std::move(move));
    if (!moved || *moved)
        co_return fatal(DownloadError(io_error_with_op(
            IoOp::Rename, request.final_path,
            moved ? SystemError::from_error_code(*moved) : SystemError::custom(EIO, display_text(moved.error())))));
    co_return AttemptOutcome{AttemptOutcome::Done{DownloadedArtifact{request.final_path, request.expected_size, sha256}}};
}

namespace {

// Bytes per second of the current attempt, cut into the 64-bit range.
auto rate(std::uint64_t received, Clock::duration elapsed) -> std::uint64_t {
    // At least one millisecond, so the division is never by zero: 5000 bytes in no measurable time
    // count as 5,000,000 per second.
    const double seconds = std::max(0.001, std::chrono::duration<double>(elapsed).count());
    const double r = static_cast<double>(received) / seconds;
    if (!(r > 0)) return 0;
    // Converting a double beyond the 64-bit range is undefined, so such values are cut off before
    // the cast.
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

}  // namespace

// Makes one attempt. Retry leaves the part in place unless its content proved unusable, so the
// next call picks up from whatever is on disk.
auto download_resumable(const DownloadEvents& events, const HttpClients& clients, BlockingPool& pool,
                        const DownloadRequest& request, CancellationToken cancel) -> Task<AttemptOutcome> {
    const auto host = host_text(request.url);
    const auto url_text = request.url.to_string();
    const auto& part = request.part_path;
    const auto meta_path = part_meta_path(part);
    auto look = [part] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(part, ec);
        return std::pair{read_part_meta(part), ec ? std::uint64_t(0) : std::uint64_t(size)};
    };
    auto on_disk = co_await run_blocking(pool, std::move(look));
    // If the job failed, the part counts as absent and the download starts from the beginning.
    auto meta = on_disk ? on_disk->first : std::nullopt;
    std::uint64_t existing = on_disk ? on_disk->second : 0;
    // Bytes may be continued only if the record names the same address and the same size;
    // otherwise two different files could be joined.
    const bool matches = meta && meta->url == url_text && meta->expected_size == request.expected_size;
    if (existing > 0 && !matches) {
        discard_partial(part);
        existing = 0;
    } else if (existing > request.expected_size) {
        discard_partial(part);
        existing = 0;
    } else if (existing > 0 && existing == request.expected_size) {
        // Nothing is left to request, and a range starting at the end of the file would be refused
        // with 416. This happens when an earlier run stopped after the last write but before the
        // rename.
        co_return co_await finish_download(pool, request, cancel);
    }

    HttpHeaders headers;
    if (existing > 0) {
        headers.emplace_back("Range", fmt::format("bytes={}-", existing));
        // The etag is preferred, the modification time stands in. With If-Range a server whose
        // file has changed sends the whole new file instead of a piece that does not fit.
        const auto& validator = meta->etag ? meta->etag : meta->last_modified;
        // The validator was read back from disk, so it is checked again before it goes into a
        // header.
        if (validator && is_header_value(*validator)) headers.emplace_back("If-Range", *validator);
    }
    auto response = co_await send_request(clients, request.url, std::move(headers), HttpClientKind::MirrorTolerant,
                                          request.purpose, cancel);
    if (cancel.is_cancelled()) co_return fatal(cancelled());
    if (!response) {
        if (retryable_network(response.error())) co_return retry(std::move(response.error()));
        co_return fatal(std::move(response.error()));
    }

    const auto status = response->status();
    // Stays 0 unless the server really continues the part, and so selects between a fresh and a
    // resumed writer below.
    std::uint64_t offset = 0;
    if (status == 206 && existing > 0) {
        auto range = parse_content_range(visible_ascii(response->header("content-range")));
        // The piece must begin exactly where the part ends, or the file would get a gap or an
        // overlap. After the part is dropped, the next attempt sends no Range, so it can start at
        // once.
        if (!range || range->start != existing || (range->total && *range->total != request.expected_size)) {
            discard_partial(part);
            co_return retry(DownloadError::Network{host, "ungültige Teilantwort (Content-Range)", true},
                            std::chrono::milliseconds(0));
        }
        offset = existing;
    } else if (status == 200 || status == 206) {
        // The whole file is coming, even if a range was requested. A wrong length is fatal before
        // any byte is written; a missing one is left to the count in the loop.
        auto length = parse_content_length(visible_ascii(response->header("content-length")));
        if (length && *length != request.expected_size) {
            discard_partial(part);
            co_return fatal(DownloadError::SizeMismatch{request.file_name, request.expected_size, *length});
        }
    } else if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        // The server's wish is honoured up to a minute: 5 waits 5 s, 3600 waits 60 s. Without a
        // readable value the schedule applies.
        std::optional<std::chrono::milliseconds> pause;
        if (auto seconds = parse_retry_after(visible_ascii(response->header("retry-after"))))
            pause = std::chrono::seconds(std::min<std::uint64_t>(*seconds, 60));
        co_return retry(DownloadError::Http{host, status}, pause);
    } else if (status == 416) {
        // The server cannot serve the requested range, so the part goes and the next attempt asks
        // for the whole file.
        discard_partial(part);
        co_return retry(DownloadError::Http{host, 416}, std::chrono::milliseconds(0));
    } else {
        co_return fatal(DownloadError::Http{host, status});
    }

    std::shared_ptr<PartWriter> writer;
    if (offset == 0) {
        // The record first: a part file is never without the record that says where it came from.
        PartMeta fresh{url_text, visible_ascii(response->header("etag")), visible_ascii(response->header("last-modified")),
                       request.expected_size};
        auto start = [part, meta_path, text = json::to_text(fresh)]() -> std::expected<std::shared_ptr<PartWriter>, DownloadError> {
            discard_partial(part);
            {
                auto fd = open_fd(meta_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (!fd) return std::unexpected(write_error(meta_path, fd.error().code()));
                // Lives in its own block, so the record is closed before the part is created.
                PartWriter record(fd->release());
                if (int e = record.write(text); e != 0) return std::unexpected(write_error(meta_path, e));
            }
            auto opened = open_part(part, true);
            if (!opened) return std::unexpected(write_error(part, opened.error()));
            return *opened;
        };
        auto started = co_await run_blocking(pool, std::move(start));
        if (!started) co_return fatal(DownloadError(io_error_write(meta_path, SystemError::custom(EIO, display_text(started.error())))));
        if (!*started) co_return fatal(std::move(started->error()));
        writer = std::move(**started);
    } else {
        events(DownloadEvent{DownloadEvent::Resumed{offset}});
        auto reopen = [part, offset, cancel]() -> std::expected<std::shared_ptr<PartWriter>, int> {
            auto opened = open_part(part, false);
            if (!opened) return opened;
            // Only with the old bytes in the digest can the final checksum cover the whole file
            // and not just the new piece.
            if (int e = (*opened)->absorb_existing(offset, cancel); e != 0) return std::unexpected(e);
            return opened;
        };
        auto opened = co_await run_blocking(pool, std::move(reopen));
        if (opened && !*opened && opened->error() == ECANCELED) co_return fatal(cancelled());
        if (!opened || !*opened) co_return fatal(write_error(part, opened ? opened->error() : EIO));
        writer = std::move(**opened);
    }

    const auto start = Clock::now();
    // Dated back a second so that the first write reports progress at once.
    auto last_event = start - std::chrono::seconds(1);
    // Counts this attempt only. Resumed bytes are kept apart in `offset`, so they do not inflate
    // the rate.
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (cancel.is_cancelled()) co_return fatal(cancelled());
        if (!chunk) {
            auto error = classify_download_error(host, chunk.error());
            if (retryable_network(error)) co_return retry(std::move(error));
            co_return fatal(std::move(error));
        }
        if (!*chunk) break;
        // Taken before the chunk is moved into the write job, because its size is still needed
        // afterwards.
        const auto n = (*chunk)->size();
        const auto total = offset + received + n;
        if (total > request.expected_size) {
            writer->close();
            discard_partial(part);
            co_return fatal(DownloadError::SizeMismatch{request.file_name, request.expected_size, total});
        }
        // The loop awaits this job before calling next_chunk again, which is what allows the job
        // to take arrived bytes from another thread. With offset 500, 200 received and a chunk of
        // 100, `at` is 800; if the job finds 50 more bytes, `received` becomes 350.
        auto write = [writer, take = response->arrived_taker(), data = std::move(**chunk), at = total,
                      limit = request.expected_size, cancel] {
            return write_arrived(*writer, take, data, at, limit, cancel);
        };
        auto written = co_await run_blocking(pool, std::move(write));
        if (!written || written->error != 0) co_return fatal(write_error(part, written ? written->error : EIO));
        received += n + written->more_bytes;
        if (written->too_long) {
            writer->close();
            discard_partial(part);
            co_return fatal(DownloadError::SizeMismatch{request.file_name, request.expected_size, *written->too_long});
        }
        const auto now = Clock::now();
        // At most one event per 100 ms, however small the pieces are.
        if (now >= last_event && now - last_event >= std::chrono::milliseconds(100)) {
            last_event = now;
            events(DownloadEvent{DownloadEvent::Progress{offset + received, request.expected_size, rate(received, now - start)}});
        }
    }
    // The data is forced to disk before the rename, so that a crash does not leave the final name
    // on a file with missing content.
    auto sync = [writer] {
        const int e = writer->sync();
        writer->close();
        return e;
    };
    auto synced = co_await run_blocking(pool, std::move(sync));
    if (!synced || *synced != 0) co_return fatal(write_error(part, synced ? *synced : EIO));
    // Every write has returned, so the digest covers the whole file.
    const auto written_digest = writer->digest();
    log_request(clients, host, request.purpose, 200, received);
    // Sent regardless of the 100 ms spacing, which may have swallowed the last step.
    events(DownloadEvent{DownloadEvent::Progress{offset + received, request.expected_size, 0}});
    // A body can end cleanly and still be short. The part is kept: after 800 of 1000 bytes the
    // next attempt asks for "bytes=800-".
    if (offset + received < request.expected_size)
        co_return retry(DownloadError::Network{
            host, fmt::format("Verbindung nach {} von {} Bytes beendet", offset + received, request.expected_size), true});
    co_return co_await finish_download(pool, request, cancel, written_digest);
}

auto download_with_retries(const DownloadEvents& events, const HttpClients& clients, BlockingPool& pool,
                           const DownloadRequest& request, CancellationToken cancel)
    -> Task<std::expected<DownloadedArtifact, DownloadError>> {
    PV_CO_TRY_VOID(check_download_url(*clients.policy, request.url));
    auto folders = [part = request.part_path.parent_path(), final_dir = request.final_path.parent_path()]()
        -> std::expected<void, DownloadError> {
        for (const auto& dir : {part, final_dir}) {
            std::error_code ec;
            // A bare file name has an empty parent path, for which there is nothing to create.
            if (!dir.empty()) std::filesystem::create_directories(dir, ec);
            if (ec) return std::unexpected(DownloadError(io_error_with_op(IoOp::CreateDir, dir, SystemError::from_error_code(ec))));
        }
        return {};
    };
    auto made = co_await run_blocking(pool, std::move(folders));
    if (!made) co_return std::unexpected(DownloadError(io_error_with_op(IoOp::CreateDir, request.part_path.parent_path(), SystemError::custom(EIO, display_text(made.error())))));
    if (!*made) co_return std::unexpected(std::move(made->error()));
    events(DownloadEvent{DownloadEvent::Started{request.expected_size}});
    // Zero attempts count as one, so the download is tried at least once.
    const std::uint32_t max = std::max<std::uint32_t>(request.max_attempts, 1);
    for (std::uint32_t attempt = 1;; ++attempt) {
        if (cancel.is_cancelled()) co_return std::unexpected(cancelled());
        auto outcome = co_await download_resumable(events, clients, pool, request, cancel);
        if (auto* done = std::get_if<AttemptOutcome::Done>(&outcome.value)) co_return std::move(done->artifact);
        if (auto* failed = std::get_if<AttemptOutcome::Fatal>(&outcome.value)) co_return std::unexpected(std::move(failed->error));
        auto& again = std::get<AttemptOutcome::Retry>(outcome.value);
        // Checked before the pause, so the last failure is returned without a wait: three attempts
        // have two pauses.
        if (attempt >= max) co_return std::unexpected(std::move(again.error));
        const auto pause = retry_pause(request.retry_delays, attempt, again.retry_after);
        // The event names the attempt about to start, not the one that failed.
        events(DownloadEvent{DownloadEvent::Retrying{display_text(again.error), static_cast<std::uint64_t>(pause.count()),
                                                     attempt + 1, max}});
        if (!co_await wait_unless_cancelled(pause, cancel)) co_return std::unexpected(cancelled());
    }
}

}  // namespace pv
