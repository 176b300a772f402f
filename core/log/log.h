#pragma once
// The core's logging facade: a record is a level, a target (the module that
// logs, e.g. "plovan_core::error"), a German message and named fields. The core
// only ever hands records to the one sink bound here; the desktop binds its log
// writer at start, tests bind a capturing sink. With no sink bound, records are
// dropped.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pv::log {

// In order of decreasing severity.
enum class Level { Error, Warn, Info, Debug, Trace };

// The most verbose level that is still written; Off writes nothing.
enum class LevelFilter { Off, Error, Warn, Info, Debug, Trace };

auto level_name(Level level) -> std::string_view;  // "ERROR", "WARN", ...

struct Field {
    std::string name;
    std::string value;
};

// A record as the sink receives it; the views are valid only during the call.
struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

using Sink = std::function<void(const Record&)>;

// Binds the sink for the whole process and returns the one bound before. The
// sink may be called from any thread at once; it has to serialise itself.
auto set_sink(std::shared_ptr<const Sink> sink) -> std::shared_ptr<const Sink>;
void set_max_level(LevelFilter filter);
auto max_level() -> LevelFilter;
auto enabled(Level level) -> bool;

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    write(Level::Debug, target, message, std::move(fields));
}

// A record kept by value, as the capturing sink stores it.
struct OwnedRecord {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;

    auto field(std::string_view name) const -> const std::string*;
};

// For tests: binds a sink that keeps every record while it lives, and puts the
// previous sink back afterwards.
class CapturingSink {
public:
    CapturingSink();
    ~CapturingSink();
    CapturingSink(const CapturingSink&) = delete;
    auto operator=(const CapturingSink&) -> CapturingSink& = delete;

    auto records() const -> std::vector<OwnedRecord>;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<OwnedRecord> records;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<const Sink> previous_;
};

}  // namespace pv::log
