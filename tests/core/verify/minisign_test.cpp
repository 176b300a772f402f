#include "core/verify/minisign.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

namespace pv {
namespace {

auto base64(const std::string& bytes) -> std::string {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A fresh Ed25519 key in minisign's layout: "Ed", 8 id bytes, 32 key bytes.
struct TestKey {
    std::string raw;
    std::string line;
    std::string id_hex;
};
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
    k.raw = std::string("E") + second + std::string(reinterpret_cast<char*>(id), 8) +
            std::string(reinterpret_cast<char*>(pub), 32);
    k.line = base64(k.raw);
    static constexpr char kHex[] = "0123456789ABCDEF";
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
        ASSERT_TRUE(keys) << keys.error();
        ASSERT_EQ(keys->size(), 1u);
        EXPECT_EQ((*keys)[0].key_id, k.id_hex);  // the id the comment line shows
        EXPECT_EQ(std::string(reinterpret_cast<const char*>((*keys)[0].public_key.data()), 32), k.raw.substr(10));
    }
    EXPECT_TRUE(parse_minisign_public_key({make_key('D').line}));
    EXPECT_EQ(parse_minisign_public_key({})->size(), 0u);
}

TEST(MinisignKey, RefusalsAndTheirMessages) {
    const auto good = make_key();
    auto other_alg = good.raw;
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
        ASSERT_FALSE(r) << row.text;
        EXPECT_EQ(r.error(), row.message) << row.text;
    }
    // The first broken text fails the whole list.
    auto two = parse_minisign_public_key({good.line, "kaputt"});
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "Invalid encoding in minisign data");
}

TEST(Base64, StrictDecoding) {
    EXPECT_EQ(decode_base64(""), "");
    EXPECT_EQ(decode_base64("TWE="), "Ma");
    EXPECT_EQ(decode_base64("TQ=="), "M");
    EXPECT_EQ(decode_base64("TWFu"), "Man");
    for (auto bad : {"TWE", "T===", "TQ==TWFu", "TW=u", "TWF!"}) EXPECT_FALSE(decode_base64(bad)) << bad;
    EXPECT_FALSE(minisign_key_id(base64("short")));
}

}  // namespace
}  // namespace pv
