// Writes the page's typed client of the command table, or checks that the
// committed file is the one the table gives.
//   pv_commands_ts --write <file>    pv_commands_ts --check <file>    pv_commands_ts (to standard output)

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "desktop/commands/table.h"

int main(int argc, char** argv) {
    const std::string text = pv::commands::typescript_client(pv::commands::application_commands());
    if (argc == 1) {
        std::cout << text;
        return 0;
    }
    if (argc != 3) {
        std::cerr << "Aufruf: pv_commands_ts [--write|--check <Datei>]\n";
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "--write") {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        return out.good() ? 0 : 1;
    }
    if (mode == "--check") {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream committed;
        committed << in.rdbuf();
        if (in && committed.str() == text) return 0;
        std::cerr << argv[2] << " ist nicht aktuell; neu schreiben mit: pv_commands_ts --write " << argv[2] << "\n";
        return 1;
    }
    std::cerr << "unbekannte Option " << mode << "\n";
    return 2;
}
