// The signing tool and Debian's minisign against each other: the tool's
// signatures verify with minisign, minisign's verify with ours, and both name
// keys by the same id.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/detect/services.h"
#include "core/error/display.h"
#include "core/verify/minisign.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

// The tool's path is set by a macro at compile time; minisign is expected at a fixed system path.
const std::filesystem::path k_tool = PV_MINISIGN_TOOL;
const std::filesystem::path k_minisign = "/usr/bin/minisign";

auto run(const std::filesystem::path& program, const std::vector<std::string>& args) -> ProcessOutput {
    auto out = ProcessRunner{}.run(program, args, std::chrono::seconds(60));
    // A run that yields no output object is recorded as a test failure, and the caller gets a
    // default ProcessOutput to carry on with. A nonzero exit code is not judged here, as some
    // callers expect one.
    if (!out) ADD_FAILURE() << program << ": " << out.error().description();
    return out ? *out : ProcessOutput{};
}

// Takes key and signature as the programs wrote them to disk. Returns "" on success; the "key: "
// prefix sets a key that does not parse apart from a refused signature.
auto check_file(const std::filesystem::path& public_key, const std::filesystem::path& signature,
                const std::filesystem::path& file) -> std::string {
    auto keys = parse_minisign_public_key({test::read_file(public_key)});
    if (!keys) return "key: " + keys.error();
    auto choice = verify_minisign(*keys, test::read_file(signature));
    if (!choice) return display_text(choice.error());
    auto r = check_minisign_file(choice->key, choice->signature, file, CancellationToken{});
    return r ? "" : display_text(r.error());
}

// Differs from check_file in loading the whole artifact into memory and using the document check,
// which has its own message for legacy signatures.
auto check_document(const std::filesystem::path& public_key, const std::filesystem::path& signature,
                    const std::filesystem::path& file) -> std::string {
    auto keys = parse_minisign_public_key({test::read_file(public_key)});
    if (!keys) return "key: " + keys.error();
    auto choice = verify_minisign(*keys, test::read_file(signature));
    if (!choice) return display_text(choice.error());
    auto r = check_minisign_document(choice->key, choice->signature, test::read_file(file));
    return r ? "" : display_text(r.error());
}

// The id minisign writes into the public key's comment line.
auto comment_key_id(const std::filesystem::path& public_key) -> std::string {
    const auto text = test::read_file(public_key);
    const auto first = text.substr(0, text.find('\n'));
    // The id is the last word of the line. Without a blank, rfind gives npos, npos + 1 is 0, and
    // the whole line is returned.
    return first.substr(first.rfind(' ') + 1);
}

class MinisignInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a machine without minisign
        // gives this one message instead of many.
        ASSERT_TRUE(std::filesystem::exists(k_minisign)) << "minisign fehlt: scripts/install-deps";
        // 3 MiB and 9 bytes in all, so a check that reads in 1 MiB chunks has to join several and
        // finish on a short one.
        test::write_file(dir / "artefakt.tar", std::string(3 * 1024 * 1024 + 5, 'p') + "ende");
    }
    test::TempDir dir;
};

TEST_F(MinisignInterop, ToolSignaturesVerifyWithMinisignAndOurs) {
    auto keygen = run(k_tool, {"keygen", (dir / "geheim.key").string(), (dir / "pub.key").string(), "--comment",
                               "Katalog-Testschlüssel"});
    ASSERT_EQ(keygen.exit_code, 0) << keygen.stderr_bytes;
    struct stat st{};
    ASSERT_EQ(::stat((dir / "geheim.key").c_str(), &st), 0);
    // The mask drops the file type bits. The secret key must be readable and writable by its owner
    // and closed to everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto keys = parse_minisign_public_key({test::read_file(dir / "pub.key")});
    ASSERT_THAT(keys, IsOk());
    // Standard output is exactly the id and a line feed, and the next check finds the same id in
    // the comment line.
    EXPECT_EQ((*keys)[0].key_id + "\n", keygen.stdout_bytes);
    EXPECT_EQ(comment_key_id(dir / "pub.key"), (*keys)[0].key_id);
    EXPECT_TRUE(test::read_file(dir / "pub.key").starts_with("untrusted comment: Katalog-Testschlüssel minisign public key "));

    // An existing secret key is never overwritten.
    auto again = run(k_tool, {"keygen", (dir / "geheim.key").string(), (dir / "pub2.key").string()});
    // The public key path is a new one, so the refusal must come from the secret key that is
    // already there.
    EXPECT_NE(again.exit_code, 0);

    const auto file = (dir / "artefakt.tar").string();
    auto sign = run(k_tool, {"sign", (dir / "geheim.key").string(), file, (dir / "a.minisig").string(),
                             "--trusted-comment", "timestamp:1\tfile:artefakt.tar"});
    ASSERT_EQ(sign.exit_code, 0) << sign.stderr_bytes;
    auto verified = run(k_minisign, {"-Vm", file, "-p", (dir / "pub.key").string(), "-x", (dir / "a.minisig").string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.stderr_bytes;
    // Shows that minisign read the trusted comment as given, with its tab.
    EXPECT_NE(verified.stdout_bytes.find("timestamp:1\tfile:artefakt.tar"), std::string::npos);
    EXPECT_EQ(check_file(dir / "pub.key", dir / "a.minisig", file), "");

    auto legacy = run(k_tool, {"sign", (dir / "geheim.key").string(), file, (dir / "l.minisig").string(), "--legacy"});
    ASSERT_EQ(legacy.exit_code, 0) << legacy.stderr_bytes;
    // minisign accepts the legacy form, so the refusal by our file check below is a rule of ours
    // and not a sign of a malformed signature.
    EXPECT_EQ(run(k_minisign, {"-Vm", file, "-p", (dir / "pub.key").string(), "-x", (dir / "l.minisig").string()})
                  .exit_code,
              0);
    EXPECT_EQ(check_file(dir / "pub.key", dir / "l.minisig", file),
              "Signatur ungültig: Checking a file in chunks needs a prehashed signature");

    // A changed file no longer verifies with either.
    test::write_file(dir / "artefakt.tar", "anders");
    EXPECT_NE(run(k_minisign, {"-Vm", file, "-p", (dir / "pub.key").string(), "-x", (dir / "a.minisig").string()})
                  .exit_code,
              0);
    EXPECT_EQ(check_file(dir / "pub.key", dir / "a.minisig", file),
              "Signatur ungültig: The signature verification failed");
}

TEST_F(MinisignInterop, MinisignSignaturesVerifyWithOursExceptLegacy) {
    const auto pub = dir / "m.pub";
    const auto sec = dir / "m.key";
    // -G generates a pair, and -W leaves the secret key without a password, so neither this call
    // nor the signing stops at a prompt.
    auto keygen = run(k_minisign, {"-G", "-W", "-p", pub.string(), "-s", sec.string()});
    ASSERT_EQ(keygen.exit_code, 0) << keygen.stderr_bytes;
    auto keys = parse_minisign_public_key({test::read_file(pub)});
    ASSERT_THAT(keys, IsOk());
    // The tool writes the id in its comment without leading zeros.
    const auto& id = (*keys)[0].key_id;
    // An id "00A1B2C3D4E5F607" is compared as "A1B2C3D4E5F607". For an id of nothing but zeros the
    // search gives npos; std::min turns that into the size, and substr returns "" instead of
    // throwing.
    EXPECT_EQ(id.substr(std::min(id.find_first_not_of('0'), id.size())), comment_key_id(pub));

    const auto file = dir / "artefakt.tar";
    auto sign = run(k_minisign, {"-S", "-s", sec.string(), "-m", file.string(), "-x", (dir / "p.minisig").string()});
    ASSERT_EQ(sign.exit_code, 0) << sign.stderr_bytes;
    EXPECT_EQ(check_file(pub, dir / "p.minisig", file), "");
    EXPECT_EQ(check_document(pub, dir / "p.minisig", file), "");

    // -l asks minisign for the legacy form. Both of our checks refuse it, each with its own
    // message.
    auto legacy =
        run(k_minisign, {"-S", "-l", "-s", sec.string(), "-m", file.string(), "-x", (dir / "l.minisig").string()});
    ASSERT_EQ(legacy.exit_code, 0) << legacy.stderr_bytes;
    EXPECT_EQ(check_file(pub, dir / "l.minisig", file),
              "Signatur ungültig: Checking a file in chunks needs a prehashed signature");
    EXPECT_EQ(check_document(pub, dir / "l.minisig", file), "Signatur ungültig: Unexpected signature algorithm");

    // Signed by minisign with a key we do not trust: refused with the id minisign gave it.
    const auto other_pub = dir / "o.pub";
    ASSERT_EQ(run(k_minisign, {"-G", "-W", "-p", other_pub.string(), "-s", (dir / "o.key").string()}).exit_code, 0);
    // The key offered is the second one, yet the message must name the first, whose id stands in
    // the signature.
    EXPECT_EQ(check_file(other_pub, dir / "p.minisig", file),
              "Schlüssel nicht erlaubt: " + (*keys)[0].key_id);
}

}  // namespace
}  // namespace pv
