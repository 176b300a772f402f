/*
 * Sends file_pick, samples_list and export_save_image calls and checks the answer together with
 * what is on disk afterwards. Picking and listing take JSON arguments, while an export carries the
 * picture as raw bytes and its description as URI-encoded JSON in a header. Paths chosen in a
 * dialog are queued on a fake host before the call that uses them; the recording host also keeps
 * the dialog's options. GoogleTest builds a new fixture for each test, so folders, settings and
 * handles don't carry over from one test to the next.
 */
#include "desktop/commands/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/record.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/desktop/dialogs/recording_host.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::commands {
namespace {

namespace fs = std::filesystem;
using shell::AnswerKind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using pv::testing::parsed;
// Turns a missing key and a value of another type into the same text, so a comparison fails with
// something readable instead of dereferencing null. Chained lookups such as
// find("handle")->find("id") have this protection only for the last key.
auto text_of(const json::Value* v) -> std::string { return v && v->is_string() ? v->as_string() : "<none>"; }

// Only the first eight bytes are those of a PNG; the 40 zero bytes after them are no image data.
// The tests that succeed with it therefore show that picking and exporting don't need a decodable
// picture.
const std::string k_png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
// Begins differently from k_png, which lets a test declare one format and send the other.
const std::string k_jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, 'j');

// What the page sends: the JSON text URI-encoded as encodeURIComponent does.
auto uri_encoded(std::string_view text) -> std::string {
    std::string out;
    // The bytes are taken as unsigned because std::isalnum must not get a negative value, and the
    // parts of a UTF-8 letter lie above 0x7F. "Ä" is C3 84 and becomes "%C3%84"; "{" becomes
    // "%7B".
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Adds the raw-bytes export to the inherited JSON calls, along with checks for refusals and for
// the files left behind.
struct FilesCommands : pv::testing::FamilyTest {
    // The header goes out exactly as given, so the caller has to encode it. The host is a
    // parameter so that a test can pass a recording one and look at the save dialog.
    auto export_call(shell::Host& on, std::string meta_header, std::string body = k_png) -> shell::Answer {
        return answer_of(on, shell::FakeCall::raw("export_save_image", std::move(body),
                                                  {{"x-plovan-export-meta", std::move(meta_header)}}));
    }
    // Encodes the description and uses the fixture's own host, whose dialogs count as cancelled
    // unless an answer was queued.
    auto export_meta(std::string_view meta_json, std::string body = k_png) -> shell::Answer {
        return export_call(host, uri_encoded(meta_json), std::move(body));
    }
    // The assertion on the kind leaves only this helper, not the calling test. An empty
    // reason_prefix matches every reason, so such a case pins the kind and the field alone.
    void expect_invalid(const shell::Answer& a, std::string_view field, std::string_view reason_prefix) {
        ASSERT_EQ(a.kind, AnswerKind::Error) << a.body;
        auto v = parsed(a);
        EXPECT_EQ(text_of(v.find("kind")), "invalidInput") << a.body;
        EXPECT_EQ(text_of(v.find("field")), field) << a.body;
        EXPECT_THAT(text_of(v.find("reason")), StartsWith(std::string(reason_prefix))) << a.body;
    }
    void set_library_root(const fs::path& root) {
        fs::create_directories(root);
        // Changed through the store of the running context, so the next export sees the new root
        // without another load().
        ASSERT_THAT(app->settings->change([&](Settings& s) { s.library_root = root.string(); }), IsOk());
    }
    auto files_below(const fs::path& root) -> std::vector<std::string> {
        std::vector<std::string> out;
        if (!fs::exists(root)) return out;
        // The iterator doesn't descend into linked folders, and is_directory() follows a link, so
        // a link to a folder is neither entered nor listed. Empty folders don't show up either.
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
        // Directory iteration has no fixed order, so the list is sorted to be comparable with a
        // literal one.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FilesCommands, FilePickCancelledAnswersAnEmptyList) {
    auto a = call("file_pick", R"({"req":{"purpose":"printcheck"}})");
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    EXPECT_EQ(a.body, "[]");
    // The recorded dialog proves that the empty list comes from cancelling and not from a call
    // that stopped earlier.
    EXPECT_THAT(host.operations(), ::testing::Contains("open:Motiv zum Prüfen wählen"));
}

TEST_F(FilesCommands, FilePickRegistersEveryChosenFileInTheDialogsOrder) {
    std::ofstream(home / "b.png") << k_png;
    std::ofstream(home / "a.txt") << "text";
    pv::testing::RecordingHost dialogs;
    // Queued against the alphabet, so an answer that sorted the files would fail below.
    dialogs.queue(std::vector<fs::path>{home / "b.png", home / "a.txt"});
    auto a = call_on(dialogs, "file_pick", R"({"req":{"purpose":"libraryImport","multiple":true}})");
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    ASSERT_EQ(dialogs.opens.size(), 1u);
    EXPECT_TRUE(dialogs.opens[0].multiple);
    EXPECT_FALSE(dialogs.opens[0].filter);
    auto v = parsed(a);
    ASSERT_EQ(v.as_array().size(), 2u);
    EXPECT_EQ(text_of(v.as_array()[0].find("name")), "b.png");
    // The home folder is shortened to "~" for display; the full path is reached only through the
    // handle id, as the loop below checks.
    EXPECT_EQ(text_of(v.as_array()[0].find("displayPath")), "~/b.png");
    EXPECT_EQ(text_of(v.as_array()[0].find("mime")), "image/png");
    EXPECT_EQ(text_of(v.as_array()[1].find("name")), "a.txt");
    for (const auto& h : v.as_array()) {
        EXPECT_EQ(text_of(h.find("source")), "dialog");
        // An id that isn't registered gives an empty path here, so the comparison fails instead of
        // the lookup being dereferenced.
        EXPECT_EQ(lookup_file_handle(app->handles, text_of(h.find("id"))).value_or(""),
                  home / text_of(h.find("name")));
    }
}

TEST_F(FilesCommands, FilePickWithAFileThatCannotBeRegisteredAnswersItsError) {
    std::ofstream(home / "da.png") << k_png;
    // weg.png is never created. One file that can't be registered turns the whole call into an
    // error, even though da.png before it is fine.
    host.queue_dialog_answer({home / "da.png", home / "weg.png"});
    auto a = call("file_pick", R"({"req":{"purpose":"openAny","multiple":true}})");
    ASSERT_EQ(a.kind, AnswerKind::Error) << a.body;
    EXPECT_EQ(text_of(parsed(a).find("kind")), "io");
}

TEST_F(FilesCommands, FilePickRefusesUnknownOrMissingPurposes) {
    auto unknown = call("file_pick", R"({"req":{"purpose":"photo"}})");
    // Arguments that can't be decoded are answered as Text, unlike an Error, whose body is JSON
    // with a kind.
    EXPECT_EQ(unknown.kind, AnswerKind::Text);
    EXPECT_THAT(unknown.body, HasSubstr("unknown variant `photo`, expected one of `printcheck`, `mockupDesign`, "
                                        "`socialImage`, `bgremove`, `libraryImport`, `packImport`, `openAny`"));
    auto wrong_type = call("file_pick", R"({"req":{"purpose":3}})");
    EXPECT_EQ(wrong_type.kind, AnswerKind::Text);
    EXPECT_THAT(wrong_type.body, HasSubstr("invalid type"));
    auto missing = call("file_pick", R"({"req":{"multiple":true}})");
    EXPECT_EQ(missing.kind, AnswerKind::Text);
    EXPECT_THAT(missing.body, HasSubstr("missing field `purpose`"));
    // Still empty after all three calls, so the arguments are decoded before a dialog opens.
    EXPECT_TRUE(host.operations().empty());
}

TEST_F(FilesCommands, SamplesListsTheRegularFilesInByteOrderWithFreshHandles) {
    EXPECT_EQ(call("samples_list").body, R"({"samples":[]})");
    const auto samples = app->packs_dir / "samples";
    // A folder between the files, which the listing has to leave out.
    fs::create_directories(samples / "unterordner");
    std::ofstream(samples / "druck-test_motiv.png") << k_png;
    std::ofstream(samples / "Aepfel.png") << k_png;
    auto first = parsed(call("samples_list"));
    // A copy that has to stay alive, because a and b below refer into it.
    const auto listed = *first.find("samples");
    ASSERT_EQ(listed.as_array().size(), 2u) << json::to_text(first, json::Style::Compact);
    const auto& a = listed.as_array()[0];
    const auto& b = listed.as_array()[1];
    // Written second but listed first, since "A" (0x41) sorts before "d" (0x64).
    EXPECT_EQ(text_of(a.find("id")), "Aepfel");
    EXPECT_EQ(text_of(b.find("id")), "druck-test_motiv");
    // Made from the id: "druck-test_motiv" has its hyphen and underscore turned into spaces and
    // its first letter raised.
    EXPECT_EQ(text_of(b.find("title")), "Druck test motiv");
    EXPECT_EQ(text_of(b.find("description")), "Beispieldatei zum Ausprobieren der Druckprüfung.");
    EXPECT_EQ(text_of(b.find("handle")->find("source")), "sample");

    auto second = parsed(call("samples_list"));
    // The same file gets another handle id on the next listing, so a handle id can't serve to
    // recognise a sample; the sample's own id can.
    EXPECT_NE(text_of(second.find("samples")->as_array()[0].find("handle")->find("id")),
              text_of(a.find("handle")->find("id")));
}

TEST_F(FilesCommands, ExportDescriptionIsCheckedBeforeAnyDialog) {
    struct Case {
        std::optional<std::string> header;  // as sent, not encoded
        std::string field;
        std::string reason;
    };
    // The cases go from the outside in: no header, a header with unencoded non-ASCII text, which
    // counts as missing, an encoded byte FF that is not valid UTF-8, then text that is no JSON,
    // and last JSON with a wrong or missing field.
    const Case cases[] = {
        {std::nullopt, "x-plovan-export-meta", "Der Kopf mit den Bildangaben fehlt"},
        {R"({"fileName":"Äpfel","format":"png","destination":{"kind":"dialog"}})", "x-plovan-export-meta",
         "Der Kopf mit den Bildangaben fehlt"},
        {"%7B%22fileName%22%3A%22%FF%22%7D", "x-plovan-export-meta", "Die Bildangaben sind nicht lesbar kodiert"},
        {uri_encoded("{nicht json"), "x-plovan-export-meta", "Die Bildangaben sind ungültig: "},
        {uri_encoded(R"({"fileName":"a","format":"jpg","destination":{"kind":"dialog"}})"), "x-plovan-export-meta",
         "Die Bildangaben sind ungültig: unknown variant `jpg`"},
        {uri_encoded(R"({"fileName":"a","format":"png","destination":{"kind":"project","projectId":"p"}})"),
         "x-plovan-export-meta", "Die Bildangaben sind ungültig: missing field `folder`"},
        {uri_encoded(R"({"format":"png","destination":{"kind":"dialog"}})"), "x-plovan-export-meta",
         "Die Bildangaben sind ungültig: missing field `fileName`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<kein Kopf>"));
        std::vector<shell::Header> headers;
        if (c.header) headers.push_back({"x-plovan-export-meta", *c.header});
        expect_invalid(answer_of(host, shell::FakeCall::raw("export_save_image", k_png, headers)), c.field, c.reason);
    }
    // A JSON body instead of raw bytes, with a fine description.
    auto meta = uri_encoded(R"({"fileName":"a","format":"png","destination":{"kind":"dialog"}})");
    // Built from its parts to combine a JSON body with a valid header, so that only the kind of
    // body can be the reason for the refusal.
    auto json_body = std::make_shared<shell::FakeCall>(shell::CallParts{
        "export_save_image", "main", shell::BodyKind::Json, "{}", {{"x-plovan-export-meta", meta}}});
    expect_invalid(answer_of(host, json_body), "body", "Das Bild muss als Rohdaten kommen");
    // All calls above share this host, so one dialog in any case would show here.
    EXPECT_TRUE(host.operations().empty());
}

TEST_F(FilesCommands, DialogExportCancelledLeavesNothingAndChosenPathIsWrittenAsChosen) {
    auto cancelled = export_meta(R"({"fileName":"Mein Motiv.png","format":"png","destination":{"kind":"dialog"}})");
    EXPECT_EQ(cancelled.kind, AnswerKind::Result);
    EXPECT_EQ(cancelled.body, "null");

    pv::testing::RecordingHost dialogs;
    // The upper-case ending is neither of the filter's two extensions, yet the file must keep
    // exactly this name.
    const auto target = home / "gewählt.JPEG";
    dialogs.queue(std::vector<fs::path>{target});
    auto a = export_call(dialogs, uri_encoded(R"({"fileName":"x/Mein Motiv.jpg","format":"jpeg","destination":{"kind":"dialog"}})"),
                         k_jpeg);
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    ASSERT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(dialogs.saves[0].title, "Bild speichern");
    // The dialog gets the name as the page sent it, including the "x/" in front.
    EXPECT_EQ(dialogs.saves[0].proposed_name, "x/Mein Motiv.jpg");
    ASSERT_TRUE(dialogs.saves[0].filter);
    EXPECT_EQ(dialogs.saves[0].filter->name, "JPEG-Bild");
    EXPECT_EQ(dialogs.saves[0].filter->extensions, (std::vector<std::string>{"jpg", "jpeg"}));
    EXPECT_EQ(read(target), k_jpeg);
    EXPECT_EQ(text_of(parsed(a).find("source")), "export");
    // A single entry shows that the cancelled call wrote nothing and that no helper file stayed
    // beside the target.
    EXPECT_EQ(files_below(home), std::vector<std::string>{"gewählt.JPEG"});
}

TEST_F(FilesCommands, ContentErrorsComeAfterTheDialogAndWriteNothing) {
    const auto target = home / "bild.png";
    host.queue_dialog_answer({target});
    // Declares png but sends JPEG bytes. The description itself is fine, so the mismatch is found
    // only once the path has been chosen.
    auto a = export_meta(R"({"fileName":"bild","format":"png","destination":{"kind":"dialog"}})", k_jpeg);
    expect_invalid(a, "format", "Der Inhalt passt nicht zum angegebenen Format");
    EXPECT_THAT(host.operations(), ::testing::Contains("save:Bild speichern"));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(FilesCommands, LibraryExportGoesIntoTheSubfolderBelowTheRoot) {
    const auto root = dir / "bibliothek";
    auto none = export_meta(R"({"fileName":"a","format":"png","destination":{"kind":"library","subfolder":"Export"}})");
    ASSERT_EQ(none.kind, AnswerKind::Error);
    EXPECT_EQ(text_of(parsed(none).find("kind")), "libraryNotConfigured");

    set_library_root(root);
    // The outer slashes are dropped: "/Export/Social/" ends up as Export/Social below the root,
    // not as an absolute path.
    const std::string meta = R"({"fileName":"Schnitt","format":"png","destination":{"kind":"library","subfolder":"/Export/Social/"}})";
    ASSERT_EQ(export_meta(meta).kind, AnswerKind::Result);
    // The same description again must not overwrite the first file, so the name gets a number.
    auto second = export_meta(meta);
    ASSERT_EQ(second.kind, AnswerKind::Result) << second.body;
    EXPECT_EQ(text_of(parsed(second).find("name")), "Schnitt (2).png");
    // The numbered file sorts first because a space (0x20) comes before a dot (0x2E).
    EXPECT_EQ(files_below(root), (std::vector<std::string>{"Export/Social/Schnitt (2).png", "Export/Social/Schnitt.png"}));
}

TEST_F(FilesCommands, HostileLibrarySubfoldersAreRefusedAndNothingIsWrittenOutside) {
    const auto root = dir / "bibliothek";
    set_library_root(root);
    const auto outside = dir / "draussen";
    fs::create_directories(outside);
    // A link inside the root that leads out of it; its name looks harmless, so checking the text
    // of the path alone would let it pass.
    fs::create_symlink(outside, root / "verweis");
    struct Case {
        std::string subfolder;  // JSON text of the string
        std::string field;
        std::string reason;
    };
    // "Export/../../draussen" would climb from the root to its sibling folder. The backslash case
    // shows that ".." is also found between backslashes, and ".PLOVAN" that the reserved name is
    // compared without regard to case.
    const Case cases[] = {
        {R"("..")", "path", "`..` im Pfad"},
        {R"("Export/../../draussen")", "path", "`..` im Pfad"},
        {R"("C:/Windows")", "path", ""},
        {R"("\\\\server\\share\\..\\x")", "path", "`..` im Pfad"},
        {R"("Ex\u0001port")", "path", ""},
        {R"("verweis")", "path", ""},
        {R"("verweis/tiefer")", "path", ""},
        {R"(".plovan/meta")", "destination", "In den Ordner .plovan kann nicht gespeichert werden"},
        {R"(".PLOVAN")", "destination", "In den Ordner .plovan kann nicht gespeichert werden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subfolder);
        auto a = export_meta(R"({"fileName":"a","format":"png","destination":{"kind":"library","subfolder":)" +
                             c.subfolder + "}}");
        expect_invalid(a, c.field, c.reason);
    }
    EXPECT_TRUE(files_below(outside).empty());
    // files_below() skips folders, so this also catches an empty "tiefer" created through the
    // link.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(files_below(root).empty());
}

}  // namespace
}  // namespace pv::commands
