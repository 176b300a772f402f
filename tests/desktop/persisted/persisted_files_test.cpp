// Every row of the persisted-file table gets a pipe, a folder, a link that
// leads to itself and a sparse file far above its limit at its path, and is
// read by the reader the program uses: the read ends, holds no more memory than
// the limit allows, the file is refused, set aside or skipped as its row
// says, with its neighbour left as it was, and the log or the error names it
// where its row says someone hears of it.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/brand/kit.h"
#include "core/app/context.h"
#include "core/download/part_meta.h"
#include "core/error/display.h"
#include "core/install/journal.h"
#include "core/jobs/registry.h"
#include "core/library/index.h"
#include "core/library/model.h"
#include "core/library/scan.h"
#include "core/log/log.h"
#include "core/library/sidecar.h"
#include "core/projects/documents.h"
#include "core/projects/lifecycle.h"
#include "core/projects/templates.h"
#include "core/setup/font_registry.h"
#include "core/setup/manifest.h"
#include "core/setup/packs.h"
#include "core/setup/rollback.h"
#include "core/util/path_text.h"
#include "core/util/persisted_files.h"
#include "desktop/app.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// Whether the reader's caller went on without the file or stopped with an error.
enum class Read { WentOn, Refused };

// What the read came to, with the text of the error it stopped with.
struct Outcome {
    Read read = Read::WentOn;
    std::string error;
};

auto went_on() -> Outcome { return {}; }
auto went_on_unless(bool refused) -> Outcome { return {refused ? Read::Refused : Read::WentOn, {}}; }

template <class T, class E>
auto refused_unless_ok(const std::expected<T, E>& read) -> Outcome {
    if (read) return went_on();
    return {Read::Refused, display_text(read.error())};
}

// Who hears of a bad file, by the rules of its reader: a person looking for
// it must find its path where this says.
enum class Heard {
    Log,        // a warning names its path and what was done with it
    LogIfFile,  // the same for a regular file; anything else under the name is passed over without a word
    Error,      // the error of the operation that needed it names it, and its caller says it
    Silent,     // nobody: a cache or a leftover, taken as absent without a word
};

// Where the row's file lies below a fresh folder, who hears of a bad one, and
// its reader. Whatever the reader needs is set up before the plant, so that
// only the read runs later.
struct Probe {
    fs::path path;
    Heard heard;
    std::function<Outcome()> read;
};

// The start as the program makes it, over the test folders below `root`.
auto start(const fs::path& root) -> Outcome {
    auto loaded = load_app_context(testing::test_config(root), std::make_shared<testing::NoEvents>(),
                                   testing::test_runtime());
    if (!loaded) return {Read::Refused, display_text(loaded.error())};
    auto& ctx = *loaded;
    // The job history is set aside when the first job ends.
    auto job = start_job(ctx->jobs, JobKind::LibraryScan, "x", "library:scan", false);
    if (job) complete_job(std::move(*job), NoResult{});
    ctx->runtime->shutdown();
    return went_on();
}

// One reader per row; a value added to the table without one stops the build here.
auto probe(PersistedFile file, const fs::path& root) -> Probe {
    const auto folders = testing::test_folders(root);
    const auto name = [file](std::string_view id = {}) { return persisted_name(file, id); };
    switch (file) {
        case PersistedFile::Settings:
            return {folders.config_dir / name(), Heard::Log, [root] { return start(root); }};
        case PersistedFile::State:
            return {folders.data_dir / name(), Heard::Error, [root] { return start(root); }};
        case PersistedFile::JobHistory:
            return {folders.data_dir / name(), Heard::Log, [root] { return start(root); }};
        case PersistedFile::NetworkLog:
            return {folders.data_dir / name(), Heard::Silent, [root] { return start(root); }};
        case PersistedFile::Catalog:
            return {folders.data_dir / "catalog" / name(), Heard::Silent, [root] { return start(root); }};
        case PersistedFile::CatalogSignature:
            return {folders.data_dir / "catalog" / name(), Heard::Silent, [root] { return start(root); }};
        case PersistedFile::LibraryIndex: {
            const fs::path library = root / "library";
            const fs::path path = index_cache_path(folders.cache_dir, library);
            return {path, Heard::Log, [path, library] { return went_on_unless(read_library_index(path, library).has_value()); }};
        }
        case PersistedFile::LibraryFile: {
            const fs::path library = root / "library";
            return {library / ".plovan" / name(), Heard::Error, [library] { return refused_unless_ok(read_library_file(library)); }};
        }
        case PersistedFile::Sidecar: {
            const fs::path library = root / "library";
            // The scan takes a sidecar it cannot read as none.
            return {sidecar_path(library, "Motive/a.png"), Heard::Log, [library] {
                        return went_on_unless(check_sidecar(library, "Motive/a.png").has_value());
                    }};
        }
        case PersistedFile::ProjectFile: {
            const fs::path project = root / "projects" / "P";
            fs::create_directories(project);
            return {project / name(), Heard::Error,
                    [project] { return refused_unless_ok(parse_project_file_data(project / persisted_name(PersistedFile::ProjectFile))); }};
        }
        case PersistedFile::MockupDocument:
        case PersistedFile::SocialDocument: {
            // The project lies in the fixture's own folder.
            auto fixture = std::make_shared<test::ProjectsFixture>();
            auto created = create_project(fixture->env(), "P", std::nullopt);
            EXPECT_THAT(created, IsOk());
            const std::string rel = file == PersistedFile::MockupDocument ? "Mockups/" + name("a") : "Social/" + name("a");
            const fs::path project = fixture->projects() / fs::path(created->dir).filename();
            // The page goes on without a document it cannot read; only the log says why.
            return {project / rel, Heard::Log, [fixture, id = created->id, rel] {
                        return refused_unless_ok(read_project_document(fixture->env(), id, rel));
                    }};
        }
        case PersistedFile::ProjectTemplate: {
            const fs::path templates = root / "templates";
            return {templates / "t" / name(), Heard::LogIfFile, [templates] {
                        std::vector<ProjectTemplate> list;
                        load_template_folder(templates, TemplateSource::Library, list);
                        return went_on_unless(!list.empty());
                    }};
        }
        case PersistedFile::KitTemplate: {
            const fs::path packs = root / "packs";
            return {packs / "mockups" / "t" / name(), Heard::LogIfFile,
                    [packs] { return went_on_unless(!load_mockup_templates(packs).empty()); }};
        }
        case PersistedFile::Brand: {
            const fs::path packs = root / "packs";
            return {packs / "shared" / "brand" / name(), Heard::Error, [packs] {
                        BrandKitCache cache;
                        return refused_unless_ok(load_brand_kit(cache, packs));
                    }};
        }
        case PersistedFile::Pack:
            // The start is where a pack that cannot be loaded is told of.
            return {testing::test_config(root).packs_dir / "p" / name(), Heard::LogIfFile, [root] { return start(root); }};
        case PersistedFile::InstallJournal: {
            const fs::path path = install_journal_path(root / "programs", "job-1");
            return {path, Heard::Silent, [path] { return went_on_unless(read_install_journal(path).has_value()); }};
        }
        case PersistedFile::RemovalJournal: {
            const fs::path path = removal_journal_path(root / "programs", "r-1");
            return {path, Heard::Silent, [path] { return went_on_unless(read_removal_journal(path).has_value()); }};
        }
        case PersistedFile::DownloadRecord: {
            const fs::path part = folders.cache_dir / "downloads" / "abc.part";
            return {part_meta_path(part), Heard::Silent, [part] { return went_on_unless(read_part_meta(part).has_value()); }};
        }
        case PersistedFile::SetupJournal: {
            const fs::path setup = folders.data_dir / "setup";
            return {setup / "journal" / name("s1"), Heard::Silent, [setup] {
                        FontconfigRegistry untracked(std::nullopt, nullptr);
                        return went_on_unless(roll_back_interrupted_setups(setup, untracked) != 0);
                    }};
        }
        case PersistedFile::SetupManifest: {
            const fs::path setup = folders.data_dir / "setup";
            return {manifest_path(setup, "s1"), Heard::Silent, [setup] { return went_on_unless(!read_manifests(setup).empty()); }};
        }
        case PersistedFile::WindowState: {
            const fs::path path = folders.config_dir / name();
            return {path, Heard::Silent, [path] { return went_on_unless(desktop::shell_file_access().read(path).has_value()); }};
        }
    }
    std::abort();
}

enum class Plant { Pipe, Folder, LinkLoop, Oversized };

auto plant_name(Plant plant) -> const char* {
    switch (plant) {
        case Plant::Pipe: return "pipe";
        case Plant::Folder: return "folder";
        case Plant::LinkLoop: return "link loop";
        case Plant::Oversized: return "oversized";
    }
    return "?";
}

// Larger than every limit, and than the memory the reader is given.
constexpr off_t k_sparse_bytes = off_t{3} << 30;

void put(const fs::path& path, Plant plant) {
    fs::create_directories(path.parent_path());
    switch (plant) {
        case Plant::Pipe:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Plant::Folder:
            fs::create_directories(path / "inside");
            break;
        case Plant::LinkLoop:
            fs::create_symlink(path.filename(), path);
            break;
        case Plant::Oversized: {
            { std::ofstream(path) << "{\"a\": \""; }
            fs::resize_file(path, static_cast<std::uintmax_t>(k_sparse_bytes));
            break;
        }
    }
}

// The planted entry is still the one planted.
auto still_planted(const fs::path& path, Plant plant) -> bool {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    switch (plant) {
        case Plant::Pipe: return S_ISFIFO(st.st_mode);
        case Plant::Folder: return S_ISDIR(st.st_mode) && fs::exists(path / "inside");
        case Plant::LinkLoop: return S_ISLNK(st.st_mode);
        case Plant::Oversized: return S_ISREG(st.st_mode) && st.st_size == k_sparse_bytes;
    }
    return false;
}

auto set_aside(const fs::path& path) -> bool {
    const std::string prefix = path.filename().string() + ".corrupt-";
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        if (e.path().filename().string().starts_with(prefix)) return true;
    return false;
}

// What the read in the child came to, and the warnings it logged.
struct ChildRead {
    Outcome outcome;
    std::vector<std::string> warnings;
};

// Texts that may hold any byte but the one between them.
void put_texts(int fd, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        const std::string framed = text + '\0';
        for (std::size_t done = 0; done < framed.size();) {
            const ssize_t n = ::write(fd, framed.data() + done, framed.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
}

auto take_texts(int fd) -> std::vector<std::string> {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> texts;
    for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        texts.push_back(all.substr(start, end - start));
    return texts;
}

// The read in a child, with its address space held to what it has plus a
// gigabyte and an alarm for a read that never ends; the child's exit code is
// the outcome, and its error and warnings come back through a pipe.
auto read_in_child(const Probe& probe) -> std::optional<ChildRead> {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
        ::alarm(60);
        std::vector<std::string> texts;
        Read read = Read::WentOn;
        {
            log::CapturingSink sink;
            const Outcome outcome = probe.read();
            read = outcome.read;
            texts.push_back(outcome.error);
            for (const log::OwnedRecord& record : sink.records())
                if (record.level <= log::Level::Warn) texts.push_back(record.message);
        }
        put_texts(fds[1], texts);
        ::_exit(read == Read::Refused ? 1 : 0);
    }
    ::close(fds[1]);
    std::vector<std::string> texts = take_texts(fds[0]);
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || texts.empty()) return std::nullopt;
    ChildRead out;
    out.outcome = {WEXITSTATUS(status) == 1 ? Read::Refused : Read::WentOn, std::move(texts.front())};
    out.warnings.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return out;
}

// Whether the row says a warning names the planted entry.
auto logged(Heard heard, Plant plant) -> bool {
    switch (heard) {
        case Heard::Log: return true;
        // Only the oversized plant is a regular file.
        case Heard::LogIfFile: return plant == Plant::Oversized;
        case Heard::Error:
        case Heard::Silent: return false;
    }
    return false;
}

// The warnings that name `path`, as written or as shown to people (the home
// folder as "~").
auto naming(const std::vector<std::string>& warnings, const fs::path& path) -> std::vector<std::string> {
    const std::string written = path.string();
    const std::string shown = path_display_text(path);
    std::vector<std::string> found;
    for (const std::string& w : warnings)
        if (w.find(written) != std::string::npos || w.find(shown) != std::string::npos) found.push_back(w);
    return found;
}

auto joined(const std::vector<std::string>& lines) -> std::string {
    std::string out;
    for (const std::string& line : lines) out += "\n  " + line;
    return out;
}

TEST(PersistedFiles, EveryRowWithstandsWhatIsPlantedAtItsPath) {
    for (const auto& row : persisted_files()) {
        for (Plant plant : {Plant::Pipe, Plant::Folder, Plant::LinkLoop, Plant::Oversized}) {
            SCOPED_TRACE(std::string(row.name) + " in " + std::string(row.folder) + ", " + plant_name(plant));
            test::TempDir root;
            const Probe p = probe(row.file, root.path());
            ASSERT_LT(static_cast<std::uint64_t>(k_sparse_bytes), std::uint64_t{1} << 40);
            ASSERT_GT(static_cast<std::uint64_t>(k_sparse_bytes), row.max_bytes);
            put(p.path, plant);
            const fs::path neighbour = p.path.parent_path() / "nachbar.txt";
            test::write_file(neighbour, "bleibt");

            const auto child = read_in_child(p);
            ASSERT_TRUE(child) << "the read hung or died";
            const Read read = child->outcome.read;
            switch (row.bad) {
                case BadFile::Refuse:
                    EXPECT_EQ(read, Read::Refused);
                    EXPECT_TRUE(still_planted(p.path, plant));
                    break;
                case BadFile::MoveAside:
                    EXPECT_EQ(read, Read::WentOn);
                    // A link that cannot even be looked at may stay where it is.
                    if (plant != Plant::LinkLoop || !still_planted(p.path, plant)) {
                        EXPECT_TRUE(set_aside(p.path));
                        EXPECT_FALSE(still_planted(p.path, plant));
                    }
                    break;
                case BadFile::Skip:
                    EXPECT_EQ(read, Read::WentOn);
                    EXPECT_TRUE(still_planted(p.path, plant));
                    break;
            }
            EXPECT_EQ(test::read_file(neighbour), "bleibt");

            const auto lines = naming(child->warnings, p.path);
            if (logged(p.heard, plant)) {
                EXPECT_EQ(lines.size(), 1u) << "one warning names " << p.path << ", got:" << joined(child->warnings);
            } else {
                EXPECT_TRUE(lines.empty()) << "no warning names " << p.path << ", got:" << joined(lines);
            }
            if (p.heard == Heard::Error) {
                EXPECT_NE(child->outcome.error.find(p.path.filename().string()), std::string::npos)
                    << "the error names " << p.path.filename() << ": " << child->outcome.error;
            }
        }
    }
}

}  // namespace
}  // namespace pv
