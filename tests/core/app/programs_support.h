/*
 * Supplies short builders for catalog and installation records, filling most fields with fixed
 * values so a test names just what it checks, and ViewContext to run them in. A test constructs
 * ViewContext, puts its own catalog, detected list and state in through the setters, and calls the
 * code under test on ctx. The sink handed over at loading is kept, so events() can read back what
 * that code sent.
 */
#pragma once
// A real application context over a temporary folder whose catalog, detected
// list and state the programs tests set themselves, and the records they use.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/context.h"
#include "core/catalog/catalog.h"
#include "core/catalog/load.h"
#include "core/error/display.h"
#include "core/events/app_event.h"
#include "core/json/record.h"
#include "tests/core/app/context_support.h"
#include "tests/support/expected.h"

namespace pv::testing {

namespace fs = std::filesystem;

inline auto artifact(Os os, std::uint64_t size) -> ArtifactSpec {
    ArtifactSpec a;
    a.os = os;
    a.arch = Arch::X86_64;
    a.kind = ArtifactKind::AppImage;
    a.url = "https://example.org/a";
    a.size = size;
    return a;
}

inline auto release(std::string version, ReleaseChannel channel, std::vector<ArtifactSpec> artifacts) -> ReleaseSpec {
    return ReleaseSpec{std::move(version), channel, "2026-05-01", std::move(artifacts)};
}

// The id is also the one binary name to detect on Linux, so a file called p can count as
// program("p", ...). The setup part, with its range >=4.2, is filled in just when a pack is given.
inline auto program(std::string id, std::vector<ReleaseSpec> releases, std::optional<std::string> pack = std::nullopt)
    -> ProgramSpec {
    ProgramSpec p;
    p.id = id;
    p.name = "Name " + id;
    p.vendor = "Hersteller";
    p.description = "Beschreibung";
    p.license = {"GPL-3.0-or-later", "GPL", "https://example.org/gpl"};
    p.detect.linux = LinuxDetect{};
    p.detect.linux->bin_names = {id};
    p.releases = std::move(releases);
    if (pack) p.setup = SetupSpec{*pack, ">=4.2", {}, ConfigVersionDir::None};
    return p;
}

inline auto view(std::string id, std::string program_id, bool launchable, std::optional<std::string> version,
          InstallKind kind = InstallKind::System) -> InstallationView {
    InstallationView v{std::move(id), std::move(program_id), launchable, std::move(version), kind};
    // Built from v.id, because the id parameter has already been moved from: view("system:p:a",
    // ...) lies at /opt/system:p:a.
    v.location = "/opt/" + v.id;
    v.detected_at = "2026-06-01T00:00:00Z";
    return v;
}

inline auto stored(std::string program_id, std::string version) -> StoredInstallation {
    StoredInstallation s;
    // stored("p", "1.0") becomes plovan:p:1.0, the form the expected lines of the view tests spell
    // out.
    s.id = "plovan:" + program_id + ":" + version;
    s.program_id = program_id;
    s.version = version;
    s.path = "/nonexistent/" + s.id;
    s.launcher = LauncherExe{program_id};
    s.installed_at = "2026-01-01T00:00:00Z";
    return s;
}

// One application context over a temporary folder, its catalog replaced by
// the test's own.
struct ViewContext {
    ContextDir dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<AppContext> ctx;

    explicit ViewContext(std::shared_ptr<const DetectContext> detection = nullptr) {
        auto config = test_config(dir.root());
        // Set after test_config, so the home folder used for setups lies inside the temporary
        // folder as well.
        config.setup_env.folders.home = dir.root() / "home";
        config.detection = std::move(detection);
        auto loaded = load_app_context(std::move(config), sink, test_runtime());
        EXPECT_THAT(loaded, test::IsOk());
        ctx = *loaded;
    }
    void set_catalog(std::vector<ProgramSpec> programs, std::vector<LinkSpec> links = {}) {
        auto catalog = std::make_shared<Catalog>();
        // The fixed number that the empty-catalog test looks for in the view.
        catalog->sequence = 7;
        catalog->programs = std::move(programs);
        catalog->links = std::move(links);
        // The finished catalog goes in as one new shared object instead of being edited in place.
        ctx->catalog->replace(std::make_shared<const LoadedCatalog>(LoadedCatalog{{}, std::nullopt, catalog}));
    }
    void set_detected(std::vector<InstallationView> list) {
        ctx->installations.replace(std::make_shared<const std::vector<InstallationView>>(std::move(list)));
    }
    void set_state(std::vector<StoredInstallation> installations, std::map<std::string, std::string> preferred) {
        // Installations and preferences are both replaced, the rest of the state stays. A failed
        // ASSERT leaves just this helper, not the test that called it.
        ASSERT_THAT(ctx->state->change([&](PersistedState& s) {
            s.installations = installations;
            s.preferred = preferred;
        }), test::IsOk());
    }
    auto events() const -> std::vector<std::string> {
        std::vector<std::string> out;
        // Events of other kinds are skipped; the reasons keep the order in which the sink holds
        // them.
        for (const auto& e : sink->events())
            if (const auto* p = std::get_if<ProgramsChanged>(&e)) out.emplace_back(json::to_name(p->reason));
        return out;
    }
};

}  // namespace pv::testing
