// A stand-in for any outside program (krita, blender, flatpak, fc-cache ...):
// tests copy it under the name they need. Every start appends its arguments,
// working folder and environment to "<own path>.calls", then it follows
// "<own path>.script" line by line:
//   out TEXT / err TEXT     TEXT and a line feed on stdout / stderr ("\n" and "\t" are escapes)
//   outbytes N / errbytes N  N bytes 'x' on stdout / stderr
//   sleep SECONDS            fractions allowed
//   grandchild SECONDS       fork a child that sleeps; its pid goes to "<own path>.grandchild"
//   pid                      write its own pid to "<own path>.pid"
//   signals                  print the SigBlk and SigIgn lines of /proc/self/status
//   fds                      print its open descriptors, one number a line
//   kill N                   send itself signal N
//   exit N                   end with status N (the end of the script is exit 0)

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string own_path() {
    char buffer[4096];
    const auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) std::exit(127);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

void sleep_seconds(double seconds) {
    timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (::nanosleep(&t, &t) != 0) {
    }
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::exit(126);
        done += static_cast<std::size_t>(n);
    }
}

void record_call(const std::string& self, int argc, char** argv) {
    std::ofstream calls(self + ".calls", std::ios::app);
    for (int i = 0; i < argc; ++i) calls << "arg " << argv[i] << '\n';
    char cwd[4096];
    calls << "cwd " << (::getcwd(cwd, sizeof cwd) ? cwd : "") << '\n';
    for (char** e = environ; e && *e; ++e) calls << "env " << *e << '\n';
    calls << "end\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = own_path();
    record_call(self, argc, argv);
    // Read whole first, so that no descriptor of ours is open while it runs.
    std::istringstream script([&] {
        std::ifstream file(self + ".script");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }());
    std::string line;
    while (std::getline(script, line)) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (verb == "out" || verb == "err") {
            write_all(verb == "out" ? 1 : 2, unescape(rest) + "\n");
        } else if (verb == "outbytes" || verb == "errbytes") {
            write_all(verb == "outbytes" ? 1 : 2, std::string(std::stoul(rest), 'x'));
        } else if (verb == "sleep") {
            sleep_seconds(std::stod(rest));
        } else if (verb == "grandchild") {
            const pid_t child = ::fork();
            if (child == 0) {
                sleep_seconds(std::stod(rest));
                ::_exit(0);
            }
            std::ofstream(self + ".grandchild") << child << '\n';
        } else if (verb == "pid") {
            std::ofstream(self + ".pid") << ::getpid() << '\n';
        } else if (verb == "signals") {
            std::ifstream status("/proc/self/status");
            std::string s;
            while (std::getline(status, s))
                if (s.starts_with("SigBlk:") || s.starts_with("SigIgn:")) write_all(1, s + "\n");
        } else if (verb == "fds") {
            DIR* d = ::opendir("/proc/self/fd");
            if (!d) return 125;
            std::string listing;
            while (const dirent* entry = ::readdir(d)) {
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(d)) continue;
                listing += name + "\n";
            }
            ::closedir(d);
            write_all(1, listing);
        } else if (verb == "kill") {
            ::kill(::getpid(), std::stoi(rest));
            sleep_seconds(5);
        } else if (verb == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
