// A child commits or removes and is SIGKILLed right after one durable step;
// the next start's recovery must leave the programs folder and state.json
// telling one story: the situation before, or the one after.

#include "core/install/commit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::put;

// Both generations share id and path, so a reinstall replaces the same version folder. Only the
// marker tells them apart.
auto record(const fs::path& programs, std::string marker) -> StoredInstallation {
    StoredInstallation r;
    r.id = stored_installation_id("krita", "5.2.2");
    r.program_id = "krita";
    r.version = "5.2.2";
    r.kind = "plovan";
    r.path = (programs / "krita" / "5.2.2").string();
    r.launcher = LauncherExe{"bin/krita"};
    r.programs_root = programs.string();
    r.installed_at = std::move(marker);  // the content of bin/krita of this generation
    r.verified = StoredVerified{"ab", 1, false};
    r.artifact = StoredArtifact{"https://dl.example.org/k.zip", "Zip"};
    return r;
}

// FirstInstall starts from nothing, Reinstall puts generation B over A, and Removal takes A away.
enum class Scenario { FirstInstall, Reinstall, Removal };

auto commit_generation(const fs::path& root, StateStore& state, const std::string& job, const std::string& marker,
                       const StepObserver& observer) -> bool {
    // The files must lie in the job's staging folder before commit_install is called, and the
    // record carries the same marker as the file.
    const fs::path staging = staging_area(root) / job;
    put(staging / "bin/krita", marker);
    const auto r = record(root, marker);
    return commit_install(CommitTarget{job, root, fs::path(r.path)}, staging, r, state, observer).has_value();
}

// Runs one scenario in a child that kills itself after step `stop`.
void run_child(const fs::path& root, const fs::path& state_file, Scenario scenario, int stop) {
    // A real process is needed: SIGKILL cannot be caught, so no destructor or cleanup code can
    // tidy up after the stop.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child loads the state from disk, as the parent does later, so the two share nothing
        // but files.
        auto loaded = load_state(state_file);
        // _exit skips the exit handlers and buffered output inherited from the parent. Codes 3 and
        // 4 tell a failed load from a failed operation.
        if (!loaded) ::_exit(3);
        StateStore& state = **loaded;
        const StepObserver observer = [stop](int step) {
            if (step == stop) ::raise(SIGKILL);
        };
        bool ok = false;
        switch (scenario) {
            case Scenario::FirstInstall:
            case Scenario::Reinstall: ok = commit_generation(root, state, "job-new", "B", observer); break;
            case Scenario::Removal: {
                const auto r = record(root, "A");
                ok = delete_installation_files(r, state, {}, observer).has_value();
                break;
            }
        }
        ::_exit(ok ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A clean exit counts too: if `stop` is beyond the last step, the operation simply runs to its
    // end.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
}

TEST(CommitCrash, EveryStepOfACommitOrRemovalRecoversToOneStory) {
    for (const Scenario scenario : {Scenario::FirstInstall, Scenario::Reinstall, Scenario::Removal}) {
        for (int stop = 1; stop <= 10; ++stop) {
            SCOPED_TRACE(::testing::Message() << "scenario " << static_cast<int>(scenario) << " step " << stop);
            test::TempDir dir;
            const fs::path root = dir / "programs";
            const fs::path state_file = dir / "data/state.json";
            fs::create_directories(staging_area(root));
            {
                // This block ends before the fork, so the child finds the earlier situation on
                // disk only. The empty state is saved first because a first install would
                // otherwise leave no file to load.
                StateStore state(state_file, empty_persisted_state());
                ASSERT_THAT(save_state(state_file, state.snapshot()), IsOk());
                if (scenario != Scenario::FirstInstall) {
                    ASSERT_TRUE(commit_generation(root, state, "job-old", "A", {}));
                }
            }
            run_child(root, state_file, scenario, stop);

            auto loaded = load_state(state_file);
            ASSERT_THAT(loaded, IsOk());
            StateStore& state = **loaded;
            // Plays the next program start: fresh state from disk, then recovery on top of it.
            auto report = recover_installs(root, state);
            ASSERT_THAT(report, IsOk());

            EXPECT_TRUE(fs::is_empty(staging_area(root)));
            const fs::path folder = root / "krita" / "5.2.2";
            std::vector<std::string> beside;
            std::error_code ec;
            // The error_code overloads keep a missing "krita" folder from throwing. It just leaves
            // the list empty, which is valid when nothing is installed.
            for (fs::directory_iterator it(root / "krita", ec), end; !ec && it != end; it.increment(ec))
                beside.push_back(it->path().filename().string());
            // Anything else next to the version folder would be a leftover of the interrupted
            // step.
            EXPECT_TRUE(beside.empty() || beside == std::vector<std::string>{"5.2.2"}) << ::testing::PrintToString(beside);

            const auto snapshot = state.snapshot();
            // What recovery changed in memory must also have reached the file, or the following
            // start would see another story.
            EXPECT_EQ(load_state(state_file).value()->snapshot(), snapshot);
            ASSERT_LE(snapshot.installations.size(), 1U);
            const bool recorded = snapshot.installations.size() == 1;
            EXPECT_EQ(recorded, fs::exists(folder)) << "a record without its folder, or a folder without its record";
            if (recorded) {
                const std::string content = test::read_file(folder / "bin/krita");
                // Catches a mix of generations, such as the record of B beside the files of A.
                // After a reinstall either one is fine as long as both agree.
                EXPECT_EQ(snapshot.installations[0].installed_at, content);
                if (scenario == Scenario::FirstInstall) {
                    EXPECT_EQ(content, "B");
                }
                if (scenario == Scenario::Removal) {
                    EXPECT_EQ(content, "A");
                }
                EXPECT_EQ(snapshot.preferred.at("krita"), snapshot.installations[0].id);
            } else {
                // A reinstall began with a working version, so it must end with the old or the new
                // one, never with none.
                EXPECT_NE(scenario, Scenario::Reinstall);
                EXPECT_TRUE(snapshot.preferred.empty());
            }
        }
    }
}

}  // namespace
}  // namespace pv
