/*
 * Pins the exact JSON text of the progress messages for library scans, packs, print exports,
 * installs, setup and app updates. Each row sends one message through a real channel sink into a
 * fake call, reads back what arrived and compares it as a plain string, so key order, spacing and
 * nulls all count. A second test feeds a size straight to the JSON writer without a channel.
 */
#include "desktop/commands/progress.h"

#include <gtest/gtest.h>

#include "core/library/progress.h"
#include "core/brand/geometry.h"
#include "core/install/progress.h"
#include "core/printcheck/progress.h"
#include "core/setup/progress.h"
#include "desktop/shell/fake_host.h"
#include "desktop/updater/progress.h"

namespace pv::commands {
namespace {

// M has to be named at the call, because the rows pass one concrete message such as PackFinished
// while the sink is typed on the whole event family. Sending nothing, or more than once, yields a
// marker like "<0 messages>", which equals no expected JSON and so fails the row with the count in
// view.
template <class M>
auto sent(const M& message) -> std::string {
    auto call = shell::FakeCall::json("x", "{}");
    // The sink is a temporary that is gone before the messages are read, so the text must reach
    // the call during send or destruction.
    ChannelProgressSink<M>(call->channel(1)).send(message);
    auto messages = call->messages();
    return messages.size() == 1 ? messages[0].json : "<" + std::to_string(messages.size()) + " messages>";
}

// The largest 32-bit and 64-bit unsigned values are here because a signed or floating-point step
// on the way would change their digits. An unset optional must appear as null: entriesTotal is
// sent once empty and once as 9 to show both forms.
TEST(ProgressFamilies, EveryMessageIsTaggedFirstWithNullsKept) {
    struct Case {
        std::string got, expected;
    };
    const InstallationView installation{.id = "inst-1", .program_id = "krita", .version = "1.2"};
    // The sends run while this array is being built, so the loop below merely compares finished
    // strings.
    const Case cases[] = {
        {sent<LibraryScanEvent>(LibraryScanStarted{"j"}), R"({"type":"started","jobId":"j"})"},
        {sent<LibraryScanEvent>(LibraryScanProgress{4294967295u, 3}),
         R"({"type":"progress","scanned":4294967295,"found":3})"},
        {sent<PackEvent>(PackStarted{"j", 12}), R"({"type":"started","jobId":"j","total":12})"},
        {sent<PackEvent>(PackProgress{3, 12}), R"({"type":"progress","done":3,"total":12})"},
        {sent<PackEvent>(PackFinished{}), R"({"type":"finished"})"},
        {sent<PrintExportEvent>(PrintExportStarted{"j"}), R"({"type":"started","jobId":"j"})"},
        {sent<PrintExportEvent>(PrintExportStageReached{PrintExportStage::ColorConvert}),
         R"({"type":"stage","stage":"colorConvert"})"},
        {sent<PrintExportEvent>(PrintExportStageReached{PrintExportStage::Verify}), R"({"type":"stage","stage":"verify"})"},
        {sent<PrintExportEvent>(PrintExportFinished{}), R"({"type":"finished"})"},
        {sent<InstallEvent>(InstallStarted{"j", 18446744073709551615ull}),
         R"({"type":"started","jobId":"j","totalBytes":18446744073709551615})"},
        {sent<InstallEvent>(InstallPhaseReached{InstallPhase::CheckContent}), R"({"type":"phase","phase":"checkContent"})"},
        {sent<InstallEvent>(InstallPhaseReached{InstallPhase::VerifySignature}),
         R"({"type":"phase","phase":"verifySignature"})"},
        {sent<InstallEvent>(InstallDownloadProgress{10, 100, 5}),
         R"({"type":"downloadProgress","downloadedBytes":10,"totalBytes":100,"bytesPerSecond":5})"},
        {sent<InstallEvent>(InstallResumed{4096}), R"({"type":"resumed","fromByte":4096})"},
        {sent<InstallEvent>(InstallRetrying{2, 5, 1500, "Zeitüberschreitung \"x\""}),
         R"({"type":"retrying","attempt":2,"maxAttempts":5,"delayMs":1500,"reason":"Zeitüberschreitung \"x\""})"},
        {sent<InstallEvent>(InstallVerified{"ab12", true}), R"({"type":"verified","sha256":"ab12","signatureChecked":true})"},
        {sent<InstallEvent>(InstallExtractProgress{7, std::nullopt, 900}),
         R"({"type":"extractProgress","entriesDone":7,"entriesTotal":null,"bytesWritten":900})"},
        {sent<InstallEvent>(InstallExtractProgress{7, 9, 900}),
         R"({"type":"extractProgress","entriesDone":7,"entriesTotal":9,"bytesWritten":900})"},
        // The view as the page has always had it: the bytes of its encoded value.
        {sent<InstallEvent>(InstallFinished{installation}),
         R"({"type":"finished","installation":)" + json::to_text(json::encode(installation), json::Style::Compact) + "}"},
        {sent<SetupEvent>(SetupStarted{"j", 3}), R"({"type":"started","jobId":"j","total":3})"},
        {sent<SetupEvent>(SetupStep{1, 3, "fonts", SetupPlanItem{SetupPlanItemKind::InstallFont, "a.ttf", "s1", 20, std::nullopt}}),
         R"({"type":"step","index":1,"total":3,"componentId":"fonts","operation":{"kind":"installFont","target":"a.ttf","sourceId":"s1","bytes":20,"conflictId":null}})"},
        {sent<SetupEvent>(SetupStep{2, 3, "c", SetupPlanItem{SetupPlanItemKind::Conflict, "b", "s2", 0, "k-1"}}),
         R"({"type":"step","index":2,"total":3,"componentId":"c","operation":{"kind":"conflict","target":"b","sourceId":"s2","bytes":0,"conflictId":"k-1"}})"},
        {sent<SetupEvent>(SetupFinished{SetupHistoryEntry{.setup_id = "s", .pack_id = "p"}}),
         R"({"type":"finished","record":{"setupId":"s","packId":"p","programId":null,"scopeId":"","packVersion":"",)"
         R"("components":[],"appliedAt":"","status":"applied","filesWritten":0,"backupsTaken":0,"undoAvailable":false,)"
         R"("failures":[]}})"},
        {sent<AppUpdateEvent>(AppUpdateStarted{"j", std::nullopt}), R"({"type":"started","jobId":"j","contentLength":null})"},
        {sent<AppUpdateEvent>(AppUpdateProgress{5, 10}), R"({"type":"progress","downloadedBytes":5,"contentLength":10})"},
        {sent<AppUpdateEvent>(AppUpdateInstalling{}), R"({"type":"installing"})"},
    };
    // EXPECT rather than ASSERT lets one run report all differing rows.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ProgressFamilies, SizeIsWrittenAsTwoFloats) {
    json::Writer w(json::Style::Compact);
    w.begin_array();
    // The whole number 1200 must come out as 1200.0, keeping its decimal part, just as 0.5 does.
    serialize_size(w, Size{1200, 0.5});
    w.end_array();
    EXPECT_EQ(w.text(), R"([{"width":1200.0,"height":0.5}])");
}

}  // namespace
}  // namespace pv::commands
