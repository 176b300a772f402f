/*
 * Checks how core errors turn into application errors, mostly by comparing the compact JSON text
 * of the result with a literal. The two large tables feed rows through the mapping and compare
 * whole strings, so key names, key order and null members count as well as the kind. HOME is
 * pinned for these tests, because paths below it are shortened. Internal errors also write a log
 * record, so the tests about them put a capturing sink in place before they map anything. The last
 * test looks at correlation ids alone, by their form and by the absence of repeats.
 */
#include "core/error/mapping.h"

#include "core/error/display.h"
#include "core/log/log.h"
#include "tests/support/env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>

namespace pv {
namespace {

// Shared by the tests that map errors, since a path below HOME is written with a tilde. With HOME
// at /home/anna, /home/anna/Bilder/a.png becomes ~/Bilder/a.png and /home/anna alone becomes ~,
// while /srv/a stays as it is. Without a fixed HOME the expected strings would depend on the user
// who runs the tests.
class ErrorMapping : public ::testing::Test {
protected:
    // As a fixture member it is built before each test body and lives until after it, because
    // gtest makes a new fixture object for each test.
    const test::EnvOverride home_{test::EnvOverride::Vars{{"HOME", "/home/anna"}}};
};

// Builds the message expected for an error made from an errno. The wording comes from strerror at
// run time, because it differs between C libraries; on Linux EROFS gives "Read-only file system
// (os error 30)". The result is pasted into the JSON literals unescaped, so it works only for
// texts without quotes or backslashes.
auto os_text(int code) -> std::string {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Makes an IoError whose cause is a plain errno. The path is optional because a missing one is
// written differently depending on the resulting kind, and the tables check both forms.
auto io(IoOp op, std::optional<std::filesystem::path> path, int code) -> IoError {
    return IoError{op, std::move(path), SystemError::from_errno(code)};
}

// Takes a CoreError, so the error types of the single areas convert at the call or when a row is
// built. Comparing text rather than AppError values also fixes the outward form.
auto mapped(const CoreError& e) -> std::string { return app_error_compact_text(app_error_from_core(e)); }

// The system code picks the kind. EACCES and EPERM give permissionDenied and ENOSPC gives
// diskFull, and in these the operation no longer appears. The other codes in the table stay io and
// keep operation, path and message. EDQUOT is among them: an exhausted quota is not reported as a
// full disk.
TEST_F(ErrorMapping, SystemErrorsDecideTheKind) {
    // The error is held as an IoError, not as a CoreError, so that one row can go both straight
    // into app_error_from_io and into the nested types.
    struct Case {
        std::string name;
        IoError error;
        std::string expected;
    };
    // A missing path becomes "(unbekannt)" for permissionDenied and diskFull, but null for io.
    // ENOSPC carries no sizes, so both byte counts are 0. The path byte FF is not valid UTF-8 and
    // comes out as EF BF BD, the replacement character U+FFFD. A custom error is still sorted by
    // its code: EACCES drops the text "verweigert", while EIO keeps "hdiutil kaputt" without an os
    // error suffix. Rows containing (unbekannt) followed by a quote need the raw string delimiter
    // j, since that bracket and quote would end a plain raw string.
    const Case cases[] = {
        {"EACCES with path", io(IoOp::Read, "/home/anna/Bilder/a.png", EACCES),
         R"({"kind":"permissionDenied","path":"~/Bilder/a.png"})"},
        {"EACCES without path", io(IoOp::Read, std::nullopt, EACCES), R"j({"kind":"permissionDenied","path":"(unbekannt)"})j"},
        {"EPERM", io(IoOp::Remove, "/etc/x", EPERM), R"({"kind":"permissionDenied","path":"/etc/x"})"},
        {"ENOSPC", io(IoOp::Write, "/home/anna", ENOSPC),
         R"({"kind":"diskFull","path":"~","neededBytes":0,"availableBytes":0})"},
        {"ENOSPC without path", io(IoOp::Write, std::nullopt, ENOSPC),
         R"j({"kind":"diskFull","path":"(unbekannt)","neededBytes":0,"availableBytes":0})j"},
        {"EDQUOT", io(IoOp::Write, "/srv/a", EDQUOT),
         R"({"kind":"io","op":"write","path":"/srv/a","message":")" + os_text(EDQUOT) + R"("})"},
        {"EROFS", io(IoOp::Write, "/srv/a", EROFS),
         R"({"kind":"io","op":"write","path":"/srv/a","message":")" + os_text(EROFS) + R"("})"},
        {"EFBIG", io(IoOp::Copy, "/srv/a", EFBIG),
         R"({"kind":"io","op":"copy","path":"/srv/a","message":")" + os_text(EFBIG) + R"("})"},
        {"rename without path", io(IoOp::Rename, std::nullopt, EXDEV),
         R"({"kind":"io","op":"rename","path":null,"message":")" + os_text(EXDEV) + R"("})"},
        {"invalid UTF-8 path", io(IoOp::Metadata, std::filesystem::path("/srv/\xFF"), ENOENT),
         "{\"kind\":\"io\",\"op\":\"metadata\",\"path\":\"/srv/\xEF\xBF\xBD\",\"message\":\"" + os_text(ENOENT) + "\"}"},
        {"custom kind", IoError{IoOp::Spawn, std::nullopt, SystemError::custom(EACCES, "verweigert")},
         R"j({"kind":"permissionDenied","path":"(unbekannt)"})j"},
        {"custom text", IoError{IoOp::Mount, std::nullopt, SystemError::custom(EIO, "hdiutil kaputt")},
         R"({"kind":"io","op":"mount","path":null,"message":"hdiutil kaputt"})"},
    };
    // Each row takes two routes. The second wraps the IoError in VerifyError, DownloadError,
    // CatalogError, InstallError and finally CoreError, so a layer that changed the kind or added
    // text of its own would fail the row.
    for (const auto& c : cases) {
        EXPECT_EQ(app_error_compact_text(app_error_from_io(c.error)), c.expected) << c.name;
        // Nested anywhere, the same answer as alone.
        EXPECT_EQ(mapped(InstallError(CatalogError(DownloadError(VerifyError(c.error))))), c.expected) << c.name;
    }
}

// The rows are grouped by the error type they start from. Several variants share a target:
// ArchiveError::Unsupported becomes archiveInvalid like Invalid, the Process variants of install
// and setup become installVerificationFailed, and the Cancelled rows all give the same text. The
// table is written by hand, so a new variant is covered only once it has a row.
TEST_F(ErrorMapping, EveryVariantMapsToItsKind) {
    // Reused for the io rows of the different areas, which must all give the same text: where a
    // file error surfaced does not change the answer.
    const IoError denied = io(IoOp::Read, "/home/anna/a", EACCES);
    const std::string denied_json = R"({"kind":"permissionDenied","path":"~/a"})";
    // Here the error is a CoreError, so each row is converted when the table is built. Errors
    // passed through several areas are wrapped explicitly, because C++ applies at most one
    // user-defined conversion implicitly. "catalog rollback" and "install catalog" show that a
    // rollback keeps its kind and numbers with or without the InstallError around it.
    struct Case {
        std::string name;
        CoreError error;
        std::string expected;
    };
    // Some members are filled in by the mapping rather than copied. NotFound takes its entity from
    // the area: program for the catalog, installation for install, setupScope for setup,
    // libraryEntry for the library. A bad signature has the subject catalog when it comes from
    // CatalogError and artifact when it comes from VerifyError. Schema joins place and reason into
    // "programs[0].id: fehlt". NotLaunchable names no program, so programId is empty, and
    // UnsupportedFormat gains the list of supported formats. In a setup conflict each path is
    // shortened on its own.
    const Case cases[] = {
        // CoreError's own
        {"core path", PathError::ParentTraversal, R"({"kind":"invalidInput","field":"path","reason":"`..` im Pfad"})"},
        {"core io", denied, denied_json},
        {"core invalid input", invalid_input_error("a", "b"), R"({"kind":"invalidInput","field":"a","reason":"b"})"},
        {"core not found", not_found_error(EntityKind::Job, "j"), R"({"kind":"notFound","entity":"job","id":"j"})"},
        {"core cancelled", CoreError::Cancelled{}, R"({"kind":"cancelled"})"},
        {"core busy no job", CoreError::Busy{{BusyReason::JobRunning, std::nullopt}},
         R"({"kind":"busy","reason":"jobRunning","jobId":null})"},
        {"core busy job", CoreError::Busy{{BusyReason::SetupRunning, "j7"}},
         R"({"kind":"busy","reason":"setupRunning","jobId":"j7"})"},
        {"core plan expired", CoreError::PlanExpired{"p"}, R"({"kind":"planExpired","planId":"p"})"},
        // catalog
        {"catalog parse", CatalogError::Parse{"EOF"}, R"({"kind":"invalidInput","field":"catalog","reason":"EOF"})"},
        {"catalog schema", CatalogError::Schema{"programs[0].id", "fehlt"},
         R"({"kind":"invalidInput","field":"catalog","reason":"programs[0].id: fehlt"})"},
        {"catalog signature", CatalogError::Signature{"r"}, R"({"kind":"signatureInvalid","subject":"catalog","reason":"r"})"},
        {"catalog unknown key", CatalogError::UnknownKey{"K1"},
         R"({"kind":"signatureInvalid","subject":"catalog","reason":"unbekannter Schlüssel K1"})"},
        {"catalog rollback", CatalogError::Rollback{7, 5},
         R"({"kind":"catalogRollback","currentSequence":7,"offeredSequence":5})"},
        {"catalog incompatible", CatalogError::Incompatible{3, "2.1.0"},
         R"({"kind":"catalogIncompatible","schemaVersion":3,"minAppVersion":"2.1.0"})"},
        {"catalog host", CatalogError::HostNotAllowed{"evil"}, R"({"kind":"hostNotAllowed","host":"evil"})"},
        {"catalog no artifact", CatalogError::NoArtifact{"krita", Os::Linux, HostArch::Aarch64},
         R"({"kind":"unsupportedPlatform","programId":"krita","os":"linux","arch":"aarch64"})"},
        {"catalog not found", CatalogError::NotFound{"x"}, R"({"kind":"notFound","entity":"program","id":"x"})"},
        {"catalog io", CatalogError(denied), denied_json},
        {"catalog download", CatalogError(DownloadError(DownloadError::Cancelled{})), R"({"kind":"cancelled"})"},
        // download
        {"download host", DownloadError::HostNotAllowed{"h"}, R"({"kind":"hostNotAllowed","host":"h"})"},
        {"download insecure", DownloadError::InsecureUrl{"http://h"}, R"({"kind":"insecureUrl","url":"http://h"})"},
        {"download http", DownloadError::Http{"h", 503}, R"({"kind":"httpStatus","host":"h","status":503})"},
        {"download network", DownloadError::Network{"h", "reset", true},
         R"({"kind":"network","host":"h","message":"reset","retryable":true})"},
        {"download size", DownloadError::SizeMismatch{"f", 10, 9},
         R"({"kind":"sizeMismatch","file":"f","expected":10,"actual":9})"},
        {"download too large", DownloadError::TooLarge{100}, R"({"kind":"archiveTooLarge","limitBytes":100})"},
        {"download checksum key", DownloadError(VerifyError(VerifyError::KeyNotAllowed{"K"})),
         R"({"kind":"signatureInvalid","subject":"artifact","reason":"Schlüssel nicht erlaubt: K"})"},
        {"download io", DownloadError(denied), denied_json},
        {"download cancelled", DownloadError::Cancelled{}, R"({"kind":"cancelled"})"},
        // verify
        {"verify checksum", VerifyError::ChecksumMismatch{"f", "e", "a"},
         R"({"kind":"checksumMismatch","file":"f","expected":"e","actual":"a"})"},
        {"verify signature", VerifyError::Signature{"r"}, R"({"kind":"signatureInvalid","subject":"artifact","reason":"r"})"},
        {"verify key not allowed", VerifyError::KeyNotAllowed{"K"},
         R"({"kind":"signatureInvalid","subject":"artifact","reason":"Schlüssel nicht erlaubt: K"})"},
        {"verify key expired", VerifyError::KeyExpired{"K"},
         R"({"kind":"signatureInvalid","subject":"artifact","reason":"Schlüssel abgelaufen: K"})"},
        {"verify io", VerifyError(denied), denied_json},
        {"verify cancelled", VerifyError::Cancelled{}, R"({"kind":"cancelled"})"},
        // archive
        {"archive invalid", ArchiveError::Invalid{"r"}, R"({"kind":"archiveInvalid","reason":"r"})"},
        {"archive unsafe", ArchiveError::UnsafeEntry{"/etc", UnsafeEntryReason::AbsolutePath},
         R"({"kind":"archiveUnsafeEntry","entry":"/etc","reason":"absolutePath"})"},
        {"archive too large", ArchiveError::TooLarge{5}, R"({"kind":"archiveTooLarge","limitBytes":5})"},
        {"archive unsupported", ArchiveError::Unsupported{"rar"}, R"({"kind":"archiveInvalid","reason":"rar"})"},
        {"archive io", ArchiveError(denied), denied_json},
        {"archive cancelled", ArchiveError::Cancelled{}, R"({"kind":"cancelled"})"},
        // install
        {"install catalog", InstallError(CatalogError(CatalogError::Rollback{2, 1})),
         R"({"kind":"catalogRollback","currentSequence":2,"offeredSequence":1})"},
        {"install download", InstallError(DownloadError(DownloadError::Http{"h", 404})),
         R"({"kind":"httpStatus","host":"h","status":404})"},
        {"install verify", InstallError(VerifyError(VerifyError::Cancelled{})), R"({"kind":"cancelled"})"},
        {"install archive", InstallError(ArchiveError(ArchiveError::Invalid{"r"})),
         R"({"kind":"archiveInvalid","reason":"r"})"},
        {"install io", InstallError(denied), denied_json},
        {"install not found", InstallError::NotFound{"i"}, R"({"kind":"notFound","entity":"installation","id":"i"})"},
        {"install plan expired", InstallError::PlanExpired{"p"}, R"({"kind":"planExpired","planId":"p"})"},
        {"install consent", InstallError::ConsentMismatch{"p"}, R"({"kind":"consentMismatch","planId":"p"})"},
        {"install verification", InstallError::VerificationFailed{"r"},
         R"({"kind":"installVerificationFailed","reason":"r"})"},
        {"install disk full", InstallError::DiskFull{"/home/anna/Programme", 5000000, 1200},
         R"({"kind":"diskFull","path":"~/Programme","neededBytes":5000000,"availableBytes":1200})"},
        {"install invalid input", InstallError::InvalidInput{"f", "r"}, R"({"kind":"invalidInput","field":"f","reason":"r"})"},
        {"install program running", InstallError::ProgramRunning{},
         R"({"kind":"busy","reason":"programRunning","jobId":null})"},
        {"install process", InstallError::Process{"p"}, R"({"kind":"installVerificationFailed","reason":"p"})"},
        {"install cancelled", InstallError::Cancelled{}, R"({"kind":"cancelled"})"},
        // detect
        {"detect io", DetectError(denied), denied_json},
        {"detect not recognized", DetectError::NotRecognized{"blender", "/opt/b"},
         R"({"kind":"invalidInput","field":"detect","reason":"keine blender-Installation erkannt in /opt/b"})"},
        {"detect unknown", DetectError::UnknownProgram{"g"},
         R"({"kind":"invalidInput","field":"detect","reason":"unbekanntes Programm `g`"})"},
        // launch
        {"launch unknown", LaunchError::UnknownProgram{"g"}, R"({"kind":"notFound","entity":"program","id":"g"})"},
        {"launch not launchable", LaunchError::NotLaunchable{"r"}, R"({"kind":"launchFailed","programId":"","reason":"r"})"},
        {"launch spawn", LaunchError::Spawn{"k", "r"}, R"({"kind":"launchFailed","programId":"k","reason":"r"})"},
        // setup
        {"setup invalid pack", SetupError::InvalidPack{"r"}, R"({"kind":"packInvalid","reason":"r"})"},
        {"setup not found", SetupError::NotFound{"pk"}, R"({"kind":"notFound","entity":"setupScope","id":"pk"})"},
        {"setup unsupported", SetupError::Unsupported{"pk", SetupUnsupportedReason::Platform},
         R"({"kind":"setupUnsupported","packId":"pk","reason":"platform"})"},
        {"setup plan expired", SetupError::PlanExpired{"p"}, R"({"kind":"planExpired","planId":"p"})"},
        {"setup conflict", SetupError::Conflict{{"/home/anna/.config/inkscape/a.xml", "/etc/x"}},
         R"({"kind":"setupConflict","files":["~/.config/inkscape/a.xml","/etc/x"]})"},
        {"setup conflict empty", SetupError::Conflict{{}}, R"({"kind":"setupConflict","files":[]})"},
        {"setup invalid input", SetupError::InvalidInput{"f", "r"}, R"({"kind":"invalidInput","field":"f","reason":"r"})"},
        {"setup process", SetupError::Process{"m"}, R"({"kind":"installVerificationFailed","reason":"m"})"},
        {"setup path", SetupError(PathError::Absolute), R"({"kind":"invalidInput","field":"path","reason":"absoluter Pfad"})"},
        {"setup io", SetupError(denied), denied_json},
        {"setup cancelled", SetupError::Cancelled{}, R"({"kind":"cancelled"})"},
        // library
        {"library not configured", LibraryError::NotConfigured{}, R"({"kind":"libraryNotConfigured"})"},
        {"library root invalid", LibraryError::RootInvalid{RootInvalidReason::SystemDirectory},
         R"({"kind":"libraryRootInvalid","reason":"systemDirectory"})"},
        {"library not found", LibraryError::NotFound{"e"}, R"({"kind":"notFound","entity":"libraryEntry","id":"e"})"},
        {"library pack invalid", LibraryError::PackInvalid{"r"}, R"({"kind":"packInvalid","reason":"r"})"},
        {"library invalid input", LibraryError::InvalidInput{"f", "r"}, R"({"kind":"invalidInput","field":"f","reason":"r"})"},
        {"library archive io", LibraryError(ArchiveError(denied)), denied_json},
        {"library path", LibraryError(PathError::TooLong),
         R"({"kind":"invalidInput","field":"path","reason":"Komponente zu lang"})"},
        {"library io", LibraryError(denied), denied_json},
        {"library cancelled", LibraryError::Cancelled{}, R"({"kind":"cancelled"})"},
        // print
        {"print decode", PrintError::Decode{"r"}, R"({"kind":"imageDecode","reason":"r"})"},
        {"print too large", PrintError::TooLarge{1, 2, 3}, R"({"kind":"imageTooLarge","widthPx":1,"heightPx":2,"maxPixels":3})"},
        {"print unsupported", PrintError::UnsupportedFormat{"bmp"},
         R"({"kind":"unsupportedFormat","format":"bmp","supported":["png","jpeg","tiff","webp"]})"},
        {"print unknown profile", PrintError::UnknownProfile{"p"}, R"({"kind":"notFound","entity":"printProfile","id":"p"})"},
        {"print invalid input", PrintError::InvalidInput{"f", "r"}, R"({"kind":"invalidInput","field":"f","reason":"r"})"},
        {"print io", PrintError(denied), denied_json},
        {"print cancelled", PrintError::Cancelled{}, R"({"kind":"cancelled"})"},
        // project
        {"project not found", ProjectError::NotFound{"p"}, R"({"kind":"notFound","entity":"project","id":"p"})"},
        {"project template", ProjectError::TemplateNotFound{"t"}, R"({"kind":"notFound","entity":"template","id":"t"})"},
        {"project invalid input", ProjectError::InvalidInput{"f", "r"}, R"({"kind":"invalidInput","field":"f","reason":"r"})"},
        {"project path", ProjectError(PathError::InvalidChars),
         R"({"kind":"invalidInput","field":"path","reason":"unzulässige Zeichen"})"},
        {"project io", ProjectError(denied), denied_json},
    };
    // Has to exist before the loop to catch what a row might log. Internal and PrintError::Encode
    // have no row: both become AppError::Internal, whose correlation id offers no fixed text to
    // compare with.
    log::CapturingSink sink;
    for (const auto& c : cases) EXPECT_EQ(mapped(c.error), c.expected) << c.name;
    // Ordinary errors must map without a log record. The check covers the whole loop, so a failure
    // here does not tell which row logged.
    EXPECT_TRUE(sink.records().empty());
}

// Sends the same internal error through both entry points. Each call must write one record and put
// the same id into the record and into the returned error, so that an id seen outside leads to its
// log entry.
TEST_F(ErrorMapping, InternalErrorIsLoggedOnceUnderItsCorrelationId) {
    log::CapturingSink sink;
    // The order of the two calls matters below, where records[0] is taken to belong to first and
    // records[1] to second.
    const AppError first = app_error_from_core_owned(internal_error("Index kaputt"));
    const AppError second = app_error_from_core(internal_error("Index kaputt"));
    const auto* a = first.get_if<AppError::Internal>();
    const auto* b = second.get_if<AppError::Internal>();
    // Stops the test if either result is another variant, since both pointers are dereferenced
    // from here on.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->message, "Index kaputt");
    // Equal messages still get different ids: an id belongs to one mapping call and is not derived
    // from the text.
    EXPECT_NE(a->correlation_id, b->correlation_id);

    const auto records = sink.records();
    // Two calls, two records; a call that logged twice would make it three. This is an ASSERT
    // because the lines below index into the list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "plovan_core::error");
    // The prefix "interner Fehler: " belongs to the log alone. The message in the AppError is the
    // bare text, as checked above.
    EXPECT_EQ(records[0].message, "interner Fehler: Index kaputt");
    ASSERT_EQ(records[0].fields.size(), 1u);
    EXPECT_EQ(records[0].fields[0].name, "correlation_id");
    // The id travels as a field of its own, not inside the message text.
    EXPECT_EQ(records[0].fields[0].value, a->correlation_id);
    EXPECT_EQ(records[1].fields[0].value, b->correlation_id);
}

// Creating the id must not depend on whether a record is written: with logging off, the caller
// still gets a complete internal error.
TEST_F(ErrorMapping, InternalErrorStillMappedWhenErrorLoggingIsOff) {
    log::CapturingSink sink;
    // The level is set through free functions and does not go away with the sink, so the old value
    // is kept to be put back.
    const auto before = log::max_level();
    log::set_max_level(log::LevelFilter::Off);
    const AppError e = app_error_from_core(internal_error("x"));
    // Restored before the checks, because a failing ASSERT leaves the function at once and would
    // otherwise leave logging off for the tests that follow.
    log::set_max_level(before);
    EXPECT_TRUE(sink.records().empty());
    ASSERT_TRUE(e.is<AppError::Internal>());
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(e.get_if<AppError::Internal>()->correlation_id.size(), 36u);
}

// Two ways to an AppError::Internal that leave the log alone: a failed print encoding, and
// internal_app_error, which builds the AppError directly instead of mapping a CoreError.
TEST_F(ErrorMapping, EncodeAndInternalAppErrorAreNotLogged) {
    log::CapturingSink sink;
    const AppError encode = app_error_from_core(PrintError::Encode{"voll"});
    const AppError direct = internal_app_error("Auftrag unvollständig beendet");
    EXPECT_TRUE(sink.records().empty());
    ASSERT_TRUE(encode.is<AppError::Internal>());
    // The mapping puts "Kodierung fehlgeschlagen: " in front of the encoder's text "voll", whereas
    // internal_app_error takes its message unchanged.
    EXPECT_EQ(encode.get_if<AppError::Internal>()->message, "Kodierung fehlgeschlagen: voll");
    EXPECT_EQ(direct.get_if<AppError::Internal>()->message, "Auftrag unvollständig beendet");
}

TEST(CorrelationId, IsAVersionFourUuidInLowerCase) {
    // The 4 opening the third group is the UUID version. The fourth group opens with 8, 9, a or b,
    // because the variant fixes its top two bits to 10 and leaves two free. Upper-case digits do
    // not match.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = new_correlation_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a single duplicate among the 200 ids would leave 199.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace pv
