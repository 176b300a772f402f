/*
 * Holds the part of the command dispatch that needs no templates: the wording of refused
 * arguments, the reading of a call's JSON body and the delivery of the outcome. The body is parsed
 * once and kept in two forms, one sorted for ordinary lookups and one as written for requests that
 * refuse repeated keys. Decoding works on these, and whatever the command produces ends in
 * deliver, which makes one answer of it.
 */
#include "desktop/commands/command.h"

#include "core/error/mapping.h"

namespace pv::commands {

auto invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) -> std::string {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

auto missing_key_text(std::string_view command, std::string_view key) -> std::string {
    return fmt::format("command {} missing required key {}", command, key);
}

namespace detail {
namespace {

struct ChannelRef {
    std::uint32_t channel_id = 0;
};

}  // namespace
}  // namespace detail
}  // namespace pv::commands

// A specialization of pv::json::members must stand in a namespace enclosing pv::json, so the
// command namespaces close before it and reopen after. It must also come before channel_id, whose
// decode uses it.
template <>
inline constexpr auto pv::json::members<pv::commands::detail::ChannelRef> =
    pv::json::fields(pv::json::field("channelId", &pv::commands::detail::ChannelRef::channel_id));

namespace pv::commands::detail {

Arguments::Arguments(const shell::Call& call, std::string_view first_key)
    : value_(json::Value::object()), written_(json::Value::object()) {
    if (first_key.empty()) return;
    // The arguments are one JSON object; anything else refuses the first
    // argument the command takes, before any of them is read.
    auto parsed = call.body_kind() == shell::BodyKind::Json ? json::parse(call.body())
                                                            : std::expected<json::Value, json::Error>(std::unexpected(
                                                                  json::Error("expected a JSON argument object")));
    if (!parsed) {
        failure_ = invalid_args_text(first_key, call.name(), parsed.error().to_string());
        return;
    }
    if (!parsed->is_object()) {
        failure_ = invalid_args_text(first_key, call.name(), json::invalid_type(*parsed, "a map", json::k_from_value).to_string());
        return;
    }
    // This copy has to precede the move below, which leaves parsed unusable.
    written_ = *parsed;
    // A map's view: a repeated key counts with its last value.
    value_ = json::sorted(std::move(*parsed));
}

// Expects an object such as {"channelId": 7} under "onEvent". Without the key, a command x is
// refused with "invalid args `onEvent` for command `x`: command x missing required key onEvent".
auto channel_id(const Arguments& args, std::string_view command) -> std::expected<std::uint32_t, std::string> {
    const json::Value* on_event = args.find("onEvent");
    if (!on_event) return std::unexpected(invalid_args_text("onEvent", command, missing_key_text(command, "onEvent")));
    auto ref = json::decode<ChannelRef>(*on_event, json::k_from_value);
    if (!ref) return std::unexpected(invalid_args_text("onEvent", command, ref.error().to_string()));
    return ref->channel_id;
}

void deliver(shell::Call& call, std::expected<Outcome, CoreError> outcome) {
    if (!outcome) {
        // The task itself broke (an escaping exception): still one answer.
        call.answer_error(app_error_compact_text(app_error_from_core_owned(std::move(outcome.error()))));
        return;
    }
    // The kind was settled earlier: outcome_of gives Result or Error, and refused arguments come
    // as Text, so they do not take the broken-task branch above.
    switch (outcome->kind) {
        case shell::AnswerKind::Result: call.answer_result(std::move(outcome->body)); break;
        case shell::AnswerKind::Error: call.answer_error(std::move(outcome->body)); break;
        case shell::AnswerKind::Text: call.answer_text(std::move(outcome->body)); break;
    }
}

}  // namespace pv::commands::detail
