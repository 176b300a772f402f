#pragma once
// state.json: loading, saving, and the one way the held state changes.
//
//   auto store = PV_TRY(load_state(data_dir / "state.json"));
//   auto saved = store->change([&](PersistedState& s) { s.library_root = root; });
//
// A change is made on a copy, the copy is saved whole, and only a saved copy
// replaces the held state; the write lock is held throughout, so readers never
// see a state that is not on disk and two changes never interleave.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/error/core_error.h"
#include "core/error/io_error.h"
#include "core/state/persisted_state.h"

namespace pv {

// The state of a run and the path every save goes to. One per run.
class StateStore {
public:
    StateStore(std::filesystem::path path, PersistedState state);
    StateStore(const StateStore&) = delete;
    auto operator=(const StateStore&) -> StateStore& = delete;

    auto path() const -> const std::filesystem::path& { return path_; }

    // A copy taken under the read lock.
    auto snapshot() const -> PersistedState;

    // Runs `reader` under the read lock, for readers that copy only a part.
    template <class F>
    auto read(F&& reader) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(reader)(static_cast<const PersistedState&>(state_));
    }

    // Copy, change, save, publish. A failed save leaves the held state and the
    // file as they were and is returned to the caller.
    auto change(const std::function<void(PersistedState&)>& edit) -> std::expected<void, IoError>;

    // The same for a change that may decide not to happen: an error from
    // `edit` drops the copy unsaved and comes back unchanged; a failed save
    // comes back as CoreError Io.
    auto try_change(const std::function<std::expected<void, CoreError>(PersistedState&)>& edit)
        -> std::expected<void, CoreError>;

private:
    const std::filesystem::path path_;
    mutable std::shared_mutex mutex_;
    PersistedState state_;
};

// The empty state: version 1, sequence 0, nothing recorded.
auto empty_persisted_state() -> PersistedState;

// Reads state.json at start-up. Missing: the empty state. Not JSON: moved
// aside as "<name>.corrupt-<seconds>" and the empty state. A newer version or
// JSON that does not read as the document: an error, and the file stays.
// Never writes state.json.
auto load_state(const std::filesystem::path& path) -> std::expected<std::unique_ptr<StateStore>, CoreError>;

// The indented text of the file, without the final line feed.
auto state_to_json_pretty(const PersistedState& state) -> std::string;

// Writes the whole file with `write_atomic`.
auto save_state(const std::filesystem::path& path, const PersistedState& state) -> std::expected<void, IoError>;

auto clone_persisted_state(const PersistedState& state) -> PersistedState;

}  // namespace pv
