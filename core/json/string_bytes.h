#pragma once
// The bytes that cannot stand for themselves inside a JSON string: '"', '\\'
// and the control characters below U+0020. The reader ends a plain run at
// them and the writer escapes them, so the two agree on what a string holds.

#include <array>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pv::json::detail {

inline constexpr std::array<bool, 256> k_string_special = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

#ifdef __SSE2__
// One bit per byte of `w` that is special, lowest bit first.
inline unsigned special_bytes(__m128i w) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))), control);
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The first special byte in [p, end), or `end`: sixteen bytes at a time where
// the machine can, then byte by byte.
inline const char* find_special(const char* p, const char* end) {
#ifdef __SSE2__
    while (end - p >= 16) {
        const unsigned stops = special_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (stops) return p + __builtin_ctz(stops);
        p += 16;
    }
#endif
    while (p != end && !k_string_special[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

}  // namespace pv::json::detail
