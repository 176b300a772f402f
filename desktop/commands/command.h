#pragma once
// One command of the page, declared once: its name, its permission set and
// windows, and its function, whose parameters say what it takes (`req`,
// `onEvent`, or the raw request) and whose result says what it answers. The
// dispatch, the permission list and the page's typed client are derived from
// these declarations.
//
//   auto job_cancel(CommandContext ctx, JobCancelReq req) -> Task<std::expected<bool, AppError>>;
//   command<&job_cancel>("job_cancel", "allow-jobs")
//
// A command function takes CommandContext first, then in this order any of: its
// request record (decoded from "req" through the record's JSON description), a
// Progress<Family> (from "onEvent"), or a RawRequest (the call's body and
// headers, alone). It returns Task<std::expected<R, E>> with E AppError or
// CoreError; R void answers null.
//
// A command that only copies state out of memory returns std::expected<R, E>
// itself, without the Task: having no Task it cannot wait for anything, and it
// is answered on the dispatching thread, so it never queues behind the
// scheduler's work (a burst of queries, say).
//
//   auto app_info(CommandContext ctx) -> std::expected<AppInfo, AppError>;

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/error/mapping.h"
#include "core/json/record.h"
#include "core/runtime/runtime.h"
#include "core/runtime/task.h"
#include "desktop/commands/progress.h"
#include "desktop/commands/ts_types.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/call.h"
#include "desktop/shell/host.h"
#include "core/util/try.h"

namespace pv::commands {

// What every command receives as `ctx`. The host outlives every command.
struct CommandContext {
    shell::Host* host = nullptr;
    std::shared_ptr<desktop::AppState> state;  // never null while a command runs
    std::string window;                        // the calling window's label

    auto app() const -> AppContext& { return *state->ctx; }
    auto context() const -> const std::shared_ptr<AppContext>& { return state->ctx; }
};

// The call itself, for the one command whose argument is a raw body.
class RawRequest {
public:
    explicit RawRequest(std::shared_ptr<shell::Call> call) : call_(std::move(call)) {}
    auto body() const -> const std::string& { return call_->body(); }
    auto header(std::string_view name) const -> std::optional<std::string> { return call_->header(name); }
    // Json when the page sent an argument object instead of raw bytes.
    auto body_kind() const -> shell::BodyKind { return call_->body_kind(); }

private:
    std::shared_ptr<shell::Call> call_;
};

enum class ArgKind { Req, OnEvent, Raw };

// How a command reads its `req`. By default as a map's view of the arguments:
// a repeated key keeps its last value. A family whose records refuse a
// repeated key reads the request as the page wrote it.
struct RequestReading {
    json::DecodeOptions options = json::k_from_value;
};
// A repeated key refused with "duplicate field `x`", null named "unit value",
// no positions in the text.
inline constexpr RequestReading k_strict_request{json::DecodeOptions{
    json::Duplicates::Refuse, json::UnknownMembers::Skip, json::Positions::Omit, json::NullWord::UnitValue}};

struct Invocation;

// Invariant: `start` answers the call exactly once: from a task of the
// runtime, or before it returns for a command that answers at once.
struct CommandSpec {
    std::string_view name;
    std::string_view permission_set;  // "allow-jobs"
    std::vector<std::string> windows;  // glob patterns over window labels
    std::vector<ArgKind> args;         // in parameter order
    std::string_view progress_family;  // the family's page name; empty without `onEvent`
    std::string ts_request;            // empty without `req`
    std::string ts_result;
    TsDeclarations ts_declarations;  // the named types the three refer to
    RequestReading reading;
    void (*start)(Invocation invocation) = nullptr;
};

struct Invocation {
    CommandContext ctx;
    std::shared_ptr<shell::Call> call;
    Runtime* runtime = nullptr;
    RequestReading reading;
};

// The texts of refused arguments.
auto invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) -> std::string;
auto missing_key_text(std::string_view command, std::string_view key) -> std::string;

namespace detail {

template <class T> struct IsExpected : std::false_type {};
template <class R, class E> struct IsExpected<std::expected<R, E>> : std::true_type {
    using result = R;
    using error = E;
};
template <class T> struct IsExpectedTask : std::false_type {};
template <class X> struct IsExpectedTask<Task<X>> : IsExpected<X> {};

template <class P> struct Arg {
    static constexpr ArgKind kind = ArgKind::Req;
};
template <class M> struct Arg<Progress<M>> {
    static constexpr ArgKind kind = ArgKind::OnEvent;
    using family = M;
};
template <> struct Arg<RawRequest> {
    static constexpr ArgKind kind = ArgKind::Raw;
};

template <class F> struct Signature;
template <class R, class C, class... P> struct Signature<R (*)(C, P...)> {
    static_assert(std::is_same_v<std::remove_cvref_t<C>, CommandContext>, "a command takes CommandContext first");
    // Without a Task the command has nothing to await: it answers at once.
    static constexpr bool answers_at_once = IsExpected<R>::value;
    using Answer = std::conditional_t<answers_at_once, IsExpected<R>, IsExpectedTask<R>>;
    static_assert(Answer::value,
                  "a command returns Task<std::expected<R, E>>, or std::expected<R, E> to answer at once");
    static_assert(sizeof...(P) <= 2, "a command takes at most `req` and `onEvent`");
    using params = std::tuple<std::remove_cvref_t<P>...>;
    using result = typename Answer::result;
    using error = typename Answer::error;
};

// The argument object of one call, read once.
class Arguments {
public:
    // Reads nothing when `first_key` is empty.
    Arguments(const shell::Call& call, std::string_view first_key);
    // The failure text when the body is no JSON object.
    auto failure() const -> const std::optional<std::string>& { return failure_; }
    auto find(std::string_view key) const -> const json::Value* { return value_.find(key); }
    // The last value of `key` as the page wrote it: members unsorted, repeated
    // keys inside it kept.
    auto find_as_written(std::string_view key) const -> const json::Value* { return written_.find_last(key); }

private:
    json::Value value_;
    json::Value written_;
    std::optional<std::string> failure_;
};

auto channel_id(const Arguments& args, std::string_view command) -> std::expected<std::uint32_t, std::string>;

template <class P>
auto decode_arg(const Arguments& args, const std::shared_ptr<shell::Call>& call, const RequestReading& reading)
    -> std::expected<P, std::string> {
    const auto& name = call->name();
    if constexpr (Arg<P>::kind == ArgKind::Raw) {
        return RawRequest(call);
    } else if constexpr (Arg<P>::kind == ArgKind::OnEvent) {
        auto id = PV_TRY(channel_id(args, name));
        return P(std::make_shared<ChannelProgressSink<typename Arg<P>::family>>(call->channel(id)));
    } else {
        // A sorted map cannot tell a repeated key; the written form can.
        const bool as_written = reading.options.duplicates == json::Duplicates::Refuse;
        const json::Value* req = as_written ? args.find_as_written("req") : args.find("req");
        if (!req) return std::unexpected(invalid_args_text("req", name, missing_key_text(name, "req")));
        auto decoded = json::decode<P>(*req, reading.options);
        if (!decoded) return std::unexpected(invalid_args_text("req", name, decoded.error().to_string()));
        return std::move(*decoded);
    }
}

// Decodes in parameter order and stops at the first refusal.
template <class... P>
auto decode_args(const std::shared_ptr<shell::Call>& call, std::string_view first_key, const RequestReading& reading)
    -> std::expected<std::tuple<P...>, std::string> {
    if constexpr (sizeof...(P) == 0) {
        return std::tuple<>{};
    } else {
        // A raw request has no argument object to read.
        constexpr bool reads_object = ((Arg<P>::kind != ArgKind::Raw) || ...);
        Arguments args(*call, reads_object ? first_key : std::string_view{});
        if (args.failure()) return std::unexpected(*args.failure());
        std::optional<std::string> refused;
        auto one = [&]<class Q>(std::type_identity<Q>) -> std::optional<Q> {
            if (refused) return std::nullopt;
            auto r = decode_arg<Q>(args, call, reading);
            if (!r) {
                refused = r.error();
                return std::nullopt;
            }
            return std::move(*r);
        };
        std::tuple<std::optional<P>...> parts{one(std::type_identity<P>{})...};  // braces: left to right
        if (refused) return std::unexpected(*refused);
        return std::apply([](auto&... p) { return std::tuple<P...>(std::move(*p)...); }, parts);
    }
}

template <class... P>
auto decode_params(std::type_identity<std::tuple<P...>>, const std::shared_ptr<shell::Call>& call,
                   std::string_view first_key, const RequestReading& reading) {
    return decode_args<P...>(call, first_key, reading);
}

struct Outcome {
    shell::AnswerKind kind = shell::AnswerKind::Text;
    std::string body;
};

template <class R, class E>
auto outcome_of(std::expected<R, E> result) -> Outcome {
    if (!result) {
        if constexpr (std::is_same_v<E, AppError>)
            return {shell::AnswerKind::Error, app_error_compact_text(result.error())};
        else
            return {shell::AnswerKind::Error, app_error_compact_text(app_error_from_core_owned(std::move(result.error())))};
    }
    if constexpr (std::is_void_v<R>) return {shell::AnswerKind::Result, "null"};
    else return {shell::AnswerKind::Result, json::to_text(*result, json::Style::Compact)};
}

// The function's own result for the decoded arguments: its Task, or for a
// command that answers at once its answer itself.
template <auto Fn, class Args>
auto call_with(CommandContext& ctx, Args& args) {
    return std::apply([&](auto&... a) { return Fn(ctx, std::move(a)...); }, args);
}

template <auto Fn>
auto run(CommandContext ctx, std::shared_ptr<shell::Call> call, std::string_view first_key, RequestReading reading)
    -> Task<Outcome> {
    using S = Signature<decltype(Fn)>;
    auto args = decode_params(std::type_identity<typename S::params>{}, call, first_key, reading);
    if (!args) co_return Outcome{shell::AnswerKind::Text, std::move(args.error())};
    auto result = co_await call_with<Fn>(ctx, *args);
    co_return outcome_of(std::move(result));
}

// The same on the calling thread; an escaping exception answers as a broken
// task does on the runtime.
template <auto Fn>
auto run_at_once(CommandContext ctx, const std::shared_ptr<shell::Call>& call, std::string_view first_key,
                 const RequestReading& reading) -> std::expected<Outcome, CoreError> {
    using S = Signature<decltype(Fn)>;
    try {
        auto args = decode_params(std::type_identity<typename S::params>{}, call, first_key, reading);
        if (!args) return Outcome{shell::AnswerKind::Text, std::move(args.error())};
        return outcome_of(call_with<Fn>(ctx, *args));
    } catch (...) {
        return std::unexpected(pv::detail::worker_failure_from_current_exception());
    }
}

void deliver(shell::Call& call, std::expected<Outcome, CoreError> outcome);

template <class P>
void describe_param(CommandSpec& spec) {
    spec.args.push_back(Arg<P>::kind);
    if constexpr (Arg<P>::kind == ArgKind::Req) {
        spec.ts_request = ts_type<P>(TsUse::Input, spec.ts_declarations);
    } else if constexpr (Arg<P>::kind == ArgKind::OnEvent) {
        using M = typename Arg<P>::family;
        static_assert(!json::ts_name<M>.empty(), "a progress family needs its json::ts_name");
        spec.progress_family = json::ts_name<M>;
        ts_type<M>(TsUse::Output, spec.ts_declarations);
    }
}

template <class... P>
void describe_params(CommandSpec& spec, std::type_identity<std::tuple<P...>>) {
    (describe_param<P>(spec), ...);
}

template <class S>
constexpr auto first_key_of() -> std::string_view {
    if constexpr (std::tuple_size_v<typename S::params> == 0) {
        return {};
    } else {
        using P = std::tuple_element_t<0, typename S::params>;
        if constexpr (Arg<P>::kind == ArgKind::OnEvent) return "onEvent";
        else return "req";
    }
}

template <auto Fn>
void start(Invocation inv) {
    using S = Signature<decltype(Fn)>;
    auto call = inv.call;
    if constexpr (S::answers_at_once) {
        deliver(*call, run_at_once<Fn>(std::move(inv.ctx), call, first_key_of<S>(), inv.reading));
    } else {
        using Done = std::function<void(std::expected<Outcome, CoreError>)>;
        inv.runtime->spawn(run<Fn>(std::move(inv.ctx), std::move(inv.call), first_key_of<S>(), inv.reading),
                           Done([call](auto outcome) { deliver(*call, std::move(outcome)); }));
    }
}

}  // namespace detail

template <auto Fn>
auto command(std::string_view name, std::string_view permission_set, std::vector<std::string> windows = {"main"})
    -> CommandSpec {
    using S = detail::Signature<decltype(Fn)>;
    CommandSpec spec;
    spec.name = name;
    spec.permission_set = permission_set;
    spec.windows = std::move(windows);
    if constexpr (std::is_void_v<typename S::result>) spec.ts_result = "null";
    else spec.ts_result = ts_type<typename S::result>(TsUse::Output, spec.ts_declarations);
    detail::describe_params(spec, std::type_identity<typename S::params>{});
    spec.start = &detail::start<Fn>;
    return spec;
}

// The same with the command's own reading of `req`, for the main window.
template <auto Fn>
auto command(std::string_view name, std::string_view permission_set, RequestReading reading) -> CommandSpec {
    CommandSpec spec = command<Fn>(name, permission_set);
    spec.reading = reading;
    return spec;
}

}  // namespace pv::commands
