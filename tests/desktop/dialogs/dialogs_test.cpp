/*
 * Runs the dialog functions against a scripted RecordingHost and checks both ends: the answer
 * handed back and the request that reached the host. A test first queues what the user is supposed
 * to have chosen, then drives the pick through runtime.block_on, then reads the host's records.
 * Answers are taken in the order they were queued, so each queue call has to stand before the pick
 * it is meant for, and a pick with nothing queued counts as cancelled. The tests without the
 * fixture cover plain functions that need neither a runtime nor a host.
 */
#include "desktop/dialogs/dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "tests/desktop/dialogs/recording_host.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::dialogs {
namespace {

namespace fs = std::filesystem;
using pv::testing::RecordingHost;
using ::testing::ElementsAre;

// Matches the whole text, not a part of it: lowercase hex only, a 4 at the head of the third group
// for the version, and 8, 9, a or b at the head of the fourth for the variant. The expression is
// static, so it is built once.
auto is_uuid_v4(const std::string& text) -> bool {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

// GoogleTest builds a new fixture for each test, so the answer queue and the records start empty
// and sizes such as opens.size() count only what the test itself caused.
struct DialogsTest : ::testing::Test {
    Runtime runtime{RuntimeOptions{.worker_threads = 2}};
    RecordingHost host;
    auto pool() -> BlockingPool& { return runtime.blocking_pool(); }
};

TEST(PurposeDialogs, EveryPurposeHasItsTitleAndFilter) {
    struct Case {
        FilePickPurpose purpose;
        std::string title;
        // nullopt stands for a dialog without a filter; extensions then stays empty and is not
        // compared.
        std::optional<std::string> filter;
        std::vector<std::string> extensions;
    };
    // Shared by the purposes that take the full image list. SocialImage spells out its own,
    // because it leaves out tif and tiff.
    const std::vector<std::string> all_images{"png", "jpg", "jpeg", "tif", "tiff", "webp"};
    const Case cases[] = {
        {FilePickPurpose::Printcheck, "Motiv zum Prüfen wählen", "Bilder", all_images},
        {FilePickPurpose::MockupDesign, "Motiv für das Mockup wählen", "Bilder", all_images},
        {FilePickPurpose::SocialImage, "Bild wählen", "Bilder", {"png", "jpg", "jpeg", "webp"}},
        {FilePickPurpose::Bgremove, "Bild zum Freistellen wählen", "Bilder", all_images},
        {FilePickPurpose::LibraryImport, "Dateien für die Bibliothek wählen", std::nullopt, {}},
        {FilePickPurpose::PackImport, "Austauschpaket wählen", "Austauschpaket", {"plovanpack"}},
        {FilePickPurpose::OpenAny, "Datei wählen", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        for (bool multiple : {false, true}) {
            auto d = purpose_dialog(c.purpose, multiple);
            // The checks below run for seven purposes times two modes, so the title is put into
            // the failure text to tell which purpose broke.
            SCOPED_TRACE(c.title);
            EXPECT_EQ(d.title, c.title);
            EXPECT_EQ(d.multiple, multiple);
            // Has to be an ASSERT: the block below dereferences c.filter after testing only
            // d.filter, which holds only if both are set or both are empty.
            ASSERT_EQ(d.filter.has_value(), c.filter.has_value());
            if (d.filter) {
                EXPECT_EQ(d.filter->name, *c.filter);
                EXPECT_EQ(d.filter->extensions, c.extensions);
            }
        }
    }
}

TEST(PurposeDialogs, PurposeTextsReadAndRefuseWithTheAcceptedList) {
    auto read = json::from_text<FilePickPurpose>(R"("libraryImport")");
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(*read, FilePickPurpose::LibraryImport);
    auto refused = json::from_text<FilePickPurpose>(R"("photo")");
    ASSERT_THAT(refused, IsError());
    // The names must appear in this order and spelling, the camelCase form used in JSON and not
    // the enumerator's. A renamed or reordered purpose breaks the match, while text before or
    // after the quoted part is free.
    EXPECT_THAT(refused.error().message,
                ::testing::HasSubstr("expected one of `printcheck`, `mockupDesign`, `socialImage`, `bgremove`, "
                                     "`libraryImport`, `packImport`, `openAny`"));
}

TEST_F(DialogsTest, OpenDialogGetsThePurposeDialogOffTheCallingThreadAndKeepsOrder) {
    // Queued with /b before /a on purpose: an implementation that sorted the paths would fail the
    // ElementsAre below.
    host.queue(std::vector<fs::path>{"/b/zwei.png", "/a/eins.png"});
    auto chosen = runtime.block_on(pick_files_for_purpose(host, pool(), FilePickPurpose::LibraryImport, true));
    ASSERT_THAT(chosen, IsOk());
    EXPECT_THAT(*chosen, ElementsAre(fs::path("/b/zwei.png"), fs::path("/a/eins.png")));
    ASSERT_EQ(host.opens.size(), 1u);
    EXPECT_EQ(host.opens[0].title, "Dateien für die Bibliothek wählen");
    EXPECT_TRUE(host.opens[0].multiple);
    ASSERT_EQ(host.dialog_threads.size(), 1u);
    // The host notes the thread inside its pick method. The test's own thread sits in block_on
    // meanwhile, so an equal id would mean that the dialog blocked the caller.
    EXPECT_NE(host.dialog_threads[0], std::this_thread::get_id());
}

TEST_F(DialogsTest, AnswersThatAreNotLocalPathsCountAsNotChosen) {
    // One empty path, one relative and one absolute: only the absolute one survives, so three
    // answers shrink to one and the call still succeeds.
    host.queue(std::vector<fs::path>{"", "relativ.png", "/ok.png"});
    auto open = runtime.block_on(pick_files_for_purpose(host, pool(), FilePickPurpose::OpenAny, true));
    ASSERT_THAT(open, IsOk());
    EXPECT_THAT(*open, ElementsAre(fs::path("/ok.png")));

    // The same rule for a dialog with a single answer: the relative path leaves nothing, which
    // comes back as an empty optional and not as an error.
    host.queue(std::vector<fs::path>{"nicht-lokal"});
    auto save = runtime.block_on(pick_save_file(host, pool(), "T", "n.zip", std::nullopt));
    ASSERT_THAT(save, IsOk());
    EXPECT_FALSE(save->has_value());
}

TEST_F(DialogsTest, SingleChoiceDialogAnswersAtMostOneFile) {
    // The host hands back two paths although multiple is false, so the cut to the first one has to
    // happen in pick_files_for_purpose itself.
    host.queue(std::vector<fs::path>{"/a.png", "/b.png"});
    auto chosen = runtime.block_on(pick_files_for_purpose(host, pool(), FilePickPurpose::Printcheck, false));
    ASSERT_THAT(chosen, IsOk());
    EXPECT_THAT(*chosen, ElementsAre(fs::path("/a.png")));
    EXPECT_FALSE(host.opens.at(0).multiple);
}

TEST_F(DialogsTest, CancelledDialogsAnswerNothingNotAnError) {
    // Nothing is queued in this test, so the host answers each of the three dialogs with no path,
    // as a cancelled one would. The single pickers turn that into an empty optional, the file
    // picker into an empty list.
    auto save = runtime.block_on(pick_save_file(host, pool(), "Diagnose speichern", "plovan-studio-diagnose.zip",
                                                shell::FileFilter{"ZIP-Datei", {"zip"}}));
    ASSERT_THAT(save, IsOk());
    EXPECT_FALSE(save->has_value());
    auto folder = runtime.block_on(pick_folder(host, pool(), "Ordner für Projekte wählen"));
    ASSERT_THAT(folder, IsOk());
    EXPECT_FALSE(folder->has_value());
    auto files = runtime.block_on(pick_files_for_purpose(host, pool(), FilePickPurpose::Printcheck, false));
    ASSERT_THAT(files, IsOk());
    EXPECT_TRUE(files->empty());

    ASSERT_EQ(host.saves.size(), 1u);
    EXPECT_EQ(host.saves[0].title, "Diagnose speichern");
    EXPECT_EQ(host.saves[0].proposed_name, "plovan-studio-diagnose.zip");
    // Guards the two lines below, which dereference the filter.
    ASSERT_TRUE(host.saves[0].filter);
    EXPECT_EQ(host.saves[0].filter->name, "ZIP-Datei");
    EXPECT_THAT(host.saves[0].filter->extensions, ElementsAre("zip"));
    ASSERT_EQ(host.folders.size(), 1u);
    EXPECT_EQ(host.folders[0].title, "Ordner für Projekte wählen");
}

TEST_F(DialogsTest, ChosenFolderAndProgramFileAreAnswered) {
    host.queue(std::vector<fs::path>{"/home/u/Projekte"});
    auto folder = runtime.block_on(pick_folder(host, pool(), "Ordner für Programme wählen"));
    ASSERT_THAT(folder, IsOk());
    EXPECT_EQ(folder->value(), fs::path("/home/u/Projekte"));

    host.queue(std::vector<fs::path>{"/opt/krita/krita"});
    auto program = runtime.block_on(pick_program_file(host, pool(), "Krita"));
    ASSERT_THAT(program, IsOk());
    EXPECT_EQ(program->value(), fs::path("/opt/krita/krita"));
    // The folder dialog before was recorded in host.folders, so the program dialog is the only
    // entry here.
    ASSERT_EQ(host.opens.size(), 1u);
    // The title is put together from the program name that was passed in: "Krita" gives "Krita
    // auswählen".
    EXPECT_EQ(host.opens[0].title, "Krita auswählen");
    EXPECT_FALSE(host.opens[0].filter);
    EXPECT_FALSE(host.opens[0].multiple);
}

TEST_F(DialogsTest, FailedDialogWorkerIsInternalDialogErrorWithoutLogLine) {
    // Has to exist before the pick, so that a line logged while the failure is handled would show
    // up in its records.
    log::CapturingSink sink;
    // Makes the host throw on the worker thread. The exception text arrives behind the prefix
    // "Dialog: " in an Internal error, not as an exception in the test.
    host.queue(RecordingHost::Failure{"Fenster verschwunden"});
    auto chosen = runtime.block_on(pick_folder(host, pool(), "Ordner"));
    ASSERT_THAT(chosen, IsError());
    const auto* internal = chosen.error().get_if<AppError::Internal>();
    // get_if gives null for another kind of error, and the lines below read through the pointer.
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->message, "Dialog: Fenster verschwunden");
    EXPECT_TRUE(is_uuid_v4(internal->correlation_id)) << internal->correlation_id;
    EXPECT_TRUE(sink.records().empty());

    // Each failure gets an id of its own.
    host.queue(RecordingHost::Failure{"x"});
    auto again = runtime.block_on(pick_files_for_purpose(host, pool(), FilePickPurpose::OpenAny, false));
    ASSERT_THAT(again, IsError());
    EXPECT_NE(again.error().get_if<AppError::Internal>()->correlation_id, internal->correlation_id);
}

TEST(DialogFailure, PoolFailuresNameTheirCauseOnce) {
    // The pool's own prefix is cut off, so that "Arbeitsthread abgebrochen: verworfen" leaves
    // "verworfen". A message without that prefix passes through unchanged, as the next line shows.
    EXPECT_EQ(worker_failure_cause(internal_error("Arbeitsthread abgebrochen: verworfen")), "verworfen");
    EXPECT_EQ(worker_failure_cause(internal_error("anders")), "anders");
}

}  // namespace
}  // namespace pv::dialogs
