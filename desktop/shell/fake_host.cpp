/*
 * Records what code under test asks of the host and plays back outcomes the test set beforehand.
 * Setters store windows, failures, dialog answers, a resource folder and a version; the host
 * methods read them and append to the event, operation, message and save-dialog records, which the
 * getters return as copies. One non-recursive mutex guards the host's state, so methods that call
 * note or has_window do so without holding it. The call class keeps its answer and messages under
 * a mutex of its own, filled by the deliver hooks.
 */
#include "desktop/shell/fake_host.h"

#include <algorithm>

namespace pv::shell {

void FakeHost::note(std::string operation) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
}

auto FakeHost::emit(std::string_view event, std::string payload_json) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    // A scripted failure returns before the record is made, so events() lists only the emits that
    // succeeded.
    if (emit_error_) return std::unexpected(*emit_error_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return {};
}

void FakeHost::exit(int status) {
    std::lock_guard lock(mutex_);
    // The first status wins: exit(3) followed by exit(0) leaves 3.
    if (!exit_status_) exit_status_ = status;
}

void FakeHost::restart() {
    std::lock_guard lock(mutex_);
    restarted_ = true;
}

auto FakeHost::has_window(std::string_view label) -> bool {
    std::lock_guard lock(mutex_);
    return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
}

void FakeHost::window_unminimize(std::string_view label) {
    // has_window releases the lock before note takes it again, so the mutex must not be held
    // around both. A request for an unknown label leaves no trace.
    if (has_window(label)) note("unminimize:" + std::string(label));
}

void FakeHost::window_focus(std::string_view label) {
    if (has_window(label)) note("focus:" + std::string(label));
}

auto FakeHost::window_scale_factor(std::string_view label) -> std::optional<double> {
    std::lock_guard lock(mutex_);
    // With a label added twice the first entry decides, while remove_window drops both.
    for (const auto& [l, scale] : windows_)
        if (l == label) return scale;
    return std::nullopt;
}

void FakeHost::show_message(MessageDialog dialog, std::function<void()> on_closed) {
    // note locks on its own, so it has to run before the guard below.
    note("message:" + dialog.title);
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(dialog));
    open_messages_.push_back(std::move(on_closed));
}

auto FakeHost::close_message() -> bool {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (open_messages_.empty()) return false;
        // The callback is taken out under the lock but run after its release, because it may call
        // back into this host, for instance to show another message.
        callback = std::move(open_messages_.front());
        open_messages_.pop_front();
    }
    if (callback) callback();
    return true;
}

auto FakeHost::next_dialog_answer(std::string operation) -> std::vector<std::filesystem::path> {
    note(std::move(operation));
    std::lock_guard lock(mutex_);
    // An exhausted script and a queued empty list look alike to the callers: both mean cancelled.
    // The dialog is noted in either case.
    if (dialog_answers_.empty()) return {};
    auto answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return answer;
}

auto FakeHost::save_dialogs() const -> std::vector<SaveDialog> {
    std::lock_guard lock(mutex_);
    return save_dialogs_;
}

auto FakeHost::pick_save_file(SaveDialog dialog) -> std::optional<std::filesystem::path> {
    {
        std::lock_guard lock(mutex_);
        // A copy is stored because the title is still needed for the note; the inner scope ends
        // the lock before next_dialog_answer takes it.
        save_dialogs_.push_back(dialog);
    }
    auto answer = next_dialog_answer("save:" + dialog.title);
    if (answer.empty()) return std::nullopt;
    return answer.front();
}

auto FakeHost::pick_folder(FolderDialog dialog) -> std::optional<std::filesystem::path> {
    auto answer = next_dialog_answer("folder:" + dialog.title);
    if (answer.empty()) return std::nullopt;
    return answer.front();
}

auto FakeHost::pick_files(OpenDialog dialog) -> std::vector<std::filesystem::path> {
    auto answer = next_dialog_answer("open:" + dialog.title);
    // A queued answer of three paths comes back as its first one alone when the dialog allows no
    // multiple choice.
    if (!dialog.multiple && answer.size() > 1) answer.resize(1);
    return answer;
}

auto FakeHost::open_path(const std::filesystem::path& path) -> std::expected<void, std::string> {
    note("open-path:" + path.string());
    std::lock_guard lock(mutex_);
    // The operation is noted before this check, so a failed open still shows up in operations(),
    // unlike a failed emit in events().
    if (opener_error_) return std::unexpected(*opener_error_);
    return {};
}

auto FakeHost::open_url(std::string_view url) -> std::expected<void, std::string> {
    note("open-url:" + std::string(url));
    std::lock_guard lock(mutex_);
    if (opener_error_) return std::unexpected(*opener_error_);
    return {};
}

auto FakeHost::reveal(const std::filesystem::path& path) -> std::expected<void, std::string> {
    note("reveal:" + path.string());
    std::lock_guard lock(mutex_);
    if (opener_error_) return std::unexpected(*opener_error_);
    return {};
}

auto FakeHost::resource_dir() -> std::expected<std::filesystem::path, std::string> {
    std::lock_guard lock(mutex_);
    return resource_dir_;
}

auto FakeHost::package_version() -> std::string {
    std::lock_guard lock(mutex_);
    return version_;
}

auto FakeHost::events() const -> std::vector<EmittedEvent> {
    std::lock_guard lock(mutex_);
    return events_;
}
auto FakeHost::exit_status() const -> std::optional<int> {
    std::lock_guard lock(mutex_);
    return exit_status_;
}
void FakeHost::restart_into(std::filesystem::path executable) {
    std::lock_guard lock(mutex_);
    // Also counts as a plain restart; restart() in turn leaves restarted_into_ as it was.
    restarted_ = true;
    restarted_into_ = std::move(executable);
}

auto FakeHost::restarted_into() const -> std::optional<std::filesystem::path> {
    std::lock_guard lock(mutex_);
    return restarted_into_;
}

auto FakeHost::restarted() const -> bool {
    std::lock_guard lock(mutex_);
    return restarted_;
}
auto FakeHost::operations() const -> std::vector<std::string> {
    std::lock_guard lock(mutex_);
    return operations_;
}
auto FakeHost::messages() const -> std::vector<MessageDialog> {
    std::lock_guard lock(mutex_);
    return messages_;
}
void FakeHost::add_window(std::string label, double scale_factor) {
    std::lock_guard lock(mutex_);
    windows_.emplace_back(std::move(label), scale_factor);
}
void FakeHost::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.first == label; });
}
void FakeHost::fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    // The error applies to later emits until it is replaced; nullopt lets them succeed again.
    emit_error_ = std::move(error);
}
void FakeHost::fail_opener(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    opener_error_ = std::move(error);
}
void FakeHost::set_resource_dir(std::expected<std::filesystem::path, std::string> dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}
void FakeHost::set_version(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}
void FakeHost::queue_dialog_answer(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(paths));
}

auto FakeCall::json(std::string name, std::string args_json, std::string window) -> std::shared_ptr<FakeCall> {
    return std::make_shared<FakeCall>(CallParts{std::move(name), std::move(window), BodyKind::Json,
                                                std::move(args_json), {{"Content-Type", "application/json"}}});
}

auto FakeCall::raw(std::string name, std::string body, std::vector<Header> headers, std::string window)
    -> std::shared_ptr<FakeCall> {
    // Added behind the caller's headers, so a Content-Type passed in by the test stays in front of
    // it.
    headers.push_back({"Content-Type", "application/octet-stream"});
    return std::make_shared<FakeCall>(
        CallParts{std::move(name), std::move(window), BodyKind::Raw, std::move(body), std::move(headers)});
}

auto FakeCall::answer() const -> std::optional<Answer> {
    std::lock_guard lock(fake_mutex_);
    return answer_;
}
auto FakeCall::messages() const -> std::vector<Message> {
    std::lock_guard lock(fake_mutex_);
    return messages_;
}
void FakeCall::fail_channels(std::optional<std::string> error) {
    std::lock_guard lock(fake_mutex_);
    channel_error_ = std::move(error);
}
// Runs with the base class's lock held, so the order is that lock first, then fake_mutex_; the
// getters above take only the second.
void FakeCall::deliver_answer(Answer answer) {
    std::lock_guard lock(fake_mutex_);
    answer_ = std::move(answer);
}
auto FakeCall::deliver_message(std::uint32_t channel, std::uint64_t seq, std::string json)
    -> std::expected<void, std::string> {
    std::lock_guard lock(fake_mutex_);
    // A refused message is not recorded, so messages() holds only what was delivered.
    if (channel_error_) return std::unexpected(*channel_error_);
    messages_.push_back({channel, seq, std::move(json)});
    return {};
}

}  // namespace pv::shell
