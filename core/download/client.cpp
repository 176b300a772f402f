/*
 * Sends HTTP requests and decides which addresses and redirects they may reach. `HttpClient::send`
 * runs one `Transfer` per hop: it pins the name's addresses, sets up a curl handle, hands it to
 * the network thread, waits for the headers, and then returns a response or judges the redirect
 * and loops. The network thread drives the handles and fills the `Transfer` through callbacks,
 * while coroutines read it under its mutex and are woken through its one waiter slot. Requests to
 * start, drop or resume a transfer travel the other way through a command queue.
 */
#include "core/download/client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <asio/async_result.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/post.hpp>
#include <fmt/format.h>

#include "core/download/header_value.h"
#include "core/error/display.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/run_blocking.h"
#include "core/util/try.h"

namespace pv {

// ---------------------------------------------------------------------------
// Address rules

namespace {

// `base` is in host byte order, and `bits` must be 1 to 32, because `public_v4` shifts by 32 -
// bits and a shift by 32 is undefined.
struct V4Range {
    std::uint32_t base;
    int bits;
};
// Each part is widened to unsigned before its shift, since 224 << 24 would overflow a signed int.
constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}
// The array size must equal the number of rows: a missing row would be filled with zeros, and its
// bit count of 0 would make `public_v4` shift by 32. The order of the rows does not matter.
constexpr std::array<V4Range, 14> k_private_v4 = {{
    {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},  {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},  {v4(192, 0, 0, 0), 24},   {v4(192, 0, 2, 0), 24},
    {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},  {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},    {v4(240, 0, 0, 0), 4},
}};

auto public_v4(std::uint32_t a) -> bool {
    for (const auto& r : k_private_v4)
        if ((a >> (32 - r.bits)) == (r.base >> (32 - r.bits))) return false;
    return true;
}

// `prefix` must hold enough bytes for `bits`, because the loop ends with the list and leaves
// further bits uncompared.
auto prefix_matches(const asio::ip::address_v6::bytes_type& b, std::initializer_list<std::uint8_t> prefix, int bits)
    -> bool {
    int i = 0;
    for (auto byte : prefix) {
        // The last byte may count in part. With 7 bits of 0xfc, `take` is 7 and the mask 0xfe, so
        // 0xfd matches and 0xfe does not.
        const int take = std::min(8, bits - i * 8);
        if (take <= 0) break;
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
        if ((b[i] & mask) != (byte & mask)) return false;
        ++i;
    }
    return true;
}

auto public_v6(const asio::ip::address_v6& a) -> bool {
    const auto b = a.to_bytes();
    const bool mapped = prefix_matches(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96);
    const bool nat64 = prefix_matches(b, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96);
    if (mapped || nat64) return public_v4(v4(b[12], b[13], b[14], b[15]));
    if (a.is_unspecified() || a.is_loopback()) return false;
    if (prefix_matches(b, {0xff}, 8)) return false;
    if (prefix_matches(b, {0xfc}, 7)) return false;
    // Nine bits cover fe80 up to feff, so link-local and the old site-local range are refused
    // together.
    if (prefix_matches(b, {0xfe, 0x80}, 9)) return false;
    if (prefix_matches(b, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;
    if (prefix_matches(b, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64)) return false;
    return true;
}

}  // namespace

auto is_public_ip(const asio::ip::address& address) -> bool {
    if (address.is_v4()) return public_v4(address.to_v4().to_uint());
    return public_v6(address.to_v6());
}

// A name on the allow-list keeps its private addresses; other names keep public ones. If a name
// has both kinds, the public ones remain usable. An empty list is an error even for an allowed
// name.
auto filter_resolved(const std::string& name, bool allowed, std::vector<asio::ip::address> found)
    -> std::expected<std::vector<asio::ip::address>, std::string> {
    if (!allowed) std::erase_if(found, [](const asio::ip::address& a) { return !is_public_ip(a); });
    if (found.empty()) return std::unexpected(name + " zeigt auf keine öffentliche Adresse");
    return found;
}

// Judges one redirect before anything is sent to its target. `rule.policy` must not be null, and
// `attempt.previous` holds the addresses requested so far, starting with the original one.
auto redirect_policy(const RedirectRule& rule, const RedirectAttempt& attempt) -> std::expected<void, DownloadError> {
    const auto& next = attempt.next;
    // `send` puts the original address into `previous`, so the first redirect arrives here with
    // size 1 and the ninth with size 9. The tenth is refused.
    if (attempt.previous.size() >= 10)
        return std::unexpected(DownloadError::Network{next.host.value_or(""), "zu viele Weiterleitungen", false});
    if (attempt.previous.empty()) return std::unexpected(DownloadError::HostNotAllowed{host_text(next)});
    const auto& policy = *rule.policy;
    // The first address of the chain decides, not the hop that sent the redirect, so the mirror
    // permission of the starting host holds for the whole chain.
    auto origin = PV_TRY(check_download_url(policy, attempt.previous.front()));
    const bool loopback = is_loopback_http(policy.allow_loopback_http, next);
    // Plain http passes for permitted loopback alone. A user name or password in the target is
    // refused for every scheme, and the address goes through `redact_url` before it enters the
    // error.
    if ((next.scheme != "https" && !loopback) || !next.username.empty() || !next.password.empty())
        return std::unexpected(DownloadError::InsecureUrl{redact_url(next)});
    // A host marked with `mirrors` may send a client that is not strict to hosts outside the
    // allow-list, so the target gets the public-host check here. In the other cases it must pass
    // the same check as a first request.
    if (!rule.strict && origin.get().mirrors) {
        if (loopback) return {};
        return check_public_host(next);
    }
    PV_TRY_VOID(check_download_url(policy, next));
    return {};
}

// ---------------------------------------------------------------------------
// The network thread

namespace detail {

namespace {

constexpr std::size_t k_chunk_cap = 256 * 1024;  // what waits for the reader before the transfer pauses
// Limits the idle time of the network loop, and so roughly how late `watch` notices a cancelled
// token or a silent server.
constexpr auto k_poll_interval = std::chrono::milliseconds(25);

// The first link of the chain is the general text and the causes follow in order. Empty causes are
// skipped, so callers can pass curl's error buffer without looking at it. The timeout mark sits on
// the first link and comes from the phase.
auto failure(HttpFailurePhase phase, std::string text, std::vector<std::string> causes = {}) -> HttpFailure {
    HttpFailure f{.phase = phase, .chain = {}};
    f.chain.push_back({.text = std::move(text), .blocked = std::nullopt, .timed_out = phase == HttpFailurePhase::Timeout});
    for (auto& c : causes)
        if (!c.empty()) f.chain.push_back({.text = std::move(c), .blocked = std::nullopt, .timed_out = false});
    return f;
}

auto cancelled_failure() -> HttpFailure { return failure(HttpFailurePhase::Request, "abgebrochen"); }

// Groups curl's codes by how far the request got. The Timeout phase also makes `failure` set its
// timeout mark, so moving a code into or out of that group changes more than the label.
auto phase_of(CURLcode code) -> HttpFailurePhase {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailurePhase::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PROXY:
            return HttpFailurePhase::Connect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_READ_ERROR:
            return HttpFailurePhase::Transfer;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
            return HttpFailurePhase::Request;
        default:
            return HttpFailurePhase::Protocol;
    }
}

// Header names are stored in this form, and both `HttpResponse::header` and the search for
// "location" in `send` depend on it. Bytes outside A to Z stay as they are, whatever the locale.
auto ascii_lower(std::string_view s) -> std::string {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

auto trim(std::string_view s) -> std::string_view {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // curl passes header lines with their line ending, so the blank line that ends the headers
    // becomes empty here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// One hop of one request. The network thread owns the easy handle; the task
// side only reads the state under `mutex` and asks the thread for changes.
struct Transfer {
    // The address of this handle is also the key in `active_`, so it must not change while the
    // transfer runs.
    CURL* easy = nullptr;
    // curl keeps pointers to these lists and to the error buffer instead of copying them, so they
    // live here beside the handle and are freed after it.
    curl_slist* header_list = nullptr;
    curl_slist* resolve_list = nullptr;
    curl_slist* connect_to_list = nullptr;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CancellationToken cancel;
    Url url;
    std::chrono::milliseconds read_timeout{};

    // Network thread only.
    bool connected = false;
    // Changed by the network thread, but under `mutex`, because `take_pending` reads it from the
    // reader's side.
    bool paused = false;
    std::chrono::steady_clock::time_point last_activity{};

    std::mutex mutex;
    std::uint16_t status = 0;
    HttpHeaders headers;  // of the final response; interim 1xx responses are skipped
    bool headers_done = false;
    std::string pending;  // body bytes the reader has not taken yet
    // Finished without `error` means that the body ended cleanly. When a transfer finishes before
    // `headers_done`, `error` is set, and `send` dereferences it on that ground.
    bool finished = false;
    std::optional<HttpFailure> error;
    // Holds one waiter, and a second would replace the first, so one coroutine at a time may wait
    // on a transfer.
    std::move_only_function<void()> waiter;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
        curl_slist_free_all(resolve_list);
        curl_slist_free_all(connect_to_list);
    }

    // Lock held; the waiter runs later on its own executor.
    void wake() {
        // The slot is emptied before the call, so a waiter runs once however many events follow.
        if (auto w = std::exchange(waiter, nullptr)) w();
    }
};

// Invariant: only `thread_` calls into the multi handle and the easy handles
// it holds; other threads hand it commands through `commands_` and wake it.
class NetworkThread {
public:
    explicit NetworkThread(HttpClientOptions options) : options_(std::move(options)), lookups_(8, std::chrono::seconds(10)) {
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &NetworkThread::lock_share);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &NetworkThread::unlock_share);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        multi_ = curl_multi_init();
        // The thread starts last because `run` uses the multi handle at once, and `thread_` is the
        // last member so that the others exist before it.
        thread_ = std::thread([this] { run(); });
    }
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;
    ~NetworkThread() {
        {
            std::lock_guard lock(commands_mutex_);
            stopping_ = true;
        }
        // Ends a poll in progress, so that the join does not have to wait for the interval to
        // pass.
        curl_multi_wakeup(multi_);
        // The join comes before the multi handle is freed, since `run` uses it until it returns,
        // also while it fails the remaining transfers.
        thread_.join();
        lookups_.shutdown();
        curl_multi_cleanup(multi_);
        curl_share_cleanup(share_);
    }

    // Read from task threads without a lock, which works because `options_` is const.
    auto options() const -> const HttpClientOptions& { return options_; }
    auto lookups() -> BlockingPool& { return lookups_; }
    auto share() const -> CURLSH* { return share_; }

    void start(std::shared_ptr<Transfer> t) { command([t = std::move(t)](NetworkThread& self) { self.add(t); }); }
    // Does nothing when the transfer has already ended, because `remove` looks it up in `active_`
    // first. Owners can therefore drop without asking for its state.
    void drop(std::shared_ptr<Transfer> t) {
        command([t = std::move(t)](NetworkThread& self) { self.remove(*t, std::nullopt); });
    }
    void resume(std::shared_ptr<Transfer> t) {
        command([t = std::move(t)](NetworkThread& self) {
            // The transfer may have ended between the reader's request and this command; its
            // handle then no longer belongs to the multi handle.
            if (!self.active_.contains(t->easy)) return;
            {
                std::lock_guard lock(t->mutex);
                if (!t->paused) return;
                // Cleared before curl goes on, and the lock is released first: `on_body` may run
                // inside `curl_easy_pause`, takes the same mutex and may set the flag again.
                t->paused = false;
            }
            // The silence during the pause was the reader's doing, so the read timeout starts
            // anew.
            t->last_activity = std::chrono::steady_clock::now();
            // May deliver the held-back data at once, through on_body.
            curl_easy_pause(t->easy, CURLPAUSE_CONT);
        });
    }

    static auto on_header(char* data, size_t size, size_t count, void* user) -> size_t;
    static auto on_body(char* data, size_t size, size_t count, void* user) -> size_t;
    static auto on_prereq(void* user, char*, char*, int, int) -> int;

private:
    void command(std::move_only_function<void(NetworkThread&)> f) {
        {
            std::lock_guard lock(commands_mutex_);
            commands_.push_back(std::move(f));
        }
        // This is the one multi call that curl allows from another thread during a poll. The
        // command is queued before it, so the woken loop finds it.
        curl_multi_wakeup(multi_);
    }

    // The map entry keeps the `Transfer` alive while curl holds raw pointers to it. If curl
    // refuses the handle, the entry is taken back and the waiter is told, or `send` would wait
    // forever.
    void add(const std::shared_ptr<Transfer>& t) {
        t->last_activity = std::chrono::steady_clock::now();
        active_.emplace(t->easy, t);
        if (auto code = curl_multi_add_handle(multi_, t->easy); code != CURLM_OK) {
            active_.erase(t->easy);
            std::lock_guard lock(t->mutex);
            t->finished = true;
            t->error = failure(HttpFailurePhase::Request, curl_multi_strerror(code));
            t->wake();
        }
    }

    // Ends a transfer; `why` is its failure, none for a reader that let go.
    void remove(Transfer& t, std::optional<HttpFailure> why) {
        auto it = active_.find(t.easy);
        if (it == active_.end()) return;
        // Erasing the map entry may release the last other reference, while `t` and its mutex are
        // still needed below.
        auto keep = it->second;
        curl_multi_remove_handle(multi_, t.easy);
        active_.erase(it);
        std::lock_guard lock(t.mutex);
        if (!t.finished) {
            t.finished = true;
            t.error = why ? std::move(why) : std::optional(cancelled_failure());
        }
        t.wake();
    }

    // Handles a transfer that curl reports as done. The handle leaves the multi handle before
    // `finished` is published.
    void finish(CURL* easy, CURLcode code) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        auto t = it->second;
        curl_multi_remove_handle(multi_, easy);
        active_.erase(it);
        std::lock_guard lock(t->mutex);
        t->finished = true;
        if (code != CURLE_OK) {
            std::string detail = t->error_buffer.data();
            t->error = failure(phase_of(code), curl_easy_strerror(code), {std::move(detail)});
        } else if (!t->headers_done) {
            // curl can report success without a complete final header block. An error is set here
            // so that `send` finds one whenever the headers are missing.
            t->error = failure(HttpFailurePhase::Transfer, "response ended before its headers");
        }
        t->wake();
    }

    static auto paused(Transfer& t) -> bool {
        std::lock_guard lock(t.mutex);
        return t.paused;
    }

    // Our own time limit on silence, and the token, judged between polls.
    void watch(std::chrono::steady_clock::time_point now) {
        // Collected first and removed afterwards, because `remove` erases from `active_` and would
        // invalidate the loop's iterator. The raw pointers stay valid, since the map still owns
        // each transfer until its removal.
        std::vector<std::pair<Transfer*, HttpFailure>> ended;
        for (auto& [easy, t] : active_) {
            if (t->cancel.is_cancelled()) {
                ended.emplace_back(t.get(), cancelled_failure());
            } else if (t->connected && !paused(*t) && now - t->last_activity > t->read_timeout) {
                ended.emplace_back(t.get(), failure(HttpFailurePhase::Timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                                                    {fmt::format("no data received for {} ms", t->read_timeout.count())}));
            }
        }
        for (auto& [t, why] : ended) remove(*t, std::move(why));
    }

    void run() {
        for (;;) {
            std::deque<std::move_only_function<void(NetworkThread&)>> batch;
            {
                std::lock_guard lock(commands_mutex_);
                if (stopping_) break;
                // Taken out as a whole, so that commands run without the lock and other threads
                // can queue more meanwhile.
                batch.swap(commands_);
            }
            for (auto& f : batch) f(*this);
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            // The fields of `msg` are passed by value, because `finish` removes the handle and the
            // message is invalid after that.
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
                if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
            watch(std::chrono::steady_clock::now());
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(k_poll_interval.count()), nullptr);
        }
        // Nobody drives the transfers any more: fail them, so no task waits forever.
        while (!active_.empty()) {
            auto t = active_.begin()->second;
            remove(*t, failure(HttpFailurePhase::Request, "network thread stopped"));
        }
    }

    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // One mutex for each kind of shared data, so DNS use does not wait for TLS session use.
        // Locks are needed because `send` attaches handles to the share from the task's side while
        // transfers run here.
        static_cast<NetworkThread*>(user)->share_locks_[static_cast<std::size_t>(data) % k_locks].lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<NetworkThread*>(user)->share_locks_[static_cast<std::size_t>(data) % k_locks].unlock();
    }

    static constexpr std::size_t k_locks = 8;
    const HttpClientOptions options_;
    BlockingPool lookups_;
    CURLSH* share_ = nullptr;
    CURLM* multi_ = nullptr;
    std::array<std::mutex, k_locks> share_locks_;
    std::map<CURL*, std::shared_ptr<Transfer>> active_;  // network thread only
    std::mutex commands_mutex_;
    std::deque<std::move_only_function<void(NetworkThread&)>> commands_;
    bool stopping_ = false;
    std::thread thread_;
};

// curl calls this once the connection is ready and before it sends the request. From here on
// `watch` measures silence.
auto NetworkThread::on_prereq(void* user, char*, char*, int, int) -> int {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// Gets one header line per call and builds the header block in `t`. Lines it ignores must also
// return `n`, because curl aborts the transfer on another count.
auto NetworkThread::on_header(char* data, size_t size, size_t count, void* user) -> size_t {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    t->last_activity = std::chrono::steady_clock::now();
    std::lock_guard lock(t->mutex);
    // Trailers after the body would change headers the reader already holds.
    if (t->headers_done) return n;
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim or a new response after the last one.
        t->headers.clear();
        const auto space = line.find(' ');
        t->status = 0;
        if (space != std::string_view::npos) {
            unsigned status = 0;
            // In "HTTP/1.1 404 Not Found" the first space is at index 8, and the digits after it
            // give 404. Without digits the status stays 0.
            for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + static_cast<unsigned>(line[i] - '0');
            // Capped before it is narrowed to 16 bits: 70000 becomes 999, where the cast alone
            // would give 4464.
            t->status = static_cast<std::uint16_t>(std::min(status, 999u));
        }
        return n;
    }
    if (trim(line).empty()) {
        // A blank line after a 1xx status ends just that interim block. After 103 the waiter
        // sleeps on, and the next status line clears the headers collected so far.
        if (t->status >= 200) {
            t->headers_done = true;
            t->wake();
        }
        return n;
    }
    // The first colon splits the line, so colons within the value survive. Repeated headers are
    // kept as separate entries in order of arrival.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return n;
}

auto NetworkThread::on_body(char* data, size_t size, size_t count, void* user) -> size_t {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::lock_guard lock(t->mutex);
    // A slow reader holds the transfer still, so memory stays at one chunk.
    if (!t->pending.empty() && t->pending.size() + n > k_chunk_cap) {
        t->paused = true;
        // curl keeps the refused piece and delivers it again after the pause, so nothing may be
        // appended before this return.
        return CURL_WRITEFUNC_PAUSE;
    }
    t->last_activity = std::chrono::steady_clock::now();
    t->pending.append(data, n);
    t->wake();
    return n;
}

// The body bytes the reader has not taken yet; a transfer held still for
// them goes on.
auto take_pending(const std::shared_ptr<NetworkThread>& net, const std::shared_ptr<Transfer>& t) -> std::string {
    std::string chunk;
    bool was_paused = false;
    {
        std::lock_guard lock(t->mutex);
        chunk.swap(t->pending);
        was_paused = t->paused;
    }
    // A second call before the resume command has run finds the flag still set but no bytes, and
    // so does not ask again.
    if (was_paused && !chunk.empty()) net->resume(t);
    return chunk;
}

// Waits until `ready` holds for the transfer, without holding a thread.
template <class Ready>
auto wait_for(const std::shared_ptr<Transfer>& t, Ready ready) -> Task<void> {
    auto initiation = [t, ready](auto handler) {
        // The waiter is called with the transfer's mutex held. Posting keeps the coroutine from
        // running inside that call, where it would lock the mutex again, and brings it back to its
        // own executor.
        auto resume = [h = std::move(handler)]() mutable {
            auto executor = asio::get_associated_executor(h);
            asio::post(executor, std::move(h));
        };
        std::unique_lock lock(t->mutex);
        // The test and the storing of the waiter share one lock, so an event cannot slip between
        // them and leave the coroutine asleep.
        if (ready(*t)) {
            lock.unlock();
            resume();
            return;
        }
        t->waiter = std::move(resume);
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation), asio::use_awaitable);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Responses

HttpResponse::HttpResponse(std::shared_ptr<detail::NetworkThread> net, std::shared_ptr<detail::Transfer> transfer)
    : net_(std::move(net)), transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        // The old transfer has to be dropped through its own network thread, so this comes before
        // `net_` is replaced.
        if (transfer_) net_->drop(std::move(transfer_));
        net_ = std::move(other.net_);
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}
// Giving up a response ends its transfer even if the body was not read to the end. A moved-from
// response has no transfer and skips this.
HttpResponse::~HttpResponse() {
    if (transfer_) net_->drop(std::move(transfer_));
}

// These accessors read without the lock: `send` builds a response after `headers_done` is set, and
// from then on `on_header` leaves status and headers alone.
auto HttpResponse::status() const -> std::uint16_t { return transfer_->status; }
auto HttpResponse::headers() const -> const HttpHeaders& { return transfer_->headers; }
auto HttpResponse::url() const -> const Url& { return transfer_->url; }

// The name may be in any case. With repeated headers the first one is returned.
auto HttpResponse::header(std::string_view name) const -> std::optional<std::string> {
    const auto lower = detail::ascii_lower(name);
    for (const auto& [k, v] : transfer_->headers)
        if (k == lower) return v;
    return std::nullopt;
}

// Gives the next body bytes, nullopt at the clean end, or the failure. Bytes that came in before a
// failure are handed out first, and the failure follows on a later call.
auto HttpResponse::next_chunk() -> Task<std::expected<std::optional<std::string>, HttpFailure>> {
    auto t = transfer_;
    co_await detail::wait_for(t, [](const detail::Transfer& s) { return !s.pending.empty() || s.finished; });
    if (auto chunk = detail::take_pending(net_, t); !chunk.empty()) co_return chunk;
    std::lock_guard lock(t->mutex);
    if (t->error) co_return std::unexpected(*t->error);
    co_return std::nullopt;
}

// The returned function shares ownership of the transfer and the network thread, so it can outlive
// the response. It does not wait: with nothing there it returns an empty string, and what it takes
// is gone for `next_chunk`.
auto HttpResponse::arrived_taker() const -> std::function<std::string()> {
    return [net = net_, t = transfer_] { return detail::take_pending(net, t); };
}

// ---------------------------------------------------------------------------
// Requests

namespace {

// Must agree with the port curl derives from the address, because a pinned entry applies to one
// host and port pair.
auto default_port(const Url& url) -> std::uint16_t { return url.port.value_or(url.scheme == "http" ? 80 : 443); }

auto is_ip_literal(const std::string& host) -> bool {
    if (host.starts_with('[')) return true;
    asio::error_code ec;
    (void)asio::ip::make_address_v4(host, ec);
    return !ec;
}

// Blocks until the system resolver answers, so `pin_addresses` runs it on the lookup pool.
auto system_lookup(const std::string& name) -> std::expected<std::vector<asio::ip::address>, std::string> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(name.c_str(), "0", &hints, &found); rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
    std::vector<asio::ip::address> out;
    for (auto* p = found; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
            // The socket structure holds network byte order, while `address_v4` takes the number
            // in host order.
            out.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (p->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(in6->sin6_addr.s6_addr, 16, bytes.begin());
            out.push_back(asio::ip::address_v6(bytes));
        }
    }
    freeaddrinfo(found);
    return out;
}

// A Location resolved against the address that sent it, then read by our own
// parser, so the rule judges exactly what the next hop will request.
auto resolve_location(const Url& base, const std::string& location) -> std::expected<Url, std::string> {
    CURLU* u = curl_url();
    const auto base_text = base.to_string();
    std::string joined;
    // Setting a second address on the same handle resolves it against the first: "c" sent from
    // "/a/b" gives "/a/c". Unknown schemes are let through here and left to the later checks.
    if (curl_url_set(u, CURLUPART_URL, base_text.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) == CURLUE_OK) {
        char* out = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &out, 0) == CURLUE_OK) {
            joined = out;
            curl_free(out);
        }
    }
    curl_url_cleanup(u);
    if (joined.empty()) return std::unexpected("invalid redirect location");
    return parse_url(joined);
}

// Other 3xx codes such as 304 are ordinary responses for the caller, and so is a redirect without
// a Location header.
auto is_redirect(std::uint16_t status) -> bool {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace {

// Looks the name up (a host outside the allow-list only) and pins what may be
// connected, so the library makes no lookup of its own.
auto pin_addresses(detail::NetworkThread& net, const Url& url, const std::vector<std::string>& allowed_hosts)
    -> Task<std::expected<std::string, HttpFailure>> {
    // An empty result means that nothing is pinned. Otherwise it is an entry for
    // `CURLOPT_RESOLVE`, so curl connects to the very addresses that were filtered; a second
    // lookup could give different ones.
    const auto name = host_text(url);
    if (name.empty() || is_ip_literal(name)) co_return std::string();
    const bool allowed = std::ranges::find(allowed_hosts, name) != allowed_hosts.end();
    // An allowed host is left to curl's own lookup unless a resolver is configured, which then
    // answers for allowed hosts too.
    if (allowed && !net.options().resolver) co_return std::string();
    // The resolver and the name are copied into the job because it runs on another thread.
    auto lookup = [resolver = net.options().resolver, name] {
        return resolver ? resolver(name) : system_lookup(name);
    };
    auto found = co_await run_blocking(net.lookups(), std::move(lookup));
    // The outer result tells whether the job itself ran, the inner one whether the name was found.
    if (!found)
        co_return std::unexpected(detail::failure(HttpFailurePhase::Connect, "name lookup failed",
                                                  {display_text(found.error())}));
    if (!*found)
        co_return std::unexpected(detail::failure(HttpFailurePhase::Connect, curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST),
                                                  {name + ": " + found->error()}));
    auto kept = filter_resolved(name, allowed, std::move(**found));
    if (!kept)
        co_return std::unexpected(detail::failure(HttpFailurePhase::Connect, curl_easy_strerror(CURLE_COULDNT_CONNECT),
                                                  {kept.error()}));
    // The form is host:port:address,address with IPv6 addresses in brackets, since their colons
    // would otherwise be read as separators.
    std::string entry = fmt::format("{}:{}:", name, default_port(url));
    for (size_t i = 0; i < kept->size(); ++i) {
        const auto& a = (*kept)[i];
        if (i > 0) entry += ",";
        entry += a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    }
    co_return entry;
}

}  // namespace

auto HttpClient::send(HttpRequest request) const -> Task<std::expected<HttpResponse, HttpFailure>> {
    auto& net = *net_;
    const auto& options = net.options();
    const bool loopback_allowed = rule_.policy->allow_loopback_http;
    std::vector<Url> previous{request.url};
    Url current = request.url;
    for (;;) {
        if (request.cancel.is_cancelled()) co_return std::unexpected(detail::cancelled_failure());
        // Needed for the first address, which `redirect_policy` does not see as a target. Later
        // hops are tested here as well.
        if (current.scheme != "https" && !(loopback_allowed && current.scheme == "http"))
            co_return std::unexpected(detail::failure(HttpFailurePhase::Request, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL),
                                                      {"only https is allowed"}));
        auto pinned_or_error = co_await pin_addresses(net, current, resolver_hosts_);
        auto pinned = PV_CO_TRY(std::move(pinned_or_error));

        auto t = std::make_shared<detail::Transfer>();
        t->cancel = request.cancel;
        t->url = current;
        t->read_timeout = options.read_timeout;
        t->easy = curl_easy_init();
        if (!t->easy) co_return std::unexpected(detail::failure(HttpFailurePhase::Request, "curl_easy_init failed"));
        CURL* e = t->easy;
        // curl copies string options, so this local text need not outlive the setup.
        const auto url_text = current.to_string();
        curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_SHARE, net.share());
        // Without this curl may use signals for timeouts, which does not work in a program with
        // several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed by this loop, so that each target is judged and its name pinned
        // before a connection is made.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Otherwise a proxy's reply to CONNECT would reach `on_header`, and its 200 would count as
        // the final response.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, loopback_allowed ? "http,https" : "https");
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // Covers the time up to the connection; after that the silence limit in `watch` takes
        // over. No limit is set on the total duration.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 128L * 1024);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer.data());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &detail::NetworkThread::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &detail::NetworkThread::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &detail::NetworkThread::on_prereq);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
        if (!options.trust_anchors.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.trust_anchors.c_str());
        for (const auto& [name, value] : request.headers)
            t->header_list = curl_slist_append(t->header_list, (name + ": " + value).c_str());
        if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
        if (!pinned.empty()) {
            t->resolve_list = curl_slist_append(nullptr, pinned.c_str());
            curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
        }
        for (const auto& [from, to] : options.connect_to)
            t->connect_to_list = curl_slist_append(t->connect_to_list, (from + ":" + to).c_str());
        if (t->connect_to_list) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to_list);

        // From here the network thread owns the handle, so all options must be set before this
        // call.
        net.start(t);
        co_await detail::wait_for(t, [](const detail::Transfer& s) { return s.headers_done || s.finished; });
        std::optional<std::string> location;
        {
            std::lock_guard lock(t->mutex);
            // The wait ends on headers or on the finish, so missing headers mean that the transfer
            // finished with an error.
            if (!t->headers_done) co_return std::unexpected(*t->error);
            // If Location is repeated, the last one counts.
            if (is_redirect(t->status))
                for (const auto& [k, v] : t->headers)
                    if (k == "location") location = v;
        }
        if (!location) co_return HttpResponse(net_, std::move(t));
        // The body of a redirect is not wanted, so its transfer ends here instead of running on
        // unread.
        net.drop(std::move(t));

        auto next = resolve_location(current, *location);
        if (!next)
            co_return std::unexpected(detail::failure(HttpFailurePhase::Protocol, "invalid redirect location", {next.error()}));
        if (auto verdict = redirect_policy(rule_, RedirectAttempt{*next, previous}); !verdict)
            co_return std::unexpected(blocked_redirect_failure(std::move(verdict.error())));
        // Recorded before the loop goes on, because the next verdict counts this list.
        previous.push_back(*next);
        current = std::move(*next);
    }
}

// ---------------------------------------------------------------------------
// Building

auto make_network_thread(HttpClientOptions options) -> std::shared_ptr<detail::NetworkThread> {
    static std::once_flag once;
    // Once per process and before any transfer; the library's TLS set-up is not
    // safe to run twice or beside a transfer.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_shared<detail::NetworkThread>(std::move(options));
}

// `policy` must not be null. The user agent is tested first because curl sends it as a header line
// as it stands.
auto build_http_client(const std::string& user_agent, std::shared_ptr<const HostPolicy> policy, bool strict,
                       std::shared_ptr<detail::NetworkThread> net) -> std::expected<HttpClient, DownloadError> {
    if (!is_header_value(user_agent))
        return std::unexpected(DownloadError::Network{"", "invalid header value for the user agent", false});
    HttpClient client;
    client.user_agent_ = user_agent;
    // The host names are copied out before the policy is moved into the rule on the next line.
    for (const auto& entry : policy->allowed) client.resolver_hosts_.push_back(entry.host);
    client.rule_ = RedirectRule{std::move(policy), strict};
    client.net_ = std::move(net);
    return client;
}

auto build_http_clients(const std::string& app_version, std::shared_ptr<const HostPolicy> host_policy,
                        std::shared_ptr<NetworkLog> network_log, std::shared_ptr<const HttpClientOptions> options)
    -> std::expected<std::shared_ptr<HttpClients>, DownloadError> {
    if (!host_policy) host_policy = std::make_shared<const HostPolicy>();
    // Both clients share this one thread, and with it the connections, the DNS cache and the TLS
    // sessions.
    auto net = make_network_thread(options ? *options : HttpClientOptions{});
    const std::string agent = "PlovanStudio/" + app_version;
    auto clients = std::make_shared<HttpClients>();
    clients->mirror_client = PV_TRY(build_http_client(agent, host_policy, false, net));
    clients->strict_client = PV_TRY(build_http_client(agent, host_policy, true, net));
    // The policy is moved only now, after both clients have taken their own reference.
    clients->policy = std::move(host_policy);
    clients->network_log = std::move(network_log);
    return clients;
}

}  // namespace pv
