/*
 * Draws random bytes from the kernel, turns them into printable text and compares such texts in
 * constant time. make_invoke_key passes its 16 bytes through z85_encode, so its result has 20
 * characters. No state is kept between calls.
 */
#include "desktop/shell/key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace pv::shell {
namespace {
constexpr std::string_view k_z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

auto z85_encode(std::span<const unsigned char> bytes) -> std::string {
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    // Only full groups of four are encoded; one to three bytes left at the end would be ignored.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char block[5];
        // Division yields the lowest digit first, so the block fills from the back: bytes 0, 0, 0,
        // 86 give 86 = 1*85 + 1, hence "00011".
        for (int j = 4; j >= 0; --j) {
            block[j] = k_z85_alphabet[value % 85];
            value /= 85;
        }
        out.append(block, 5);
    }
    return out;
}

auto make_invoke_key() -> std::expected<std::string, std::string> {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues behind what is already filled.
        auto n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("Zufallszahlen nicht verfügbar: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return z85_encode(bytes);
}

auto keys_equal(std::string_view a, std::string_view b) -> bool {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace pv::shell
