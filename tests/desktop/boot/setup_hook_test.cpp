/*
 * Runs setup_app against a fake host and checks what a start leaves behind: dialog, exit status,
 * registered state, log file and folders. Each test creates a TempHome first, fills a SetupParts
 * with a folder result and a fake load_context, and moves it into setup_app. The folder result is
 * checked first, the logs folder comes next, and then the context is loaded; a failure at one of
 * these points ends in a single error dialog and no AppState. Only a successful load registers the
 * state and calls after_start. Flags and values captured by reference show how far the start got.
 */
#include "desktop/boot/setup_hook.h"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/boot/folders.h"
#include "desktop/lib/app_state.h"
#include "desktop/logging/logging.h"
#include "desktop/shell/fake_host.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

namespace pv::boot {
namespace {

namespace fs = std::filesystem;

// A home folder of the test's own, with no XDG variables set.
struct TempHome {
    // Has to be declared before env, whose initializer reads its path. Members are destroyed in
    // reverse order, so the override ends before the folder object does.
    test::TempDir dir{"pv-setup"};
    test::EnvOverride env{test::EnvOverride::Vars{{"HOME", dir.path().string()},
                                                  {"XDG_DATA_HOME", std::nullopt},
                                                  {"XDG_CONFIG_HOME", std::nullopt},
                                                  {"XDG_CACHE_HOME", std::nullopt}}};
    // Spells out the default data folder by hand, which holds because XDG_DATA_HOME is unset here.
    auto data() const -> fs::path { return dir / ".local/share/de.tarnwick.studio"; }
};

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class NullSink final : public AppEventSink {
public:
    void emit(AppEvent) override {}
};

TEST(SetupHook, FailedLoadShowsTheErrorAndEndsWithStatusOne) {
    TempHome home;
    shell::FakeHost host;
    SetupParts parts;
    // Must come after TempHome, or the folders would be resolved from the real environment.
    parts.folders = resolve_user_folders();
    parts.events = std::make_shared<NullSink>();
    // Stands in for the real loading and fails with a known text, which the dialog and the log
    // must both repeat.
    parts.load_context = [](CoreConfig, std::shared_ptr<AppEventSink>)
        -> std::expected<std::shared_ptr<AppContext>, CoreError> {
        return std::unexpected(CoreError(CoreError::Internal{"App-Version ungültig: x"}));
    };
    bool started = false;
    parts.after_start = [&](shell::Host&, std::shared_ptr<AppContext>) { started = true; };
    setup_app(host, std::move(parts));

    EXPECT_FALSE(started);
    EXPECT_EQ(host.state<desktop::AppState>(), nullptr);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].title, "Plovan Studio");
    EXPECT_EQ(host.messages()[0].kind, shell::MessageKind::Error);
    EXPECT_EQ(host.messages()[0].text, "Plovan Studio konnte nicht starten.\n\nApp-Version ungültig: x");
    // The exit status is set by closing the dialog, not by the failure itself, so the user can
    // read the message before the program ends. It is empty here and 1 after close_message.
    EXPECT_FALSE(host.exit_status());
    ASSERT_TRUE(host.close_message());
    EXPECT_EQ(host.exit_status(), 1);

    // Both lines reached today's file before the dialog was shown.
    const auto log = read_text(home.data() / "logs" / logging::log_file_name(std::chrono::system_clock::now()));
    // The newline in the pattern pins the end of the line, so extra text after the message would
    // fail the test.
    EXPECT_NE(log.find(" INFO plovan_studio::boot: Plovan Studio 0.1.0 startet\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR plovan_studio::boot: Start fehlgeschlagen: App-Version ungültig: x\n"),
              std::string::npos)
        << log;
}

TEST(SetupHook, FileInPlaceOfTheLogsFolderFailsWithTheSystemText) {
    TempHome home;
    fs::create_directories(home.data());
    // A regular file under the name of the logs folder makes it impossible to create that
    // directory.
    std::ofstream(home.data() / "logs") << "kein Ordner";
    shell::FakeHost host;
    SetupParts parts;
    parts.folders = resolve_user_folders();
    // This loader would succeed, so the expected error can only come from the logs folder.
    parts.load_context = [](CoreConfig, std::shared_ptr<AppEventSink>)
        -> std::expected<std::shared_ptr<AppContext>, CoreError> { return std::shared_ptr<AppContext>(); };
    setup_app(host, std::move(parts));
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_TRUE(host.messages()[0].text.starts_with("Plovan Studio konnte nicht starten.\n\n"));
    // Only this fragment is compared, because the wording around it comes from the system.
    EXPECT_NE(host.messages()[0].text.find("(os error"), std::string::npos) << host.messages()[0].text;
    EXPECT_EQ(host.state<desktop::AppState>(), nullptr);
}

TEST(SetupHook, FoldersThatCouldNotBeResolvedAreTheStartError) {
    TempHome home;
    shell::FakeHost host;
    SetupParts parts;
    // The failed result is passed in directly, so the case does not depend on the machine's user
    // database.
    parts.folders = std::unexpected(
        IoError{IoOp::Metadata, std::nullopt, SystemError::custom(ENOENT, "kein Heimatverzeichnis gefunden")});
    // Stays false only if setup_app gives up before loading, as there is no usable folder to load
    // from.
    bool loaded = false;
    parts.load_context = [&](CoreConfig, std::shared_ptr<AppEventSink>)
        -> std::expected<std::shared_ptr<AppContext>, CoreError> {
        loaded = true;
        return std::shared_ptr<AppContext>();
    };
    setup_app(host, std::move(parts));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(host.state<desktop::AppState>(), nullptr);
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_TRUE(host.messages()[0].text.starts_with("Plovan Studio konnte nicht starten.\n\n"));
    // An error with a custom description ends in that very text; unlike the logs folder case, no
    // system error suffix follows it.
    EXPECT_TRUE(host.messages()[0].text.ends_with("kein Heimatverzeichnis gefunden")) << host.messages()[0].text;
    ASSERT_TRUE(host.close_message());
    EXPECT_EQ(host.exit_status(), 1);
}

TEST(SetupHook, SuccessRegistersTheStateAndStartsTheTasks) {
    TempHome home;
    shell::FakeHost host;
    // Must be set before setup_app, which reads it from the host and adds it to the resolved
    // folders, where it is still empty.
    host.set_resource_dir(fs::path("/opt/res"));
    SetupParts parts;
    parts.folders = resolve_user_folders();
    CoreConfig seen;
    parts.load_context = [&](CoreConfig c, std::shared_ptr<AppEventSink>)
        -> std::expected<std::shared_ptr<AppContext>, CoreError> {
        // Keeps the configuration built by setup_app so that it can be checked after the call.
        seen = std::move(c);
        // A null context inside a successful result still counts as success, so no real context is
        // needed.
        return std::shared_ptr<AppContext>();
    };
    int started = 0;
    parts.after_start = [&](shell::Host&, std::shared_ptr<AppContext>) { ++started; };
    setup_app(host, std::move(parts));
    EXPECT_TRUE(host.messages().empty());
    EXPECT_NE(host.state<desktop::AppState>(), nullptr);
    // A counter instead of a flag, so a second start of the tasks would be noticed.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(seen.folders.data_dir, home.data());
    EXPECT_EQ(seen.folders.logs_dir, home.data() / "logs");
    EXPECT_EQ(seen.folders.resource_dir, "/opt/res");
    // Derived from the host's resource folder: /opt/res gives /opt/res/packs.
    EXPECT_EQ(seen.packs_dir, "/opt/res/packs");
    EXPECT_EQ(seen.app_version, "0.1.0");
    // The temporary home had no such folder, so setup_app must have created it along with its
    // parents.
    EXPECT_TRUE(fs::is_directory(home.data() / "logs"));
}

}  // namespace
}  // namespace pv::boot
