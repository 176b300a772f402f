/*
 * Exports the diagnostics archive from a made-up home folder and reads the zip back to check its
 * entries, their order and that no personal data is left in them. The fixture's constructor fills
 * the input with the home path and user name in several forms; a test then adds logs or changes
 * the input before it writes the archive. Further cases make the write fail and check that the
 * error names the destination and that no temporary file stays behind. Log ages are set
 * explicitly, as the choice of logs depends on them.
 */
#include "core/app/diagnostics.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/app/misc_ops.h"
#include "core/error/display.h"
#include "core/jobs/history.h"
#include "core/settings/settings.h"
#include "core/state/state_store.h"
#include "ops_test_support.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

// libarchive hands out entry names only in the reader's locale.
class Utf8Locale {
public:
    // Calling setlocale with a null pointer only asks for the current locale. The answer is copied
    // into old_ before the body runs, since the next setlocale call may overwrite the returned
    // string. The locale belongs to the whole process, so the destructor puts it back.
    Utf8Locale() : old_(std::setlocale(LC_CTYPE, nullptr)) { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, old_.c_str()); }

private:
    std::string old_;
};

auto read_zip(const fs::path& path) -> Entries {
    Utf8Locale locale;
    Entries entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, path.c_str(), 16384) != ARCHIVE_OK) {
        // A non-fatal failure is used because the ASSERT macros need a function that returns void.
        ADD_FAILURE() << "cannot open " << path << ": " << archive_error_string(a);
        archive_read_free(a);
        return entries;
    }
    archive_entry* entry = nullptr;
    int r = 0;
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        std::string content;
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
        // The loop ends at 0, the end of the entry, or at a negative value, which is an error;
        // only the first is accepted.
        EXPECT_EQ(n, 0) << archive_error_string(a);
        const char* name = archive_entry_pathname_utf8(entry);
        entries.emplace_back(name ? name : "<unnamed>", std::move(content));
    }
    // The header loop also stops on a damaged archive, so a clean end is told apart from an error
    // here, before the reader and its error text are freed.
    EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
    archive_read_free(a);
    return entries;
}

// The names of the central directory that carry the UTF-8 flag (bit 11).
auto utf8_flagged_names(const fs::path& path) -> std::vector<std::string> {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads two bytes, low byte first, as zip stores them: 00 08 gives 0x0800. The cast to
    // unsigned char keeps bytes from 0x80 up from turning negative and filling the upper bits.
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    std::vector<std::string> names;
    // PK 01 02 starts each header of the central directory. Counted from there, the flags are at
    // 8, the length of the name at 28 and the name itself at 46, after the fixed part.
    for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        if (u16(at + 8) & 0x800) names.push_back(bytes.substr(at + 46, u16(at + 28)));
    }
    return names;
}

auto names_of(const Entries& entries) -> std::vector<std::string> {
    std::vector<std::string> names;
    for (const auto& [name, content] : entries) names.push_back(name);
    return names;
}

auto lower(std::string text) -> std::string {
    // tolower is undefined for negative values, so the character is taken as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

auto temp_files_in(const fs::path& folder) -> std::vector<std::string> {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().starts_with(".plovan-")) found.push_back(entry.path().string());
    }
    return found;
}

// Sets the modification time back, so the order of the logs doesn't depend on how fast the test
// wrote them.
void set_age(const fs::path& path, int hours_old) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours_old));
}

class Diagnostics : public ::testing::Test {
protected:
    Diagnostics() {
        home_ = (dir_.path() / "home" / "annamaier").string();
        data_ = fs::path(home_) / ".local" / "share" / "plovan";
        logs_ = data_ / "logs";
        out_ = dir_.path() / "ausgabe";
        fs::create_directories(out_);

        input_.logs_dir = logs_;
        input_.scrub = ScrubContext{home_, {"annamaier", "AnnaMaier"}};
        auto& c = input_.contents;
        // Without a home folder the paths stay absolute here, which leaves the shortening to the
        // scrubbing during the export.
        c.app_info = app_info_json_pretty(build_app_info(facts(), std::nullopt));
        c.settings = settings_to_json_pretty(
            default_settings({fs::path(home_) / ".config" / "plovan", data_, fs::path(home_) / "Dokumente"}));
        PersistedState state = empty_persisted_state();
        state.library_root = home_ + "/Bibliothek";
        // Backslashes after the home folder check that it is recognised without a slash following
        // it.
        state.manual_installations.push_back({"manual:1", "gimp", home_ + "\\Programme\\GIMP"});
        c.state = state_to_json_pretty(state);
        c.catalog_status = "{\n  \"sourceUrl\": \"file://" + home_ + "/katalog.json\",\n  \"lastError\": null\n}";
        c.network = "{\n  \"requests\": []\n}";
        JobRecord record;
        record.info.id = "0b1c5a2e-1111-4222-8333-444455556666";
        record.info.subject = "Export nach " + home_ + "/Export";
        record.finished_at = "2026-12-18T10:00:00Z";
        c.jobs = jobs_json_pretty({record});
        c.packs = packs_text({{"krita-basis", "1.2.0"}, {"gimp-basis", "0.9.1"}},
                             {{"inkscape-basis", "Manifest fehlt in " + home_ + "/packs"}});
    }

    auto facts() const -> AppInfoFacts {
        return AppInfoFacts{"0.1.0", "Linux (Debian GNU/Linux 12)", Os::Linux, HostArch::X86_64, data_, logs_,
                            BuildChannel::Stable};
    }

    void write_logs() {
        const std::string line = "INFO Sitzung von annamaier, Ordner " + home_ + "/Projekte\n";
        // Day 14 becomes 96 hours old and day 17 becomes 24. With day 18 at one hour, the three
        // newest are 18, 17 and 16.
        for (int day = 14; day <= 17; ++day) {
            const auto name = "plovan." + std::to_string(day) + ".log";
            dir_.file(logs_.lexically_relative(dir_.path()) / name, "Tag " + std::to_string(day) + "\n" + line);
            set_age(logs_ / name, 24 * (18 - day));
        }
        // The newest: 3 MiB, of which only the last 2 MiB are kept; its head
        // holds the home folder, which must not matter.
        std::string big = home_ + "\n" + std::string(1'048'576 - home_.size() - 1, 'a') +
                          std::string(2'097'152, 'b');
        // Home folder, line feed and filler make exactly 1,048,576 bytes, so a cut 2,097,152 bytes
        // before the end falls between the last "a" and the first "b".
        dir_.file(logs_.lexically_relative(dir_.path()) / "plovan.18.log", big);
        set_age(logs_ / "plovan.18.log", 1);
        // A folder and a symbolic link lie among the logs, and neither may appear in the archive.
        fs::create_directories(logs_ / "archiv");
        fs::create_symlink(logs_ / "plovan.14.log", logs_ / "neu.log");
    }

    testing::TempDir dir_;
    std::string home_;
    fs::path data_;
    fs::path logs_;
    fs::path out_;
    DiagnosticsInput input_;
    FileHandleRegistry handles_;
};

TEST_F(Diagnostics, WritesAllEntriesInOrderScrubbedWithTheThreeNewestLogs) {
    write_logs();
    const auto destination = out_ / std::string(k_diagnostics_file_name);
    auto info = export_diagnostics(destination, input_, handles_);
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->name, "plovan-studio-diagnose.zip");
    EXPECT_EQ(info->source, FileSource::Export);
    EXPECT_EQ(lookup_file_handle(handles_, info->id), destination);
    EXPECT_TRUE(temp_files_in(out_).empty());
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    // The archive must be readable like an ordinary file, not only by its owner as temporary files
    // often are.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const auto entries = read_zip(destination);
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"app-info.json", "settings.json", "state.json", "catalog-status.json",
                                        "network.json", "jobs.json", "packs.txt", "logs/plovan.18.log",
                                        "logs/plovan.17.log", "logs/plovan.16.log"}));
    ASSERT_EQ(entries.size(), 10u);

    // Scrubbing the absolute folders gives what abbreviating them would.
    EXPECT_EQ(entries[0].second, app_info_json_pretty(build_app_info(facts(), fs::path(home_))));
    EXPECT_EQ(entries[6].second,
              "krita-basis 1.2.0\ngimp-basis 0.9.1\nPROBLEM inkscape-basis: Manifest fehlt in ~/packs");
    // JSON doubles each backslash, so the file holds two where the path has one.
    EXPECT_NE(entries[2].second.find("\"~\\\\Programme\\\\GIMP\""), std::string::npos) << entries[2].second;
    EXPECT_EQ(entries[7].second, std::string(2'097'152, 'b'));
    // The bare user name becomes a placeholder, while inside the path the whole home folder
    // becomes "~".
    EXPECT_EQ(entries[8].second, "Tag 17\nINFO Sitzung von <benutzer>, Ordner ~/Projekte\n");

    for (const auto& [name, content] : entries) {
        EXPECT_EQ(content.find(home_), std::string::npos) << name;
        // Compared in lower case, so that AnnaMaier would be found as well.
        EXPECT_EQ(lower(content).find("annamaier"), std::string::npos) << name;
        EXPECT_EQ(content.find(dir_.path().string()), std::string::npos) << name;
    }
}

TEST_F(Diagnostics, WithoutLogsHoldsSevenEntriesAndAnEmptyPackList) {
    // The logs folder is not created in this test, so its absence must not be an error, and the
    // seven documents are written even when one is empty.
    input_.contents.packs = packs_text({}, {});
    EXPECT_EQ(input_.contents.packs, "");
    const auto destination = out_ / "d.zip";
    ASSERT_THAT(write_diagnostics_archive(destination, input_), IsOk());
    const auto entries = read_zip(destination);
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[6], (std::pair<std::string, std::string>{"packs.txt", ""}));
    EXPECT_EQ(entries[5].second.front(), '[');
    EXPECT_NE(entries[5].second.back(), '\n');
}

TEST_F(Diagnostics, LogTailsAreReadAsUtf8WithBrokenBytesReplaced) {
    // The literal is split because "b" would otherwise be read as another digit of the hex escape.
    // 0xff can't occur in UTF-8, and e2 82 is a three-byte character missing its last byte; each
    // of the two faults becomes one replacement character.
    dir_.file(logs_.lexically_relative(dir_.path()) / "kaputt.log", "a\xff" "b\xe2\x82");
    dir_.file(logs_.lexically_relative(dir_.path()) / "prüfung.log", "ok");
    // Five hours of age put this log after the one just written.
    set_age(logs_ / "prüfung.log", 5);
    ASSERT_THAT(write_diagnostics_archive(out_ / "d.zip", input_), IsOk());
    const auto entries = read_zip(out_ / "d.zip");
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[7].first, "logs/kaputt.log");
    EXPECT_EQ(entries[7].second, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    EXPECT_EQ(entries[8].first, "logs/prüfung.log");
    // Readers take a name without the flag for CP437; the flag makes it UTF-8
    // whatever the locale of the writing process was.
    EXPECT_EQ(utf8_flagged_names(out_ / "d.zip"), (std::vector<std::string>{"logs/prüfung.log"}));
}

TEST_F(Diagnostics, ReplacesAnExistingFile) {
    const auto destination = dir_.file("ausgabe/alt.zip", "alter Inhalt");
    ASSERT_THAT(write_diagnostics_archive(destination, input_), IsOk());
    // The old content was no zip at all, so seven readable entries show that it was replaced and
    // not added to.
    EXPECT_EQ(read_zip(destination).size(), 7u);
    EXPECT_TRUE(temp_files_in(out_).empty());
}

TEST_F(Diagnostics, AFailedRenameLeavesTheDestinationAndNoTemporaryFile) {
    const auto destination = out_ / "ordner.zip";
    // A file can't be renamed onto a folder, so the export gets as far as its last step and fails
    // there.
    fs::create_directories(destination / "drin");
    auto result = export_diagnostics(destination, input_, handles_);
    ASSERT_THAT(result, IsError());
    const auto* io = result.error().get_if<CoreError::Io>();
    ASSERT_NE(io, nullptr) << display_text(result.error());
    EXPECT_EQ(io->error.op, IoOp::Write);
    EXPECT_EQ(io->error.path, destination);
    EXPECT_TRUE(fs::is_directory(destination / "drin"));
    EXPECT_TRUE(temp_files_in(out_).empty());
}

TEST_F(Diagnostics, AFolderWithoutWritePermissionFailsNamingTheDestination) {
    const auto locked = dir_.path() / "gesperrt";
    // Mode 0755 on both folders lets another user enter them but not write.
    fs::create_directories(locked);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(locked.c_str(), 0755);
    const auto destination = locked / "d.zip";

    // The write runs in a child under another user id, because root is not held back by folder
    // permissions and the test itself must keep its own id. Changing ids needs root; otherwise the
    // child ends with 10 and the test fails.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group goes first, since the right to change it is lost with the user id. The child
        // leaves through _exit, so it doesn't run the parent's cleanup, and its exit code tells
        // which check failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        auto result = write_diagnostics_archive(destination, input_);
        if (result) ::_exit(11);
        const auto* io = result.error().get_if<CoreError::Io>();
        if (!io) ::_exit(12);
        if (io->error.op != IoOp::Write || io->error.path != destination) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(temp_files_in(locked).empty());
}

TEST(DiagnosticsLogs, ChoosesTheThreeNewestRegularFilesNewestFirst) {
    testing::TempDir dir;
    EXPECT_TRUE(select_diagnostics_logs(dir.path() / "fehlt").empty());
    for (int i = 0; i < 5; ++i) {
        const auto path = dir.file("log" + std::to_string(i), "x");
        set_age(path, (i * 7) % 5 + 1);  // ages 1, 3, 5, 2, 4 hours
    }
    // The files aged 1, 2 and 3 hours are log0, log3 and log1, an order that neither the names nor
    // the creation would give; log4 and log2 are older and drop out.
    EXPECT_EQ(select_diagnostics_logs(dir.path()),
              (std::vector<fs::path>{dir.path() / "log0", dir.path() / "log3", dir.path() / "log1"}));
}

}  // namespace
}  // namespace pv
