#pragma once
// How long-running work reports progress without knowing where it goes: the
// desktop shell wraps a command's channel as a sink of one message family and
// hands it to the code that does the work.

namespace pv {

// Safe to call from any thread; a message that cannot be delivered is the
// sink's to log and never reaches the caller as a failure.
template <class Message>
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void send(const Message& message) = 0;
};

}  // namespace pv
