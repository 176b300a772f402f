/*
 * Hands each conversion to the JSON layer and holds no text itself, so the strings stay in the
 * header's tables. The `_name` functions ask for the declared name, the `_id` functions for the
 * JSON text, and both return views rather than new strings.
 */
#include "core/error/value_sets.h"

namespace pv {

// The one read in this direction; a failure reaches the caller as the error decode made.
auto deserialize_root_kind(const json::Value& v) -> std::expected<RootKind, json::Error> {
    return json::decode<RootKind>(v);
}

auto entity_kind_name(EntityKind v) -> std::string_view { return json::to_type_name(v); }

auto entity_kind_id(EntityKind v) -> std::string_view { return json::to_name(v); }

auto busy_reason_name(BusyReason v) -> std::string_view { return json::to_type_name(v); }

auto busy_reason_id(BusyReason v) -> std::string_view { return json::to_name(v); }

auto root_invalid_reason_name(RootInvalidReason v) -> std::string_view { return json::to_type_name(v); }

auto root_invalid_reason_id(RootInvalidReason v) -> std::string_view { return json::to_name(v); }

auto unsafe_entry_reason_name(UnsafeEntryReason v) -> std::string_view { return json::to_type_name(v); }

auto unsafe_entry_reason_id(UnsafeEntryReason v) -> std::string_view { return json::to_name(v); }

auto setup_unsupported_reason_name(SetupUnsupportedReason v) -> std::string_view { return json::to_type_name(v); }

auto setup_unsupported_reason_id(SetupUnsupportedReason v) -> std::string_view { return json::to_name(v); }

}  // namespace pv
