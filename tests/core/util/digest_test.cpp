#include "core/platform/file_digest.h"
#include "core/util/digest.h"

#include "tests/core/platform/fs_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

constexpr std::string_view k_empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256File, DigestsWholeContentAcrossChunkBoundaries) {
    test::TempDir dir;
    struct Case {
        std::string name;
        std::string content;
        std::string_view expected;
    };
    // Digests computed independently of this code.
    const Case cases[] = {
        {"empty", "", k_empty_sha256},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one-mib", std::string(1 << 20, 'a'), "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
        {"one-mib-plus-one", std::string((1 << 20) + 1, 'a'),
         "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
    };
    for (const auto& c : cases) {
        test::write_file(dir / c.name, c.content);
        auto digest = sha256_file_hex(dir / c.name);
        ASSERT_THAT(digest, IsOk()) << c.name;
        EXPECT_EQ(*digest, c.expected) << c.name;
    }
}

TEST(Sha256File, FailsWithTheSystemError) {
    test::TempDir dir;
    auto missing = sha256_file_hex(dir / "missing");
    ASSERT_THAT(missing, IsError());
    EXPECT_EQ(missing.error().value(), ENOENT);

    auto folder = sha256_file_hex(dir.path());
    ASSERT_THAT(folder, IsError());
    EXPECT_EQ(folder.error().value(), EISDIR);

    test::write_file(dir / "secret", "x");
    std::filesystem::permissions(dir / "secret", std::filesystem::perms::owner_read);
    const int code = test::run_as_nobody([&] {
        auto denied = sha256_file_hex(dir / "secret");
        return !denied && denied.error().value() == EACCES ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// Once opened blocking, a pipe planted under the name held the caller forever.
TEST(Sha256File, ANamedPipeWithoutWriterReadsAsEmpty) {
    test::TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto digest = sha256_file_hex(fifo);
    ASSERT_THAT(digest, IsOk());
    EXPECT_EQ(*digest, k_empty_sha256);
}

TEST(ShortHashId, IsTheDigestPrefix) {
    EXPECT_EQ(short_hash_id(""), k_empty_sha256.substr(0, 12));
    EXPECT_EQ(short_hash_id("abc"), "ba7816bf8f01");
    EXPECT_EQ(short_hash_id("/home/anna/Bibliothek"), short_hash_id("/home/anna/Bibliothek"));
    EXPECT_NE(short_hash_id("/home/anna/Bibliothek"), short_hash_id("/home/anna/Bibliothek/"));
}

}  // namespace
}  // namespace pv
