#pragma once
// The per-run key that every page call must carry: 16 random bytes in Z85
// (20 characters). It lives only in memory and in the page's injected script.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pv::shell {

// Z85 of a byte string whose length is a multiple of 4.
auto z85_encode(std::span<const unsigned char> bytes) -> std::string;

// 16 bytes from the kernel's random source.
auto make_invoke_key() -> std::expected<std::string, std::string>;

// Compares in time that depends only on the lengths, so that a page cannot
// learn the key byte by byte from answer times.
auto keys_equal(std::string_view a, std::string_view b) -> bool;

}  // namespace pv::shell
