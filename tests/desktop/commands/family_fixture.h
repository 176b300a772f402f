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
#include "core/jobs/history.h"
#include "core/json/reader.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "desktop/boot/startup_config.h"
#include "desktop/commands/families.h"
#include "desktop/commands/table.h"
#include "desktop/shell/fake_host.h"
#include "tests/desktop/commands/call_support.h"

namespace pv::testing {

namespace fs = std::filesystem;

// An answer's body as JSON; a body that is none fails the test.
inline auto parsed(const shell::Answer& a) -> json::Value {
    auto v = json::parse(a.body);
    EXPECT_TRUE(v) << a.body;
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
        std::string pattern = (fs::temp_directory_path() / "pv-family-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        home = dir / "home";
        fs::create_directories(home);
        if (const char* h = std::getenv("HOME")) old_home = h;
        ::setenv("HOME", home.c_str(), 1);
        config = dir / "config";
        data = dir / "data";
        for (const auto& d : {config, data, data / "logs"}) fs::create_directories(d);
        load();
    }
    ~FamilyTest() override {
        // A background task may hold the last reference to the context; its
        // threads are joined here, or they would still run while the process exits.
        if (app && app->runtime) app->runtime->shutdown();
        app.reset();
        state.reset();
        if (old_home) ::setenv("HOME", old_home->c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The context as a start would load it from the folders.
    void load() {
        app = std::make_shared<AppContext>();
        app->runtime = make_runtime(RuntimeOptions{2, 8, std::chrono::milliseconds(1000)});
        app->data_dir = data;
        app->config_dir = config;
        app->logs_dir = data / "logs";
        app->home_dir = home;
        app->documents_dir = home / "Dokumente";
        app->resource_dir = dir / "resources";
        app->packs_dir = dir / "resources" / "packs";
        app->app_version = "0.1.0";
        app->os_version = "Linux (Test)";
        app->settings.reset(new SettingsStore(load_settings(SettingsFolders{config, data, home / "Dokumente"})));
        app->state = std::move(*load_state(data / "state.json"));
        app->host_policy = std::make_shared<const HostPolicy>(boot::builtin_host_policy());
        app->endpoints = boot::builtin_endpoints();
        auto log = load_network_log(data / "network-log.json");
        app->clients = std::make_shared<HttpClients>();
        app->clients->network_log = log;
        app->clients->policy = app->host_policy;
        app->events = std::make_shared<NoEvents>();
        app->jobs = std::make_shared<JobRegistry>(data / k_job_history_file, std::make_shared<JobsChangeForwarder>(app->events), read_job_history(data));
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

    fs::path dir, home, config, data;
    std::optional<std::string> old_home;
    std::shared_ptr<AppContext> app;
    std::shared_ptr<desktop::AppState> state;
    shell::FakeHost host;
    commands::CommandTable table = commands::CommandTable::from({commands::settings_commands(), commands::files_commands()});
};

}  // namespace pv::testing
