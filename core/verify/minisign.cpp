#include "core/verify/minisign.h"

#include <cstring>

namespace pv {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";

auto is_space(char c) -> bool { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

auto trim(std::string_view s) -> std::string_view {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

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
    if (!bytes || bytes->size() != 42) return std::unexpected(std::string(kInvalidEncoding));
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return std::unexpected(std::string(kUnsupportedAlgorithm));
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
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    bool any = false;
    for (auto line : lines) {
        auto t = trim(line);
        if (!t.empty() && !is_comment(t)) any = true;
    }
    if (!any) return std::unexpected(std::string("leer"));
    if (lines.size() < 2 || !trim(lines[0]).starts_with("untrusted comment:"))
        return std::unexpected(std::string(kInvalidEncoding));
    return parse_key_line(trim(lines[1]));
}

}  // namespace

auto decode_base64(std::string_view text) -> std::optional<std::string> {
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
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                v[k] = b64_value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

auto minisign_key_id(std::string_view line) -> std::optional<std::string> {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() < 10) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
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
        const auto text = trim(raw);
        const bool file_form = text.find('\n') != std::string_view::npos ||
                               (text.size() >= 17 && text.starts_with("untrusted comment"));
        auto key = file_form ? parse_key_file(text) : parse_key_line(text);
        if (!key) return std::unexpected(key.error());
        keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace pv
