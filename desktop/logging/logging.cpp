/*
 * Formats lines on the calling thread and writes them from one background thread into a file per
 * UTC day. log() queues a line with its day; run() swaps the whole queue out, writes it without
 * holding the mutex and changes files when a line's day differs from the open one. The mutex
 * guards the queue, both counters and the stop flag, while the descriptor is atomic so that it can
 * be read without a lock. start() has to succeed before lines are logged, as it opens the first
 * file and launches the writer.
 */
#include "desktop/logging/logging.h"

#include "desktop/logging/civil_date.h"

#include "core/platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace pv::logging {
namespace {

using Clock = std::chrono::system_clock;

// INFO and WARN are padded to five characters so that the targets line up.
auto level_text(Level level) -> std::string_view {
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
    }
    return "ERROR";
}

using detail::civil_from_days;

// Rounds down instead of toward zero, so times before 1970 fall on the right day: -1 / 86400 is 0,
// less 1 for the differing signs, gives day -1.
auto floor_div(long long a, long long b) -> long long { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

auto utc_day(Clock::time_point at) -> long long {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return floor_div(secs, 86400);
}

auto date_text(long long day) -> std::string {
    const auto c = civil_from_days(day);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

// Flooring keeps the fraction in 0..999999. One microsecond before 1970 gives second -1 and
// fraction 999999, then day -1 and 86399 seconds into it: 1969-12-31T23:59:59.999999Z.
auto timestamp_text(Clock::time_point at) -> std::string {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    const long long secs = floor_div(micros, 1'000'000);
    const long long frac = micros - secs * 1'000'000;
    const long long day = floor_div(secs, 86400);
    const long long in_day = secs - day * 86400;
    const auto c = civil_from_days(day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, in_day / 3600,
                       (in_day / 60) % 60, in_day % 60, frac);
}

// At least one character must stand between prefix and suffix, but it need not be a date:
// "plovan-studio.x.log" counts too and can be pruned.
auto is_log_file(const std::string& name) -> bool {
    const std::string prefix = std::string(kFilePrefix) + ".";
    const std::string suffix = "." + std::string(kFileSuffix);
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// Creation time where the file system keeps one, else the last change.
auto creation_time(const std::filesystem::path& p) -> long long {
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec * 1'000'000'000LL + sx.stx_btime.tv_nsec;
        return sx.stx_mtime.tv_sec * 1'000'000'000LL + sx.stx_mtime.tv_nsec;
    }
    // A file that cannot be examined sorts as the oldest.
    return 0;
}

// Leaves at most max_files - 1 daily files besides `keep`, deleting the oldest first.
void prune(const std::filesystem::path& dir, const std::string& keep, std::size_t max_files) {
    std::error_code ec;
    std::vector<std::pair<long long, std::filesystem::path>> files;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        // The day's own file is left out here and counted as the "+ 1" below, whether it exists
        // yet or not.
        if (name == keep || !is_log_file(name)) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        files.emplace_back(creation_time(it->path()), it->path());
    }
    if (files.size() + 1 <= max_files) return;
    // Orders by creation time, then by path, so files with equal times go by the date in their
    // names.
    std::sort(files.begin(), files.end());
    // With a limit of 7 and 8 other files this is 8 + 1 - 7 = 2; six stay beside the day's own.
    const std::size_t excess = files.size() + 1 - max_files;
    for (std::size_t i = 0; i < excess; ++i) std::filesystem::remove(files[i].second, ec);
}

struct QueuedLine {
    long long day;
    std::string text;
};

class FileLoggerImpl final : public FileLogger {
public:
    FileLoggerImpl(std::filesystem::path dir, WriterOptions options) : dir_(std::move(dir)), options_(options) {}

    ~FileLoggerImpl() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so that the writer cannot miss it between testing its condition
            // and going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        // The writer returns only once the queue is empty, so queued lines still reach the file.
        // The descriptor is closed after the join because the writer uses it until then.
        if (thread_.joinable()) thread_.join();
        const int fd = fd_.exchange(-1);
        if (fd >= 0) ::close(fd);
    }

    auto start() -> bool {
        // Runs before the thread exists, so the first file and its day are set without locking,
        // and a failure leaves no thread behind.
        if (!open_day(utc_day(now()))) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    auto log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields)
        -> bool override {
        // The level is fixed: debug and trace never reach the file.
        if (level == Level::Debug || level == Level::Trace) return false;
        // One clock reading serves both the time stamp and the day, so a line stamped just before
        // midnight cannot land in the next day's file.
        const auto at = now();
        auto line = format_line(at, level, target, message, fields);
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= options_.queue_capacity) return false;
            queue_.push_back({utc_day(at), std::move(line)});
            // Counts accepted lines only; a dropped one would leave flush() waiting for a write
            // that never comes.
            ++queued_;
        }
        wake_.notify_one();
        return true;
    }

    void flush() override {
        std::unique_lock lock(mutex_);
        // Lines queued after this point do not lengthen the wait.
        const auto target = queued_;
        // Bounded: a crash on the writer thread itself must not hang the process.
        done_.wait_for(lock, std::chrono::seconds(2), [&] { return written_ >= target; });
    }

    auto crash_fd() const -> int override { return fd_.load(); }

private:
    auto now() const -> Clock::time_point { return options_.now ? options_.now() : Clock::now(); }

    auto open_day(long long day) -> bool {
        const auto name = fmt::format("{}.{}.{}", kFilePrefix, date_text(day), kFileSuffix);
        prune(dir_, name, options_.max_files);
        const auto path = dir_ / name;
        // Appends, so a restart on the same day continues the file; a symbolic link in its place
        // is refused.
        auto opened = open_fd(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
        // The old file and day_ stay as they are, so writing goes on there and the next line of
        // another day tries again.
        if (!opened) return false;
        const int fd = opened->release();
        // The new descriptor is in place before the old one is closed, so fd_ does not hold a
        // closed number in between.
        const int old = fd_.exchange(fd);
        if (old >= 0) ::close(old);
        day_ = day;
        return true;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty() && stopping_) return;
            std::deque<QueuedLine> batch;
            // Taking the whole queue at once lets other threads go on logging while the disk is
            // busy.
            batch.swap(queue_);
            lock.unlock();
            for (auto& line : batch) {
                if (line.day != day_) open_day(line.day);
                write_all(fd_.load(), line.text);
            }
            lock.lock();
            // Lines lost to a write error count as well, or flush() would wait for them until its
            // timeout.
            written_ += batch.size();
            done_.notify_all();
        }
    }

    static void write_all(int fd, std::string_view text) {
        if (fd < 0) return;
        while (!text.empty()) {
            const auto n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // the writer has nobody to tell; the line is lost
            }
            // A write may take only part of the text; the rest goes out in the next round.
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::filesystem::path dir_;
    WriterOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<QueuedLine> queue_;
    // Both counters only grow and are compared under the mutex; they are equal when nothing is
    // queued or being written.
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    long long day_ = 0;  // touched by the writer thread only after start
    std::atomic<int> fd_{-1};
    std::thread thread_;
};

}  // namespace

auto format_line(Clock::time_point at, Level level, std::string_view target, std::string_view message,
                 std::span<const Field> fields) -> std::string {
    auto line = fmt::format("{} {} {}: {}", timestamp_text(at), level_text(level), target, message);
    for (const auto& f : fields) fmt::format_to(std::back_inserter(line), " {}={}", f.name, f.value);
    line.push_back('\n');
    return line;
}

auto log_file_name(Clock::time_point at) -> std::string {
    return fmt::format("{}.{}.{}", kFilePrefix, date_text(utc_day(at)), kFileSuffix);
}

auto FileLogger::open(const std::filesystem::path& logs_dir, WriterOptions options) -> std::unique_ptr<FileLogger> {
    auto logger = std::make_unique<FileLoggerImpl>(logs_dir, options);
    if (!logger->start()) return nullptr;
    return logger;
}

// Without a file, line and column are left out too. A message that is present but empty still adds
// the colon and line break.
auto describe_panic(const PanicInfo& info) -> std::string {
    auto text = info.file.empty() ? std::string("panicked")
                                  : fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
    if (info.message) fmt::format_to(std::back_inserter(text), ":\n{}", *info.message);
    return text;
}

}  // namespace pv::logging
