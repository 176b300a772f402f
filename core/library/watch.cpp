/*
 * Turns file-system messages under a library root into one change count per burst of activity. The
 * watcher's reader pushes messages into a locked channel; the event thread takes them out, adds up
 * the relevant paths and calls the change function once a whole quiet period passes without a
 * message. Two path rules keep hidden folders out: one picks the folders to watch, the other the
 * paths to count. Channel and stop flag are shared, so the event thread can outlive the watcher
 * object.
 */
#include "core/library/watch.h"

#include <pthread.h>

#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/library/scan.h"
#include "core/log/log.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {

// The unbounded queue from the file-system watcher's reader to the event thread.
class WatchChannel {
public:
    struct Timeout {};
    struct Closed {};
    using Received = std::variant<FsMessage, Timeout, Closed>;

    void send(FsMessage message) {
        {
            std::lock_guard lock(mutex_);
            // The reader may still deliver while the watcher is being torn down; such messages are
            // dropped.
            if (closed_) return;
            queue_.push_back(std::move(message));
        }
        cv_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            queue_.clear();
        }
        cv_.notify_all();
    }

    // A close wins over queued messages, and a queued message wins over the deadline. Timeout
    // therefore means that nothing at all was waiting.
    auto receive_until(WatchClock::TimePoint deadline, WatchClock& clock) -> Received {
        std::unique_lock lock(mutex_);
        clock.wait_until(lock, cv_, deadline, [this] { return closed_ || !queue_.empty(); });
        if (closed_) return Closed{};
        if (queue_.empty()) return Timeout{};
        auto message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<FsMessage> queue_;
    bool closed_ = false;
};

namespace {

constexpr std::string_view k_log_target = "plovan_core::library";

class SteadyWatchClock final : public WatchClock {
public:
    auto now() const -> TimePoint override { return std::chrono::steady_clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                    const std::function<bool()>& ready) override {
        cv.wait_until(lock, deadline, ready);
    }
};

// What the event thread owns; it never holds the library or the application.
struct WatchContext {
    std::shared_ptr<WatchChannel> channel;
    std::shared_ptr<WatchClock> clock;
    LibraryChangeFn on_change;
    std::filesystem::path root;
    std::shared_ptr<std::atomic<bool>> stop;
    // Relevant paths since the last quiet period ended, not events: a rename that carries two
    // relevant paths adds 2. Only the event thread touches it, so it needs no lock.
    std::uint64_t pending = 0;
    bool warned = false;
};

void count_message(WatchContext& c, const FsMessage& message) {
    if (const auto* event = std::get_if<FsEvent>(&message)) {
        if (event->kind == FsEventKind::Access) return;
        for (const auto& path : event->paths)
            if (is_relevant_library_path(c.root, path)) ++c.pending;
        return;
    }
    const auto& error = std::get<FsWatchError>(message);
    // ENOSPC is inotify's answer when the user's watch limit is reached. It can come once per
    // folder, so it is logged only the first time; other errors leave no trace here.
    if (error.error.code() != ENOSPC || c.warned) return;
    c.warned = true;
    log::warn(k_log_target, fmt::format("Bibliotheksordner nicht vollständig beobachtet: {}", path_display_text(c.root)));
}

// Every message, relevant or not, starts the quiet period again; only a
// period that ends in silence hands the count on.
void watch_library_events(WatchContext& c) {
    while (!c.stop->load()) {
        // Taken anew for each message: with messages at 0 s, 0.6 s and 1.2 s the change function
        // runs once, at about 2.2 s.
        const auto deadline = c.clock->now() + k_library_quiet_period;
        auto received = c.channel->receive_until(deadline, *c.clock);
        // A count still pending at this point is discarded, not reported.
        if (std::holds_alternative<WatchChannel::Closed>(received)) return;
        if (auto* message = std::get_if<FsMessage>(&received)) {
            count_message(c, *message);
            continue;
        }
        if (c.pending > 0 && c.on_change) c.on_change(c.pending);
        c.pending = 0;
    }
}

auto first_component(std::string_view rel_path) -> std::string_view {
    return rel_path.substr(0, rel_path.find('/'));
}

}  // namespace

LibraryWatcher::LibraryWatcher(std::unique_ptr<FsWatcher> fs, std::shared_ptr<WatchChannel> channel,
                               std::shared_ptr<std::atomic<bool>> stop, std::thread events)
    : fs_(std::move(fs)), channel_(std::move(channel)), stop_(std::move(stop)), events_(std::move(events)) {}

LibraryWatcher::~LibraryWatcher() {
    stop_->store(true);
    // The reader goes first, so that nothing produces messages any more; closing the channel then
    // wakes the event thread from its wait. A join also waits for a change function that is still
    // running.
    fs_.reset();
    channel_->close();
    if (!events_.joinable()) return;
    // The change function may hold the last reference to what owns this
    // watcher; the event thread then cannot wait for itself and ends on its own.
    if (events_.get_id() == std::this_thread::get_id()) events_.detach();
    else events_.join();
}

auto start_library_watcher(const std::filesystem::path& root, LibraryChangeFn on_change, LibraryWatchSeams seams)
    -> std::unique_ptr<LibraryWatcher> {
    std::error_code ec;
    // Relevance is decided by stripping this root from the event paths, so the watcher and the
    // context must get the same absolute form.
    const auto absolute = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec) return nullptr;
    auto channel = std::make_shared<WatchChannel>();
    FsEventHandler handler = [channel](FsMessage message) { channel->send(std::move(message)); };
    FsWatchOptions options{.watch_folder = library_folder_watched, .fail_watch = nullptr};
    // Messages can arrive before the event thread exists; they wait in the channel.
    auto fs = seams.watch ? seams.watch(absolute, std::move(handler), std::move(options))
                          : watch_tree(absolute, std::move(handler), std::move(options));
    if (!fs) return nullptr;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    WatchContext context{channel, seams.clock ? seams.clock : std::make_shared<SteadyWatchClock>(),
                         std::move(on_change), absolute, stop};
    std::thread events;
    try {
        events = std::thread([context = std::move(context)]() mutable {
            ::pthread_setname_np(::pthread_self(), "pv-lib-events");
            watch_library_events(context);
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::make_unique<LibraryWatcher>(std::move(*fs), std::move(channel), std::move(stop), std::move(events));
}

// Only the first and last components count: ".plovan/meta/x" passes on to the name test, while
// ".plovan" itself, ".plovan/other" and ".git/x" are irrelevant.
auto is_relevant_library_path(const std::filesystem::path& root, const std::filesystem::path& path) -> bool {
    const auto rest = strip_path_prefix(path, root);
    if (!rest) return false;
    if (!rest->empty()) {
        const auto first = lossy_utf8(rest->front());
        if (first == ".plovan") return rest->size() >= 2 && (*rest)[1] == "meta";
        if (first.starts_with('.')) return false;
    }
    std::string name;
    if (!rest->empty() && rest->back() != "..") name = lossy_utf8(rest->back());
    return !is_ignored_name(name);
}

auto library_folder_watched(std::string_view rel_path) -> bool {
    const auto first = first_component(rel_path);
    if (!first.starts_with('.')) return true;
    if (first != ".plovan") return false;
    // The equality test must come first: for a bare ".plovan" the substr would start past the end
    // and throw. Watching ".plovan" itself lets a "meta" created later be noticed.
    return rel_path == first || first_component(rel_path.substr(first.size() + 1)) == "meta";
}

}  // namespace pv
