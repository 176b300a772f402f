/*
 * Creates minisign keys, writes and reads their text forms, and signs data with OpenSSL's Ed25519
 * and BLAKE2b. Both signing entry points, for bytes in memory and for a file, choose the message
 * by the signature form and meet in signature_text, which signs twice and lays out the four lines.
 * Failures of OpenSSL or its random source while generating or signing abort the process, while
 * unreadable files and malformed secret keys come back as errors.
 */
#include "core/verify/tools/signing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "core/platform/read_file.h"
#include "core/util/cancellation.h"
#include "core/util/try.h"
#include "core/verify/digest.h"
#include "core/verify/minisign.h"

namespace pv {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

auto as_text(const std::uint8_t* bytes, std::size_t length) -> std::string {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// OpenSSL fails here only on allocation or a broken provider.
auto ed25519_sign(const MinisignSecretKey& key, std::string_view message) -> std::string {
    // Ed25519's raw private key is its 32-byte seed, from which OpenSSL derives the public half.
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes internally, so the digest argument must be null, and the message goes in
    // whole through the one-shot EVP_DigestSign.
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != 64)
        std::abort();
    return signature;
}

auto blake2b512(std::string_view data) -> std::string {
    std::string digest(64, '\0');
    unsigned length = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        std::abort();
    return digest;
}

// `message` is what the first signature covers: the data or its digest.
auto signature_text(const MinisignSecretKey& key, std::string_view message, std::string_view trusted_comment,
                    SignatureForm form) -> std::string {
    // The two letters tell a verifier which message was signed: "ED" the BLAKE2b-512 digest of the
    // data, "Ed" the data itself.
    const std::string algorithm = form == SignatureForm::Prehashed ? "ED" : "Ed";
    const auto signature = ed25519_sign(key, message);
    // The second signature covers the 64 raw bytes of the first, followed by the comment text
    // without its "trusted comment: " label. This ties the comment to this one signature, so
    // neither can be exchanged alone.
    const auto global = ed25519_sign(key, signature + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" +
           encode_base64(algorithm + as_text(key.id.data(), key.id.size()) + signature) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + encode_base64(global) + "\n";
}

}  // namespace

auto encode_base64(std::string_view bytes) -> std::string {
    // Every 3 bytes, or a rest of 1 or 2, become 4 characters, and EVP_EncodeBlock adds a NUL that
    // needs the extra byte. The 74 bytes of a signature line (2 + 8 + 64) give 25 groups, so 101
    // bytes are reserved and the resize leaves 100.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

auto generate_minisign_key() -> MinisignSecretKey {
    MinisignSecretKey key;
    // The key id is random and not derived from the key; it only labels which key a signature
    // belongs to.
    if (RAND_bytes(key.id.data(), static_cast<int>(key.id.size())) != 1 ||
        RAND_bytes(key.seed.data(), static_cast<int>(key.seed.size())) != 1)
        std::abort();
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
    std::size_t length = key.public_key.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_key.data(), &length) != 1 || length != 32)
        std::abort();
    return key;
}

auto minisign_key_id_text(const MinisignSecretKey& key) -> std::string {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string text;
    // The id is shown as a little-endian number, so its last byte comes first: the bytes 01 02 03
    // 04 05 06 07 08 print as 0807060504030201.
    for (int i = 7; i >= 0; --i) {
        text.push_back(k_hex[key.id[static_cast<std::size_t>(i)] >> 4]);
        text.push_back(k_hex[key.id[static_cast<std::size_t>(i)] & 0xF]);
    }
    return text;
}

auto minisign_public_key_text(const MinisignSecretKey& key, std::string_view comment) -> std::string {
    std::string first = "untrusted comment: ";
    // The space is added only with a comment, so an empty one leaves no double space in the line.
    if (!comment.empty()) first += std::string(comment) + " ";
    first += "minisign public key " + minisign_key_id_text(key);
    return first + "\n" +
           encode_base64("Ed" + as_text(key.id.data(), key.id.size()) +
                         as_text(key.public_key.data(), key.public_key.size())) +
           "\n";
}

// The encoded part is 74 bytes: "Ed" at 0, the id at 2, the seed at 10 and the public key at 42.
// parse_minisign_secret_key reads by these same offsets, so the two must change together. The seed
// is stored in plain form, which makes the file's mode its protection.
auto minisign_secret_key_text(const MinisignSecretKey& key) -> std::string {
    return "untrusted comment: pv_minisign secret key " + minisign_key_id_text(key) + ", unencrypted\n" +
           encode_base64("Ed" + as_text(key.id.data(), key.id.size()) + as_text(key.seed.data(), key.seed.size()) +
                         as_text(key.public_key.data(), key.public_key.size())) +
           "\n";
}

auto parse_minisign_secret_key(std::string_view text) -> std::expected<MinisignSecretKey, std::string> {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::unexpected(std::string("kein geheimer Schlüssel"));
    auto line = text.substr(nl + 1);
    // Without a second newline find gives npos and the rest of the text is taken, so the final
    // line break is optional. A CRLF ending is tolerated as well.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto bytes = decode_base64(line);
    // The exact size makes the fixed offsets below valid, as the last field ends at 42 + 32 = 74.
    if (!bytes || bytes->size() != 74 || !bytes->starts_with("Ed"))
        return std::unexpected(std::string("kein geheimer Schlüssel"));
    MinisignSecretKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.seed.data(), bytes->data() + 10, 32);
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
    std::size_t length = key.public_key.size();
    // The public key is computed anew from the seed and compared with the stored copy, which
    // exposes a damaged seed or public key. The order counts: memcmp may run only once the
    // derivation has filled the buffer.
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_key.data(), &length) != 1 ||
        std::memcmp(key.public_key.data(), bytes->data() + 42, 32) != 0)
        return std::unexpected(std::string("geheimer Schlüssel beschädigt"));
    return key;
}

auto minisign_sign(const MinisignSecretKey& key, std::string_view data, std::string_view trusted_comment,
                   SignatureForm form) -> std::string {
    switch (form) {
        case SignatureForm::Prehashed: return signature_text(key, blake2b512(data), trusted_comment, form);
        case SignatureForm::Legacy: return signature_text(key, data, trusted_comment, form);
    }
    // Both forms return above; only a value outside them gets here.
    std::abort();
}

auto minisign_sign_file(const MinisignSecretKey& key, const std::filesystem::path& path,
                        std::string_view trusted_comment, SignatureForm form)
    -> std::expected<std::string, VerifyError> {
    switch (form) {
        case SignatureForm::Prehashed: {
            // Only the 64-byte digest is needed for signing, so the file's content is not held
            // here. The token is a new one that nobody else holds, so no caller can cancel the
            // digest.
            const auto digest = PV_TRY(digest_file(path, FileDigest::Blake2b512, CancellationToken{}));
            return signature_text(key, as_text(digest.data(), digest.size()), trusted_comment, form);
        }
        case SignatureForm::Legacy: {
            // This form signs the data itself, and Ed25519 takes its message in one piece, so the
            // whole file has to be in memory.
            auto data = read_regular_file(path);
            if (!data) return std::unexpected(VerifyError(io_error_read(path, std::move(data).error().cause)));
            // An empty inner value means there was no file to read, and it is reported as ENOENT.
            // An existing file of zero bytes is a present, empty string and gets signed.
            if (!*data) return std::unexpected(VerifyError(io_error_read(path, SystemError::from_errno(ENOENT))));
            return signature_text(key, **data, trusted_comment, form);
        }
    }
    std::abort();
}

}  // namespace pv
