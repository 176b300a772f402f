/*
 * Runs the background removal commands from JSON request to finished file, with real pictures, a
 * real job registry and the command table. A test writes a small picture, registers it as a
 * dropped file and sends its handle with a method. The command then reports its stages as
 * messages, writes a PNG to the cache folder and answers with a handle for it. Besides the answer,
 * the tests compare the job history and the cache folder, since a refused, failed or cancelled run
 * must leave the right traces there, or none.
 */
#include "desktop/commands/bgremove.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/image/image.h"
#include "core/platform/atomic_write.h"
#include "core/util/digest.h"
#include "desktop/commands/jobs.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::commands {
namespace {

namespace fs = std::filesystem;
using pv::testing::parsed;

// Builds on the shared command fixture and adds what these tests repeat: making a picture,
// composing the request, collecting the messages and predicting the name of the result.
class BgRemoveTest : public pv::testing::FamilyTest {
protected:
    BgRemoveTest() {
        table = CommandTable::from({bgremove_commands(), jobs_commands()});
    }

    // A white square picture with a red block in the middle, registered as dropped.
    auto dropped(const std::string& name, std::uint32_t side = 12) -> std::string {
        // Four bytes per pixel, all 255, which is opaque white. The size is computed as size_t so
        // that a large side does not overflow 32 bits.
        DecodedImage image{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 255)};
        // Covers the middle third in both directions. With side 12 it runs from 4 up to but not
        // including 8, a block of 4 by 4 pixels.
        for (std::uint32_t y = side / 3; y < side - side / 3; ++y)
            for (std::uint32_t x = side / 3; x < side - side / 3; ++x) {
                // Clearing green and blue leaves red and alpha at 255, so the block is opaque red.
                auto* p = image.pixels.data() + (std::size_t(y) * side + x) * 4;
                p[1] = p[2] = 0;
            }
        const fs::path path = dir / "drop" / name;
        auto png = encode_png(image);
        EXPECT_TRUE(png && write_atomic(path, std::span<const std::uint8_t>(*png)));
        // Each call registers anew and gets an id of its own, even for a name already used. Tests
        // rely on this to have two handles for one file.
        auto handle = register_file_handle(app->handles, path, FileSource::Drop);
        EXPECT_THAT(handle, IsOk());
        return handle ? handle->id : "";
    }
    // The method is inserted without quotes because it is a JSON object already. The doubled
    // braces are fmt's way of writing a single one.
    auto run_call(const std::string& handle, std::string method) -> std::shared_ptr<shell::FakeCall> {
        return shell::FakeCall::json(
            "bgremove_run", fmt::format(R"({{"req":{{"handleId":"{}","method":{}}},"onEvent":{{"channelId":7}}}})",
                                        handle, method));
    }
    // Keeps the call so that its messages can be read after the answer has arrived, in the order
    // they were sent.
    auto run(const std::string& handle, std::string method) -> std::pair<shell::Answer, std::vector<std::string>> {
        auto c = run_call(handle, std::move(method));
        auto answer = answer_of(host, c);
        std::vector<std::string> sent;
        for (const auto& m : c->messages()) sent.push_back(m.json);
        return {answer, sent};
    }
    // The tolerance is passed as text to control its spelling: 1 and 1.0 are the same number but
    // different JSON.
    auto color_key(const char* sample, const char* tolerance) -> std::string {
        return fmt::format(R"({{"kind":"colorKey","sample":"{}","tolerance":{}}})", sample, tolerance);
    }
    auto outputs() const -> std::set<std::string> {
        std::set<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty set instead of an exception, so a
        // run that wrote nothing can be checked the same way.
        for (const auto& e : fs::directory_iterator(dir / "cache" / "bgremove", ec)) names.insert(e.path().filename());
        return names;
    }
    // The digest text joins handle, tolerance and sample with bars, such as
    // "<handle>|0.35|Corners". A change to one of them therefore gives another file name.
    auto expected_name(const std::string& stem, const std::string& digest_text) const -> std::string {
        return stem + "-freigestellt-" + short_hash_id(digest_text) + ".png";
    }
};

TEST_F(BgRemoveTest, StatusAndTheModelCommandsGiveTheirFixedAnswers) {
    auto status = call("bgremove_status");
    EXPECT_EQ(status.kind, shell::AnswerKind::Result);
    EXPECT_EQ(status.body, R"({"colorKeyAvailable":true,"modelFeature":false,"runtimeInstalled":false,"models":[]})");

    auto preview = call("bgremove_model_preview", R"({"req":{"modelId":"isnet-allgemein"}})");
    EXPECT_EQ(preview.kind, shell::AnswerKind::Error);
    EXPECT_EQ(preview.body, R"({"kind":"notFound","entity":"artifact","id":"isnet-allgemein"})");

    // The plan ids in request and consent agree, so what is refused is the unknown plan. No
    // message and no job may come of it.
    auto c = shell::FakeCall::json("bgremove_model_install",
                                   R"({"req":{"planId":"plan-7","consent":{"planId":"plan-7","sha256":"ab",)"
                                   R"("licenseSpdx":"MIT","targetDir":"~/x","acceptedAt":"jetzt"}},"onEvent":{"channelId":3}})");
    auto install = answer_of(host, c);
    EXPECT_EQ(install.kind, shell::AnswerKind::Error);
    EXPECT_EQ(install.body, R"({"kind":"notFound","entity":"plan","id":"plan-7"})");
    EXPECT_TRUE(c->messages().empty());
    EXPECT_TRUE(active_jobs(*app->jobs).empty());
    EXPECT_TRUE(recent_jobs(*app->jobs).empty());
}

TEST_F(BgRemoveTest, RefusesTheModelMethodBeforeTheHandleAndAnUnknownHandleBeforeAnyJob) {
    // Both the method and the handle are unacceptable here. The answer about the artifact shows
    // which is checked first, and its id is the fixed word "model", not the requested modelId.
    auto [model, model_sent] =
        run("nicht-vorhanden", R"({"kind":"model","modelId":"isnet","refineEdges":true})");
    EXPECT_EQ(model.kind, shell::AnswerKind::Error);
    EXPECT_EQ(model.body, R"({"kind":"notFound","entity":"artifact","id":"model"})");
    EXPECT_TRUE(model_sent.empty());

    auto [unknown, unknown_sent] = run("nicht-vorhanden", color_key("corners", "0.2"));
    EXPECT_EQ(unknown.body, R"({"kind":"notFound","entity":"fileHandle","id":"nicht-vorhanden"})");
    EXPECT_TRUE(unknown_sent.empty());
    EXPECT_TRUE(recent_jobs(*app->jobs).empty());
    // Even the output folder is missing, so both refusals came before any work on disk.
    EXPECT_FALSE(fs::exists(dir / "cache" / "bgremove"));
}

TEST_F(BgRemoveTest, ASecondRunForTheSameHandleIsBusyAndLeavesTheFirstRunning) {
    const auto handle = dropped("motiv.png");
    // Stands in for a running removal by taking the key the command itself uses, "bgremove:" and
    // the handle. The conflict then needs no timing.
    auto first = start_job(app->jobs, JobKind::BgremoveRun, "motiv.png", "bgremove:" + handle, true);
    ASSERT_THAT(first, IsOk());
    auto [busy, sent] = run(handle, color_key("border", "0.1"));
    EXPECT_EQ(busy.kind, shell::AnswerKind::Error);
    EXPECT_EQ(busy.body, R"({"kind":"busy","reason":"jobRunning","jobId":")" + first->id() + "\"}");
    EXPECT_TRUE(sent.empty());
    auto running = active_jobs(*app->jobs);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].id, first->id());
    // Another handle of the same file runs beside it.
    auto [other, other_sent] = run(dropped("motiv.png"), color_key("border", "0.1"));
    EXPECT_EQ(other.kind, shell::AnswerKind::Result) << other.body;
}

TEST_F(BgRemoveTest, ARunReportsItsStagesAndAnswersWithTheTransparentResult) {
    // Two dots in the name: the last extension alone is cut off, which leaves Motiv.final as the
    // stem.
    const auto handle = dropped("Motiv.final.png");
    auto [answer, sent] = run(handle, color_key("corners", "0.35"));
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    auto info = json::decode<FileHandleInfo>(parsed(answer), json::k_from_value);
    ASSERT_THAT(info, IsOk());
    const auto name = expected_name("Motiv.final", handle + "|0.35|Corners");
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->source, FileSource::Export);
    EXPECT_EQ(info->mime, "image/png");
    ASSERT_TRUE(info->url);
    EXPECT_TRUE(info->url->starts_with("pvfile://localhost/")) << *info->url;

    auto records = recent_jobs(*app->jobs);
    ASSERT_EQ(records.size(), 1u);
    // The job id is taken from the history, as the answer does not contain it. The comparison is
    // exact, so a missing, repeated or reordered stage fails it.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"type":"started","jobId":")" + records[0].info.id + "\"}",
                        R"({"type":"stage","stage":"load"})", R"({"type":"stage","stage":"compose"})",
                        R"({"type":"stage","stage":"encode"})", R"({"type":"finished"})"}));
    EXPECT_EQ(records[0].info.kind, JobKind::BgremoveRun);
    EXPECT_EQ(records[0].info.subject, "Motiv.final.png");
    EXPECT_TRUE(records[0].info.cancellable);
    EXPECT_EQ(records[0].outcome, JobOutcome::Succeeded);
    // The history keeps the same file information that the caller received, so the result can
    // still be found there later.
    EXPECT_EQ(records[0].result, JobResult(FileResult{*info}));

    // Reads the written file back, so the transparency is checked as stored in the PNG and not as
    // held in memory.
    auto out = analyze_print_image(dir / "cache" / "bgremove" / name, name, k_max_image_pixels, k_max_image_bytes, {});
    ASSERT_TRUE(out && out->pixels);
    const auto& px = out->pixels->pixels;
    EXPECT_EQ(px[3], 0);                              // the white corner
    // Pixel (6, 6) lies in the block from 4 to 7. Its offset is (6 * 12 + 6) * 4 = 312, so alpha
    // is at 315 and green at 313.
    EXPECT_EQ(px[(6 * 12 + 6) * 4 + 3], 255);         // the red middle
    EXPECT_EQ(px[(6 * 12 + 6) * 4 + 1], 0);
}

TEST_F(BgRemoveTest, NamesFollowStemToleranceAndSampleAndTheSameSettingsReplaceTheFile) {
    const auto motif = dropped("Motiv.final.png");
    // A name that starts with a dot and has no other. The result is called
    // hidden-freigestellt-..., so it does not become a hidden file.
    const auto hidden = dropped(".hidden");
    struct Case {
        std::string handle;
        const char* sample;
        const char* tolerance;
        std::string name;
    };
    // The third case repeats the first to show that a file is replaced. The last writes 1.0 but
    // expects 1, because the name is built from the number and not from its spelling.
    const Case cases[] = {
        {motif, "corners", "0.3", expected_name("Motiv.final", motif + "|0.3|Corners")},
        {motif, "corners", "0.35", expected_name("Motiv.final", motif + "|0.35|Corners")},
        {motif, "corners", "0.3", expected_name("Motiv.final", motif + "|0.3|Corners")},
        {motif, "border", "1", expected_name("Motiv.final", motif + "|1|Border")},
        {hidden, "border", "1.0", expected_name("hidden", hidden + "|1|Border")},
    };
    for (const auto& c : cases) {
        auto [answer, sent] = run(c.handle, color_key(c.sample, c.tolerance));
        ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
        EXPECT_EQ(parsed(answer).find("name")->as_string(), c.name);
    }
    // Four files from five runs: the third case is left out because it has the name of the first.
    EXPECT_EQ(outputs(), (std::set<std::string>{cases[0].name, cases[1].name, cases[3].name, cases[4].name}));
    // Every run is in the history once, each as succeeded.
    auto records = recent_jobs(*app->jobs);
    // The history counts runs, not files, so the repeated settings give a record of their own.
    ASSERT_EQ(records.size(), std::size(cases));
    std::set<std::string> ids;
    for (const auto& r : records) {
        ids.insert(r.info.id);
        EXPECT_EQ(r.outcome, JobOutcome::Succeeded);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
}

TEST_F(BgRemoveTest, AWorkerErrorAndACancelEndTheJobOnceWithTheirOutcome) {
    // A file that is no image.
    const fs::path broken = dir / "drop" / "kaputt.png";
    fs::create_directories(broken.parent_path());
    // Registering accepts this text under a .png name, so the error arises later, in the worker,
    // after the job has started.
    std::ofstream(broken) << "kein Bild";
    auto handle = register_file_handle(app->handles, broken, FileSource::Drop);
    ASSERT_THAT(handle, IsOk());
    auto [failed, failed_sent] = run(handle->id, color_key("corners", "0.2"));
    EXPECT_EQ(failed.kind, shell::AnswerKind::Error);
    // Loading is the last stage reported, and no finished message follows a failure.
    EXPECT_EQ(failed_sent.back(), R"({"type":"stage","stage":"load"})");

    // Cancelled as soon as the job shows up; the large picture keeps the
    // worker busy long past that.
    const auto large = dropped("gross.png", 4000);
    // 4000 by 4000 is 16 million pixels, 64 MB as raw bytes, so there is time to cancel while the
    // worker runs.
    auto c = run_call(large, color_key("border", "0.1"));
    std::thread canceller([&] {
        // Gives up after 20000 tries with a pause of 1 ms, at least 20 seconds. Without this limit
        // a job that does not appear would leave the join below waiting for good.
        for (int i = 0; i < 20000; ++i) {
            auto jobs = active_jobs(*app->jobs);
            if (!jobs.empty()) {
                // The first run has already ended, so the one active job is the large picture's.
                cancel_job(*app->jobs, jobs[0].id);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto cancelled = answer_of(host, c);
    canceller.join();
    EXPECT_EQ(cancelled.body, R"({"kind":"cancelled"})");

    auto records = recent_jobs(*app->jobs);
    ASSERT_EQ(records.size(), 2u);
    // Newest first: the cancelled run is at the front and the failed one behind it, and each has
    // one record.
    EXPECT_EQ(records[0].outcome, JobOutcome::Cancelled);
    EXPECT_EQ(records[1].outcome, JobOutcome::Failed);
    ASSERT_TRUE(records[1].error);
    // The error kept in the history must be the one the caller was given.
    EXPECT_EQ(app_error_compact_text(*records[1].error), failed.body);
    // Neither run leaves a file behind, not even a partly written one.
    EXPECT_TRUE(outputs().empty());
}

}  // namespace
}  // namespace pv::commands
