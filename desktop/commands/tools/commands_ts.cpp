// Writes the page's typed contract (records.generated.ts and
// commands.generated.ts) into a folder, or checks that the committed files are
// the ones the table gives.
//   pv_commands_ts --write <folder>    pv_commands_ts --check <folder>    pv_commands_ts (to standard output)

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "desktop/commands/table.h"

namespace {

// Gives whether the file could be read, and its bytes. Binary mode keeps line endings as they are
// on disk, which the exact comparison under --check depends on.
auto read_all(const std::filesystem::path& path) -> std::pair<bool, std::string> {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The flag comes from the input stream: a file that cannot be opened gives false, while an
    // empty one gives true with empty text.
    return {static_cast<bool>(in), text.str()};
}

}  // namespace

int main(int argc, char** argv) {
    const auto client = pv::commands::typescript_client(pv::commands::application_commands());
    // The table points into `client`, which therefore has to stay alive and unchanged until the
    // end of main.
    const std::pair<const char*, const std::string*> files[] = {{"records.generated.ts", &client.records},
                                                                {"commands.generated.ts", &client.commands}};
    if (argc == 1) {
        for (const auto& [name, text] : files) std::cout << "// " << name << "\n" << *text;
        return 0;
    }
    if (argc != 3) {
        std::cerr << "Aufruf: pv_commands_ts [--write|--check <Ordner>]\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path folder = argv[2];
    if (mode == "--write") {
        for (const auto& [name, text] : files) {
            std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
            out << *text;
            // The first failure ends the run with 1. If the second file fails, the first has
            // already been rewritten.
            if (!out.good()) return 1;
        }
        return 0;
    }
    if (mode == "--check") {
        int status = 0;
        for (const auto& [name, text] : files) {
            auto [ok, committed] = read_all(folder / name);
            // An unreadable file counts as outdated, just like one with other bytes. The loop goes
            // on after a mismatch, so one run names both files if both are old.
            if (ok && committed == *text) continue;
            std::cerr << (folder / name).string() << " ist nicht aktuell; neu schreiben mit: pv_commands_ts --write "
                      << folder.string() << "\n";
            status = 1;
        }
        return status;
    }
    std::cerr << "unbekannte Option " << mode << "\n";
    return 2;
}
