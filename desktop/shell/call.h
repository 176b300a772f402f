#pragma once
// The transport-independent half of a page call: exactly one answer, channels
// numbered per call, and the count of messages each channel carried before the
// answer (the page waits for them before it settles the call).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/host.h"

namespace pv::shell {

enum class AnswerKind { Result, Error, Text };

struct Answer {
    AnswerKind kind = AnswerKind::Text;
    std::string body;
    // Messages sent on each channel of the call before the answer, by channel id.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> channel_counts;
};

struct CallParts {
    std::string name;
    std::string window_label;
    BodyKind body_kind = BodyKind::Json;
    std::string body;
    std::vector<Header> headers;
};

// Invariant: deliver_answer runs at most once, and no deliver_message runs after it.
class CallBase : public Call, public std::enable_shared_from_this<CallBase> {
public:
    explicit CallBase(CallParts parts);
    ~CallBase() override;

    auto name() const -> const std::string& override { return parts_.name; }
    auto window_label() const -> const std::string& override { return parts_.window_label; }
    auto body_kind() const -> BodyKind override { return parts_.body_kind; }
    auto body() const -> const std::string& override { return parts_.body; }
    auto header(std::string_view name) const -> std::optional<std::string> override;
    auto channel(std::uint32_t id) -> std::shared_ptr<Channel> override;
    auto answer_result(std::string json) -> bool override;
    auto answer_error(std::string app_error_json) -> bool override;
    auto answer_text(std::string text) -> bool override;
    auto answered() const -> bool override;

protected:
    // Both are called with the call's lock held, so they must only hand over
    // (post to the main thread, record) and never call back into the call.
    virtual void deliver_answer(Answer answer) = 0;
    virtual auto deliver_message(std::uint32_t channel, std::uint64_t seq, std::string json)
        -> std::expected<void, std::string> = 0;

    // For subclasses whose destructor must answer while their members live.
    void answer_if_unanswered();

private:
    class CallChannel;
    auto answer(AnswerKind kind, std::string body) -> bool;
    auto send_on(std::uint32_t id, std::string json) -> std::expected<void, std::string>;

    CallParts parts_;
    mutable std::mutex mutex_;
    bool answered_ = false;
    std::map<std::uint32_t, std::uint64_t> sent_;  // channel id -> messages sent
};

}  // namespace pv::shell
