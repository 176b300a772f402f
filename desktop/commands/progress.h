#pragma once
// A command's `onEvent` channel seen as a progress sink of one message family.

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "core/json/record.h"
#include "core/log/log.h"
#include "core/progress/progress.h"
#include "desktop/shell/host.h"

namespace pv::commands {

inline constexpr std::string_view k_progress_log_target = "plovan_studio::progress";

// Each send writes its own text, so sends from the task and its worker share
// nothing but the channel, which keeps their order. A message the channel
// refuses is dropped with a debug line: progress never fails the work.
template <class Message>
class ChannelProgressSink final : public ProgressSink<Message> {
public:
    explicit ChannelProgressSink(std::shared_ptr<shell::Channel> channel) : channel_(std::move(channel)) {}

    void send(const Message& message) override {
        auto sent = channel_->send(json::to_text(message, json::Style::Compact));
        if (!sent) log::debug(k_progress_log_target, fmt::format("Fortschritt nicht gesendet: {}", sent.error()));
    }

private:
    std::shared_ptr<shell::Channel> channel_;
};

// The form commands take their channel in.
template <class Message>
using Progress = std::shared_ptr<ProgressSink<Message>>;

}  // namespace pv::commands
