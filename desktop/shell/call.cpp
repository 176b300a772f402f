/*
 * Keeps the state of one page call: the channels opened for it, how many messages each has
 * carried, and whether it has been answered. Messages and the answer pass through the same mutex,
 * so a message is either counted in the answer or refused because the answer came first.
 */
#include "desktop/shell/call.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pv::shell {

auto find_header(const std::vector<Header>& headers, std::string_view name) -> std::optional<std::string> {
    // Header names are compared without regard to case; the first match wins.
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& h : headers)
        if (same(h.name, name)) return h.value;
    return std::nullopt;
}

class CallBase::CallChannel final : public Channel {
public:
    // Holds the call weakly, so a channel kept by a worker does not keep the call alive; sending
    // after its end yields an error.
    CallChannel(std::weak_ptr<CallBase> call, std::uint32_t id) : call_(std::move(call)), id_(id) {}
    auto send(std::string json_message) -> std::expected<void, std::string> override {
        auto call = call_.lock();
        if (!call) return std::unexpected(std::string("Kanal geschlossen"));
        return call->send_on(id_, std::move(json_message));
    }

private:
    std::weak_ptr<CallBase> call_;
    std::uint32_t id_;
};

CallBase::CallBase(CallParts parts) : parts_(std::move(parts)) {}

CallBase::~CallBase() = default;

// Has no effect after a real answer, since answer() accepts only the first.
void CallBase::answer_if_unanswered() {
    answer(AnswerKind::Text, fmt::format("Befehl {} ohne Antwort beendet", parts_.name));
}

auto CallBase::header(std::string_view name) const -> std::optional<std::string> {
    return find_header(parts_.headers, name);
}

auto CallBase::channel(std::uint32_t id) -> std::shared_ptr<Channel> {
    {
        std::lock_guard lock(mutex_);
        // Opening an id again keeps its count. A channel that never sends is still reported, with
        // 0.
        sent_.try_emplace(id, 0);
    }
    // weak_from_this needs the call to be owned by a shared_ptr, or each send finds it closed.
    return std::make_shared<CallChannel>(weak_from_this(), id);
}

auto CallBase::send_on(std::uint32_t id, std::string json) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    if (answered_) return std::unexpected(std::string("Kanal geschlossen: der Aufruf ist beantwortet"));
    // The count doubles as the sequence number: the first message goes out as 0, the second as 1,
    // and the answer then reports 2.
    auto& count = sent_[id];
    auto delivered = deliver_message(id, count, std::move(json));
    // A message that could not be handed over is not counted, or the page
    // would wait for it forever.
    if (delivered) ++count;
    return delivered;
}

auto CallBase::answer(AnswerKind kind, std::string body) -> bool {
    std::lock_guard lock(mutex_);
    if (answered_) return false;
    answered_ = true;
    Answer a{kind, std::move(body), {}};
    for (const auto& [id, count] : sent_) a.channel_counts.emplace_back(id, count);
    // Runs with mutex_ still held, after answered_ is set, so no later message can slip in.
    deliver_answer(std::move(a));
    return true;
}

auto CallBase::answer_result(std::string json) -> bool { return answer(AnswerKind::Result, std::move(json)); }
auto CallBase::answer_error(std::string app_error_json) -> bool {
    return answer(AnswerKind::Error, std::move(app_error_json));
}
auto CallBase::answer_text(std::string text) -> bool { return answer(AnswerKind::Text, std::move(text)); }

auto CallBase::answered() const -> bool {
    std::lock_guard lock(mutex_);
    return answered_;
}

}  // namespace pv::shell
