// OpenPGP checks and the artifact signature task, with keys and signatures made
// here by librnp.

#include "core/verify/pgp.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "core/error/display.h"
#include "core/verify/signature_task.h"
#include "core/verify/tools/signing.h"
#include "tests/support/cancel_feed.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;

namespace pv {
namespace {

// One generated key (primary and signing subkey) in its own keyring.
class PgpKey {
public:
    // The user id goes into the JSON unescaped, so it must not contain quotes or backslashes. It
    // also serves to find the key again. The expiration is in seconds and applies to the primary
    // key; 0 means that it does not expire.
    explicit PgpKey(std::string user, long primary_expiration = 0) {
        rnp_ffi_create(&ffi_, "GPG", "GPG");
        const auto json = "{\"primary\":{\"type\":\"EDDSA\",\"userid\":\"" + user +
                          "\",\"usage\":[\"sign\"],\"hash\":\"SHA256\",\"expiration\":" +
                          std::to_string(primary_expiration) +
                          "},\"sub\":{\"type\":\"EDDSA\",\"usage\":[\"sign\"],\"hash\":\"SHA256\"}}";
        char* result = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function with a
        // value that a constructor cannot return.
        EXPECT_EQ(rnp_generate_key_json(ffi_, json.c_str(), &result), RNP_SUCCESS);
        // The JSON description of the new key is not needed, but the caller owns it and has to
        // free it.
        rnp_buffer_destroy(result);
        EXPECT_EQ(rnp_locate_key(ffi_, "userid", user.c_str(), &primary_), RNP_SUCCESS);
        EXPECT_EQ(rnp_key_get_subkey_at(primary_, 0, &subkey_), RNP_SUCCESS);
    }
    // The class owns raw handles, and a copy would free them a second time.
    PgpKey(const PgpKey&) = delete;
    PgpKey& operator=(const PgpKey&) = delete;
    // The key handles refer to the keyring, so they go first and the ffi object last.
    ~PgpKey() {
        rnp_key_handle_destroy(subkey_);
        rnp_key_handle_destroy(primary_);
        rnp_ffi_destroy(ffi_);
    }

    auto fingerprint() const -> std::string { return text(primary_, rnp_key_get_fprint); }
    auto subkey_fingerprint() const -> std::string { return text(subkey_, rnp_key_get_fprint); }

    // The subkey is exported along with the primary; without it a verifier could not match
    // signatures that the subkey made.
    auto public_key(bool armored = true) const -> std::string {
        rnp_output_t out = nullptr;
        rnp_output_to_memory(&out, 0);
        rnp_key_export(primary_, out,
                       RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS | (armored ? RNP_KEY_EXPORT_ARMORED : 0));
        return take(out);
    }

    // Changes the key inside this keyring, so exports made afterwards carry the revocation while
    // signatures made earlier stay as they were.
    void revoke() { EXPECT_EQ(rnp_key_revoke(primary_, 0, "SHA256", nullptr, nullptr), RNP_SUCCESS); }

    struct Sign {
        bool with_subkey = false;
        const char* hash = "SHA256";
        // When unset, the signature gets the current time. A set value lets a test place the
        // signature after the key's expiry.
        std::optional<std::uint32_t> created{};
        bool armored = false;
    };
    auto sign(std::string_view data, Sign how) const -> std::string {
        rnp_input_t in = nullptr;
        // The last argument tells librnp not to copy, so the caller's data must stay alive until
        // the input is destroyed below.
        rnp_input_from_memory(&in, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), false);
        rnp_output_t out = nullptr;
        rnp_output_to_memory(&out, 0);
        rnp_op_sign_t op = nullptr;
        rnp_op_sign_detached_create(&op, ffi_, in, out);
        rnp_op_sign_set_armor(op, how.armored);
        rnp_op_sign_signature_t sig = nullptr;
        EXPECT_EQ(rnp_op_sign_add_signature(op, how.with_subkey ? subkey_ : primary_, &sig), RNP_SUCCESS);
        rnp_op_sign_signature_set_hash(sig, how.hash);
        if (how.created) rnp_op_sign_signature_set_creation_time(sig, *how.created);
        EXPECT_EQ(rnp_op_sign_execute(op), RNP_SUCCESS);
        // The operation uses both input and output, so it is released before either of them.
        rnp_op_sign_destroy(op);
        rnp_input_destroy(in);
        return take(out);
    }

private:
    // Works for any getter with this signature. librnp allocates the string, so it is copied and
    // then freed; a getter that leaves the pointer null yields "".
    static auto text(rnp_key_handle_t key, rnp_result_t (*get)(rnp_key_handle_t, char**)) -> std::string {
        char* s = nullptr;
        get(key, &s);
        std::string out = s ? s : "";
        rnp_buffer_destroy(s);
        return out;
    }
    static auto take(rnp_output_t out) -> std::string {
        std::uint8_t* buf = nullptr;
        std::size_t len = 0;
        // With false as the last argument the buffer still belongs to the output, so the bytes are
        // copied before the output is destroyed.
        rnp_output_memory_get_buf(out, &buf, &len, false);
        std::string bytes(reinterpret_cast<const char*>(buf), len);
        rnp_output_destroy(out);
        return bytes;
    }

    rnp_ffi_t ffi_ = nullptr;
    rnp_key_handle_t primary_ = nullptr;
    rnp_key_handle_t subkey_ = nullptr;
};

// Groups of four with alternating separators: "ABCD1234EF" becomes "abcd 1234", a no-break space,
// then "ef". A fingerprint of 40 digits gets five plain blanks and four no-break spaces, so a
// comparison that strips ASCII blanks alone would fail.
auto lower_spaced(std::string fp) -> std::string {
    std::string out;
    for (std::size_t i = 0; i < fp.size(); ++i) {
        if (i && i % 4 == 0) out += (i % 8 == 0) ? "\u00A0" : " ";  // a no-break space is White_Space too
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(fp[i])));
    }
    return out;
}

// On success the value is the fingerprint of the primary key, also where its subkey signed, as the
// rows below expect.
auto outcome(const std::expected<std::string, VerifyError>& r) -> std::string {
    return r ? "ok " + *r : display_text(r.error());
}

const std::string k_data = "Inhalt des Artefakts\n";

TEST(PgpSignature, TableOfKeysAndSignatures) {
    test::TempDir dir;
    const auto file = dir / "artefakt.tar.xz";
    test::write_file(file, k_data);
    std::filesystem::create_directory(dir / "ordner");

    const PgpKey key("signer@example.org");
    const PgpKey other("other@example.org");
    PgpKey revoked("revoked@example.org");
    const auto by_revoked_subkey = revoked.sign(k_data, {.with_subkey = true});  // before: no signing after revocation
    revoked.revoke();
    const PgpKey expiring("expiring@example.org", 24 * 3600);
    // The row for the expired key dates its signature three days ahead of this, while the key
    // lasts one day. The expiry is thus passed at signing time without any waiting.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const auto fp = key.fingerprint();
    const auto good = key.sign(k_data, {});
    // Between them, this and the signature above cover subkey and primary as well as armored and
    // binary form.
    const auto by_subkey = key.sign(k_data, {.with_subkey = true, .armored = true});
    const auto sha1 = key.sign(k_data, {.hash = "SHA1"});

    // Ends in an open parenthesis: each row adds the reason of the latest failure and the closing
    // one.
    const std::string not_matching = "Signatur ungültig: Signatur passt nicht zur Datei oder stammt nicht von einem "
                                     "erlaubten Schlüssel (";
    const std::string no_key = "Schlüssel nicht erlaubt: Keiner der hinterlegten öffentlichen Schlüssel passt zu den "
                               "erlaubten Fingerabdrücken";
    // The options hold the key texts, the allowed fingerprints and, where given, a flag that lets
    // SHA-1 pass. The allowed list is matched against primary keys, so a subkey's fingerprint by
    // itself gives no_key. A key that cannot be read is skipped as long as another one fits. A
    // folder is reported with the same text as a missing file.
    struct Row {
        std::string name;
        std::filesystem::path file;
        std::string signature;
        PgpOptions options;
        std::string expected;
    } rows[] = {
        {"binary signature, armored key", file, good, {{key.public_key()}, {fp}}, "ok " + fp},
        {"armored signature by the subkey, binary key", file, by_subkey, {{key.public_key(false)}, {fp}}, "ok " + fp},
        {"lower-case fingerprint with blanks", file, good, {{key.public_key()}, {lower_spaced(fp)}}, "ok " + fp},
        {"SHA-1 from upstream", file, sha1, {{key.public_key()}, {fp}},
         "Signatur ungültig: Die Signatur nutzt den Hash SHA1 (zu schwach; erlaubt sind SHA-256 und stärker)"},
        {"SHA-1 pinned by the catalog", file, sha1, {{key.public_key()}, {fp}, true}, "ok " + fp},
        {"only the subkey's fingerprint allowed", file, by_subkey, {{key.public_key()}, {key.subkey_fingerprint()}},
         no_key},
        {"no allowed fingerprint", file, good, {{key.public_key()}, {}},
         "Schlüssel nicht erlaubt: Für diese Signatur ist kein Fingerabdruck als vertrauenswürdig hinterlegt"},
        {"unreadable key among valid ones", file, good, {{"kein Schlüssel", other.public_key(), key.public_key()},
                                                         {other.fingerprint(), fp}}, "ok " + fp},
        {"only unreadable keys", file, good, {{"kein Schlüssel", ""}, {fp}}, no_key},
        {"armored public key as the signature", file, key.public_key(), {{key.public_key()}, {fp}},
         "Signatur ungültig: Signaturdatei nicht lesbar: Bad format"},
        {"missing file", dir / "fehlt", good, {{key.public_key()}, {fp}},
         "Read " + (dir / "fehlt").string() + ": No such file or directory (os error 2)"},
        {"a folder", dir / "ordner", good, {{key.public_key()}, {fp}},
         "Read " + (dir / "ordner").string() + ": No such file or directory (os error 2)"},
        {"revoked primary whose subkey signed", file, by_revoked_subkey,
         {{revoked.public_key()}, {revoked.fingerprint()}},
         not_matching + "Schlüssel " + revoked.fingerprint() + ": der Schlüssel ist widerrufen)"},
        {"key expired before the signature", file, expiring.sign(k_data, {.created = now + 3 * 24 * 3600}),
         {{expiring.public_key()}, {expiring.fingerprint()}},
         not_matching + "Schlüssel " + expiring.fingerprint() + ": der Schlüssel war zum Zeitpunkt der Signatur abgelaufen)"},
        {"signature by another allowed key's holder", file, other.sign(k_data, {}), {{key.public_key()}, {fp}},
         not_matching + "Key not found)"},
    };
    for (const auto& row : rows) EXPECT_EQ(outcome(verify_pgp_signature(row.file, row.signature, row.options)), row.expected) << row.name;

    // A changed file: the subkey that made the signature is tried last, so the
    // verifier's own message is the latest failure. Signed by the primary, the
    // subkey's issuer mismatch would come last instead.
    test::write_file(dir / "geändert", k_data + "!");
    EXPECT_EQ(outcome(verify_pgp_signature(dir / "geändert", by_subkey, {{key.public_key()}, {fp}})),
              not_matching + "Invalid signature)");
    EXPECT_EQ(outcome(verify_pgp_signature(dir / "geändert", good, {{key.public_key()}, {fp}})),
              not_matching + "Key not found)");
}

TEST(PgpSignature, KeyExpiredOnlyAfterTheSignatureIsAccepted) {
    test::TempDir dir;
    test::write_file(dir / "f", k_data);
    // The key lasts one day and the signature is made at once, so with the clock 30 days ahead the
    // key is long expired while the signature still falls within its lifetime.
    const PgpKey expiring("later@example.org", 24 * 3600);
    const auto sig = expiring.sign(k_data, {});
    // Long after the expiry: the signature's own creation time is the reference.
    const WallClock later = [] { return std::chrono::system_clock::now() + std::chrono::hours(24 * 30); };
    EXPECT_EQ(outcome(verify_pgp_signature(dir / "f", sig, {{expiring.public_key()}, {expiring.fingerprint()}}, later)),
              "ok " + expiring.fingerprint());
}

TEST(SignatureTask, BothTypes) {
    test::TempDir dir;
    const auto file = dir / "artefakt.zip";
    test::write_file(file, k_data);
    // The minisign and PGP signatures cover the same file content, so the rows can share one
    // artifact.
    const auto mkey = generate_minisign_key();
    const auto msig = minisign_sign(mkey, k_data, "timestamp:1\tfile:artefakt.zip");
    const PgpKey pkey("task@example.org");
    const auto sha1 = pkey.sign(k_data, {.hash = "SHA1"});

    // The input lists keys, fingerprints, file, signature, cancellation token, type and, in the
    // last row, the checksum origin. That origin is all that separates the two SHA-1 rows: the
    // pinned one passes and the other is refused. Minisign rows pass with a fingerprint that
    // matches nothing, because the key list alone decides there.
    struct Row {
        std::string name;
        SignatureTaskInput input;
        std::string expected;  // "" for success
    } rows[] = {
        {"minisign ignores fingerprints", {{minisign_public_key_text(mkey)}, {"00112233445566778899AABBCCDDEEFF00112233"},
                                           file, msig, {}, SignatureType::Minisign}, ""},
        {"minisign signature that is not UTF-8", {{minisign_public_key_text(mkey)}, {}, file,
                                                  "\xff\xfe\n\xc3(\n\xa0\xa1\n\xf0\x28\x8c\x28\n", {},
                                                  SignatureType::Minisign},
         "Signatur ungültig: Invalid encoding in minisign data"},
        {"minisign key text that is no key", {{"kein Schlüssel"}, {}, file, msig, {}, SignatureType::Minisign},
         "Signatur ungültig: ungültiger Schlüssel: Invalid encoding in minisign data"},
        {"minisign over a missing file", {{minisign_public_key_text(mkey)}, {}, dir / "fehlt", msig, {},
                                          SignatureType::Minisign},
         "Read " + (dir / "fehlt").string() + ": No such file or directory (os error 2)"},
        {"pgp SHA-1 from upstream", {{pkey.public_key()}, {pkey.fingerprint()}, file, sha1, {}, SignatureType::Pgp},
         "Signatur ungültig: Die Signatur nutzt den Hash SHA1 (zu schwach; erlaubt sind SHA-256 und stärker)"},
        {"pgp SHA-1 pinned", {{pkey.public_key()}, {pkey.fingerprint()}, file, sha1, {}, SignatureType::Pgp,
                              ChecksumOrigin::PlovanPinned}, ""},
    };
    for (const auto& row : rows) {
        auto r = verify_signature_task(row.input);
        // Success carries no value here, unlike in verify_pgp_signature, so it is mapped to an
        // empty string.
        EXPECT_EQ(r ? "" : display_text(r.error()), row.expected) << row.name;
    }
}

// A 64 MiB artifact fed through a FIFO: the feed cancels after 3 MiB and keeps
// the pipe open, so a check that read on without testing the token would wait
// for ever; one that tests it stops within one chunk.
TEST(SignatureTask, CancelDuringTheMinisignCheckEndsWithinOneChunk) {
    test::TempDir dir;
    const auto mkey = generate_minisign_key();
    const std::string mib(1024 * 1024, 'z');
    std::string whole;
    for (int i = 0; i < 64; ++i) whole += mib;
    // The signature is valid for all 64 MiB, though the feed sends just three of them. The token
    // is left at its default here and belongs to the input.
    SignatureTaskInput input{{minisign_public_key_text(mkey)}, {}, dir / "artefakt", minisign_sign(mkey, whole, "c"),
                             {}, SignatureType::Minisign};
    // Holds success until the call assigns to it, so the assertion below cannot pass by default.
    std::expected<void, VerifyError> r;
    {
        // The feed has to cancel the token that the task itself looks at, hence input.token and
        // not a separate one. Its scope ends before the assertions, while r outlives it.
        test::CancelFeed feed(input.file, input.token, mib, 3);
        r = verify_signature_task(input);
    }
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(r.error().is<VerifyError::Cancelled>());
}

}  // namespace
}  // namespace pv
