#include "core/log/log.h"

#include <atomic>

namespace pv::log {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<const Sink> g_sink;
std::atomic<LevelFilter> g_max_level{LevelFilter::Info};

auto current_sink() -> std::shared_ptr<const Sink> {
    std::lock_guard lock(g_sink_mutex);
    return g_sink;
}

}  // namespace

auto level_name(Level level) -> std::string_view {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "INFO";
}

auto set_sink(std::shared_ptr<const Sink> sink) -> std::shared_ptr<const Sink> {
    std::lock_guard lock(g_sink_mutex);
    std::swap(g_sink, sink);
    return sink;
}

void set_max_level(LevelFilter filter) { g_max_level.store(filter, std::memory_order_relaxed); }

auto max_level() -> LevelFilter { return g_max_level.load(std::memory_order_relaxed); }

auto enabled(Level level) -> bool {
    // LevelFilter::Error is one above Off, so a level is on when its rank does
    // not exceed the filter's.
    return static_cast<int>(level) + 1 <= static_cast<int>(max_level());
}

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    if (!enabled(level)) return;
    // The sink runs outside the lock so that a slow writer never blocks a
    // thread that rebinds the sink, and a sink may log itself.
    auto sink = current_sink();
    if (!sink || !*sink) return;
    (*sink)(Record{level, target, message, fields});
}

auto OwnedRecord::field(std::string_view name) const -> const std::string* {
    for (const auto& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

CapturingSink::CapturingSink() : state_(std::make_shared<State>()) {
    auto state = state_;
    previous_ = set_sink(std::make_shared<const Sink>([state](const Record& r) {
        OwnedRecord owned{r.level, std::string(r.target), std::string(r.message), {r.fields.begin(), r.fields.end()}};
        std::lock_guard lock(state->mutex);
        state->records.push_back(std::move(owned));
    }));
}

CapturingSink::~CapturingSink() { set_sink(std::move(previous_)); }

auto CapturingSink::records() const -> std::vector<OwnedRecord> {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

}  // namespace pv::log
