/*
 * Gives detection code a made-up machine to look at. The file tree is one flat map from path text
 * to node, and a folder counts as present only when it has an entry of its own. The process runner
 * keeps a queue of answers for each program and a log of its calls, both behind one mutex, so
 * several threads may run programs at once. The tree has no lock, so a test should fill it before
 * other threads read it.
 */
#pragma once
// In-memory stand-ins for the detection services: a file tree keyed by path
// text (so "C:/Program Files/..." works on Linux) and a process runner that
// records its calls and answers from a script.

#include <cerrno>
#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/detect/services.h"

namespace pv::test {

// Lookups compare the whole path text without normalising it, so "/a/b" and "/a/b/" are different
// keys.
class FakeFsProbe : public FsProbe {
public:
    // Parents are made as folders.
    void add_file(const std::string& path, std::string bytes = {}) {
        add_parents(path);
        // Assignment replaces whatever stood at this path, so adding a file twice keeps the later
        // bytes.
        nodes_[path] = Node{false, std::move(bytes)};
    }
    void add_dir(const std::string& path) {
        add_parents(path);
        nodes_[path] = Node{true, {}};
    }

    auto exists(const std::filesystem::path& p) const -> bool override { return nodes_.contains(p.string()); }
    auto is_dir(const std::filesystem::path& p) const -> bool override {
        const auto it = nodes_.find(p.string());
        return it != nodes_.end() && it->second.is_dir;
    }
    auto read_file(const std::filesystem::path& p) const -> std::optional<std::string> override {
        const auto it = nodes_.find(p.string());
        // A missing path, a folder and a file over the limit all give nullopt; a file of exactly
        // kProbeReadLimit bytes is still read.
        if (it == nodes_.end() || it->second.is_dir || it->second.bytes.size() > kProbeReadLimit) return std::nullopt;
        return it->second.bytes;
    }
    auto list_dir(const std::filesystem::path& p) const -> std::vector<std::filesystem::path> override {
        std::vector<std::filesystem::path> out;
        // The closing slash keeps siblings out: listing "/a" takes "/a/x" but not "/ab/x", and
        // "/a/x/y" is dropped for its further slash.
        const std::string prefix = p.string() + "/";
        if (!is_dir(p)) return out;
        for (const auto& [path, node] : nodes_)
            if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
                out.emplace_back(path);
        return out;
    }

private:
    struct Node {
        bool is_dir = false;
        std::string bytes;
    };
    void add_parents(const std::string& path) {
        auto slash = path.rfind('/');
        while (slash != std::string::npos && slash > 0) {
            // For "/a/b/c.txt" this adds "/a/b" and then "/a", and stops at the leading slash.
            // try_emplace leaves an entry that is already there as it is.
            nodes_.try_emplace(path.substr(0, slash), Node{true, {}});
            slash = path.rfind('/', slash - 1);
        }
    }
    std::map<std::string, Node> nodes_;
};

struct RunnerCall {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::chrono::seconds limit;
};

class FakeProcessRunner : public ProcessRunner {
public:
    using Answer = std::expected<ProcessOutput, SystemError>;

    static auto exited(int code, std::string out = {}, std::string err = {}) -> Answer {
        return ProcessOutput{std::move(out), std::move(err), code};
    }
    static auto signalled(std::string out = {}, std::string err = {}) -> Answer {
        // An empty exit code is what tells an end by signal from a normal exit.
        return ProcessOutput{std::move(out), std::move(err), std::nullopt};
    }
    static auto start_error(int code = ENOENT) -> Answer { return std::unexpected(SystemError::from_errno(code)); }
    static auto timed_out() -> Answer { return std::unexpected(time_limit_error()); }

    // Answers for a program, named as the caller names it, given out in order;
    // the last one repeats. A program without answers fails to start (ENOENT).
    void answer(const std::filesystem::path& program, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[program.string()].push_back(std::move(a));
    }

    auto run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             std::chrono::seconds time_limit) const -> std::expected<ProcessOutput, SystemError> override {
        std::lock_guard lock(mutex_);
        // Logged before the lookup, so a start that fails is among the calls too.
        calls_.push_back({program, arguments, time_limit});
        auto it = answers_.find(program.string());
        if (it == answers_.end() || it->second.empty()) return start_error();
        Answer a = it->second.front();
        // The last answer is never removed: with A and B queued, three runs give A, B, B.
        if (it->second.size() > 1) it->second.pop_front();
        return a;
    }

    auto calls() const -> std::vector<RunnerCall> {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    // Mutable because run is const and yet uses up answers and logs calls.
    mutable std::map<std::string, std::deque<Answer>> answers_;
    mutable std::vector<RunnerCall> calls_;
};

// An uninstall list given by the test.
class FakeUninstallRegistry : public UninstallRegistry {
public:
    explicit FakeUninstallRegistry(std::vector<UninstallEntry> entries) : entries_(std::move(entries)) {}
    auto entries() const -> std::vector<UninstallEntry> override { return entries_; }

private:
    std::vector<UninstallEntry> entries_;
};

}  // namespace pv::test
