#pragma once
// A run's context in a temporary folder, as far as the settings and file
// commands use it, and calls through the real command table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/app/context.h"
#include "core/json/reader.h"
#include "core/settings/store.h"
#include "desktop/boot/startup_config.h"
#include "desktop/commands/families.h"
#include "desktop/commands/table.h"
#include "desktop/shell/fake_host.h"
#include "tests/desktop/commands/call_support.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"
#include "tests/support/expected.h"

namespace pv::testing {

namespace fs = std::filesystem;

// An answer's body as JSON; a body that is none fails the test.
inline auto parsed(const shell::Answer& a) -> json::Value {
    auto v = json::parse(a.body);
    EXPECT_THAT(v, test::IsOk()) << a.body;
    return v ? *v : json::Value();
}

// A file of the test's testdata folder, without its final line breaks.
inline auto testdata_text(const std::string& name) -> std::string {
    const char* dir = std::getenv("PV_TESTDATA");
    std::ifstream in(fs::path(dir ? dir : "testdata") / name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class FamilyTest : public ::testing::Test {
protected:
    FamilyTest() {
        fs::create_directories(home);
        env.set("HOME", home.string());
        for (const auto& d : {config, data, data / "logs"}) fs::create_directories(d);
        load();
    }
    ~FamilyTest() override {
        // A background task may hold the last reference to the context; its
        // threads are joined here, or they would still run while the process exits.
        if (app && app->runtime) app->runtime->shutdown();
        app.reset();
        state.reset();
    }

    // The context as a start loads it from the folders.
    void load() {
        if (app && app->runtime) app->runtime->shutdown();
        auto c = test_config(dir);
        c.folders.home_dir = home;
        c.folders.documents_dir = home / "Dokumente";
        c.folders.resource_dir = dir / "resources";
        c.packs_dir = dir / "resources" / "packs";
        c.host_policy = std::make_shared<const HostPolicy>(boot::builtin_host_policy());
        c.endpoints = boot::builtin_endpoints();
        app = make_test_context(std::move(c), nullptr,
                                make_runtime(RuntimeOptions{2, 8, std::chrono::milliseconds(1000)}));
        ASSERT_NE(app, nullptr);
        state = std::make_shared<desktop::AppState>(desktop::AppState{app});
    }

    auto settings_file() const -> fs::path { return config / "settings.json"; }
    auto read(const fs::path& p) const -> std::string {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    auto answer_of(shell::Host& on, const std::shared_ptr<shell::FakeCall>& c) -> shell::Answer {
        return pv::testing::answer_of(table, on, c, state);
    }
    auto call(std::string name, std::string args = "{}") -> shell::Answer {
        return answer_of(host, shell::FakeCall::json(std::move(name), std::move(args)));
    }
    auto call_on(shell::Host& on, std::string name, std::string args = "{}") -> shell::Answer {
        return answer_of(on, shell::FakeCall::json(std::move(name), std::move(args)));
    }

    test::TempDir temp{"pv-family"};
    test::EnvOverride env;
    fs::path dir = temp.path(), home = dir / "home", config = dir / "config", data = dir / "data";
    std::shared_ptr<AppContext> app;
    std::shared_ptr<desktop::AppState> state;
    shell::FakeHost host;
    commands::CommandTable table = commands::CommandTable::from({commands::settings_commands(), commands::files_commands()});
};

}  // namespace pv::testing
