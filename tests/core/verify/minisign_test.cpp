/*
 * Exercises key parsing, strict base64 decoding and signature checking, with keys generated afresh
 * in each test. A signature check takes two steps: verify_minisign parses the text and picks a key
 * from the trusted list, then a document or file check tests that choice against the data. The
 * helpers run both steps and reduce the result to a string that is empty on success, so tables can
 * compare exact messages. Texts are damaged line by line or byte by byte to show which parts the
 * signatures cover.
 */
#include "core/verify/minisign.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include "core/error/display.h"
#include "core/verify/tools/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

auto base64(const std::string& bytes) -> std::string {
    // Four symbols per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. A 42-byte key needs 4 * 14 + 1 = 57, and the resize below cuts it to 56.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A fresh Ed25519 key in minisign's layout: "Ed", 8 id bytes, 32 key bytes.
struct TestKey {
    // The 42 bytes before encoding. Tests cut or alter these and encode them again, so that a
    // refusal is not just due to broken base64.
    std::string raw;
    std::string line;
    // Sixteen upper-case digits with the id bytes in reverse order, as the comment line shows
    // them.
    std::string id_hex;
};
// The parameter is the second letter of the algorithm mark; the key tests expect both 'd' and 'D'
// to be accepted.
auto make_key(char second = 'd') -> TestKey {
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    unsigned char pub[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(pkey, pub, &len);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    unsigned char id[8];
    RAND_bytes(id, sizeof id);
    TestKey k;
    // The explicit lengths matter: id and key are binary and may contain NUL bytes, at which a
    // plain C string would end.
    k.raw = std::string("E") + second + std::string(reinterpret_cast<char*>(id), 8) +
            std::string(reinterpret_cast<char*>(pub), 32);
    k.line = base64(k.raw);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The id is read as a little-endian number, so the last byte is printed first: bytes 01 02 03
    // 04 05 06 07 08 become "0807060504030201".
    for (int i = 7; i >= 0; --i) {
        k.id_hex.push_back(kHex[id[i] >> 4]);
        k.id_hex.push_back(kHex[id[i] & 0xF]);
    }
    return k;
}

TEST(MinisignKey, BareAndFileFormsGiveTheSameKey) {
    const auto k = make_key();
    const auto file = "untrusted comment: minisign public key " + k.id_hex + "\n" + k.line + "\n";
    const auto crlf = "untrusted comment: minisign public key " + k.id_hex + "\r\n" + k.line + "\r\n";
    for (const auto& text : {k.line, k.line + "\n", file, crlf}) {
        auto keys = parse_minisign_public_key({text});
        ASSERT_THAT(keys, IsOk());
        ASSERT_EQ(keys->size(), 1u);
        EXPECT_EQ((*keys)[0].key_id, k.id_hex);  // the id the comment line shows
        // Offset 10 skips the two algorithm letters and the eight id bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>((*keys)[0].public_key.data()), 32), k.raw.substr(10));
    }
    EXPECT_THAT(parse_minisign_public_key({make_key('D').line}), IsOk());
    // An empty list is a success with no keys, not an error.
    EXPECT_EQ(parse_minisign_public_key({})->size(), 0u);
}

TEST(MinisignKey, RefusalsAndTheirMessages) {
    const auto good = make_key();
    auto other_alg = good.raw;
    // Length and encoding stay valid, so this row can fail on the algorithm alone. The row that
    // keeps 41 bytes does the reverse: right algorithm, one key byte missing.
    other_alg[0] = 'R';
    struct Row {
        std::string text;
        std::string message;
    } rows[] = {
        {"untrusted comment: nur ein Kommentar\n\n", "leer"},
        {"   \n  ", "Invalid encoding in minisign data"},  // trimmed to nothing: a bare, empty key
        {"not base64!", "Invalid encoding in minisign data"},
        {base64(good.raw.substr(0, 41)), "Invalid encoding in minisign data"},
        {base64(other_alg), "This signature algorithm is not supported by this implementation"},
        {"untrusted comment: x\nnot base64\n", "Invalid encoding in minisign data"},
    };
    for (const auto& row : rows) {
        auto r = parse_minisign_public_key({row.text});
        ASSERT_THAT(r, IsError()) << row.text;
        EXPECT_EQ(r.error(), row.message) << row.text;
    }
    // The first broken text fails the whole list.
    auto two = parse_minisign_public_key({good.line, "kaputt"});
    ASSERT_THAT(two, IsError());
    EXPECT_EQ(two.error(), "Invalid encoding in minisign data");
}

// In "TWE=" the E is 4, binary 000100, and its last two bits carry no data. F is 5 and sets one of
// them, so "TWF=" is refused although a lax decoder would also read it as "Ma". With two padding
// signs four bits are unused: Q is 16 and passes, R is 17 and does not.
TEST(Base64, StrictDecoding) {
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_EQ(decode_base64("TWE="), "Ma");
    EXPECT_EQ(decode_base64("TQ=="), "M");
    EXPECT_EQ(decode_base64("TWFu"), "Man");
    // In order: padding missing, a single symbol that cannot fill a byte, data after the padding,
    // padding inside a group, and a character outside the alphabet.
    for (auto bad : {"TWE", "T===", "TQ==TWFu", "TW=u", "TWF!"}) EXPECT_FALSE(decode_base64(bad)) << bad;
    // Unused bits of the last symbol must be zero, so each byte string has one spelling.
    for (auto bad : {"TWF=", "TWH=", "TR==", "TZ==", "TWE"}) EXPECT_FALSE(decode_base64(bad)) << bad;
    // Valid base64, but five bytes cannot hold the two algorithm letters and the eight id bytes.
    EXPECT_FALSE(minisign_key_id(base64("short")));
}

// A trusted key, a second trusted key and an untrusted one, all made here.
struct Keys {
    MinisignSecretKey trusted = generate_minisign_key();
    MinisignSecretKey other_trusted = generate_minisign_key();
    MinisignSecretKey untrusted = generate_minisign_key();
    // Declared after the three keys because members are initialized in this order and the list
    // reads two of them. The usual signer stands second, so taking the first entry would fail the
    // tests.
    std::vector<TrustedKey> list = *parse_minisign_public_key(
        {minisign_public_key_text(other_trusted), minisign_public_key_text(trusted)});
};

const std::string k_document = R"({"schemaVersion":1,"sequence":7,"programs":[]})";

// "" when accepted, else the display text of the error.
auto outcome(const std::expected<void, VerifyError>& r) -> std::string { return r ? "" : display_text(r.error()); }

// An error from choosing the key and one from checking the data come back in the same form, so the
// expected text alone tells which step refused.
auto check_document(const std::vector<TrustedKey>& keys, std::string_view text, std::string_view document = k_document)
    -> std::string {
    auto choice = verify_minisign(keys, text);
    if (!choice) return display_text(choice.error());
    return outcome(check_minisign_document(choice->key, choice->signature, document));
}

auto check_file(const std::vector<TrustedKey>& keys, std::string_view text, const std::filesystem::path& file)
    -> std::string {
    auto choice = verify_minisign(keys, text);
    if (!choice) return display_text(choice.error());
    return outcome(check_minisign_file(choice->key, choice->signature, file, CancellationToken{}));
}

// The index counts from 0, so 1 is the signature line. The text must have that many lines: a
// failed find gives npos, and npos + 1 is 0, which would restart at the first line. A last line
// without a line feed works, because substr clamps the length.
auto line(std::string_view text, std::size_t index) -> std::string {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return std::string(text.substr(start, text.find('\n', start) - start));
}

// The line feed after the replaced line is kept, so the numbering of the other lines holds as long
// as the new text has none.
auto replace_line(std::string text, std::size_t index, std::string_view with) -> std::string {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.replace(start, text.find('\n', start) - start, with);
}

auto with_crlf(std::string_view text) -> std::string {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

TEST(MinisignSignature, TableOfTextsForDocumentAndFile) {
    const Keys keys;
    const auto good = minisign_sign(keys.trusted, k_document, "timestamp:1\tfile:catalog.json");
    const auto legacy = minisign_sign(keys.trusted, k_document, "legacy", SignatureForm::Legacy);
    const auto by_other = minisign_sign(keys.other_trusted, k_document, "other");
    const auto by_untrusted = minisign_sign(keys.untrusted, k_document, "untrusted");
    // A proper signature by the trusted key with the same trusted comment as the good one, so the
    // data is all that differs.
    const auto wrong_data = minisign_sign(keys.trusted, "something else", "timestamp:1\tfile:catalog.json");
    // Changing the second algorithm letter in the decoded bytes and encoding again keeps the line
    // well-formed, which lets the row reach the algorithm test.
    auto raw = *decode_base64(line(good, 1));
    raw[1] = 'X';
    const auto other_algorithm = replace_line(good, 1, encode_base64(raw));

    const std::string failed = "Signatur ungültig: The signature verification failed";
    const std::string encoding = "Signatur ungültig: Invalid encoding in minisign data";
    struct Row {
        std::string name;
        std::string text;
        std::string document;  // outcome of the document check
        std::string file;      // outcome of the file check
    } rows[] = {
        {"prehashed", good, "", ""},
        {"prehashed, Windows line endings", with_crlf(good), "", ""},
        {"lines after the fourth are ignored", good + "noch etwas\n\nund mehr", "", ""},
        {"no line feed after line 4", good.substr(0, good.size() - 1), "", ""},
        {"legacy", legacy, "Signatur ungültig: Unexpected signature algorithm",
         "Signatur ungültig: Checking a file in chunks needs a prehashed signature"},
        {"edited trusted comment", replace_line(good, 2, "trusted comment: timestamp:2\tfile:catalog.json"), failed,
         failed},
        {"signature of other data", wrong_data, failed, failed},
        {"blank first line", "\n" + good, encoding, encoding},
        {"empty text", "", encoding, encoding},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), encoding, encoding},
        {"line 3 without its prefix", replace_line(good, 2, "trusted comment:x"), encoding, encoding},
        {"line 2 with a trailing blank", replace_line(good, 1, line(good, 1) + " "), encoding, encoding},
        {"unknown algorithm", other_algorithm,
         "Signatur ungültig: This signature algorithm is not supported by this implementation",
         "Signatur ungültig: This signature algorithm is not supported by this implementation"},
        {"first line is not base64", replace_line(good, 0, "Hallo Welt"), "Signatur ungültig: Schlüssel-ID fehlt",
         "Signatur ungültig: Schlüssel-ID fehlt"},
        {"untrusted key", by_untrusted, "Schlüssel nicht erlaubt: " + minisign_key_id_text(keys.untrusted),
         "Schlüssel nicht erlaubt: " + minisign_key_id_text(keys.untrusted)},
        {"first line is another trusted key's signature line", replace_line(good, 0, line(by_other, 1)),
         "Signatur ungültig: The signature was created with a different key than the one provided",
         "Signatur ungültig: The signature was created with a different key than the one provided"},
        {"first line is an untrusted key's signature line", replace_line(good, 0, line(by_untrusted, 1)),
         "Schlüssel nicht erlaubt: " + minisign_key_id_text(keys.untrusted),
         "Schlüssel nicht erlaubt: " + minisign_key_id_text(keys.untrusted)},
    };
    test::TempDir dir;
    const auto file = dir.path() / "catalog.json";
    test::write_file(file, k_document);
    for (const auto& row : rows) {
        EXPECT_EQ(check_document(keys.list, row.text), row.document) << row.name;
        EXPECT_EQ(check_file(keys.list, row.text, file), row.file) << row.name;
    }
    // The key is chosen by the id the signature names, not by list position.
    auto choice = verify_minisign(keys.list, good);
    ASSERT_THAT(choice, IsOk());
    EXPECT_EQ(choice->key.key_id, minisign_key_id_text(keys.trusted));
    EXPECT_EQ(choice->signature.trusted_comment, "timestamp:1\tfile:catalog.json");
}

TEST(MinisignSignature, FileCheckFailsWithIoOnAMissingFile) {
    const Keys keys;
    test::TempDir dir;
    const auto text = minisign_sign(keys.trusted, k_document, "c");
    auto choice = verify_minisign(keys.list, text);
    ASSERT_THAT(choice, IsOk());
    // Choosing the key needs no file, so the missing one surfaces here, as a read error rather
    // than a failed signature.
    auto r = check_minisign_file(choice->key, choice->signature, dir.path() / "fehlt", CancellationToken{});
    ASSERT_THAT(r, IsError());
    const auto* io = r.error().get_if<VerifyError::Io>();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, dir.path() / "fehlt");
    EXPECT_EQ(io->error.source.code(), ENOENT);
}

// Every byte of the signed parts is covered: a change anywhere in the document
// or in lines 2 to 4 is refused, while the unsigned parts (the untrusted
// comment's text and whatever follows line 4) may change freely.
TEST(MinisignSignature, EverySingleByteChangeOfTheSignedPartsIsRefused) {
    const Keys keys;
    const std::string document = "Plovan-Katalog, Sequenz 7\n";
    const auto text = minisign_sign(keys.trusted, document, "timestamp:1\tfile:k.json") + "Anhang\n";
    // The untouched text must pass first, otherwise the refusals below would prove nothing.
    ASSERT_EQ(check_document(keys.list, text, document), "");

    for (std::size_t i = 0; i < document.size(); ++i) {
        // XOR with a nonzero value always changes the byte: the low bit, the case bit of a letter
        // ('P' becomes 'p'), the top bit, or all eight.
        for (unsigned delta : {0x01u, 0x20u, 0x80u, 0xFFu}) {
            auto changed = document;
            changed[i] = static_cast<char>(static_cast<unsigned char>(changed[i]) ^ delta);
            EXPECT_NE(check_document(keys.list, text, changed), "") << "document byte " << i;
        }
    }

    const auto line2 = text.find('\n') + 1;
    const auto line4_end = text.find('\n', text.find('\n', text.find('\n', line2) + 1) + 1);
    // All base64 symbols, the padding sign and white space, since a lax decoder could skip or
    // accept these. NUL is appended separately because construction from the literal would stop at
    // it.
    std::string values = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \r\n\t";
    values += '\0';
    values += '\xFF';
    std::size_t refused = 0;
    for (std::size_t i = line2; i < line4_end; ++i) {
        for (char v : values) {
            if (v == text[i]) continue;
            auto changed = text;
            changed[i] = v;
            ASSERT_NE(check_document(keys.list, changed, document), "") << "byte " << i << " to " << int(v);
            ++refused;
        }
    }
    EXPECT_GT(refused, 10000u);

    const auto comment_text = std::string_view("untrusted comment").size();
    const auto unsigned_ranges = {std::pair{comment_text, line2 - 1}, std::pair{line4_end + 1, text.size()}};
    for (auto [from, to] : unsigned_ranges) {
        for (std::size_t i = from; i < to; ++i) {
            for (char v : {'x', ' ', '\0', '\xFF', '\r'}) {
                auto changed = text;
                changed[i] = v;
                EXPECT_EQ(check_document(keys.list, changed, document), "") << "byte " << i << " to " << int(v);
            }
        }
    }
}

}  // namespace
}  // namespace pv
