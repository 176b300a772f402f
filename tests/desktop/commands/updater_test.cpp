/*
 * Drives the update commands against a local HTTPS server with packages signed by a key made for
 * the test. The fixture lists two endpoints, the first of which answers 404, and points APPIMAGE
 * at a small file that an install should replace. The tests then look at the answer, the progress
 * messages, the file's bytes and its folder. Two tests stand apart from the fixture: one kills an
 * install in a child process at random moments, the other feeds the progress limiter with made-up
 * times.
 */
#include "desktop/commands/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "core/verify/tools/signing.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/https_server.h"

namespace pv::testing {
namespace {

constexpr auto k_host = "up.example.org";

// The date is inserted as raw JSON, so a caller passes its own quotes for a string and the default
// becomes a real null. Doubled braces are fmt's escape for single ones.
auto release(std::string_view version, std::string_view signature, std::string_view date = "null") -> std::string {
    return fmt::format(R"({{"version":"{}","date":{},"notes":"Neu","extra":1,"packages":{{"linux-x86_64":{{"url":"https://{}/pkg","signature":"{}"}}}}}})",
                       version, date, k_host, signature);
}

class UpdaterCommands : public FamilyTest {
protected:
    // The members below are ready before this body runs, so the server's certificate and address
    // can go into the client options. connect_to sends connections for the invented host name to
    // the local server, and the host policy has to allow that name as well.
    UpdaterCommands() {
        HttpClientOptions options;
        options.trust_anchors = server.ca_file();
        options.connect_to = server.connect_to({k_host});
        options.read_timeout = std::chrono::milliseconds(3000);
        app->host_policy = std::make_shared<const HostPolicy>(HostPolicy{.allowed = {{k_host, false}}});
        app->clients = build_http_clients("0.1.0", app->host_policy, nullptr,
                                          std::make_shared<const HttpClientOptions>(options))
                           .value();
        // The order matters: missing.json comes first and gets a 404, so a check succeeds only by
        // moving on to latest.json.
        state->updater_settings = updater::UpdaterSettings{{fmt::format("https://{}/missing.json", k_host), fmt::format("https://{}/latest.json", k_host)},
                                   encode_base64(minisign_public_key_text(key))};
        server.route("/missing.json", test::Route{.status = 404});
        appimage = dir / "apps" / "Plovan_Studio.AppImage";
        fs::create_directories(appimage.parent_path());
        // The temporary stream closes at the end of the statement, so the old program is
        // completely on disk before a test starts.
        std::ofstream(appimage, std::ios::binary) << old_bytes;
        env.set("APPIMAGE", appimage.string());
        table = commands::CommandTable::from({commands::updater_commands(), commands::jobs_commands()});
    }

    // The version goes into the signed comment, not just the release information. An install
    // compares the two, as the "another version" and "no version" cases below show.
    auto signature(std::string_view data, std::string_view version, const MinisignSecretKey& by) const -> std::string {
        return encode_base64(minisign_sign(by, data, fmt::format("timestamp:1 version:{}", version)));
    }
    void serve(std::string_view version, std::string sig, test::Route package = {}) {
        server.route("/latest.json", test::Route{.body = release(version, sig)});
        // A route without a body gets the new program, so most cases need to pass only a
        // signature. A route that cuts the transfer is left as the caller made it.
        if (package.body.empty() && !package.cut_after) package.body = new_bytes;
        server.route("/pkg", std::move(package));
    }
    // Lists the whole folder, so a partial download left beside the AppImage would show up as a
    // second name.
    auto folder_names() const -> std::vector<std::string> {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(appimage.parent_path())) names.push_back(e.path().filename().string());
        return names;
    }
    // Returns the answer together with the parsed messages of channel 4, so a test can check that
    // a refusal sent none.
    auto install() -> std::pair<shell::Answer, std::vector<json::Value>> {
        auto c = shell::FakeCall::json("app_update_install", R"({"onEvent":{"channelId":4}})");
        auto a = answer_of(host, c);
        std::vector<json::Value> messages;
        for (const auto& m : c->messages()) messages.push_back(json::parse(m.json).value());
        return {a, messages};
    }

    test::HttpsServer server;
    MinisignSecretKey key = generate_minisign_key();
    fs::path appimage;
    std::string old_bytes = "altes Programm";
    std::string new_bytes = std::string(200'000, 'n') + "neues Programm";
};

TEST_F(UpdaterCommands, CheckAnswersByVersionAfterTheFailingFirstEndpoint) {
    struct Case { std::string version; bool available; };
    // An update is offered when the version differs from 0.1.0, not only when it is higher: the
    // older 0.0.9 counts, and so does 0.1.0+b1, which differs in build metadata alone.
    for (const auto& c : {Case{"0.1.0", false}, Case{"0.0.9", true}, Case{"0.2.0-rc.1+b7", true}, Case{"0.1.0+b1", true}}) {
        serve(c.version, signature(new_bytes, c.version, key));
        auto a = call("app_update_check");
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
        auto info = parsed(a);
        EXPECT_EQ(info.find("available")->as_bool(), c.available) << c.version;
        EXPECT_EQ(info.find("currentVersion")->as_string(), "0.1.0");
        EXPECT_EQ(info.find("version")->is_null(), !c.available) << a.body;
        EXPECT_EQ(info.find("notes")->is_null(), !c.available) << a.body;
        EXPECT_TRUE(info.find("date")->is_null());
        // The time of the check must appear in the answer, in the settings in memory and in the
        // file, also when no update was found.
        EXPECT_EQ(app->settings->snapshot().updates.last_check_at, info.find("checkedAt")->as_string());
        EXPECT_NE(read(settings_file()).find(info.find("checkedAt")->as_string()), std::string::npos);
        // pending_update is shared state behind its own mutex. The lock is taken after the command
        // has answered and ends with the loop body, so it is not held during the next check.
        std::lock_guard lock(state->pending_update->mutex);
        EXPECT_EQ(state->pending_update->update.has_value(), c.available) << c.version;
    }
}

TEST_F(UpdaterCommands, UnreadableInformationFailsAndChangesNothing) {
    // In turn: broken JSON, a version that cannot be read, a date that cannot be read, and a
    // release without any package. Each must leave the time of the last check unset.
    for (std::string body : {std::string("{"), std::string(R"({"version":"x","packages":{}})"),
                             release("0.2.0", "c2ln", R"("gestern")"), std::string(R"({"version":"0.2.0","packages":{}})")}) {
        server.route("/latest.json", test::Route{.body = body});
        auto a = call("app_update_check");
        ASSERT_EQ(a.kind, shell::AnswerKind::Error) << body;
        EXPECT_NE(a.body.find(R"("kind":"updateFailed")"), std::string::npos) << a.body;
        EXPECT_FALSE(app->settings->snapshot().updates.last_check_at) << body;
    }
}

TEST_F(UpdaterCommands, WithoutAKeyNoUpdaterIsBuilt) {
    state->updater_settings->pubkey.clear();
    auto a = call("app_update_check");
    ASSERT_EQ(a.kind, shell::AnswerKind::Error);
    EXPECT_NE(a.body.find(R"("kind":"updateFailed")"), std::string::npos) << a.body;
}

TEST_F(UpdaterCommands, InstallReplacesTheAppImageAndRestartsIntoIt) {
    serve("0.2.0", signature(new_bytes, "0.2.0", key));
    auto [a, messages] = install();
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    EXPECT_EQ(read(appimage), new_bytes);
    struct stat st{};
    ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0755 means everyone may execute
    // the new file, which it needs in order to be started.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(host.restarted_into(), appimage);
    EXPECT_EQ(folder_names(), std::vector<std::string>{appimage.filename().string()});
    // How many progress messages arrive depends on timing, so only the first two and the last are
    // fixed. The length is null in the started message and known from the first progress on.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().find("type")->as_string(), "started");
    EXPECT_TRUE(messages.front().find("contentLength")->is_null());
    EXPECT_EQ(messages[1].find("type")->as_string(), "progress");
    EXPECT_EQ(messages[1].find("contentLength")->as_u64(), new_bytes.size());
    EXPECT_EQ(messages.back().find("type")->as_string(), "installing");
    auto recent = parsed(call("jobs_recent"));
    EXPECT_NE(json::to_text(recent, json::Style::Compact).find(R"("outcome":"succeeded")"), std::string::npos);
}

TEST_F(UpdaterCommands, EveryRefusedPackageLeavesTheAppImageAsItWas) {
    // The signatures go wrong in different ways: corrupt is made with the right key over one byte
    // more than is served, other signs the right bytes with the wrong key.
    auto other = generate_minisign_key();
    auto good = signature(new_bytes, "0.2.0", key);
    auto corrupt = minisign_sign(key, new_bytes + "x", "timestamp:1 version:0.2.0");
    struct Case { std::string name; std::string sig; test::Route package; std::string kind; bool appimage = true; };
    // A signature that cannot be read or does not match gives signatureInvalid. One that verifies
    // but names another version, or none, gives updateFailed, as do transfer errors and an
    // unusable APPIMAGE path.
    std::vector<Case> cases = {
        {"corrupted", encode_base64(corrupt), {}, "signatureInvalid"},
        {"bad base64", "%%%", {}, "signatureInvalid"},
        {"not utf-8", encode_base64("\xff\xfe"), {}, "signatureInvalid"},
        {"wrong key", signature(new_bytes, "0.2.0", other), {}, "signatureInvalid"},
        {"another version", signature(new_bytes, "0.3.0", key), {}, "updateFailed"},
        {"no version", encode_base64(minisign_sign(key, new_bytes, "timestamp:1")), {}, "updateFailed"},
        {"truncated", good, test::Route{.body = new_bytes, .cut_after = 1000}, "updateFailed"},
        {"http 500", good, test::Route{.status = 500, .body = "x"}, "updateFailed"},
        {"no appimage", good, {}, "updateFailed", false},
    };
    for (auto& c : cases) {
        serve("0.2.0", c.sig, c.package);
        if (!c.appimage) env.set("APPIMAGE", "relative.AppImage");
        auto [a, messages] = install();
        // Put back before the first assertion, so the next case starts from the absolute path
        // again.
        env.set("APPIMAGE", appimage.string());
        ASSERT_EQ(a.kind, shell::AnswerKind::Error) << c.name;
        EXPECT_NE(a.body.find(fmt::format(R"("kind":"{}")", c.kind)), std::string::npos) << c.name << ": " << a.body;
        if (c.kind == "signatureInvalid") {
            EXPECT_NE(a.body.find(R"("subject":"appUpdate")"), std::string::npos) << a.body;
        }
        EXPECT_EQ(read(appimage), old_bytes) << c.name;
        EXPECT_EQ(folder_names(), std::vector<std::string>{appimage.filename().string()}) << c.name;
        EXPECT_FALSE(host.restarted_into()) << c.name;
    }
}

// The settings file's name taken by a folder: the save fails, the check answers.
TEST_F(UpdaterCommands, AFailedSettingsSaveStillAnswersTheCheck) {
    // The folder inside makes the blocked path a directory that is not empty, so no file can be
    // renamed over it.
    fs::create_directories(settings_file() / "blocked");
    serve("0.2.0", signature(new_bytes, "0.2.0", key));
    auto a = call("app_update_check");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    EXPECT_TRUE(parsed(a).find("available")->as_bool());
    // The value in memory must not run ahead of the file: when the save fails, it stays unset too.
    EXPECT_FALSE(app->settings->snapshot().updates.last_check_at);
    EXPECT_TRUE(fs::is_directory(settings_file()));
}

TEST_F(UpdaterCommands, InstallWithoutAnUpdateAnswersThatThereIsNone) {
    serve("0.1.0", signature(new_bytes, "0.1.0", key));
    auto [a, messages] = install();
    ASSERT_EQ(a.kind, shell::AnswerKind::Error);
    EXPECT_NE(a.body.find("Es gibt kein Update"), std::string::npos) << a.body;
    // Not even a started message was sent, so the page sees a refusal and no begun install.
    EXPECT_TRUE(messages.empty());
}

TEST_F(UpdaterCommands, InstallWhileAJobRunsIsBusyWithThatJob) {
    // No release is served in this test, so the busy answer cannot depend on what an endpoint
    // says. It must name the running job's id.
    auto job = start_job(app->jobs, JobKind::LibraryScan, "Bibliothek", "scan", true).value();
    auto [a, messages] = install();
    ASSERT_EQ(a.kind, shell::AnswerKind::Error);
    EXPECT_NE(a.body.find(R"("reason":"jobRunning")"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(job.id()), std::string::npos) << a.body;
}

// An install in a child killed at a random moment: the AppImage is always the
// whole old file or the whole new one.
TEST(UpdaterCrash, AKilledInstallLeavesTheOldOrTheNewProgram) {
    namespace fs = std::filesystem;
    const test::TempDir temp("pv-update-crash");
    const fs::path& dir = temp.path();
    const auto appimage = dir / "Plovan_Studio.AppImage";
    const std::string old_bytes(300'000, 'o');
    const std::string new_bytes(300'000, 'n');
    const auto key = generate_minisign_key();
    const auto sig = encode_base64(minisign_sign(key, new_bytes, "version:0.2.0"));
    std::mt19937 random(std::random_device{}());
    int replaced = 0;
    for (int round = 0; round < 50; ++round) {
        // Each round starts from the old program again, since the one before may have replaced it.
        std::ofstream(appimage, std::ios::binary | std::ios::trunc) << old_bytes;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Everything with threads is made after the fork.
            test::HttpsServer server;
            // 300000 bytes in pieces of 8192 make 37 pieces, with a millisecond between them. The
            // download therefore takes long enough for some kills to fall into it.
            server.route("/pkg", test::Route{.body = new_bytes, .trickle_gap = std::chrono::milliseconds(1),
                                             .trickle_bytes = 8192});
            HttpClientOptions options;
            options.trust_anchors = server.ca_file();
            options.connect_to = server.connect_to({k_host});
            auto policy = std::make_shared<const HostPolicy>(HostPolicy{.allowed = {{k_host, false}}});
            auto runtime = make_runtime(RuntimeOptions{2, 2, std::chrono::milliseconds(1000)});
            updater::Updater u;
            u.keys = parse_minisign_public_key({minisign_public_key_text(key)}).value();
            u.current_version = "0.1.0";
            u.executable = appimage;
            u.clients = build_http_clients("0.1.0", policy, nullptr, std::make_shared<const HttpClientOptions>(options)).value();
            updater::Update update{"0.2.0", std::nullopt, std::nullopt, fmt::format("https://{}/pkg", k_host), sig};
            // The child leaves through _exit, which skips destructors and exit handlers. Otherwise
            // its copies of the parent's objects, the temporary folder among them, would be
            // cleaned up while the parent still uses them.
            auto done = runtime->block_on(updater::install_update(u, update, {}, {}));
            ::_exit(done ? 0 : 3);
        }
        // The span from 0 to 250 ms is meant to reach from before the first request to after a
        // finished install.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
        ::kill(child, SIGKILL);
        // Waiting also makes sure the child is gone before the file is read, so nothing can write
        // to it during the comparison.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::ifstream in(appimage, std::ios::binary);
        const std::string now{std::istreambuf_iterator<char>(in), {}};
        // Compared as a bool so that a failure prints the length and not 300000 characters.
        ASSERT_TRUE(now == old_bytes || now == new_bytes) << "round " << round << ": " << now.size() << " bytes";
        if (now == new_bytes) ++replaced;
    }
    // Only recorded, not asserted, because the number of finished installs depends on the random
    // delays.
    RecordProperty("replaced", replaced);
}

class RecordingSink final : public ProgressSink<AppUpdateEvent> {
public:
    void send(const AppUpdateEvent& m) override { sent.push_back(m); }
    std::vector<AppUpdateEvent> sent;
};

TEST(UpdateProgressLimiter, SendsTheFirstProgressAndThenAtMostOnePer100ms) {
    auto sink = std::make_shared<RecordingSink>();
    commands::UpdateProgressLimiter limiter(sink);
    // The limiter is given its times by the caller, so the test needs no sleeping. Starting an
    // hour past the clock's zero leaves room for earlier times.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Offers come at 0, 10, up to 990 ms. Those at 0, 100, up to 900 pass, ten in all, so the
    // second one sent is i = 10.
    for (int i = 0; i < 100; ++i)
        limiter.offer(AppUpdateProgress{std::uint64_t(i), std::nullopt}, start + std::chrono::milliseconds(10 * i));
    limiter.offer(AppUpdateProgress{1, std::nullopt}, start);  // the clock went backwards
    // Only 91 ms after the last progress that passed, yet it must go through: the limit applies to
    // progress messages alone. It makes the eleventh message.
    limiter.offer(AppUpdateInstalling{}, start + std::chrono::milliseconds(991));
    ASSERT_EQ(sink->sent.size(), 11u);
    EXPECT_EQ(std::get<AppUpdateProgress>(sink->sent.front()).downloaded_bytes, 0u);
    EXPECT_EQ(std::get<AppUpdateProgress>(sink->sent[1]).downloaded_bytes, 10u);
    EXPECT_TRUE(std::holds_alternative<AppUpdateInstalling>(sink->sent.back()));
}

}  // namespace
}  // namespace pv::testing
