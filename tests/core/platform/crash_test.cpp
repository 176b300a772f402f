// A writer killed at random moments never leaves a mixed or half-written file.

#include "core/platform/atomic_write.h"

#include "core/platform/temp_file.h"
#include "tests/core/platform/fs_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <random>
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr size_t k_size = 1 << 20;
constexpr int k_rounds = 200;

// 1 MiB made of one 64-bit generation number repeated: a file that mixes two
// writes or stops short is recognised at once.
auto content_of(std::uint64_t generation) -> std::string {
    std::string out(k_size, '\0');
    for (size_t i = 0; i < k_size; i += sizeof generation) std::memcpy(out.data() + i, &generation, sizeof generation);
    return out;
}

auto generation_of(const std::string& content) -> std::optional<std::uint64_t> {
    if (content.size() != k_size) return std::nullopt;
    std::uint64_t generation = 0;
    std::memcpy(&generation, content.data(), sizeof generation);
    if (content != content_of(generation)) return std::nullopt;
    return generation;
}

TEST(WriteAtomicCrash, KilledWriterLeavesOldOrNewContent) {
    test::TempDir dir;
    const fs::path target = dir / "journal.bin";
    ASSERT_THAT(write_atomic(target, content_of(1)), IsOk());

    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> delay_us(0, 12000);
    std::uint64_t last_seen = 1;
    int stale_left = 0;
    for (int round = 0; round < k_rounds; ++round) {
        const std::uint64_t base = (static_cast<std::uint64_t>(round) + 1) << 32;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint64_t i = 0;; ++i) {
                if (!write_atomic(target, content_of(base + i))) ::_exit(1);
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;

        const auto generation = generation_of(test::read_file(target));
        ASSERT_TRUE(generation.has_value()) << "mixed or short file after round " << round;
        // Never an older version than one already seen: no rename is lost.
        ASSERT_GE(*generation, last_seen) << "round " << round;
        last_seen = *generation;

        stale_left += static_cast<int>(test::entries_with_prefix(dir.path(), k_temp_prefix).size());
        ASSERT_THAT(write_atomic(dir / "other.bin", std::string_view("ok")), IsOk());
        ASSERT_TRUE(test::entries_with_prefix(dir.path(), k_temp_prefix).empty()) << "round " << round;
    }
    // How often a kill hit between creation and rename; shown, not asserted.
    std::printf("temporary files left by killed writers: %d of %d rounds\n", stale_left, k_rounds);
}

}  // namespace
}  // namespace pv
