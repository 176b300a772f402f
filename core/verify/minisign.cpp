/*
 * Parses minisign keys and signature texts, pairs a signature with a key by key id, and verifies
 * Ed25519 signatures through OpenSSL. Keys come from parse_minisign_public_key; verify_minisign
 * then reads the signature text and returns the matching key with it. That result shows only that
 * the ids match: the caller still has to pass both to check_minisign_document or
 * check_minisign_file. These two reduce the data to a BLAKE2b-512 digest and share check_digest
 * for the rest. No state is kept between calls. Key parsing fails with plain strings, the
 * signature side with VerifyError.
 */
#include "core/verify/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/util/try.h"
#include "core/verify/digest.h"

namespace pv {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kLegacyInChunks = "Checking a file in chunks needs a prehashed signature";
// The trailing space belongs to the prefix: "trusted comment:x" is refused, and the stored comment
// starts right after that space.
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

auto is_space(char c) -> bool { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

auto trim(std::string_view s) -> std::string_view {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Returns -1 for anything outside the alphabet, including "=", which decode_base64 handles before
// it calls this.
auto b64_value(char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

auto is_comment(std::string_view line) -> bool { return line.size() > 16 && line.starts_with("untrusted comment"); }

auto parse_key_line(std::string_view line) -> std::expected<TrustedKey, std::string> {
    auto bytes = decode_base64(line);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of public key, the offsets used by the
    // copies below.
    if (!bytes || bytes->size() != 42) return std::unexpected(std::string(kInvalidEncoding));
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return std::unexpected(std::string(kUnsupportedAlgorithm));
    // Decodes the line again to get the printable id. key_id is the reversed hex form that
    // signatures are looked up by, while id keeps the bytes in file order for the comparison in
    // the check functions.
    auto id = minisign_key_id(line);
    if (!id) return std::unexpected(std::string("Schlüssel-ID nicht lesbar"));
    TrustedKey key;
    key.key_id = *id;
    std::memcpy(key.algorithm.data(), bytes->data(), 2);
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
    return key;
}

// The two-line file: an untrusted comment, then the key line.
auto parse_key_file(std::string_view text) -> std::expected<TrustedKey, std::string> {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A final line feed leaves the text empty and ends the loop, so no empty last line is
        // added here, unlike in split_lines.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    // Separates a text without any key material from a malformed one: a lone comment line gives
    // "leer", while two lines that lack the leading comment give the encoding error.
    bool any = false;
    for (auto line : lines) {
        auto t = trim(line);
        if (!t.empty() && !is_comment(t)) any = true;
    }
    if (!any) return std::unexpected(std::string("leer"));
    // The colon is required here, although parse_minisign_public_key recognises the file form
    // without it. Lines after the second are ignored.
    if (lines.size() < 2 || !trim(lines[0]).starts_with("untrusted comment:"))
        return std::unexpected(std::string(kInvalidEncoding));
    return parse_key_line(trim(lines[1]));
}

auto signature_error(std::string_view message) -> VerifyError {
    return VerifyError(VerifyError::Signature{std::string(message)});
}

// Always returns at least one line, and a final line feed yields an extra empty one: "a\n" becomes
// "a" and "". A three-line signature ending in a line feed therefore passes the count of four in
// read_signature_text, and is refused later because its empty fourth line decodes to 0 bytes
// instead of 64.
auto split_lines(std::string_view text) -> std::vector<std::string_view> {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return lines;
        text.remove_prefix(nl + 1);
    }
}

// The array's size sets the exact decoded length, 74 for the signature line and 64 for the global
// signature. On failure the array is left untouched.
template <std::size_t N>
auto decode_exact(std::string_view line, std::array<std::uint8_t, N>& out) -> bool {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != N) return false;
    std::memcpy(out.data(), bytes->data(), N);
    return true;
}

// The four-line layout: an untrusted comment (not checked), the signature
// line, the trusted comment, the global signature. Lines end with a line feed;
// one carriage return before it is dropped. Further lines are ignored.
auto read_signature_text(std::string_view text) -> std::expected<MinisignSignature, VerifyError> {
    auto lines = split_lines(text);
    if (lines.size() < 4) return std::unexpected(signature_error(kInvalidEncoding));
    lines.resize(4);
    // Nothing else is trimmed, so a trailing space on a base64 line makes it fail to decode.
    for (auto& line : lines)
        if (line.ends_with('\r')) line.remove_suffix(1);

    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    std::array<std::uint8_t, 74> raw{};
    if (!decode_exact(lines[1], raw)) return std::unexpected(signature_error(kInvalidEncoding));
    MinisignSignature sig;
    std::memcpy(sig.algorithm.data(), raw.data(), 2);
    std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
    std::memcpy(sig.signature.data(), raw.data() + 10, 64);
    if (sig.algorithm[0] != 'E' || (sig.algorithm[1] != 'd' && sig.algorithm[1] != 'D'))
        return std::unexpected(signature_error(kUnsupportedAlgorithm));
    if (!lines[2].starts_with(kTrustedCommentPrefix)) return std::unexpected(signature_error(kInvalidEncoding));
    // Kept byte for byte, trailing spaces included, because the global signature covers exactly
    // this text.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
    if (!decode_exact(lines[3], sig.global_signature)) return std::unexpected(signature_error(kInvalidEncoding));
    return sig;
}

// The key id is looked up in the text a second time, with the looser rule the
// catalog keys are named by: the first line that is neither empty nor a comment.
auto signature_key_id(std::string_view text) -> std::expected<std::string, VerifyError> {
    for (auto line : split_lines(text)) {
        line = trim(line);
        if (line.empty() || line.starts_with("untrusted comment") || line.starts_with("trusted comment")) continue;
        auto id = minisign_key_id(line);
        if (!id) return std::unexpected(signature_error("Schlüssel-ID fehlt"));
        return *id;
    }
    return std::unexpected(signature_error("Signatur leer"));
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Ed25519 takes the whole message in one call and has no separate digest, hence the null digest
// type. A bad key, a failed allocation and a wrong signature all give false; the comparison with 1
// matters because OpenSSL may also report errors as negative values.
auto ed25519_verifies(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                      const std::uint8_t* message, std::size_t length) -> bool {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message, length) == 1;
}

// The second byte is enough, since read_signature_text admits only "Ed" and "ED".
auto is_legacy(const MinisignSignature& sig) -> bool { return sig.algorithm[1] == 'd'; }

// The last two steps of both checks: the signature over the digest, then the
// global signature over the signature bytes and the trusted comment.
auto check_digest(const TrustedKey& key, const MinisignSignature& sig, const std::vector<std::uint8_t>& digest)
    -> std::expected<void, VerifyError> {
    if (!ed25519_verifies(key.public_key, sig.signature, digest.data(), digest.size()))
        return std::unexpected(signature_error(kVerificationFailed));
    // The explicit length keeps zero bytes inside the signature. The comment is added without its
    // prefix, so a comment of 6 characters gives a 70-byte message.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (!ed25519_verifies(key.public_key, sig.global_signature, reinterpret_cast<const std::uint8_t*>(global.data()),
                          global.size()))
        return std::unexpected(signature_error(kVerificationFailed));
    return {};
}

// Hashes the whole document in one go and returns 64 bytes, so that check_digest can treat it like
// the digest of a file.
auto blake2b512(std::string_view data) -> std::vector<std::uint8_t> {
    std::vector<std::uint8_t> digest(64);
    unsigned length = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // EVP fails only on allocation or a broken provider, which no input can cause.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        std::abort();
    return digest;
}

}  // namespace

auto decode_base64(std::string_view text) -> std::optional<std::string> {
    // An empty text passes and decodes to an empty string, not to nullopt; callers refuse it
    // through their own length tests.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // padding only at the very end, and only in the last two places
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                // Padding counts as zero bits, so the group can be assembled in the same way as a
                // full one.
                v[k] = 0;
                ++pad;
            } else {
                // Once padding has begun no symbol may follow, so "TQ=A" is refused.
                if (pad) return std::nullopt;
                v[k] = b64_value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        // Bits below the last full byte must be zero; otherwise several texts
        // would decode to the same bytes and an edited text would still verify.
        if ((pad == 1 && (v[2] & 0x3) != 0) || (pad == 2 && (v[1] & 0xF) != 0)) return std::nullopt;
        // Four 6-bit values form 24 bits, and each "=" drops one output byte. "TWE=" gives 19, 22,
        // 4, 0, so n is 0x4D6100 and the output is "Ma". "TWF=" has 5 in the third place, whose
        // low two bits are not zero, and was refused above.
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

auto minisign_key_id(std::string_view line) -> std::optional<std::string> {
    auto bytes = decode_base64(line);
    // Ten bytes reach just past the id, so key lines (42 bytes) and signature lines (74) both
    // work. The algorithm bytes are not looked at.
    if (!bytes || bytes->size() < 10) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    // Walks from the last id byte to the first, because the id is stored little-endian: bytes 01
    // 02 03 04 05 06 07 08 become "0807060504030201".
    for (int i = 9; i >= 2; --i) {
        const auto b = static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0xF]);
    }
    return id;
}

auto parse_minisign_public_key(const std::vector<std::string>& texts)
    -> std::expected<std::vector<TrustedKey>, std::string> {
    std::vector<TrustedKey> keys;
    for (const auto& raw : texts) {
        // Trimming comes first so that a bare key followed by a line feed is not taken for a key
        // file. A blank text becomes empty, counts as a bare key line and fails with the encoding
        // error.
        const auto text = trim(raw);
        const bool file_form = text.find('\n') != std::string_view::npos ||
                               (text.size() >= 17 && text.starts_with("untrusted comment"));
        auto key = PV_TRY(file_form ? parse_key_file(text) : parse_key_line(text));
        keys.push_back(std::move(key));
    }
    return keys;
}

auto verify_minisign(const std::vector<TrustedKey>& keys, std::string_view signature_text)
    -> std::expected<MinisignChoice, VerifyError> {
    // The layout is checked before the key lookup, so a malformed text is reported as a signature
    // error even when no key would match.
    auto signature = PV_TRY(read_signature_text(signature_text));
    const auto key_id = PV_TRY(signature_key_id(signature_text));
    // With duplicate ids the earliest key in the list wins; an empty list always ends in
    // KeyNotAllowed.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const TrustedKey& k) { return k.key_id == key_id; });
    if (key == keys.end()) return std::unexpected(VerifyError(VerifyError::KeyNotAllowed{key_id}));
    // The key is copied, so the result does not depend on the caller's list staying alive.
    return MinisignChoice{*key, std::move(signature)};
}

auto check_minisign_document(const TrustedKey& key, const MinisignSignature& signature, std::string_view document)
    -> std::expected<void, VerifyError> {
    // Differs only when the key was chosen from a line other than line 2.
    if (key.id != signature.key_id) return std::unexpected(signature_error(kDifferentKey));
    // A legacy signature covers the data itself, while check_digest verifies against a digest, so
    // this form is turned away before any hashing.
    if (is_legacy(signature)) return std::unexpected(signature_error(kUnexpectedAlgorithm));
    return check_digest(key, signature, blake2b512(document));
}

auto check_minisign_file(const TrustedKey& key, const MinisignSignature& signature, const std::filesystem::path& path,
                         const CancellationToken& token) -> std::expected<void, VerifyError> {
    // The same id comparison as for a document. This test and the legacy test come before the file
    // is read, so a mismatch costs no hashing.
    if (key.id != signature.key_id) return std::unexpected(signature_error(kDifferentKey));
    if (is_legacy(signature)) return std::unexpected(signature_error(kLegacyInChunks));
    // Passes on read errors and cancellation from digest_file; no signature is checked unless the
    // digest is complete.
    const auto digest = PV_TRY(digest_file(path, FileDigest::Blake2b512, token));
    return check_digest(key, signature, digest);
}

}  // namespace pv
