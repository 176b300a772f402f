/*
 * Pins down the JSON forms of job records, job results and application events, and the reading of
 * the stored job history. Small builders supply fixed records, which are written as indented
 * history text, as compact text in declared key order, or as a value with sorted keys. Reading
 * goes through parse_job_history, which either returns the whole list or fails. Since the expected
 * texts are compared literally, a renamed key or a changed order shows up here as a failure.
 */
#include "core/jobs/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>

#include "core/events/app_event.h"
#include "core/jobs/history.h"
#include "core/json/writer.h"
#include "tests/support/expected.h"

using pv::test::IsOk;
using pv::test::IsOkWhen;

namespace pv {
namespace {

// The base for the other builders and tests. A phase of nullopt makes sure that an absent value is
// written as null and not left out.
auto scan_info() -> JobInfo {
    return JobInfo{.id = "5d0c6a2e-1f43-4b8e-9a61-0c2d8e7f9b10",
                   .kind = JobKind::LibraryScan,
                   .subject = "/home/anna/Bibliothek",
                   .started_at = "2026-12-18T10:00:00Z",
                   .cancellable = true,
                   .progress = 0.5,
                   .phase = std::nullopt,
                   .needs_attention = false};
}

auto export_handle() -> FileHandleInfo {
    return FileHandleInfo{.id = "h-1",
                          .name = "Druck.png",
                          .display_path = "~/Druck.png",
                          .size = 42,
                          .mime = "image/png",
                          .url = "pvfile://localhost/h-1",
                          .source = FileSource::Export};
}

// The message contains a line feed and the path an umlaut, so the history text has to escape the
// first and keep the second as plain UTF-8.
auto failed_record() -> JobRecord {
    return JobRecord{.info = scan_info(),
                     .finished_at = "2026-12-18T10:01:00Z",
                     .outcome = JobOutcome::Failed,
                     .error = AppError(AppError::Io{IoOp::Read, "~/Bild ä.png", "Datei fehlt\nganz"}),
                     .result = NoResult{}};
}

auto succeeded_record() -> JobRecord {
    JobRecord record{.info = scan_info(),
                     .finished_at = "2026-12-18T10:02:00Z",
                     .outcome = JobOutcome::Succeeded,
                     .error = std::nullopt,
                     .result = FileResult{export_handle()}};
    record.info.kind = JobKind::PrintExport;
    record.info.progress = 1.0;
    record.info.phase = "schreiben";
    return record;
}

TEST(JobRecords, HistoryFileIsTheIndentedArrayWithOneLineFeed) {
    EXPECT_EQ(job_history_text({}), "[]\n");
    // The raw string starts right at the bracket and ends with one line feed, as the written text
    // must. The \n inside the message is a backslash and a letter here, which is the JSON escape
    // and not a line break.
    const std::string expected = R"([
  {
    "info": {
      "id": "5d0c6a2e-1f43-4b8e-9a61-0c2d8e7f9b10",
      "kind": "libraryScan",
      "subject": "/home/anna/Bibliothek",
      "startedAt": "2026-12-18T10:00:00Z",
      "cancellable": true,
      "progress": 0.5,
      "phase": null,
      "needsAttention": false
    },
    "finishedAt": "2026-12-18T10:01:00Z",
    "outcome": "failed",
    "error": {
      "kind": "io",
      "op": "read",
      "path": "~/Bild ä.png",
      "message": "Datei fehlt\nganz"
    },
    "result": {
      "kind": "none"
    }
  },
  {
    "info": {
      "id": "5d0c6a2e-1f43-4b8e-9a61-0c2d8e7f9b10",
      "kind": "printExport",
      "subject": "/home/anna/Bibliothek",
      "startedAt": "2026-12-18T10:00:00Z",
      "cancellable": true,
      "progress": 1.0,
      "phase": "schreiben",
      "needsAttention": false
    },
    "finishedAt": "2026-12-18T10:02:00Z",
    "outcome": "succeeded",
    "error": null,
    "result": {
      "kind": "file",
      "handle": {
        "id": "h-1",
        "name": "Druck.png",
        "displayPath": "~/Druck.png",
        "size": 42,
        "mime": "image/png",
        "url": "pvfile://localhost/h-1",
        "source": "export"
      }
    }
  }
]
)";
    std::deque<JobRecord> history{failed_record(), succeeded_record()};
    EXPECT_EQ(job_history_text(history), expected);
    auto back = parse_job_history(expected);
    ASSERT_THAT(back, IsOk());
    // Writing takes a deque and reading returns a vector, so the history is copied into a vector
    // for the comparison. Equality of whole records proves that no field is lost on the way.
    EXPECT_EQ(*back, std::vector<JobRecord>(history.begin(), history.end()));
}

TEST(JobRecords, ResultKindsWriteTheTagFirst) {
    struct Case {
        JobResult result;
        std::string compact;
        std::string as_value;
    };
    // Sorting moves "installationId" before "kind", so the two texts differ. For the setup result
    // "kind" sorts before "setupId" anyway, and both forms are the same.
    const Case cases[] = {
        {InstallationResult{"blender-4"}, R"({"kind":"installation","installationId":"blender-4"})",
         R"({"installationId":"blender-4","kind":"installation"})"},
        {SetupResult{"s-1"}, R"({"kind":"setup","setupId":"s-1"})", R"({"kind":"setup","setupId":"s-1"})"},
        {NoResult{}, R"({"kind":"none"})", R"({"kind":"none"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_text(c.result), c.compact);
        // The value form is sorted before printing, so the expected text does not depend on the
        // order in which encode adds the members.
        EXPECT_EQ(json::to_text(json::sorted(json::encode(c.result))), c.as_value);
    }
}

TEST(JobRecords, CompactAndValueFormsCarryTheSameEightKeys) {
    auto info = scan_info();
    json::Writer compact(json::Style::Compact);
    serialize_job_info(info, compact);
    // The keys follow the declared order, from id to needsAttention. The value form below holds
    // the same keys in alphabetical order, from cancellable to subject.
    EXPECT_EQ(compact.text(),
              R"({"id":"5d0c6a2e-1f43-4b8e-9a61-0c2d8e7f9b10","kind":"libraryScan","subject":"/home/anna/Bibliothek",)"
              R"("startedAt":"2026-12-18T10:00:00Z","cancellable":true,"progress":0.5,"phase":null,)"
              R"("needsAttention":false})");
    EXPECT_EQ(json::to_text(job_info_to_value(info)),
              R"({"cancellable":true,"id":"5d0c6a2e-1f43-4b8e-9a61-0c2d8e7f9b10","kind":"libraryScan",)"
              R"("needsAttention":false,"phase":null,"progress":0.5,"startedAt":"2026-12-18T10:00:00Z",)"
              R"("subject":"/home/anna/Bibliothek"})");

    auto record = succeeded_record();
    // One running job and one finished record, so both members of the payload are filled.
    auto payload = app_event_payload(JobsChanged{{info}, record});
    auto text = json::to_text(payload);
    EXPECT_TRUE(text.starts_with(R"({"active":[{"cancellable":true,)")) << text;
    // Sorting reaches into nested objects: within "finished", error comes before finishedAt and
    // info, and within the result, handle comes before kind.
    EXPECT_NE(text.find(R"("finished":{"error":null,"finishedAt":"2026-12-18T10:02:00Z","info":{"cancellable")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("result":{"handle":{"displayPath":"~/Druck.png","id":"h-1",)"), std::string::npos) << text;
    // Both members stay present when there is nothing to tell: the list is empty and the finished
    // record is null.
    EXPECT_EQ(json::to_text(app_event_payload(JobsChanged{{}, std::nullopt})), R"({"active":[],"finished":null})");
    EXPECT_EQ(json::to_text(app_event_payload(CloseRequested{{}})), R"({"activeJobs":[]})");
}

TEST(JobRecords, ProgressThatIsNotFiniteIsWrittenAsNull) {
    auto info = scan_info();
    // JSON has no way to write infinity or NaN. Both the direct text and the value form must
    // replace them, or the output could not be parsed again.
    info.progress = std::numeric_limits<double>::infinity();
    auto compact = json::to_text(info);
    EXPECT_NE(compact.find(R"("progress":null)"), std::string::npos) << compact;
    EXPECT_NE(json::to_text(job_info_to_value(info)).find(R"("progress":null)"), std::string::npos);
    JobRecord record = failed_record();
    record.info.progress = std::nan("");
    // The round trip loses information on purpose of the format: NaN is written as null, and null
    // is read back as no progress at all.
    auto back = parse_job_history(job_history_text({record}));
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back->front().info.progress, std::nullopt);
}

TEST(JobRecords, EventNamesAreAreaAndChange) {
    // The name depends only on the type of the event, so default members are enough here; the
    // payloads are checked separately below.
    const std::pair<AppEvent, std::string_view> cases[] = {
        {CatalogUpdated{}, "catalog:updated"},
        {ProgramsChanged{ProgramsChangeReason::Installed}, "programs:changed"},
        {LibraryChanged{LibraryChangeReason::Import, 1}, "library:changed"},
        {ProjectsChanged{std::nullopt}, "projects:changed"},
        {FilesDropped{}, "files:dropped"},
        {UpdateAvailable{}, "update:available"},
        {CloseRequested{}, "app:closeRequested"},
        {JobsChanged{}, "jobs:changed"},
    };
    for (const auto& [event, name] : cases) EXPECT_EQ(app_event_name(event), name);
    EXPECT_EQ(json::to_text(app_event_payload(ProjectsChanged{std::nullopt})), R"({"projectId":null})");
    // The update check's record is the payload itself, not a member of it.
    EXPECT_EQ(json::to_text(app_event_payload(UpdateAvailable{{true, "1.0.0", "1.1.0", std::nullopt, std::nullopt,
                                                                "2026-12-18T10:00:00Z"}})),
              R"({"available":true,"checkedAt":"2026-12-18T10:00:00Z","currentVersion":"1.0.0","date":null,)"
              R"("notes":null,"version":"1.1.0"})");
    // The position holds floating-point numbers, so 200 is written as 200.0. The count in the next
    // payload is an integer and stays 3.
    EXPECT_EQ(json::to_text(app_event_payload(FilesDropped{{}, {200, 100.5}})),
              R"({"handles":[],"position":{"x":200.0,"y":100.5}})");
    EXPECT_EQ(json::to_text(app_event_payload(LibraryChanged{LibraryChangeReason::Import, 3})),
              R"({"changedCount":3,"reason":"import"})");
}

// One valid stored record; each case changes one detail of it.
const std::string k_stored =
    R"([{"info":{"id":"j1","kind":"install","subject":"s","startedAt":"2026-01-01T00:00:00Z","cancellable":true,)"
    R"("progress":0.5,"phase":"laden","needsAttention":false},"finishedAt":"2026-01-01T00:01:00Z",)"
    R"("outcome":"succeeded","error":null,"result":{"kind":"file","handle":{"id":"h1","name":"a.png",)"
    R"("displayPath":"~/a.png","size":3,"mime":"image/png","url":null,"source":"export"}}}])";

// Replaces the first match only. A pattern that no longer occurs in the text is reported, because
// the unchanged record would still load and a case expecting success would pass without testing
// its change.
auto replaced(std::string text, std::string_view from, std::string_view to) -> std::string {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(JobHistoryReading, IsStrictAboutEveryRecord) {
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    // Keys whose value may be null, error and url, may also be missing, while result and mime must
    // be there. Unknown keys are skipped together with nested values, but a key given twice fails
    // the reading. The order of keys is free, even for the tag that decides how the rest of a
    // result or error is read. Numbers are checked by type: progress takes 1 as well as 0.5, but
    // size takes neither 3.5 nor -3. For the missing result the text is cut before that key, and
    // "}]" closes the record and the array again.
    const Case cases[] = {
        {"the record as written", k_stored, true},
        {"white space around the array", " \n\t" + k_stored + "\r\n", true},
        {"an empty array", "[]", true},
        {"a kind outside the set", replaced(k_stored, R"("install")", R"("installieren")"), false},
        {"no error key", replaced(k_stored, R"("error":null,)", ""), true},
        {"no result key", k_stored.substr(0, k_stored.find(R"(,"result":)")) + "}]", false},
        {"progress as an integer", replaced(k_stored, R"("progress":0.5)", R"("progress":1)"), true},
        {"an unknown key", replaced(k_stored, R"("outcome")", R"("zusatz":[1,{"a":2}],"outcome")"), true},
        {"an object instead of the array", "{}", false},
        {"text after the array", k_stored + " x", false},
        {"an empty file", "", false},
        {"the result's tag after its field",
         replaced(replaced(k_stored, R"({"kind":"file","handle")", R"({"handle")"), R"("source":"export"}})",
                  R"("source":"export"},"kind":"file"})"),
         true},
        {"a handle without url", replaced(k_stored, R"(,"url":null)", ""), true},
        {"a handle without mime", replaced(k_stored, R"("mime":"image/png",)", ""), false},
        {"a key given twice", replaced(k_stored, R"("subject":"s")", R"("subject":"s","subject":"s")"), false},
        {"a record written as an array", R"([["x"]])", false},
        {"a fraction as size", replaced(k_stored, R"("size":3)", R"("size":3.5)"), false},
        {"a negative size", replaced(k_stored, R"("size":3)", R"("size":-3)"), false},
        {"a text where a bool belongs", replaced(k_stored, R"("needsAttention":false)", R"("needsAttention":"false")"),
         false},
        {"null for a required key", replaced(k_stored, R"("subject":"s")", R"("subject":null)"), false},
        {"a source outside the set", replaced(k_stored, R"("source":"export")", R"("source":"upload")"), false},
        {"a stored error of an unknown kind", replaced(k_stored, R"("error":null)", R"("error":{"kind":"weg"})"), false},
        {"a stored error with kind anywhere",
         replaced(k_stored, R"("error":null)", R"("error":{"id":"x","entity":"job","kind":"notFound"})"), true},
    };
    for (const auto& c : cases) {
        auto records = parse_job_history(c.text);
        // EXPECT lets the loop go on after a mismatch, so one run names every case that fails.
        EXPECT_THAT(records, IsOkWhen(c.loads)) << c.what;
    }

    // Loading alone does not show which value was read. The integer 1 must arrive as 1.0 and be
    // written back with its decimal point; the space after the colon comes from the indented form.
    auto integer_progress = parse_job_history(replaced(k_stored, R"("progress":0.5)", R"("progress":1)"));
    ASSERT_THAT(integer_progress, IsOk());
    EXPECT_EQ(integer_progress->front().info.progress, 1.0);
    std::deque<JobRecord> again(integer_progress->begin(), integer_progress->end());
    EXPECT_NE(job_history_text(again).find(R"("progress": 1.0,)"), std::string::npos);

    // The tag stands last in this error, after the fields it governs. Comparing the value shows
    // that id and entity were kept until the kind was known and did not get mixed up.
    auto stored_error =
        parse_job_history(replaced(k_stored, R"("error":null)", R"("error":{"id":"x","entity":"job","kind":"notFound"})"));
    ASSERT_THAT(stored_error, IsOk());
    EXPECT_EQ(stored_error->front().error, AppError(AppError::NotFound{EntityKind::Job, "x"}));
}

}  // namespace
}  // namespace pv
