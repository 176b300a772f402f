#pragma once
// A host without a display for the tests of the shell: it records what the
// code under test asks of the layer and answers dialogs from a script.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/call.h"
#include "desktop/shell/host.h"

namespace pv::shell {

struct EmittedEvent {
    std::string name;
    std::string payload;
};

class FakeHost final : public Host {
public:
    auto emit(std::string_view event, std::string payload_json) -> std::expected<void, std::string> override;
    void exit(int status) override;
    void restart() override;
    void restart_into(std::filesystem::path executable) override;
    auto has_window(std::string_view label) -> bool override;
    void window_unminimize(std::string_view label) override;
    void window_focus(std::string_view label) override;
    auto window_scale_factor(std::string_view label) -> std::optional<double> override;
    void show_message(MessageDialog dialog, std::function<void()> on_closed) override;
    auto pick_save_file(SaveDialog dialog) -> std::optional<std::filesystem::path> override;
    auto pick_folder(FolderDialog dialog) -> std::optional<std::filesystem::path> override;
    auto pick_files(OpenDialog dialog) -> std::vector<std::filesystem::path> override;
    auto open_path(const std::filesystem::path& path) -> std::expected<void, std::string> override;
    auto open_url(std::string_view url) -> std::expected<void, std::string> override;
    auto reveal(const std::filesystem::path& path) -> std::expected<void, std::string> override;
    auto resource_dir() -> std::expected<std::filesystem::path, std::string> override;
    auto package_version() -> std::string override;

    // What happened, in order.
    auto events() const -> std::vector<EmittedEvent>;
    auto exit_status() const -> std::optional<int>;
    auto restarted() const -> bool;
    // The program of the last restart_into.
    auto restarted_into() const -> std::optional<std::filesystem::path>;
    // "unminimize:main", "focus:main", "open:<url>", "reveal:<path>", "message:<title>", "save:<title>", ...
    auto operations() const -> std::vector<std::string>;
    auto messages() const -> std::vector<MessageDialog>;
    // Every save dialog as it was asked for, with its proposed name and filter.
    auto save_dialogs() const -> std::vector<SaveDialog>;
    // Closes the oldest open message dialog, running its callback.
    auto close_message() -> bool;

    // Set-up of the fake.
    void add_window(std::string label, double scale_factor = 1.0);
    void remove_window(std::string_view label);
    void fail_emits(std::optional<std::string> error);
    void fail_opener(std::optional<std::string> error);
    void set_resource_dir(std::expected<std::filesystem::path, std::string> dir);
    void set_version(std::string version);
    // Answers of the next dialogs, oldest first; with none left a dialog is cancelled.
    void queue_dialog_answer(std::vector<std::filesystem::path> paths);

private:
    void note(std::string operation);
    // Notes the dialog and takes the oldest queued answer; none left is a cancel.
    auto next_dialog_answer(std::string operation) -> std::vector<std::filesystem::path>;

    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
    std::optional<int> exit_status_;
    bool restarted_ = false;
    std::optional<std::filesystem::path> restarted_into_;
    std::vector<std::string> operations_;
    std::vector<std::pair<std::string, double>> windows_;
    std::optional<std::string> emit_error_;
    std::optional<std::string> opener_error_;
    std::expected<std::filesystem::path, std::string> resource_dir_ = std::filesystem::path("/nonexistent/resources");
    std::string version_ = "0.1.0";
    std::deque<std::vector<std::filesystem::path>> dialog_answers_;
    std::vector<MessageDialog> messages_;
    std::vector<SaveDialog> save_dialogs_;
    std::deque<std::function<void()>> open_messages_;
};

// A call as the page would make it, for tests of command handling.
class FakeCall final : public CallBase {
public:
    explicit FakeCall(CallParts parts) : CallBase(std::move(parts)) {}
    ~FakeCall() override { answer_if_unanswered(); }

    static auto json(std::string name, std::string args_json, std::string window = "main")
        -> std::shared_ptr<FakeCall>;
    static auto raw(std::string name, std::string body, std::vector<Header> headers, std::string window = "main")
        -> std::shared_ptr<FakeCall>;

    struct Message {
        std::uint32_t channel;
        std::uint64_t seq;
        std::string json;
    };
    auto answer() const -> std::optional<Answer>;
    auto messages() const -> std::vector<Message>;
    // Later sends on any channel fail with this text.
    void fail_channels(std::optional<std::string> error);

protected:
    void deliver_answer(Answer answer) override;
    auto deliver_message(std::uint32_t channel, std::uint64_t seq, std::string json)
        -> std::expected<void, std::string> override;

private:
    mutable std::mutex fake_mutex_;
    std::optional<Answer> answer_;
    std::vector<Message> messages_;
    std::optional<std::string> channel_error_;
};

}  // namespace pv::shell
