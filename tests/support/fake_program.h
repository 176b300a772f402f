#pragma once
// The fake outside program (fake_program.cpp) under a name a test chooses, its
// script and the calls it recorded.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pv::test {

// One start of the fake program as it recorded itself.
struct FakeCall {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> env;  // "NAME=value"
};

// A copy of the fake program at `dir / name`, executable, with `script` as what
// it does (see fake_program.cpp for the verbs).
inline auto install_fake_program(const std::filesystem::path& dir, std::string_view name, std::string_view script = {})
    -> std::filesystem::path {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::filesystem::copy_file(PV_FAKE_PROGRAM, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    std::ofstream(path.string() + ".script", std::ios::binary) << script;
    return path;
}

inline auto read_text(const std::filesystem::path& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline auto fake_calls(const std::filesystem::path& program) -> std::vector<FakeCall> {
    std::vector<FakeCall> calls(1);
    std::istringstream in(read_text(program.string() + ".calls"));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "end") {
            calls.emplace_back();
        } else if (line.starts_with("arg ")) {
            calls.back().argv.push_back(line.substr(4));
        } else if (line.starts_with("cwd ")) {
            calls.back().cwd = line.substr(4);
        } else if (line.starts_with("env ")) {
            calls.back().env.push_back(line.substr(4));
        }
    }
    calls.pop_back();
    return calls;
}

}  // namespace pv::test
