// Preview, apply and undo of a generated pack of 500 files of 64 KiB, beside
// `sha256sum` of the same files and `rsync -a --fsync` of the folder. Each run
// is a child process, so its peak resident memory is its own; fsync calls are
// counted by running the child under strace when it is installed.
//   setup_bench [folder for the files]

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "core/setup/apply.h"
#include "core/setup/journal.h"
#include "core/setup/plan.h"
#include "core/setup/undo.h"

namespace {

namespace fs = std::filesystem;
using namespace pv;

// 500 files of 64 KiB make 31.25 MiB in all.
constexpr int k_files = 500;
constexpr std::size_t k_file_bytes = 64 * 1024;

// Reports success without touching a font, so that apply and undo leave the user's fonts alone and
// their times hold no font work.
class NoFonts final : public FontRegistry {
public:
    auto register_font(const fs::path&, const std::string&) -> std::expected<std::optional<std::string>, IoError> override {
        return std::optional<std::string>{};
    }
    auto unregister_font(const fs::path&, const std::optional<std::string>&) -> std::expected<void, IoError> override {
        return {};
    }
    void flush() override {}
};

class NoEvents final : public ProgressSink<SetupEvent> {
public:
    void send(const SetupEvent&) override {}
};

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Runs `work` in a child; the time is from fork to the child's exit.
auto in_child(const std::function<bool()>& work) -> Measure {
    // Text still in the buffer would be copied into the child, and the apply child, which flushes
    // stdout itself, would print it again.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // Only success or failure comes back, as exit status 0 or 1. Whatever else `work` changes in
    // memory is lost with the child, so larger results have to be printed there or go through a
    // file.
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal counts as failed, since WIFEXITED is then false.
    return Measure{seconds, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The text goes through the shell, whose start is part of the time; callers put paths in single
// quotes for it.
auto command(const std::string& text) -> Measure {
    return in_child([&] { return std::system(text.c_str()) == 0; });
}

struct World {
    // Must stay the first member: the three paths below are built from it, and members are
    // initialized in the order of their declaration.
    fs::path base;
    fs::path packs = base / "packs";
    fs::path root = base / "root";
    fs::path setup = base / "setup";
    SetupPack pack;
    SetupScope scope;

    explicit World(fs::path b) : base(std::move(b)) {
        // Constructing a World wipes what an earlier one left under the same base, including an
        // applied root and its journal. The root folder is only named, not created, so apply
        // starts without it.
        fs::remove_all(base);
        fs::create_directories(packs / "gen");
        fs::create_directories(setup);
        pack.id = "gen";
        pack.version = "1.0.0";
        pack.title = "Erzeugt";
        pack.dir = packs / "gen";
        pack.packs_dir = packs;
        PackComponent c{"all", ComponentKind::Bundle, "Alles", false, std::nullopt, std::nullopt, {}, std::nullopt};
        // The fixed seed gives the same bytes every time, so a World made again under strace has
        // the same files as the measured one.
        std::mt19937_64 random(7);
        std::string bytes(k_file_bytes, '\0');
        for (int i = 0; i < k_files; ++i) {
            for (auto& b : bytes) b = static_cast<char>(random());
            const auto name = "f" + std::to_string(i) + ".bin";
            std::ofstream(pack.dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Sources lie flat in the pack while targets spread over ten folders: f123.bin goes to
            // d3/f123.bin.
            const auto rel = "d" + std::to_string(i % 10) + "/" + name;
            pack.files.push_back(PackFile{name, name, RootKind::KritaResources, rel, std::nullopt, std::nullopt});
            c.files.push_back(name);
        }
        pack.components.push_back(std::move(c));
        scope.scope_id = "bench";
        scope.roots = {{RootKind::KritaResources, root}};
    }

    auto plan() -> std::expected<SetupPlan, SetupError> {
        return plan_setup(PlanInput{pack, scope, setup, Os::Linux, std::nullopt, std::nullopt, false});
    }
};

// Starts this program again with --step and answers a text to print in every case: the summary
// row, "?" if there is none, or a note that strace is not installed. The summary file lies in
// `base`, beside the world folder, so it survives the child's rebuilding of that folder.
auto under_strace(const std::string& self, const std::string& step, const fs::path& base) -> std::string {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) return "(strace fehlt)";
    const auto out = base / ("strace-" + step + ".txt");
    const std::string text = "strace -f -c -e trace=fsync,fdatasync -o '" + out.string() + "' '" + self + "' --step " +
                             step + " '" + base.string() + "' >/dev/null 2>&1";
    (void)std::system(text.c_str());
    std::ifstream in(out);
    std::string line, calls;
    while (std::getline(in, line))
        if (line.find("total") != std::string::npos) calls = line;
    return calls.empty() ? "?" : calls;
}

// One step on a world made by an earlier call: used under strace.
auto single_step(const std::string& step, const fs::path& base) -> int {
    // This builds the world anew, so the traced apply meets the same starting state as the
    // measured one. Making the files adds no fsync calls to the count, as a file stream issues
    // none.
    World w(base / "world");
    auto plan = w.plan();
    if (!plan) return 1;
    NoFonts fonts;
    NoEvents events;
    ProcessRunner runner;
    if (step == "apply") {
        ApplyEnvironment env{w.setup, runner, fonts, "bench", {}};
        return apply_setup(std::move(*plan), {}, env, events, CancellationToken()) ? 0 : 1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the folder argument is read, or "--step" would be taken for the folder.
    if (argc >= 4 && std::string(argv[1]) == "--step") return single_step(argv[2], argv[3]);
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pv-setup-bench";
    // Made in the parent, outside every measured time; the children get their copy of it through
    // fork.
    World w(base / "world");
    std::printf("pack: %d files of %zu KiB\n", k_files, k_file_bytes / 1024);

    auto sums = command("cd '" + w.pack.dir.string() + "' && sha256sum *.bin >/dev/null");
    auto preview = in_child([&] { return w.plan().has_value(); });
    std::printf("sha256sum of the sources        %8.3f s  peak %6ld KiB\n", sums.seconds, sums.peak_kib);
    std::printf("preview, empty root             %8.3f s  peak %6ld KiB  (%.2f x sha256sum)\n", preview.seconds,
                preview.peak_kib, preview.seconds / sums.seconds);

    const auto copy = base / "rsync-copy";
    // A copy left from an earlier run would let rsync skip unchanged files and look too fast.
    fs::remove_all(copy);
    // The slash after the source makes rsync copy the folder's contents and not the folder itself.
    auto rsync = command("rsync -a --fsync '" + w.pack.dir.string() + "/' '" + copy.string() + "/'");
    // Both counters are raised in the child's memory only and stay 0 in the parent, so the child
    // prints them.
    std::uint64_t journal_bytes = 0;
    int journal_writes = 0;
    auto apply = in_child([&] {
        auto plan = w.plan();
        if (!plan) return false;
        NoFonts fonts;
        NoEvents events;
        ProcessRunner runner;
        ino_t last = 0;
        std::string journal;
        ApplyEnvironment env{w.setup, runner, fonts, "bench", [&] {
                                 // The id "x" serves only to get the folder that holds the
                                 // journals.
                                 if (journal.empty()) journal = journal_path(w.setup, "x").parent_path();
                                 for (const auto& e : fs::directory_iterator(journal)) {
                                     struct stat st {};
                                     // A version is told by its inode: a file replaced by a new
                                     // one under the same name counts again, while the same inode
                                     // seen twice in a row does not. This looking is part of
                                     // apply's measured time.
                                     if (::stat(e.path().c_str(), &st) == 0 && st.st_ino != last) {
                                         last = st.st_ino;
                                         journal_bytes += static_cast<std::uint64_t>(st.st_size);
                                         ++journal_writes;
                                     }
                                 }
                             }};
        auto entry = apply_setup(std::move(*plan), {}, env, events, CancellationToken());
        std::printf("journal: %d versions, %llu bytes written in all\n", journal_writes,
                    static_cast<unsigned long long>(journal_bytes));
        // in_child ends the child with _exit, which does not flush, so the line above would be
        // lost without this.
        std::fflush(stdout);
        if (!entry) return false;
        // The parent needs the id for undo and can get it only through a file. The temporary
        // stream closes at the end of the statement, so the id is on file before the child exits.
        std::ofstream(base / "setup-id") << entry->setup_id;
        return true;
    });
    std::printf("rsync -a --fsync                %8.3f s  peak %6ld KiB\n", rsync.seconds, rsync.peak_kib);
    std::printf("apply, empty root               %8.3f s  peak %6ld KiB  (%.2f x rsync)\n", apply.seconds,
                apply.peak_kib, apply.seconds / rsync.seconds);

    std::string setup_id;
    std::ifstream(base / "setup-id") >> setup_id;
    // Works on what the apply child left on disk, so it must run before the strace step, which
    // wipes that world.
    auto undo = in_child([&] {
        NoFonts fonts;
        ProcessRunner runner;
        return undo_setup(UndoEnvironment{w.setup, fonts, runner, {}}, setup_id).has_value();
    });
    std::printf("undo                            %8.3f s  peak %6ld KiB  (%.2f x apply)\n", undo.seconds,
                undo.peak_kib, undo.seconds / apply.seconds);
    std::printf("fsync calls of one apply: %s\n", under_strace(argv[0], "apply", base).c_str());
    // Removes the whole base folder, also one named on the command line, so that folder should
    // hold nothing else.
    fs::remove_all(base);
    // sha256sum and rsync are only yardsticks: their failure does not change the exit status.
    return preview.ok && apply.ok && undo.ok ? 0 : 1;
}
