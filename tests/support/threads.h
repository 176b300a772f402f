#pragma once
// Threads of this process by the name they gave themselves.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace pv::test
