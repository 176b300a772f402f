/*
 * The three pick methods share one path through next(), which notes the request and the calling
 * thread and then takes the oldest queued answer. The remaining overrides do nothing or return
 * fixed values. Dialogs may run on worker threads, so recording and queueing happen under a mutex;
 * the public record vectors are read without it, so read them only after the dialog's call has
 * finished.
 */
#pragma once
// A host whose dialogs record what they were asked and answer from a script;
// an answer may also be a failure of the dialog's worker.

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "desktop/shell/host.h"

namespace pv::testing {

class RecordingHost final : public shell::Host {
public:
    // Its text becomes the what() of the std::runtime_error thrown from the pick method.
    struct Failure {
        std::string what;
    };
    using Answer = std::variant<std::vector<std::filesystem::path>, Failure>;

    // One call serves one dialog of whatever kind, first in, first out; a vector with several
    // paths is still a single answer.
    void queue(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }

    std::vector<shell::SaveDialog> saves;
    std::vector<shell::FolderDialog> folders;
    std::vector<shell::OpenDialog> opens;
    // Gets one entry per dialog across all three kinds, in the order in which they ran.
    std::vector<std::thread::id> dialog_threads;

    auto emit(std::string_view, std::string) -> std::expected<void, std::string> override { return {}; }
    void exit(int) override {}
    void restart() override {}
    auto has_window(std::string_view) -> bool override { return true; }
    void window_unminimize(std::string_view) override {}
    void window_focus(std::string_view) override {}
    auto window_scale_factor(std::string_view) -> std::optional<double> override { return 1.0; }
    void show_message(shell::MessageDialog, std::function<void()>) override {}
    auto pick_save_file(shell::SaveDialog d) -> std::optional<std::filesystem::path> override {
        auto paths = next([&] { saves.push_back(d); });
        // front() on an empty vector is undefined, so no path has to become nullopt first. With
        // several paths queued only the first is returned.
        if (paths.empty()) return std::nullopt;
        return paths.front();
    }
    auto pick_folder(shell::FolderDialog d) -> std::optional<std::filesystem::path> override {
        auto paths = next([&] { folders.push_back(d); });
        if (paths.empty()) return std::nullopt;
        return paths.front();
    }
    auto pick_files(shell::OpenDialog d) -> std::vector<std::filesystem::path> override {
        return next([&] { opens.push_back(d); });
    }
    auto open_path(const std::filesystem::path&) -> std::expected<void, std::string> override { return {}; }
    auto open_url(std::string_view) -> std::expected<void, std::string> override { return {}; }
    auto reveal(const std::filesystem::path&) -> std::expected<void, std::string> override { return {}; }
    auto resource_dir() -> std::expected<std::filesystem::path, std::string> override {
        return std::filesystem::path("/nonexistent");
    }
    auto package_version() -> std::string override { return "0.1.0"; }

private:
    // Records before it looks for an answer, so cancelled and failing dialogs are counted too.
    template <class Record>
    auto next(Record record) -> std::vector<std::filesystem::path> {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            record();
            dialog_threads.push_back(std::this_thread::get_id());
            // An unscripted dialog counts as cancelled.
            if (answers_.empty()) return {};
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        // Thrown after the inner scope has released the mutex; the answer is already off the
        // queue, so the next dialog gets the one after it.
        if (auto* failure = std::get_if<Failure>(&answer)) throw std::runtime_error(failure->what);
        return std::get<0>(answer);
    }

    std::mutex mutex_;
    std::deque<Answer> answers_;
};

}  // namespace pv::testing
