/*
 * Compares the file digest with a second computation over the same bytes in memory and pins down
 * how it fails. Patterned content is written to a temporary directory, hashed by path and compared
 * as hex. Failures come back as VerifyError values: Io with operation, path and errno, or
 * Cancelled once the token is set. Two tests point the digest at a FIFO, where a read without data
 * blocks, so a token that goes untested shows as a hang.
 */
#include "core/verify/digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/as_user.h"
#include "tests/support/cancel_feed.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

constexpr std::size_t k_mib = 1024 * 1024;

auto hex(const std::array<std::uint8_t, 32>& d) -> std::string {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// The one-shot digest, as a second opinion on the chunked one.
auto one_shot_sha256(std::string_view data) -> std::string {
    std::array<std::uint8_t, 32> d{};
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), d.data(), &length, EVP_sha256(), nullptr);
    return hex(d);
}

auto patterned(std::size_t size) -> std::string {
    std::string data(size, '\0');
    // The second term breaks the 256-byte period of i * 131; without it all 1 MiB blocks would be
    // equal, and swapped or repeated blocks would go unnoticed. Here byte 0 is 0, while byte
    // 1048576 is 1048576 / 4099 = 255.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return data;
}

TEST(Sha256File, DigestsAroundTheChunkSize) {
    test::TempDir dir;
    struct Row {
        std::size_t size;
    } rows[] = {{0}, {1}, {k_mib - 1}, {k_mib}, {k_mib + 1}, {3 * k_mib + 17}};
    for (const auto& row : rows) {
        const auto data = patterned(row.size);
        test::write_file(dir / "f", data);
        auto d = sha256_file(dir / "f", CancellationToken{});
        ASSERT_THAT(d, IsOk()) << row.size;
        EXPECT_EQ(hex(*d), one_shot_sha256(data)) << row.size;
    }
    // The empty file is also checked against a literal, which does not depend on the EVP helper
    // above.
    test::write_file(dir / "leer", "");
    EXPECT_EQ(hex(*sha256_file(dir / "leer", CancellationToken{})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The assertions need a void return type, which auto deduces here. A fatal one leaves this helper,
// not the calling test.
auto expect_io_read(const std::expected<std::array<std::uint8_t, 32>, VerifyError>& r, const std::filesystem::path& p,
                    int code) {
    ASSERT_THAT(r, IsError());
    const auto* io = r.error().get_if<VerifyError::Io>();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, p);
    EXPECT_EQ(io->error.source.code(), code);
}

TEST(Sha256File, MissingAndUnreadableFilesFailWithIoReadAndThePath) {
    test::TempDir dir;
    expect_io_read(sha256_file(dir / "fehlt", CancellationToken{}), dir / "fehlt", ENOENT);

    const auto secret = dir / "geheim";
    test::write_file(secret, "x");
    // Mode 0600 shuts out other accounts, so the read as nobody must give EACCES. The lambda folds
    // its checks into one bool, because the test sees just the status.
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const int status = test::run_as_nobody([&] {
        auto r = sha256_file(secret, CancellationToken{});
        const auto* io = r ? nullptr : r.error().get_if<VerifyError::Io>();
        return io && io->error.op == IoOp::Read && io->error.path == secret && io->error.source.code() == EACCES;
    });
    EXPECT_EQ(status, 0);
}

TEST(Sha256File, CancelledTokenReadsNothingEvenFromAFifoWithoutWriter) {
    test::TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CancellationToken token;
    token.cancel();
    // A blocking open or read would never return: nobody writes.
    auto r = sha256_file(fifo, token);
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(r.error().is<VerifyError::Cancelled>());

    test::write_file(dir / "f", patterned(2 * k_mib));
    auto file = sha256_file(dir / "f", token);
    ASSERT_THAT(file, IsError());
    EXPECT_TRUE(file.error().is<VerifyError::Cancelled>());
}

// The feed cancels between two blocks and then keeps the pipe open.
TEST(Sha256File, CancelBetweenBlocksStopsBeforeTheNextRead) {
    test::TempDir dir;
    CancellationToken token;
    // Default construction makes this a success value, so the error asserted below can come from
    // nowhere but the call.
    std::expected<std::array<std::uint8_t, 32>, VerifyError> r;
    {
        test::CancelFeed feed(dir / "fifo", token, std::string(4096, 'a'));
        r = sha256_file(feed.path(), token);
    }
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(r.error().is<VerifyError::Cancelled>());
}

}  // namespace
}  // namespace pv
