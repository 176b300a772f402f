// scripts/catalog-fill against the loopback HTTPS server, with artifacts and
// checksum files made here and served under names of the program's host policy.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

using test::HttpsServer;
using test::Route;

// The digest each artifact carries before the tool runs; a successful run has to replace it and a
// failed one has to leave it.
constexpr std::string_view k_stand_in = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Gives 64 lowercase digits, high half of each byte first: 0xaf becomes 'a' from 0xaf >> 4 = 10
// and 'f' from 0xaf & 15 = 15.
auto sha_hex(const std::string& data) -> std::string {
    unsigned char out[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : out) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// A status of -1 means that the command could not be started or did not exit normally.
struct Run {
    int status = -1;
    std::string output;
};

// The command goes through a shell, which splits options into words; paths are not quoted, so they
// must hold no spaces. Standard error is merged into the output, where the tests look for the
// messages.
auto run_fill(const std::filesystem::path& catalog, const std::string& options) -> Run {
    const std::string command = std::string(PV_SOURCE_DIR) + "/scripts/catalog-fill --build " + PV_BUILD_DIR + " " +
                                catalog.string() + " " + options + " 2>&1";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    // pclose waits for the command and answers a wait status, from which the exit code still has
    // to be extracted.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Parses the file anew at each call, so a caller can change its document without affecting the
// next one.
auto repository_catalog() -> json::Value {
    return json::parse(test::read_file(std::filesystem::path(PV_SOURCE_DIR) / "catalog/catalog.json")).value();
}

// An artifact of the repository's catalog with the test's address, names and limit.
auto artifact(const std::string& url, const std::string& file, const std::string& checksum_source,
              std::uint64_t cap = 1000) -> json::Value {
    // auto makes an object of its own here; a reference would dangle, because the parsed document
    // is a temporary that ends with this statement.
    auto a = repository_catalog().find("programs")->as_array()[0].find("releases")->as_array()[0].find("artifacts")->as_array()[0];
    a.set("os", json::Value("linux"));
    a.set("url", json::Value(url));
    a.set("fileName", json::Value(file));
    // No served body is 1 byte long (they have 700, 15 and 1000), so a correct size afterwards can
    // only come from the download.
    a.set("size", json::Value(std::uint64_t{1}));
    a.set("sha256", json::Value(std::string(k_stand_in)));
    a.set("checksumSource", json::Value(checksum_source));
    a.set("checksumOrigin", json::Value("upstream"));
    a.set("unpackedSizeMax", json::Value(cap));
    return a;
}

// The repository's catalog with one program of one release holding
// `artifacts`, so the document passes the program's own catalog rules.
auto catalog_of(std::vector<json::Value> artifacts) -> json::Value {
    // Builds from the inside out: the artifacts go into the release, the release into the program,
    // the program into the document. Members that are not replaced here keep the repository's
    // values.
    auto doc = repository_catalog();
    auto program = doc.find("programs")->as_array()[0];
    auto release = program.find("releases")->as_array()[0];
    auto list = json::Value::array();
    for (auto& a : artifacts) list.push(std::move(a));
    release.set("artifacts", std::move(list));
    auto releases = json::Value::array();
    releases.push(std::move(release));
    program.set("releases", std::move(releases));
    auto programs = json::Value::array();
    programs.push(std::move(program));
    doc.set("programs", std::move(programs));
    return doc;
}

// The trailing newline belongs to the form, since the results are compared with whole files byte
// for byte.
auto canonical(const json::Value& v) -> std::string { return json::to_text(v, json::Style::Indented) + "\n"; }

// Serves three small bodies and their checksum files from a local HTTPS server that answers for
// two host names. A test takes good_catalog, may add routes or change members, writes the catalog
// into dir_ and runs the tool with options(), which leads both names to the server. The file is
// then compared with what it should hold.
class CatalogFill : public ::testing::Test {
protected:
    CatalogFill() : server_(test::ServerMode::Normal, {"download.blender.org", "download.kde.org"}) {
        server_.route("/a.zip", Route{.body = a_});
        server_.route("/b.AppImage", Route{.body = b_});
        server_.route("/c.tar.xz", Route{.body = c_});
        // The three layouts of a publisher's checksum file.
        server_.route("/sums.sha256", Route{.body = sha_hex("other") + "  other.zip\n" + sha_hex(a_) + " *a.zip\n"});
        // A bare digest with no file name, so only the address ties it to b.AppImage.
        server_.route("/b.AppImage.sha256", Route{.body = sha_hex(b_) + "\n"});
        server_.route("/c.sha256sum", Route{.body = "SHA256 (c.tar.xz) = " + sha_hex(c_) + "\n"});
        // The checksum source of the last artifact in good_catalog: reachable, but a page with no
        // digests in it.
        server_.route("/release/", Route{.body = "<html>eine Seite, keine Prüfsummen</html>"});
    }
    // reach_server false: both names lead to port 1, where nothing listens.
    auto options(bool reach_server = true) const -> std::string {
        // The tool has to accept the test server's certificate, so it is given the server's CA
        // file.
        std::string o = "--trust-anchors " + server_.ca_file().string();
        for (const auto& [from, to] : server_.connect_to({"download.blender.org", "download.kde.org"}))
            o += " --connect-to " + from + "=" + (reach_server ? to : std::string("127.0.0.1:1"));
        return o;
    }
    // Tests rely on this order: index 0 is a.zip with a checksum list, index 1 is b.AppImage. The
    // last entry fetches a.zip again, but names a page as its checksum source.
    auto good_catalog() const -> json::Value {
        return catalog_of({artifact("https://download.blender.org/a.zip", "a.zip", "https://download.blender.org/sums.sha256"),
                           artifact("https://download.kde.org/b.AppImage", "b.AppImage",
                                    "https://download.kde.org/b.AppImage.sha256"),
                           artifact("https://download.kde.org/c.tar.xz", "c.tar.xz", "https://download.kde.org/c.sha256sum"),
                           artifact("https://download.blender.org/a.zip", "a.zip", "https://download.blender.org/release/")});
    }

    const std::string a_ = std::string(700, 'a');
    const std::string b_ = "AppImage-Inhalt";
    // Exactly as long as the default unpackedSizeMax of 1000, so the successful run also shows
    // that a body of the limit's size is accepted.
    const std::string c_ = std::string(1000, 'c');
    HttpsServer server_;
    test::TempDir dir_;
};

TEST_F(CatalogFill, WritesTheRealSizesAndDigestsInTheCanonicalForm) {
    const auto path = dir_ / "catalog.json";
    const auto before = good_catalog();
    test::write_file(path, json::to_text(before));  // compact: the tool writes the canonical form back

    const auto run = run_fill(path, options());
    ASSERT_EQ(run.status, 0) << run.output;

    auto expected = before;
    // One pair for each artifact of good_catalog, in its order; a_ comes twice because the first
    // and last artifacts share an address.
    const std::pair<std::uint64_t, std::string> real[] = {
        {a_.size(), sha_hex(a_)}, {b_.size(), sha_hex(b_)}, {c_.size(), sha_hex(c_)}, {a_.size(), sha_hex(a_)}};
    // A reference into expected, so the calls of set below change the document that is compared.
    auto& list = expected.find("programs")->as_array()[0].find("releases")->as_array()[0].find("artifacts")->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].set("size", json::Value(real[i].first));
        list[i].set("sha256", json::Value(real[i].second));
    }
    EXPECT_EQ(test::read_file(path), canonical(expected));
    EXPECT_NE(run.output.find("a.zip: 700 Bytes"), std::string::npos) << run.output;
    // A checksum source that is a page is not read as a checksum file.
    EXPECT_NE(run.output.find("keine Prüfsummendatei"), std::string::npos) << run.output;
}

// If the file were in another form, a successful run would also rewrite the layout of entries
// whose values did not change.
TEST(CatalogFillForm, TheRepositoryCatalogIsInTheFormTheToolWrites) {
    const auto text = test::read_file(std::filesystem::path(PV_SOURCE_DIR) / "catalog/catalog.json");
    auto parsed = json::parse(text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(canonical(*parsed), text);
}

// Each case breaks one thing about the first artifact or cuts off the network. Status 1 stands for
// a failed artifact and 3 for no connection.
TEST_F(CatalogFill, AnyFailureLeavesTheCatalogUnchangedAndSaysWhy) {
    struct Case {
        std::string name;
        std::function<void(json::Value&)> change;
        bool reach_server;
        int status;
        std::string says;
    };
    // The return type has to be spelled out: without it the lambda would return a copy, and the
    // changes would not reach the document.
    const auto first = [](json::Value& doc) -> json::Value& {
        return doc.find("programs")->as_array()[0].find("releases")->as_array()[0].find("artifacts")->as_array()[0];
    };
    // Lists a.zip with the digest of other content, so the file is found in the list but does not
    // match.
    server_.route("/wrong.sha256", Route{.body = sha_hex("anders") + "  a.zip\n"});
    // The limit of 699 is one byte below the 700 of a_, the smallest possible excess. The z.zip
    // case changes only the name, so the download works but sums.sha256 has no line for it.
    const std::vector<Case> cases = {
        {"the publisher's digest differs",
         [&](json::Value& d) { first(d).set("checksumSource", json::Value("https://download.blender.org/wrong.sha256")); },
         true, 1, "a.zip: Prüfsumme weicht ab"},
        {"the checksum file does not list the file",
         [&](json::Value& d) { first(d).set("fileName", json::Value("z.zip")); }, true, 1,
         "die Prüfsummendatei nennt z.zip nicht"},
        {"larger than its unpackedSizeMax",
         [&](json::Value& d) { first(d).set("unpackedSizeMax", json::Value(std::uint64_t{699})); }, true, 1,
         "a.zip: Antwort größer als erlaubt (699 Bytes)"},
        {"a host outside the policy",
         [&](json::Value& d) { first(d).set("url", json::Value("https://dl.example.org/a.zip")); }, true, 1,
         "a.zip: Host nicht erlaubt: dl.example.org"},
        {"not found", [&](json::Value& d) { first(d).set("url", json::Value("https://download.blender.org/gone.zip")); },
         true, 1, "a.zip: HTTP-Status 404 von download.blender.org"},
        {"no network", [](json::Value&) {}, false, 3,
         "Keine Netzverbindung: der Katalog bleibt unverändert."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh document, so the change of one case does not carry over into the
        // next.
        auto doc = good_catalog();
        c.change(doc);
        const auto path = dir_ / "catalog.json";
        const auto text = json::to_text(doc);
        test::write_file(path, text);
        const auto run = run_fill(path, options(c.reach_server));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // In the case with status 3 the expected text itself already says that the catalog stays
        // unchanged.
        if (c.status == 1) {
            EXPECT_NE(run.output.find("bleibt unverändert"), std::string::npos) << run.output;
        }
        // The file was written in compact form, so even a rewrite with equal values in the
        // canonical form would be noticed.
        EXPECT_EQ(test::read_file(path), text);
    }
}

// These catalogs have to be turned down with status 2 before a request goes out. The message has
// to name the path as well as the reason.
TEST_F(CatalogFill, ACatalogTheProgramWouldRefuseIsRefusedBeforeAnythingIsFetched) {
    const auto path = dir_ / "catalog.json";
    const std::string good = json::to_text(good_catalog());
    // The same member twice: the generic reader keeps both, the program refuses it.
    std::string twice = good;
    // Puts a second member right before the first one, giving \"sequence\":1,\"sequence\":… in the
    // same object, which is still well-formed JSON.
    twice.insert(twice.find("\"sequence\""), "\"sequence\":1,");
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string says;
    };
    // Opening a pipe without a writer can block and /dev/zero has no end, so the kind of file has
    // to be settled before its content is read. 3 << 20 is 3 MiB of spaces.
    const std::vector<Case> cases = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "keine gewöhnliche Datei"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "keine gewöhnliche Datei"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "Is a directory"},
        {"over the catalog's limit", [&] { test::write_file(path, std::string(3 << 20, ' ')); }, "größer als"},
        {"a duplicate member", [&] { test::write_file(path, twice); }, "duplicate field `sequence`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted, of whatever kind. A link is removed itself, not
        // its target, and a path that does not exist is no error.
        std::filesystem::remove_all(path);
        c.plant();
        // Forgets earlier requests, so that the check below speaks of this run alone.
        server_.clear_requests();
        const auto run = run_fill(path, options());
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(path.string() + ": "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_TRUE(server_.requests().empty());
    }
    // The duplicate member is the last case, so its text is what has to be left in the file; the
    // order of the cases matters here.
    EXPECT_EQ(test::read_file(path), twice);
}

// Faults on the server's side count against the one artifact, with status 1, and must not be taken
// for a missing network, which has status 3.
TEST_F(CatalogFill, AServersFaultIsThatArtifactsFailureWithTheClientsText) {
    // Redirects to itself, so the client has to give up at its own limit.
    server_.route("/loop.zip", Route{.status = 302, .location = "/loop.zip"});
    // The explicit length of 3 keeps the NUL; without it the string would end after the a.
    server_.route("/nul.zip", Route{.headers = {{"X-Teil", std::string("a\0b", 3)}}, .body = a_});
    // A mirror the redirect names, where nothing listens.
    server_.route("/mirror.zip", Route{.status = 302, .location = "https://spiegel.example.org/mirror.zip"});
    // Leads the mirror's name to a local port, so the result does not depend on name resolution.
    const std::string no_mirror = " --connect-to spiegel.example.org:443=127.0.0.1:1";
    struct Case {
        std::string name;
        std::string url;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a redirect loop", "https://download.kde.org/loop.zip", "Netzwerkfehler bei download.kde.org: zu viele Weiterleitungen"},
        {"a NUL in a header", "https://download.kde.org/nul.zip", "Netzwerkfehler bei download.kde.org: Weird server reply: Nul byte in header"},
        {"a mirror that cannot be reached", "https://download.kde.org/mirror.zip", "Netzwerkfehler bei "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = good_catalog();
        // Index 1 is b.AppImage, which is why the expected message below starts with that name.
        doc.find("programs")->as_array()[0].find("releases")->as_array()[0].find("artifacts")->as_array()[1].set(
            "url", json::Value(c.url));
        const auto path = dir_ / "catalog.json";
        const auto text = json::to_text(doc);
        test::write_file(path, text);
        const auto run = run_fill(path, options() + no_mirror);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("b.AppImage: " + c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Keine Netzverbindung"), std::string::npos) << run.output;
        // The other artifacts were still fetched.
        EXPECT_NE(run.output.find("c.tar.xz: 1000 Bytes"), std::string::npos) << run.output;
        // The 4 is the number of artifacts in good_catalog.
        EXPECT_NE(run.output.find("1 von 4 Artefakten fehlgeschlagen"), std::string::npos) << run.output;
        EXPECT_EQ(test::read_file(path), text);
    }
}

}  // namespace
}  // namespace pv
