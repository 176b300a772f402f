/*
 * Checks the network log, a bounded JSON file of past requests, and the endpoint list and texts
 * built from it and the settings. An append adds to the entries in memory and rewrites the whole
 * file, so the tests compare the entries with the file's text or with a second load of it. A file
 * that cannot be read counts as empty, and a failed write leaves the entry in memory for the next
 * append. The byte count often serves as a serial number that shows which entries survived.
 */
#include "core/state/network_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "tests/core/state/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::MatchesRegex;

auto entry_text(int bytes) -> std::string {
    return R"({"at": "2026-01-01T00:00:00Z", "host": "h.example", "purpose": "programDownload", "status": 200, "bytes": )" +
           std::to_string(bytes) + "}";
}

// Covers from up to but not including to, so array_of(0, 250) holds the byte counts 0 to 249. An
// empty range gives "[]".
auto array_of(int from, int to) -> std::string {
    std::string text = "[";
    for (int i = from; i < to; ++i) {
        if (i > from) text += ",\n";
        text += entry_text(i);
    }
    return text + "]";
}

// Expects byte counts that rise by one from first, so 51 and 200 stand for 51 to 250. The size is
// asserted before the loop because that failure leaves the function before an index can run past
// the end.
void expect_bytes_run(const std::vector<NetworkRequestLog>& entries, std::uint64_t first, std::size_t count) {
    ASSERT_EQ(entries.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(entries[i].bytes, first + i) << "entry " << i;
}

class NetworkLogTest : public testing_support::TempDirTest {
protected:
    auto log_path() const -> fs::path { return dir_ / "network-log.json"; }
};

TEST_F(NetworkLogTest, FirstAppendCreatesTheFileInItsLayout) {
    auto log = load_network_log(log_path());
    EXPECT_TRUE(log->entries().empty());
    EXPECT_FALSE(fs::exists(log_path()));

    append_network_log(*log, "dl.example", RequestPurpose::Catalog, std::nullopt, 0);
    // This byte count is the largest 64-bit unsigned value. It would lose digits if it passed
    // through a double on its way to the file.
    append_network_log(*log, "dl.example", RequestPurpose::ProgramDownload, 206, 18446744073709551615u);
    auto entries = log->entries();
    ASSERT_EQ(entries.size(), 2u);
    // The time comes from the clock, so its shape is matched here and its actual value is then
    // placed into the expected text.
    EXPECT_THAT(entries[0].at, MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)"));
    EXPECT_EQ(read_file(log_path()),
              "[\n"
              "  {\n"
              "    \"at\": \"" + entries[0].at + "\",\n"
              "    \"host\": \"dl.example\",\n"
              "    \"purpose\": \"catalog\",\n"
              "    \"status\": null,\n"
              "    \"bytes\": 0\n"
              "  },\n"
              "  {\n"
              "    \"at\": \"" + entries[1].at + "\",\n"
              "    \"host\": \"dl.example\",\n"
              "    \"purpose\": \"programDownload\",\n"
              "    \"status\": 206,\n"
              "    \"bytes\": 18446744073709551615\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(network_log_file_text({}), "[]\n");
}

TEST_F(NetworkLogTest, UnreadableFilesStartEmptyAndAreReplacedByTheNextAppend) {
    // Each text fails for its own reason: nothing at all, an object instead of an array, an
    // unknown purpose, a key given twice, no bytes, a status above 65535, a negative byte count,
    // text after the array, an array left open.
    const std::string cases[] = {
        "",
        "{}",
        "[{\"at\": \"t\", \"host\": \"h\", \"purpose\": \"telemetry\", \"status\": 1, \"bytes\": 1}]",
        "[{\"at\": \"t\", \"host\": \"h\", \"host\": \"h\", \"purpose\": \"catalog\", \"bytes\": 1}]",
        "[{\"at\": \"t\", \"host\": \"h\", \"purpose\": \"catalog\", \"status\": 1}]",
        "[{\"at\": \"t\", \"host\": \"h\", \"purpose\": \"catalog\", \"status\": 65536, \"bytes\": 1}]",
        "[{\"at\": \"t\", \"host\": \"h\", \"purpose\": \"catalog\", \"status\": 1, \"bytes\": -1}]",
        "[] []",
        "[",
    };
    for (const auto& text : cases) {
        write_file(log_path(), text);
        auto log = load_network_log(log_path());
        EXPECT_TRUE(log->entries().empty()) << text;
        EXPECT_EQ(read_file(log_path()), text) << "loading must not touch the file";
        append_network_log(*log, "h", RequestPurpose::Catalog, 200, 5);
        auto reread = load_network_log(log_path());
        ASSERT_EQ(reread->entries().size(), 1u) << text;
        EXPECT_EQ(reread->entries()[0].bytes, 5u);
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 1u) << "nothing is moved aside";

    // A folder at the log's path cannot be read as a file, and loading still has to return an
    // empty log.
    fs::remove(log_path());
    fs::create_directory(log_path());
    EXPECT_TRUE(load_network_log(log_path())->entries().empty());
}

TEST_F(NetworkLogTest, MissingStatusReadsAsNoneAndUnknownKeysAreDropped) {
    // Whitespace around the array, another key order, an empty host and a time that is no time are
    // accepted. A missing status is allowed too, while missing bytes make a file unreadable in the
    // test above.
    write_file(log_path(),
                    "  [{\"bytes\": 9, \"purpose\": \"modelDownload\", \"host\": \"\", \"at\": \"irgendwann\", "
                    "\"extra\": [1]}]\n\t");
    auto log = load_network_log(log_path());
    ASSERT_EQ(log->entries().size(), 1u);
    EXPECT_EQ(log->entries()[0], (NetworkRequestLog{"irgendwann", "", RequestPurpose::ModelDownload, std::nullopt, 9}));
    // The append writes the loaded entry again in the fixed key order and with an explicit null,
    // which is how the unknown key disappears.
    append_network_log(*log, "h", RequestPurpose::AppUpdate, 304, 0);
    auto text = read_file(log_path());
    EXPECT_THAT(text, ::testing::HasSubstr("\"at\": \"irgendwann\",\n    \"host\": \"\",\n    \"purpose\": \"modelDownload\",\n"
                                           "    \"status\": null,\n    \"bytes\": 9\n"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("extra")));
}

TEST_F(NetworkLogTest, KeepsExactlyTheNewest200AcrossRestarts) {
    // A hand-made file with more entries loads whole; the first append cuts.
    write_file(log_path(), array_of(0, 250));
    {
        auto log = load_network_log(log_path());
        expect_bytes_run(log->entries(), 0, 250);
        // This append makes 251 entries, 0 to 250. The cut drops the oldest 51 and leaves 51 to
        // 250.
        append_network_log(*log, "h", RequestPurpose::ProgramDownload, 200, 250);
        expect_bytes_run(log->entries(), 51, 200);
    }
    expect_bytes_run(load_network_log(log_path())->entries(), 51, 200);

    // Appends spread over several runs: every run sees the newest 200.
    for (std::uint64_t run = 0; run < 3; ++run) {
        // Each run appends 70 entries to what it loads: 251 to 320, then 321 to 390, then 391 to
        // 460.
        auto log = load_network_log(log_path());
        for (std::uint64_t i = 0; i < 70; ++i)
            append_network_log(*log, "h", RequestPurpose::ProgramDownload, 200, 251 + run * 70 + i);
    }
    auto last = load_network_log(log_path())->entries();
    // The 210 appends end at 460, so the newest 200 begin at 251 + 210 - 200 = 261.
    expect_bytes_run(last, 251 + 210 - 200, 200);
}

TEST_F(NetworkLogTest, FailedWriteKeepsTheEntryForTheNextAppend) {
    // The log's folder is a file, so no write can succeed.
    const auto blocked = dir_ / "blockiert";
    write_file(blocked, "");
    NetworkLog log(blocked / "network-log.json", {});
    {
        // The failure is logged at debug level, so the maximum level is set to let it through and
        // put back right after, since it is not local to this test.
        log::CapturingSink logs;
        const auto level_before = log::max_level();
        log::set_max_level(log::LevelFilter::Debug);
        append_network_log(log, "h", RequestPurpose::Catalog, std::nullopt, 0);
        log::set_max_level(level_before);
        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Debug);
        EXPECT_THAT(records[0].message, ::testing::StartsWith("Netzwerkprotokoll nicht gespeichert: "));
        EXPECT_THAT(records[0].message, ::testing::HasSubstr("blockiert"));
    }
    EXPECT_EQ(log.entries().size(), 1u);

    fs::remove(blocked);
    // With the blocking file gone, this append creates the folder and writes both entries, the
    // earlier one first.
    append_network_log(log, "h", RequestPurpose::Catalog, 200, 10);
    auto reread = load_network_log(blocked / "network-log.json")->entries();
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[0].status, std::nullopt);
    EXPECT_EQ(reread[1].bytes, 10u);
}

TEST_F(NetworkLogTest, ConcurrentAppendsReachTheFileWhole) {
    auto log = load_network_log(log_path());
    std::vector<std::thread> threads;
    // Four threads with 60 appends each make 240 entries, so the cut to 200 also happens while
    // threads compete.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i)
                append_network_log(*log, "h" + std::to_string(t), RequestPurpose::ProgramDownload, 200,
                                   static_cast<std::uint64_t>(i));
        });
    }
    for (auto& t : threads) t.join();
    auto in_memory = log->entries();
    EXPECT_EQ(in_memory.size(), 200u);
    // If an older state could be written after a newer one, the file would lag behind the memory
    // and this comparison would fail.
    EXPECT_EQ(load_network_log(log_path())->entries(), in_memory);
}

NetworkEndpointSources sources() {
    return NetworkEndpointSources{
        .default_catalog_url = "https://plovan.example/catalog/v1/catalog.json",
        .fallback_catalog_url = "https://raw.code.example/plovan/catalog/main/catalog.json",
        .release_manifest_url = "https://plovan.example/releases/latest.json",
        .download_hosts = {"download.blender.example", "download.kde.example", "inkscape.example",
                           "media.inkscape.example", "code.example", "objects.code.example", "release.code.example",
                           "plovan.example", "raw.code.example"},
    };
}

TEST_F(NetworkLogTest, EndpointsFollowTheSettings) {
    struct Case {
        bool auto_refresh;
        UpdateFrequency frequency;
        bool catalog_enabled;
        EndpointWhen catalog_when;
        bool update_enabled;
        EndpointWhen update_when;
    };
    // Daily and weekly give the same result. With refresh off and the frequency at never, both
    // endpoints become on demand and disabled, but they stay in the list.
    const Case cases[] = {
        {true, UpdateFrequency::Daily, true, EndpointWhen::OnStart, true, EndpointWhen::OnStart},
        {true, UpdateFrequency::Weekly, true, EndpointWhen::OnStart, true, EndpointWhen::OnStart},
        {false, UpdateFrequency::Never, false, EndpointWhen::OnDemand, false, EndpointWhen::OnDemand},
    };
    NetworkLog log(log_path(), {NetworkRequestLog{"t", "h", RequestPurpose::Catalog, 200, 1}});
    for (const auto& c : cases) {
        Settings settings;
        settings.catalog.auto_refresh = c.auto_refresh;
        settings.updates.frequency = c.frequency;
        auto info = build_network_info(settings, log, sources());
        // One catalog and one update endpoint plus seven downloads. Of the nine download hosts,
        // plovan.example and raw.code.example already serve the addresses in sources() and get no
        // download endpoint; the fallback address gets no endpoint of its own.
        ASSERT_EQ(info.endpoints.size(), 9u);
        EXPECT_EQ(info.endpoints[0], (NetworkEndpoint{RequestPurpose::Catalog, "plovan.example",
                                                      "https://plovan.example/catalog/v1/catalog.json", c.catalog_when,
                                                      c.catalog_enabled}));
        EXPECT_EQ(info.endpoints[1], (NetworkEndpoint{RequestPurpose::AppUpdate, "plovan.example",
                                                      "https://plovan.example/releases/latest.json", c.update_when,
                                                      c.update_enabled}));
        const std::string downloads[] = {"download.blender.example", "download.kde.example", "inkscape.example",
                                         "media.inkscape.example", "code.example", "objects.code.example",
                                         "release.code.example"};
        // Downloads start at index 2 in the order of the source hosts. They stay enabled in each
        // row, since they wait for consent and not for a setting.
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(info.endpoints[2 + i], (NetworkEndpoint{RequestPurpose::ProgramDownload, downloads[i],
                                                              "https://" + downloads[i] + "/\u2026",
                                                              EndpointWhen::AfterConsent, true}));
        }
        EXPECT_EQ(info.recent, log.entries());
        EXPECT_FALSE(info.telemetry);
    }
}

TEST_F(NetworkLogTest, NetworkInfoTexts) {
    NetworkLog log(log_path(), {NetworkRequestLog{"t", "h", RequestPurpose::Catalog, std::nullopt, 1}});
    // The expected text relies on default settings that have the catalog refresh switched on,
    // giving onStart and enabled.
    auto info = build_network_info(Settings{}, log, sources());
    auto compact = json_network_info_compact(info);
    EXPECT_THAT(compact, ::testing::StartsWith(
                             R"({"endpoints":[{"purpose":"catalog","host":"plovan.example","urlPattern":)"
                             R"("https://plovan.example/catalog/v1/catalog.json","when":"onStart","enabled":true},)"));
    EXPECT_THAT(compact, ::testing::EndsWith(
                             R"("recent":[{"at":"t","host":"h","purpose":"catalog","status":null,"bytes":1}],"telemetry":false})"));
    // The pretty text ends without a newline, unlike the text of the log file.
    auto pretty = json_network_info_pretty(info);
    EXPECT_THAT(pretty, ::testing::StartsWith("{\n  \"endpoints\": [\n    {\n      \"purpose\": \"catalog\",\n"));
    EXPECT_THAT(pretty, ::testing::EndsWith("  ],\n  \"telemetry\": false\n}"));
}

TEST(UrlHost, TakesTheHostOfAnAddress) {
    struct Case {
        std::string url;
        std::string host;
    };
    // User info, port, path, query and fragment are dropped and letters are lowered. A bracketed
    // IPv6 address keeps its brackets, and its inner colons must not be taken for the start of a
    // port. Text without a scheme gives an empty host.
    const Case cases[] = {
        {"https://plovan.example/catalog/v1/catalog.json", "plovan.example"},
        {"https://User@Plovan.Example:8443/x?y#z", "plovan.example"},
        {"https://[::1]:443/", "[::1]"},
        {"https://only.host", "only.host"},
        {"kein-url", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace pv
