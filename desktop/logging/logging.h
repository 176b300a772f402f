#pragma once
// Daily log files in the data folder's "logs", written by one background thread.
//
// Lines are formatted on the logging thread and handed to the writer through a
// bounded queue; a full queue drops the new line, so logging never waits on disk.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/log/log.h"

namespace pv::logging {

using Level = pv::log::Level;
using Field = pv::log::Field;

inline constexpr std::string_view kFilePrefix = "plovan-studio";
inline constexpr std::string_view kFileSuffix = "log";
inline constexpr std::size_t kMaxFiles = 7;
inline constexpr std::size_t kQueueCapacity = 128'000;

// One finished line, without colour codes, ended by a line break.
auto format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                 std::string_view message, std::span<const Field> fields = {}) -> std::string;

// "plovan-studio.2026-12-17.log" for the UTC day of `at`.
auto log_file_name(std::chrono::system_clock::time_point at) -> std::string;

// Owns the writer thread. While it lives lines reach the file; releasing it writes
// out what is queued and stops the thread.
class WriterGuard {
public:
    virtual ~WriterGuard() = default;
};

struct WriterOptions {
    std::size_t queue_capacity = kQueueCapacity;
    std::size_t max_files = kMaxFiles;
    // The clock that picks each line's file; tests move it across midnight.
    std::chrono::system_clock::time_point (*now)() = nullptr;
};

// The pipeline below the process-wide facade: level filter (info), formatting and
// the background file writer. Usable on its own so that tests need no global state.
class FileLogger {
public:
    static auto open(const std::filesystem::path& logs_dir, WriterOptions options = {})
        -> std::unique_ptr<FileLogger>;
    virtual ~FileLogger() = default;
    // False when the line was filtered out or dropped because the queue was full.
    virtual auto log(Level level, std::string_view target, std::string_view message,
                     std::span<const Field> fields = {}) -> bool = 0;
    // Blocks until the writer has written everything queued so far.
    virtual void flush() = 0;
    // Descriptor of the current file, for the crash handler that may not allocate.
    virtual auto crash_fd() const -> int = 0;
};

// Sets up file logging once for the process and binds the core's logging facade to
// it. Nothing when the folder or the day's file cannot be used, or when a logger is
// already installed; the run then goes on without log files.
auto init_logging(const std::filesystem::path& logs_dir) -> std::unique_ptr<WriterGuard>;

struct PanicInfo {
    std::string_view file = {};
    unsigned line = 0;
    unsigned column = 0;
    std::optional<std::string_view> message = std::nullopt;
};

// "panicked at file:12:5:\nmessage"
auto describe_panic(const PanicInfo& info) -> std::string;

// Installed by init_logging: std::terminate and fatal signals leave an "Absturz: {}"
// line in the day's file before the default report goes to standard error.
void install_panic_hook();
void log_panic(const PanicInfo& info);

// For the handlers of fatal signals, which may neither allocate nor lock:
// "SIGSEGV" and the like; "Thread <name> (<id>):" with the calling thread's
// call stack below it, written to fd after `head` in one write (so no other
// line of the log comes between them); and the unwinder loaded beforehand, which
// the first stack trace would otherwise load with an allocation.
auto signal_name(int sig) -> const char*;
void write_thread_and_stack(int fd, std::string_view head = {});
void prepare_stack_traces();

}  // namespace pv::logging
