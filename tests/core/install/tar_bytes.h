#pragma once
// tar archives written block by block, for the type bytes, long names, PAX
// records and checksums that no writer gets wrong on purpose, and their
// gzip and xz forms.

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pv::test {

struct TarBlock {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    bool bad_checksum = false;
    std::string sparse_header;  // bytes for offsets 386.. of a GNU sparse header
};

inline auto tar_header(const TarBlock& b, std::size_t size) -> std::string {
    std::string h(512, '\0');
    std::memcpy(h.data(), b.name.data(), std::min<std::size_t>(b.name.size(), 100));
    std::snprintf(h.data() + 100, 8, "%07o", b.mode);
    std::snprintf(h.data() + 108, 8, "%07o", 0);
    std::snprintf(h.data() + 116, 8, "%07o", 0);
    std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(h.data() + 136, 12, "%011o", 1700000000);
    h[156] = b.type;
    std::memcpy(h.data() + 157, b.link.data(), std::min<std::size_t>(b.link.size(), 100));
    if (b.type == 'S' || b.type == 'L' || b.type == 'K') {
        std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic
    } else {
        std::memcpy(h.data() + 257, "ustar", 6);
        std::memcpy(h.data() + 263, "00", 2);
    }
    if (!b.sparse_header.empty()) std::memcpy(h.data() + 386, b.sparse_header.data(), b.sparse_header.size());
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : h) sum += static_cast<unsigned char>(c);
    if (b.bad_checksum) sum += 1;
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    return h;
}

inline auto tar_bytes(const std::vector<TarBlock>& blocks, bool end = true) -> std::string {
    std::string out;
    for (const auto& b : blocks) {
        out += tar_header(b, b.data.size());
        out += b.data;
        out.append((512 - b.data.size() % 512) % 512, '\0');
    }
    if (end) out.append(1024, '\0');
    return out;
}

// A PAX extended header carrying `key`=`value`, for the entry after it.
inline auto pax_record(const std::string& key, const std::string& value) -> TarBlock {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return {"PaxHeader", 'x', std::to_string(length) + body};
}

// Sparse map of one region (offset, bytes) in a file of `real_size`.
inline auto gnu_sparse_map(unsigned long long offset, unsigned long long bytes, unsigned long long real_size)
    -> std::string {
    std::string s(97, '\0');  // 4 x 24 map bytes, then the "is extended" flag
    std::snprintf(s.data(), 12, "%011llo", offset);
    std::snprintf(s.data() + 12, 12, "%011llo", bytes);
    std::string tail(12, '\0');
    std::snprintf(tail.data(), 12, "%011llo", real_size);
    return s + tail;
}

inline auto gzip_of(const std::string& data) -> std::string {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline auto xz_of(const std::string& data) -> std::string {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
        std::abort();
    }
    out.resize(pos);
    return out;
}

}  // namespace pv::test
