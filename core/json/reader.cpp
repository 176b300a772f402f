/*
 * Turns JSON text into a Value tree or a Document, or lets a caller take it piece by piece through
 * TextReader. All three run on Parser, which moves one index through the text, tracks the line as
 * it goes, and on a fault stores an error and returns false up through every level. DocumentParser
 * reuses its token reading but writes nodes; TextReader::Impl adds single steps. After a fault the
 * depth count and the stacks stay as they were at that point, so the parser is then good for
 * take_error and no further reading.
 */
#include "core/json/reader.h"

#include "core/json/document.h"
#include "core/json/string_bytes.h"
#include "core/json/text_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

namespace pv::json {

std::string Error::to_string() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends cp as one to four bytes without checking it: callers must keep out surrogates and
// anything above U+10FFFF. U+00E9 gives C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        std::uint32_t cp;
        // C0 and C1 could start only overlong forms, and F5 upward only values above U+10FFFF, so
        // none of them is taken as a lead byte. A stray continuation byte ends in the last branch
        // too.
        if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; }
        else return false;
        // i + need is the index of the last continuation byte, which must still lie inside the
        // text.
        if (i + need >= n) return false;
        for (std::size_t k = 1; k <= need; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The form must be the shortest one: E0 80 80 decodes to 0, below 0x800, and is refused.
        // ED A0 80 decodes to the surrogate U+D800 and is refused as well.
        if (need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        i += need + 1;
    }
    return true;
}

// Recursive descent over text that is not copied, so the text must outlive the parser. A
// successful read leaves i_ directly behind what was read, without skipping the white space that
// follows.
class Parser {
public:
    Parser(std::string_view text, std::size_t offset, const ParseLimits& limits = {})
        : s_(text.data()), len_(text.size()), i_(offset), max_string_(limits.max_string_bytes) {
        // Positions count from the start of the text, also when reading starts later.
        for (std::size_t k = 0; k < offset && k < len_; ++k)
            if (s_[k] == '\n') {
                ++line_;
                line_start_ = k + 1;
            }
    }

    bool value(Value& out);
    bool finish() {
        skip_ws();
        if (i_ < len_) return peek_fail("trailing characters");
        return true;
    }
    std::size_t offset() const { return i_; }
    Error take_error() { return std::move(error_); }

protected:
    bool string(std::string& out) { return string_into<true>(out); }
    // `Fresh`: `out` was made for this string, so it may be replaced by one of
    // the exact size; otherwise (a buffer used again) it is appended to.
    template <bool Fresh>
    bool string_into(std::string& out);
    bool escape(std::string& out);
    bool hex4(std::uint32_t& n);
    bool number(Value& out);
    bool array(Value& out);
    bool object(Value& out);
    // rest is the literal without its first letter, which value() has consumed. A byte is consumed
    // before it is compared, so a mismatch is reported behind it. In nullx this succeeds, and the
    // x is left for whatever reads next.
    bool ident(const char* rest) {
        for (; *rest; ++rest) {
            if (i_ == len_) return fail("EOF while parsing a value");
            if (s_[i_++] != *rest) return fail("expected ident");
        }
        return true;
    }

    void skip_ws() {
        while (i_ < len_) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
                // Indentation: eight blanks at a time.
                while (i_ + 8 <= len_) {
                    std::uint64_t w;
                    std::memcpy(&w, s_ + i_, 8);
                    if (w != 0x2020202020202020ULL) break;
                    i_ += 8;
                }
            } else {
                break;
            }
        }
    }
    // The elements or members after an opening bracket, each read by `item`,
    // separated by commas, up to and including the closing bracket.
    template <class Item>
    bool items(char close, const char* eof, const char* expected, Item&& item) {
        // Together with the checks after a comma this ensures that item starts on an existing byte
        // that is neither white space nor the closing bracket. member_name relies on it when it
        // reads s_[i_] without testing for the end.
        skip_ws();
        if (i_ == len_) return peek_fail(eof);
        if (s_[i_] != close) {
            for (;;) {
                if (!item()) return false;
                skip_ws();
                if (i_ == len_) return peek_fail(eof);
                const char c = s_[i_];
                if (c == close) break;
                if (c != ',') return peek_fail(expected);
                ++i_;
                skip_ws();
                if (i_ == len_) return peek_fail("EOF while parsing a value");
                if (s_[i_] == close) return peek_fail("trailing comma");
            }
        }
        ++i_;
        return true;
    }
    // A member's name, the colon and the white space before its value; `name_end`
    // is where the reader stood before the colon.
    template <bool Fresh = true>
    bool member_name(std::string& name, Position& name_end) {
        if (s_[i_] != '"') return peek_fail("key must be a string");
        ++i_;
        if (!string_into<Fresh>(name)) return false;
        skip_ws();
        name_end = here();
        if (i_ == len_) return peek_fail("EOF while parsing an object");
        if (s_[i_] != ':') return peek_fail("expected `:`");
        ++i_;
        skip_ws();
        return true;
    }
    // Around an array or object.
    bool enter_container() {
        // Consumes the opening bracket too; the caller adds the level back once the container has
        // closed. The count is lowered before the test, so the last level is never granted: with 2
        // left, one container passes at 1 and another inside it fails at 0.
        if (--remaining_depth_ == 0) return peek_fail("recursion limit exceeded");
        ++i_;
        return true;
    }

    // A scalar is read straight into its place on the stacks; an array or object
    // is not, as its own elements may move the stacks while it is read.
    bool opens_container() const { return i_ < len_ && (s_[i_] == '[' || s_[i_] == '{'); }
    // The column counts bytes, not characters, and is 0 for the first byte of a line.
    Position here() const {
        return {line_, static_cast<std::uint32_t>(i_ - line_start_)};
    }
    // Exact place of any index (errors only, so the scan costs nothing in the normal run).
    Position position_of(std::size_t index) const {
        std::uint32_t line = 1;
        std::size_t start = 0;
        for (std::size_t k = 0; k < index; ++k)
            if (s_[k] == '\n') {
                ++line;
                start = k + 1;
            }
        return {line, static_cast<std::uint32_t>(index - start)};
    }
    // At the reader's index: after what was consumed.
    bool fail(const char* message) {
        error_ = Error(message, position_of(i_));
        return false;
    }
    // One byte further, where a reader that peeked at the offending byte reports it.
    bool peek_fail(const char* message) {
        // In [1 2] the reader stands on the 2 at index 3; one byte further gives column 4, its
        // place counted from 1. At the end of the text the index is capped at len_.
        error_ = Error(message, position_of(std::min(len_, i_ + 1)));
        return false;
    }

    const char* s_;
    std::size_t len_;
    // The next unread byte. The end is mostly tested as i_ == len_, so i_ must never pass len_,
    // and neither may the starting offset.
    std::size_t i_;
    std::size_t max_string_;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    int remaining_depth_ = k_max_depth;
    Error error_;
    std::vector<Value> values_;
    std::vector<Member> members_;
};

bool Parser::value(Value& out) {
    skip_ws();
    if (i_ == len_) return peek_fail("EOF while parsing a value");
    Position begin = here();
    switch (s_[i_]) {
    case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out = Value();
        break;
    case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = Value(true);
        break;
    case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = Value(false);
        break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        if (!number(out)) return false;
        break;
    case '"': {
        ++i_;
        std::string text;
        if (!string(text)) return false;
        out = Value(std::move(text));
        break;
    }
    case '[':
        if (!enter_container() || !array(out)) return false;
        ++remaining_depth_;
        break;
    case '{':
        if (!enter_container() || !object(out)) return false;
        ++remaining_depth_;
        break;
    default: return peek_fail("expected value");
    }
    out.set_positions(begin, here());
    return true;
}

// Elements and members are gathered on stacks shared by all levels and moved
// into a vector of the exact size when their container closes: no regrowing of
// every container while it fills.
bool Parser::array(Value& out) {
    // Entries below base belong to arrays still open around this one. For [1,[2,3]] the inner
    // array starts at base 1, takes 2 and 3 off the top and is then pushed itself, which leaves
    // two entries for the outer one.
    const std::size_t base = values_.size();
    const bool read = items(']', "EOF while parsing a list", "expected `,` or `]`", [&] {
        if (!opens_container()) return value(values_.emplace_back());
        // Parse into a local: nested arrays grow the value stack.
        Value v;
        if (!value(v)) return false;
        values_.push_back(std::move(v));
        return true;
    });
    if (!read) return false;
    Value::Array elements(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                          std::make_move_iterator(values_.end()));
    values_.resize(base);
    out = Value(std::move(elements));
    return true;
}

bool Parser::object(Value& out) {
    const std::size_t base = members_.size();
    const bool read = items('}', "EOF while parsing an object", "expected `,` or `}`", [&] {
        {
            // m must not be used beyond this block: the value may hold objects that grow members_
            // and move its entries. members_.back() is this member again once those objects have
            // cut the stack back to their base.
            Member& m = members_.emplace_back();
            if (!member_name(m.name, m.name_end)) return false;
        }
        if (!opens_container()) return value(members_.back().value);
        // Parse into a local: nested objects grow the member stack.
        Value v;
        if (!value(v)) return false;
        members_.back().value = std::move(v);
        return true;
    });
    if (!read) return false;
    Value::Object members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                          std::make_move_iterator(members_.end()));
    members_.resize(base);
    out = Value(std::move(members));
    return true;
}

template <bool Fresh>
bool Parser::string_into(std::string& out) {
    // Start of the plain bytes not yet copied; they go to out in one piece at the next escape or
    // at the closing quote.
    std::size_t run = i_;
    // Records whether a raw byte of 0x80 or more was seen. Without one the UTF-8 check is skipped,
    // since escapes are written by push_utf8 from code points already checked.
    bool high = false;
    for (;;) {
#ifdef __SSE2__
        // Sixteen bytes at a time up to the first quote, backslash or control
        // character; the loops below then stop on it at once.
        while (i_ + 16 <= len_) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i_));
            const unsigned stops = detail::special_bytes(w);
            const auto highs = static_cast<unsigned>(_mm_movemask_epi8(w));
            if (stops) {
                const unsigned n = static_cast<unsigned>(__builtin_ctz(stops));
                // Bytes from the stop onward are not part of the run, so their top bits are masked
                // off: a stop at byte 3 leaves the mask 0b111.
                high |= (highs & ((1u << n) - 1)) != 0;
                i_ += n;
                break;
            }
            high |= highs != 0;
            i_ += 16;
        }
#endif
        // Eight plain bytes at a time (no quote, backslash or control character).
        std::uint64_t seen_bits = 0;
        while (i_ + 8 <= len_) {
            std::uint64_t w;
            std::memcpy(&w, s_ + i_, 8);
            // XOR turns a matching byte into zero, which has_zero flags. For control characters,
            // 0x1F - 0x20 sets the top bit while 0x20 - 0x20 does not, and ~w leaves out bytes
            // from 0x80 up. A borrow may also flag a byte above a true hit; that does no harm, as
            // the word is only tested for any hit and the byte loop finds the exact place.
            constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
            std::uint64_t stop = has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs);
            if (stop) break;
            seen_bits |= w;
            i_ += 8;
        }
        high |= (seen_bits & 0x8080808080808080ULL) != 0;
        while (i_ < len_) {
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (detail::k_string_special[c]) break;
            high |= c >= 0x80;
            ++i_;
        }
        if (i_ == len_) return fail("EOF while parsing a string");
        char c = s_[i_];
        if (c == '"') {
            // A fresh string takes the exact capacity (assign would round a long
            // one up to twice the short-string room).
            if (Fresh && out.empty()) out = std::string(s_ + run, i_ - run);
            else out.append(s_ + run, i_ - run);
            ++i_;
            if (out.size() > max_string_) {
                error_ = Error("Text ist länger als " + std::to_string(max_string_) + " Bytes", position_of(i_));
                error_.beyond_limits = true;
                return false;
            }
            if (high && !valid_utf8(reinterpret_cast<const unsigned char*>(out.data()), out.size()))
                return fail("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            out.append(s_ + run, i_ - run);
            ++i_;
            if (!escape(out)) return false;
            run = i_;
            continue;
        }
        ++i_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Parser::hex4(std::uint32_t& n) {
    if (len_ - i_ < 4) {
        i_ = len_;
        return fail("EOF while parsing a string");
    }
    n = 0;
    // A bad digit does not end the loop: all four are consumed first, so the error is placed
    // behind the group.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int d = hex_digit(static_cast<unsigned char>(s_[i_ + k]));
        if (d < 0) ok = false;
        n = (n << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    if (!ok) return fail("invalid escape");
    return true;
}

bool Parser::escape(std::string& out) {
    if (i_ == len_) return fail("EOF while parsing a string");
    char c = s_[i_++];
    switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail("invalid escape");
    }
    std::uint32_t n;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        push_utf8(out, n);
        return true;
    }
    // A leading surrogate: its trailing half must follow as the next escape.
    if (i_ == len_) return fail("EOF while parsing a string");
    if (s_[i_] != '\\') {
        ++i_;
        return fail("unexpected end of hex escape");
    }
    ++i_;
    if (i_ == len_) return fail("EOF while parsing a string");
    if (s_[i_] != 'u') {
        ++i_;
        return fail("unexpected end of hex escape");
    }
    ++i_;
    std::uint32_t n2;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Each half carries ten bits: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000
    // makes U+1F600.
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Checks the grammar by hand while gathering the integer part. Integers that fit 64 bits are built
// from significand; numbers with a fraction, an exponent or too many digits are converted by
// from_chars over the same text. The caller must make sure that a minus sign or a digit stands at
// i_.
bool Parser::number(Value& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ == len_) return fail("EOF while parsing a value");
    char c = s_[i_++];
    std::uint64_t significand = 0;
    bool exact = true;         // the integer part still fits in 64 bits
    bool nonzero = false;      // any digit other than 0 so far
    if (c == '0') {
        if (i_ < len_ && s_[i_] >= '0' && s_[i_] <= '9') return peek_fail("invalid number");
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        nonzero = true;
        while (i_ < len_ && s_[i_] >= '0' && s_[i_] <= '9') {
            auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
            // Tests whether significand * 10 + digit would pass UINT64_MAX without computing it.
            // With 1844674407370955161 so far, a 5 gives exactly the maximum and fits, a 6 does
            // not. From then on digits are only stepped over and the number becomes a float.
            if (exact && significand > (UINT64_MAX - digit) / 10) exact = false;
            if (exact) significand = significand * 10 + digit;
            ++i_;
        }
    } else {
        return fail("invalid number");
    }
    bool is_float = !exact;
    if (i_ < len_ && s_[i_] == '.') {
        is_float = true;
        ++i_;
        std::size_t digits = 0;
        while (i_ < len_ && s_[i_] >= '0' && s_[i_] <= '9') {
            nonzero |= s_[i_] != '0';
            ++i_;
            ++digits;
        }
        if (digits == 0) {
            if (i_ < len_) return peek_fail("invalid number");
            return peek_fail("EOF while parsing a value");
        }
    }
    if (i_ < len_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
        is_float = true;
        ++i_;
        bool positive_exp = true;
        if (i_ < len_ && (s_[i_] == '+' || s_[i_] == '-')) {
            positive_exp = s_[i_] == '+';
            ++i_;
        }
        if (i_ == len_) return fail("EOF while parsing a value");
        char e = s_[i_++];
        if (e < '0' || e > '9') return fail("invalid number");
        std::int64_t exp = e - '0';
        while (i_ < len_ && s_[i_] >= '0' && s_[i_] <= '9') {
            exp = exp * 10 + (s_[i_] - '0');
            ++i_;
            // An exponent past 32 bits: infinity is refused, anything else is zero.
            if (exp > INT32_MAX) {
                // 1e9999999999 is a fault, while 0e9999999999 and 1e-9999999999 become zero with
                // the sign kept. The remaining digits are consumed so that i_ ends behind the
                // number.
                if (nonzero && positive_exp) return fail("number out of range");
                while (i_ < len_ && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
                out = Value(negative ? -0.0 : 0.0);
                return true;
            }
        }
    }
    if (!is_float) {
        if (!negative) {
            out = Value(significand);
            return true;
        }
        // -0 and integers below the signed range are floats.
        if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
            // Subtracting in unsigned arithmetic gives the bit pattern of the negative number,
            // also for 2^63, whose negative is the smallest int64 although 2^63 itself has no
            // signed form.
            out = Value(static_cast<std::int64_t>(0 - significand));
            return true;
        }
    }
    double d = 0;
    auto r = std::from_chars(s_ + start, s_ + i_, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow and underflow both land here; only the former is a fault.
        bool overflow = false;
        {
            // Magnitude estimate from the digits: position of the first nonzero digit plus the exponent.
            std::size_t k = start + (negative ? 1 : 0);
            // Leaving the exponent aside, the number's size lies between 10^(mag-1) and 10^mag:
            // 123 gives 3, 0.00012 gives -3. So 123e400 comes to 403 and overflows, while
            // 0.00012e-400 comes to -403 and turns into zero. The sign of the sum is enough, since
            // numbers near 1 are never out of range.
            long long mag = 0;
            bool seen = false, in_frac = false;
            long long exp_part = 0;
            for (; k < i_; ++k) {
                char ch = s_[k];
                if (ch == '.') { in_frac = true; continue; }
                if (ch == 'e' || ch == 'E') {
                    // from_chars for integers accepts no plus sign, so it is stepped over. The
                    // loop above has already made sure that the exponent has a digit and is at
                    // most INT32_MAX.
                    std::from_chars(s_ + k + 1 + (s_[k + 1] == '+' ? 1 : 0), s_ + i_, exp_part);
                    break;
                }
                if (!seen) {
                    if (ch != '0') { seen = true; if (!in_frac) ++mag; }
                    else if (in_frac) --mag;
                } else if (!in_frac) {
                    ++mag;
                }
            }
            overflow = seen && mag + exp_part > 0;
        }
        if (overflow) return fail("number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (!std::isfinite(d)) {
        return fail("number out of range");
    }
    out = Value(d);
    return true;
}

// Reads into a Document: the same tokens, faults and positions as Parser::value,
// whose scalars it takes over; children are gathered on stacks shared by all
// levels and placed as one run when their container closes.
class DocumentParser : public Parser {
public:
    DocumentParser(std::string_view text, const ParseLimits& limits, Document& doc)
        : Parser(text, 0, limits), doc_(doc) {}

    // Scalars pass through a temporary Value. Strings and containers are read here instead, so
    // that their contents go to the document without a std::string or vector of their own for
    // each.
    bool node(Node& out, Span& span) {
        skip_ws();
        // At the end of the text the zero byte leads to value(), which reports the missing value.
        const char c = i_ < len_ ? s_[i_] : '\0';
        if (c != '"' && c != '[' && c != '{') {
            Value v;
            if (!value(v)) return false;
            span = {v.begin(), v.end()};
            switch (v.kind()) {
            case Kind::Null: out.tag = Node::Tag::Null; break;
            case Kind::Bool: out.tag = v.as_bool() ? Node::Tag::True : Node::Tag::False; break;
            case Kind::Number:
                switch (v.number_class()) {
                case NumberClass::Unsigned: out.tag = Node::Tag::Unsigned; out.u = v.as_u64(); break;
                case NumberClass::Negative: out.tag = Node::Tag::Negative; out.i = v.as_i64(); break;
                case NumberClass::Float: out.tag = Node::Tag::Float; out.d = v.as_double(); break;
                }
                break;
            case Kind::String:
            case Kind::Array:
            case Kind::Object: break;  // read below, never through value()
            }
            return true;
        }
        span.begin = here();
        if (c == '"') {
            ++i_;
            // string_into appends here, so the buffer must be emptied first; clearing it lets its
            // capacity serve the next string.
            scratch_.clear();
            if (!string_into<false>(scratch_)) return false;
            doc_.set_string(out, scratch_);
        } else {
            if (!enter_container() || !(c == '[' ? array(out, span.begin.line) : object(out, span.begin.line)))
                return false;
            ++remaining_depth_;
        }
        span.end = here();
        return true;
    }

private:
    // An element's or member's value; its place goes on the span stack.
    bool child(Node& out) {
        Span span;
        if (!node(out, span)) return false;
        // Pushed only after node() has returned. By then containers inside this child have taken
        // their own spans off the stack, so the spans of one container's children lie together and
        // in order.
        spans_.push_back(span);
        return true;
    }

    bool array(Node& out, std::uint32_t line) {
        const std::size_t base = nodes_.size();
        const bool read = items(']', "EOF while parsing a list", "expected `,` or `]`", [&] {
            Node n;
            if (!child(n)) return false;
            nodes_.push_back(n);
            return true;
        });
        if (!read) return false;
        const std::size_t n = nodes_.size() - base;
        // Arrays and objects share spans_, so the base is counted back from the top: the last n
        // spans belong to this array.
        const std::size_t span_base = spans_.size() - n;
        doc_.set_array(out, std::span(nodes_).subspan(base), std::span(spans_).subspan(span_base), line);
        nodes_.resize(base);
        spans_.resize(span_base);
        return true;
    }

    bool object(Node& out, std::uint32_t line) {
        const std::size_t base = pairs_.size();
        const bool read = items('}', "EOF while parsing an object", "expected `,` or `}`", [&] {
            NodeMember m;
            scratch_.clear();
            if (!member_name<false>(scratch_, name_ends_.emplace_back())) return false;
            // The name must be in the document before child() runs, as any string inside the value
            // clears scratch_.
            doc_.set_string(m.name, scratch_);
            if (!child(m.value)) return false;
            pairs_.push_back(m);
            return true;
        });
        if (!read) return false;
        // Each member adds one entry to all three stacks, but at different moments: the name's end
        // before the value is read, the span and the pair after it. At the closing brace the top n
        // entries of each line up again.
        const std::size_t n = pairs_.size() - base;
        const std::size_t span_base = spans_.size() - n;
        const std::size_t end_base = name_ends_.size() - n;
        doc_.set_object(out, std::span(pairs_).subspan(base), std::span(spans_).subspan(span_base),
                        std::span(name_ends_).subspan(end_base), line);
        pairs_.resize(base);
        spans_.resize(span_base);
        name_ends_.resize(end_base);
        return true;
    }

    Document& doc_;
    std::string scratch_;
    std::vector<Node> nodes_;
    std::vector<NodeMember> pairs_;
    std::vector<Span> spans_;
    std::vector<Position> name_ends_;
};

}  // namespace

auto parse(std::string_view text, const ParseLimits& limits) -> std::expected<Value, Error> {
    Parser p(text, 0, limits);
    Value v;
    if (!p.value(v) || !p.finish()) return std::unexpected(p.take_error());
    return v;
}

auto parse_document(std::string_view text, const ParseLimits& limits) -> std::expected<Document, Error> {
    Document doc;
    doc.source_size_ = text.size();
    DocumentParser p(text, limits, doc);
    if (!p.node(doc.root_, doc.root_span_) || !p.finish()) return std::unexpected(p.take_error());
    // Moving the document out hands over its heap blocks without changing their addresses, so the
    // pointers in its nodes stay valid.
    return doc;
}

// Reads one value from offset and does not look at what follows, so finish() is not called. On
// success offset lands directly behind the value; on failure it keeps its old number. Lines and
// columns still count from the start of the text.
auto parse_prefix(std::string_view text, std::size_t& offset) -> std::expected<Value, Error> {
    Parser p(text, offset);
    Value v;
    if (!p.value(v)) return std::unexpected(p.take_error());
    offset = p.offset();
    return v;
}

struct TextReader::Impl : Parser {
    using Parser::Parser;

    // On a mismatch i_ stays on the byte found, behind any white space, and no error is stored.
    auto take(char c) -> bool {
        skip_ws();
        if (i_ == len_ || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    // False means either that no quote was found, with no error stored, or that the string is
    // faulty, with one. If out is not empty on entry, the string is appended to it.
    auto quoted(std::string& out) -> bool { return take('"') && string(out); }
    auto enter() -> bool {
        // When refused, the level is put back and no error is stored, unlike in enter_container.
        // leave() must therefore be called only after a true.
        if (--remaining_depth_ > 0) return true;
        ++remaining_depth_;
        return false;
    }
    void leave() { ++remaining_depth_; }
    auto cursor() -> std::size_t* { return &i_; }
};

// at_ points at the parser's own index, so a move made through either is seen by both. The Impl
// sits on the heap and keeps its address for life. The text is not copied and must outlive the
// reader.
TextReader::TextReader(std::string_view text, const ParseLimits& limits)
    : impl_(std::make_unique<Impl>(text, 0, limits)),
      text_(text.data()),
      size_(text.size()),
      at_(impl_->cursor()),
      max_string_(limits.max_string_bytes) {}
// Defined here because the unique_ptr needs the complete Impl in order to delete it.
TextReader::~TextReader() = default;
auto TextReader::string(std::string& out) -> bool { return impl_->quoted(out); }
auto TextReader::value(Value& out) -> bool { return impl_->value(out); }
auto TextReader::enter() -> bool { return impl_->enter(); }
void TextReader::leave() { impl_->leave(); }
auto TextReader::finish() -> bool { return impl_->finish(); }

}  // namespace pv::json
