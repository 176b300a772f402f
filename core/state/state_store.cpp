#include "core/state/state_store.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "core/error/text.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/move_aside.h"
#include "core/platform/read_persisted.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::state";

// The version as written: only a non-negative integer counts, and it is taken
// by its low 32 bits, so 4294967297 reads as 1. Anything else reads as 0.
auto stored_schema_version(const json::Value& doc) -> std::uint32_t {
    if (!doc.is_object()) return 0;
    // The later of two equal keys counts, as everywhere in this document.
    const auto* version = doc.find_last("schemaVersion");
    if (version == nullptr || !version->is_unsigned()) return 0;
    return static_cast<std::uint32_t>(version->as_u64());
}

void set_schema_version_one(json::Value& doc) {
    auto& members = doc.as_object();
    std::erase_if(members, [](const json::Member& m) { return m.name == "schemaVersion"; });
    members.push_back(json::Member{"schemaVersion", json::Value(std::uint64_t{1})});
}

auto keep_last_options() -> json::DecodeOptions {
    json::DecodeOptions options;
    options.duplicates = json::Duplicates::KeepLast;
    return options;
}

auto unreadable(const std::filesystem::path& path, std::string_view reason) -> CoreError {
    // The file is hidden in a folder few people know: the message says where.
    return internal_error(fmt::format("state.json nicht lesbar: {} ({})", reason, lossy_path_text(path)));
}

// The state from the text of the file; none when the text is not JSON at all.
auto parse_state_text(const std::filesystem::path& path, std::string_view text)
    -> std::expected<std::optional<PersistedState>, CoreError> {
    auto doc = json::parse(text, persisted_json_limits(PersistedFile::State));
    // JSON with an absurd member is still the user's record: it stays in place
    // like JSON of the wrong shape, rather than being set aside for an empty state.
    if (!doc && doc.error().beyond_limits) return std::unexpected(unreadable(path, doc.error().to_string()));
    if (!doc) return std::optional<PersistedState>{};

    if (auto version = stored_schema_version(*doc); version > 1) {
        return std::unexpected(internal_error(fmt::format(
            "state.json stammt von einer neueren App-Version (Schema {}); bitte die App aktualisieren", version)));
    }
    if (doc->is_object()) set_schema_version_one(*doc);

    auto state = json::decode<PersistedState>(*doc, keep_last_options());
    if (!state) {
        return std::unexpected(unreadable(path, state.error().to_string()));
    }
    // A record may also be read from an array of its values, which bypasses
    // the object check above; the held state is version 1 all the same.
    state->schema_version = 1;
    return std::optional<PersistedState>{std::move(*state)};
}

}  // namespace

StateStore::StateStore(std::filesystem::path path, PersistedState state)
    : path_(std::move(path)), state_(std::move(state)) {}

auto StateStore::snapshot() const -> PersistedState {
    std::shared_lock lock(mutex_);
    return clone_persisted_state(state_);
}

auto StateStore::change(const std::function<void(PersistedState&)>& edit) -> std::expected<void, IoError> {
    std::unique_lock lock(mutex_);
    auto copy = clone_persisted_state(state_);
    edit(copy);
    auto saved = save_state(path_, copy);
    if (!saved) return saved;
    state_ = std::move(copy);
    return {};
}

auto StateStore::try_change(const std::function<std::expected<void, CoreError>(PersistedState&)>& edit)
    -> std::expected<void, CoreError> {
    std::unique_lock lock(mutex_);
    auto copy = clone_persisted_state(state_);
    if (auto edited = edit(copy); !edited) return edited;
    auto saved = save_state(path_, copy);
    if (!saved) return std::unexpected(CoreError(std::move(saved).error()));
    state_ = std::move(copy);
    return {};
}

auto empty_persisted_state() -> PersistedState {
    return PersistedState{};
}

auto load_state(const std::filesystem::path& path) -> std::expected<std::unique_ptr<StateStore>, CoreError> {
    auto bytes = read_persisted_file(PersistedFile::State, path);
    if (!bytes) return std::unexpected(CoreError(io_error_read(path, std::move(bytes).error().cause)));
    // A missing file stays missing until the first change writes it.
    if (!*bytes) return std::make_unique<StateStore>(path, empty_persisted_state());

    auto parsed = PV_TRY(parse_state_text(path, **bytes));
    if (parsed) return std::make_unique<StateStore>(path, std::move(*parsed));

    // Not JSON at all: nothing in it can be saved, so it goes aside for the
    // user and the run starts empty. JSON that merely does not fit stays put.
    auto moved = move_aside_corrupt(path);
    if (!moved) return std::unexpected(CoreError(std::move(moved).error()));
    log::warn(k_log_target, fmt::format("state.json war beschädigt und liegt jetzt in {}", lossy_path_text(*moved)));
    return std::make_unique<StateStore>(path, empty_persisted_state());
}

auto state_to_json_pretty(const PersistedState& state) -> std::string {
    return json::to_text(state, json::Style::Indented);
}

auto save_state(const std::filesystem::path& path, const PersistedState& state) -> std::expected<void, IoError> {
    auto text = state_to_json_pretty(state);
    text.push_back('\n');
    return write_atomic(path, text);
}

auto clone_persisted_state(const PersistedState& state) -> PersistedState {
    // Every member is a value type, so the copy shares nothing.
    return state;
}

}  // namespace pv
