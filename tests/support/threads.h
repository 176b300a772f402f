#pragma once
// Threads of this process by the name they gave themselves.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace pv::test {

inline auto thread_count_named(std::string_view name) -> int {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        n += comm == name;
    }
    return n;
}

// The count once it is `expected`, or after five seconds: a joined thread may
// still be listed for a moment while the kernel finishes its exit.
inline auto settled_thread_count(std::string_view name, int expected) -> int {
    int n = thread_count_named(name);
    for (int i = 0; i < 500 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = thread_count_named(name);
    }
    return n;
}

}  // namespace pv::test
