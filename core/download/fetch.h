#pragma once
// Requests through the shared clients: `send_request` (policy check, one GET,
// a network-log entry), `fetch_bytes` for small documents read whole, and the
// resumable download of a program artifact with retries.
//
//   auto fetched = co_await fetch_bytes(2 << 20, *clients, url, token, RequestPurpose::Catalog);
//   auto bytes = PV_CO_TRY(std::move(fetched));

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/download/client.h"
#include "core/download/part_meta.h"
#include "core/runtime/blocking_pool.h"

namespace pv {

enum class HttpClientKind { MirrorTolerant, Strict };

// Checks the address first: a refusal sends and logs nothing.
auto send_request(const HttpClients& clients, Url url, HttpHeaders headers, HttpClientKind kind,
                  RequestPurpose purpose, CancellationToken cancel = {})
    -> Task<std::expected<HttpResponse, DownloadError>>;

// The waits between the attempts of fetch_bytes.
inline constexpr std::array<std::chrono::milliseconds, 2> k_fetch_retry_waits = {std::chrono::seconds(1),
                                                                                 std::chrono::seconds(3)};

// Receives each piece of a body as it arrives.
using FetchSink = std::function<void(std::string_view)>;

// One GET, its body handed to `sink` piece by piece; no retry. A status outside
// 2xx fails with Http, a body (announced or received) above `limit` bytes with
// TooLarge. Gives the number of bytes received.
auto fetch_into(std::uint64_t limit, const HttpClients& clients, const Url& url, HttpClientKind kind,
                const CancellationToken& cancel, RequestPurpose purpose, const FetchSink& sink)
    -> Task<std::expected<std::uint64_t, DownloadError>>;

// fetch_into a string over the strict client, retried after a 5xx answer or a
// network failure that may pass.
auto fetch_bytes(std::uint64_t limit, const HttpClients& clients, Url url, CancellationToken cancel,
                 RequestPurpose purpose) -> Task<std::expected<std::string, DownloadError>>;

struct DownloadRequest {
    Url url;
    std::filesystem::path part_path;
    std::filesystem::path final_path;
    std::string file_name;  // for messages
    std::vector<std::chrono::milliseconds> retry_delays;
    std::uint64_t expected_size = 0;
    std::array<std::uint8_t, 32> expected_sha256{};
    std::uint32_t max_attempts = 4;  // 0 counts as 1
    RequestPurpose purpose = RequestPurpose::ProgramDownload;
};

struct DownloadEvent {
    struct Started { std::uint64_t total_bytes; };
    struct Progress { std::uint64_t downloaded_bytes; std::uint64_t total_bytes; std::uint64_t bytes_per_second; };
    struct Resumed { std::uint64_t from_byte; };
    struct Retrying { std::string reason; std::uint64_t delay_ms; std::uint32_t attempt; std::uint32_t max_attempts; };
    std::variant<Started, Progress, Resumed, Retrying> value;
};

using DownloadEvents = std::function<void(const DownloadEvent&)>;

struct DownloadedArtifact {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> sha256{};
};

struct AttemptOutcome {
    struct Done { DownloadedArtifact artifact; };
    struct Fatal { DownloadError error; };
    struct Retry { DownloadError error; std::optional<std::chrono::milliseconds> retry_after; };
    std::variant<Done, Fatal, Retry> value;
};

struct ContentRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> total;  // absent for "*"
};

auto parse_content_length(std::optional<std::string_view> text) -> std::optional<std::uint64_t>;
auto parse_retry_after(std::optional<std::string_view> text) -> std::optional<std::uint64_t>;
auto parse_content_range(std::optional<std::string_view> text) -> std::optional<ContentRange>;

// The pause before attempt `attempt` + 1: the failure's own wait, else the
// schedule's entry, else its last, else 1 s.
auto retry_pause(const std::vector<std::chrono::milliseconds>& schedule, std::uint32_t attempt,
                 std::optional<std::chrono::milliseconds> retry_after) -> std::chrono::milliseconds;

// Removes the part file, then its record; every failure is ignored.
void discard_partial(const std::filesystem::path& part_path);

// Checks the part against the expected digest and renames it into place. A
// digest taken while the bytes were written spares reading the file again.
auto finish_download(BlockingPool& pool, const DownloadRequest& request, CancellationToken cancel,
                     std::optional<std::array<std::uint8_t, 32>> written_digest = std::nullopt) -> Task<AttemptOutcome>;

auto download_resumable(const DownloadEvents& events, const HttpClients& clients, BlockingPool& pool,
                        const DownloadRequest& request, CancellationToken cancel) -> Task<AttemptOutcome>;

// Checks the host, creates both folders, then runs attempts until one finishes,
// one must not be retried, the attempts are used up or the token fires.
auto download_with_retries(const DownloadEvents& events, const HttpClients& clients, BlockingPool& pool,
                           const DownloadRequest& request, CancellationToken cancel)
    -> Task<std::expected<DownloadedArtifact, DownloadError>>;

// Waits, or ends early (false) when the token fires.
auto wait_unless_cancelled(std::chrono::milliseconds duration, const CancellationToken& cancel) -> Task<bool>;

}  // namespace pv
