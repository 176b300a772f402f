#include "core/error/display.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace pv {
namespace {

// The description the C library gives, so the rows do not depend on its wording.
auto os_text(int code) -> std::string { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

auto io(IoOp op, std::optional<std::filesystem::path> path, int code = ENOENT) -> IoError {
    return IoError{op, std::move(path), SystemError::from_errno(code)};
}

struct Case {
    std::string name;
    CoreError error;
    std::string expected;
};

auto cases() -> std::vector<Case> {
    const auto enoent = os_text(ENOENT);
    const IoError sample_io = io(IoOp::Read, "/tmp/a.png");
    const std::string sample_io_text = "Read /tmp/a.png: " + enoent;
    std::vector<Case> c = {
        // CoreError's own variants
        {"CoreInvalidInput", invalid_input_error("name", "zu lang"), "ungültige Eingabe `name`: zu lang"},
        {"CoreNotFoundSetupPack", not_found_error(EntityKind::SetupPack, "blender-basis"),
         "SetupPack `blender-basis` unbekannt"},
        {"CoreNotFoundGarmentColor", not_found_error(EntityKind::GarmentColor, "navy"), "GarmentColor `navy` unbekannt"},
        {"CoreCancelled", CoreError::Cancelled{}, "abgebrochen"},
        {"CoreBusyWithJob", CoreError::Busy{{BusyReason::JobRunning, "j-1"}},
         "beschäftigt: BusyInfo { reason: JobRunning, job_id: Some(\"j-1\") }"},
        {"CoreBusyWithoutJob", CoreError::Busy{{BusyReason::UpdateRunning, std::nullopt}},
         "beschäftigt: BusyInfo { reason: UpdateRunning, job_id: None }"},
        {"CorePlanExpired", CoreError::PlanExpired{"p-9"}, "Plan `p-9` abgelaufen oder unbekannt"},
        {"CoreInternal", internal_error("Zustand kaputt"), "Zustand kaputt"},
        {"CoreInternalEmpty", internal_error(""), ""},
        {"CorePath", PathError::Escapes, "Pfad verlässt den erlaubten Ordner"},
        {"CoreIo", sample_io, sample_io_text},
        // IoError forms
        {"IoWithoutPath", io(IoOp::Rename, std::nullopt), "Rename : " + enoent},
        {"IoInvalidUtf8Path", io(IoOp::CreateDir, std::filesystem::path("/tmp/a\xFF" "b")),
         "CreateDir /tmp/a\xEF\xBF\xBD" "b: " + enoent},
        {"IoCustomSource", IoError{IoOp::Spawn, "/usr/bin/x", SystemError::custom(EINVAL, "Prozess endete mit 3")},
         "Spawn /usr/bin/x: Prozess endete mit 3"},
        // VerifyError
        {"VerifyChecksum", VerifyError::ChecksumMismatch{"a.zip", "ab12", "cd34"},
         "Prüfsumme von a.zip stimmt nicht (erwartet ab12, erhalten cd34)"},
        {"VerifySignature", VerifyError::Signature{"falsches Format"}, "Signatur ungültig: falsches Format"},
        {"VerifyKeyNotAllowed", VerifyError::KeyNotAllowed{"ABCD"}, "Schlüssel nicht erlaubt: ABCD"},
        {"VerifyKeyExpired", VerifyError::KeyExpired{"ABCD"}, "Schlüssel abgelaufen: ABCD"},
        {"VerifyIo", VerifyError(sample_io), sample_io_text},
        {"VerifyCancelled", VerifyError::Cancelled{}, "abgebrochen"},
        // ArchiveError
        {"ArchiveInvalid", ArchiveError::Invalid{"kein Zip"}, "Archiv ungültig: kein Zip"},
        {"ArchiveUnsafeEntry", ArchiveError::UnsafeEntry{"../x", UnsafeEntryReason::ParentTraversal},
         "unsicherer Eintrag `../x`: ParentTraversal"},
        {"ArchiveUnsafeSymlink", ArchiveError::UnsafeEntry{"l", UnsafeEntryReason::SymlinkEscape},
         "unsicherer Eintrag `l`: SymlinkEscape"},
        {"ArchiveTooLarge", ArchiveError::TooLarge{10737418240}, "Archiv zu groß (Grenze 10737418240 Bytes)"},
        {"ArchiveUnsupported", ArchiveError::Unsupported{"rar"}, "Archivart nicht unterstützt: rar"},
        {"ArchiveIo", ArchiveError(sample_io), sample_io_text},
        {"ArchiveCancelled", ArchiveError::Cancelled{}, "abgebrochen"},
        // InstallError
        {"InstallCatalog", InstallError(CatalogError(CatalogError::NotFound{"krita"})), "nicht im Katalog: krita"},
        {"InstallDownload", InstallError(DownloadError(DownloadError::InsecureUrl{"http://x"})),
         "unsichere Adresse: http://x"},
        {"InstallVerify", InstallError(VerifyError(VerifyError::KeyExpired{"K"})), "Schlüssel abgelaufen: K"},
        {"InstallArchive", InstallError(ArchiveError(ArchiveError::Invalid{"kaputt"})), "Archiv ungültig: kaputt"},
        {"InstallIo", InstallError(sample_io), sample_io_text},
        {"InstallNotFound", InstallError::NotFound{"inst-1"}, "Installation `inst-1` unbekannt"},
        {"InstallPlanExpired", InstallError::PlanExpired{"p1"}, "Plan `p1` abgelaufen oder unbekannt"},
        {"InstallConsentMismatch", InstallError::ConsentMismatch{"p1"}, "Zustimmung passt nicht zum Plan `p1`"},
        {"InstallVerificationFailed", InstallError::VerificationFailed{"Datei fehlt"}, "Inhalt unerwartet: Datei fehlt"},
        {"InstallDiskFull", InstallError::DiskFull{"/home/anna/Programme", 5000000, 1200},
         "nicht genug Platz in /home/anna/Programme: 5000000 Bytes nötig, 1200 frei"},
        {"InstallDiskFullInvalidUtf8", InstallError::DiskFull{std::filesystem::path("/x\xC3"), 1, 0},
         "nicht genug Platz in /x\xEF\xBF\xBD: 1 Bytes nötig, 0 frei"},
        {"InstallInvalidInput", InstallError::InvalidInput{"programId", "leer"}, "ungültige Eingabe `programId`: leer"},
        {"InstallProgramRunning", InstallError::ProgramRunning{}, "Programm läuft noch"},
        {"InstallProcess", InstallError::Process{"hdiutil: 1"}, "Hilfsprogramm fehlgeschlagen: hdiutil: 1"},
        {"InstallCancelled", InstallError::Cancelled{}, "abgebrochen"},
        // DetectError
        {"DetectIo", DetectError(sample_io), sample_io_text},
        {"DetectNotRecognized", DetectError::NotRecognized{"blender", "/opt/b\xFF"},
         "keine blender-Installation erkannt in /opt/b\xEF\xBF\xBD"},
        {"DetectUnknownProgram", DetectError::UnknownProgram{"gimp"}, "unbekanntes Programm `gimp`"},
        // LaunchError
        {"LaunchUnknownProgram", LaunchError::UnknownProgram{"gimp"}, "Programm `gimp` unbekannt"},
        {"LaunchNotLaunchable", LaunchError::NotLaunchable{"keine Startdatei"},
         "Installation nicht startbar: keine Startdatei"},
        {"LaunchSpawn", LaunchError::Spawn{"krita", "Datei fehlt"}, "Start von krita fehlgeschlagen: Datei fehlt"},
        // SetupError
        {"SetupInvalidPack", SetupError::InvalidPack{"kein Name"}, "Paket ungültig: kein Name"},
        {"SetupNotFound", SetupError::NotFound{"inkscape-basis"}, "Paket `inkscape-basis` unbekannt"},
        {"SetupUnsupported", SetupError::Unsupported{"blender-basis", SetupUnsupportedReason::NoPack},
         "Einrichtung nicht möglich (blender-basis): NoPack"},
        {"SetupPlanExpired", SetupError::PlanExpired{"s1"}, "Plan `s1` abgelaufen oder unbekannt"},
        {"SetupConflict", SetupError::Conflict{{"/a/b.xml", "/c \"d\""}},
         "Konflikt bei [\"/a/b.xml\", \"/c \\\"d\\\"\"]"},
        {"SetupConflictEmpty", SetupError::Conflict{{}}, "Konflikt bei []"},
        {"SetupInvalidInput", SetupError::InvalidInput{"scope", "leer"}, "ungültige Eingabe `scope`: leer"},
        {"SetupProcess", SetupError::Process{"fc-cache: 1"}, "Hilfsprogramm fehlgeschlagen: fc-cache: 1"},
        {"SetupPath", SetupError(PathError::LinkInPath),
         "Verknüpfung (Symlink oder Junction) im Pfad: Plovan Studio schreibt nicht durch Verknüpfungen"},
        {"SetupIo", SetupError(sample_io), sample_io_text},
        {"SetupCancelled", SetupError::Cancelled{}, "abgebrochen"},
        // LibraryError
        {"LibraryNotConfigured", LibraryError::NotConfigured{}, "Bibliothek nicht eingerichtet"},
        {"LibraryRootInvalid", LibraryError::RootInvalid{RootInvalidReason::InsideAppData},
         "Wurzelordner ungültig: InsideAppData"},
        {"LibraryNotFound", LibraryError::NotFound{"e1"}, "Eintrag `e1` unbekannt"},
        {"LibraryPackInvalid", LibraryError::PackInvalid{"kein Manifest"}, "Austauschpaket ungültig: kein Manifest"},
        {"LibraryInvalidInput", LibraryError::InvalidInput{"tags", "zu viele"}, "ungültige Eingabe `tags`: zu viele"},
        {"LibraryArchive", LibraryError(ArchiveError(ArchiveError::Cancelled{})), "abgebrochen"},
        {"LibraryPath", LibraryError(PathError::Empty), "leerer Pfad"},
        {"LibraryIo", LibraryError(sample_io), sample_io_text},
        {"LibraryCancelled", LibraryError::Cancelled{}, "abgebrochen"},
        // PrintError
        {"PrintDecode", PrintError::Decode{"abgeschnitten"}, "Bild nicht lesbar: abgeschnitten"},
        {"PrintTooLarge", PrintError::TooLarge{20000, 15000, 250000000},
         "Bild zu groß: 20000 x 15000 (höchstens 250000000 Pixel)"},
        {"PrintUnsupportedFormat", PrintError::UnsupportedFormat{"bmp"}, "Format `bmp` nicht unterstützt"},
        {"PrintUnknownProfile", PrintError::UnknownProfile{"dtg"}, "Profil unbekannt: dtg"},
        {"PrintEncode", PrintError::Encode{"voll"}, "Kodierung fehlgeschlagen: voll"},
        {"PrintInvalidInput", PrintError::InvalidInput{"dpi", "zu klein"}, "ungültige Eingabe `dpi`: zu klein"},
        {"PrintIo", PrintError(sample_io), sample_io_text},
        {"PrintCancelled", PrintError::Cancelled{}, "abgebrochen"},
        // ProjectError
        {"ProjectNotFound", ProjectError::NotFound{"Sommer"}, "Projekt `Sommer` unbekannt"},
        {"ProjectTemplateNotFound", ProjectError::TemplateNotFound{"leer"}, "Vorlage `leer` unbekannt"},
        {"ProjectInvalidInput", ProjectError::InvalidInput{"name", "leer"}, "ungültige Eingabe `name`: leer"},
        {"ProjectPath", ProjectError(PathError::ReservedName), "reservierter Name"},
        {"ProjectIo", ProjectError(sample_io), sample_io_text},
        // Nesting: the innermost text, unchanged
        {"InstallDownloadChecksumThreeDeep",
         InstallError(DownloadError(VerifyError(VerifyError::ChecksumMismatch{"f.tar", "e", "a"}))),
         "Prüfsumme von f.tar stimmt nicht (erwartet e, erhalten a)"},
        {"CatalogDownloadCancelled", CatalogError(DownloadError(DownloadError::Cancelled{})), "abgebrochen"},
    };
    // Every PathError text, exact bytes.
    const std::pair<PathError, std::string> path_texts[] = {
        {PathError::Empty, "leerer Pfad"},
        {PathError::Absolute, "absoluter Pfad"},
        {PathError::DriveOrUnc, "Laufwerks- oder UNC-Präfix"},
        {PathError::ParentTraversal, "`..` im Pfad"},
        {PathError::CurrentDirOrEmpty, "`.` oder leere Komponente im Pfad"},
        {PathError::InvalidChars, "unzulässige Zeichen"},
        {PathError::ReservedName, "reservierter Name"},
        {PathError::TrailingDotOrSpace, "Komponente endet mit Punkt oder Leerzeichen"},
        {PathError::TooLong, "Komponente zu lang"},
        {PathError::Escapes, "Pfad verlässt den erlaubten Ordner"},
        {PathError::LinkInPath,
         "Verknüpfung (Symlink oder Junction) im Pfad: Plovan Studio schreibt nicht durch Verknüpfungen"},
    };
    for (const auto& [e, text] : path_texts) c.push_back({"Path" + std::string(path_error_name(e)), e, text});
    // Every IoOp name.
    const std::pair<IoOp, std::string> ops[] = {
        {IoOp::Read, "Read"},         {IoOp::Write, "Write"}, {IoOp::Rename, "Rename"},
        {IoOp::Remove, "Remove"},     {IoOp::CreateDir, "CreateDir"}, {IoOp::Copy, "Copy"},
        {IoOp::Metadata, "Metadata"}, {IoOp::Spawn, "Spawn"}, {IoOp::Mount, "Mount"},
    };
    for (const auto& [op, name] : ops) c.push_back({"IoOp" + name, io(op, "/p"), name + " /p: " + enoent});
    return c;
}

TEST(ErrorDisplay, EveryVariantHasItsExactText) {
    for (const auto& c : cases()) {
        EXPECT_EQ(display_text(c.error), c.expected) << c.name;
    }
}

TEST(ErrorDisplay, FormatterGivesTheDisplayText) {
    const CoreError e = LibraryError(LibraryError::NotConfigured{});
    EXPECT_EQ(fmt::format("Start: {}", e), "Start: Bibliothek nicht eingerichtet");
    EXPECT_EQ(fmt::format("{}", IoError{IoOp::Write, "/x", SystemError::custom(EIO, "weg")}), "Write /x: weg");
}

TEST(ErrorDisplay, AppendsToWhatIsAlreadyThere) {
    std::string out = "Bibliothek: ";
    fmt_core_error(out, CoreError::Cancelled{});
    EXPECT_EQ(out, "Bibliothek: abgebrochen");
}

}  // namespace
}  // namespace pv
