#pragma once
// The reader's tokens one at a time, for decoding straight from a text
// without building its value tree first (see record_direct.h).
//
//   json::TextReader r(text);
//   if (r.peek() == '{' && r.take('{')) ...
//
// Strings, numbers, white space, depth and the ParseLimits are exactly those
// of json::parse; a fault only makes a call return false, without a message,
// since a caller that meets one reads the text again with json::parse.

#include <memory>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/value.h"

namespace pv::json {

class TextReader {
public:
    explicit TextReader(std::string_view text, const ParseLimits& limits = {});
    ~TextReader();
    TextReader(const TextReader&) = delete;
    auto operator=(const TextReader&) -> TextReader& = delete;

    // The next byte after white space, or '\0' at the end of the text.
    auto peek() -> char {
        skip_blanks();
        return *at_ < size_ ? text_[*at_] : '\0';
    }
    // Takes `c` when it is the next byte after white space.
    auto take(char c) -> bool {
        skip_blanks();
        if (*at_ == size_ || text_[*at_] != c) return false;
        ++*at_;
        return true;
    }
    // A string at the next byte, its unescaped content appended to `out`.
    auto string(std::string& out) -> bool;
    // Takes the string `name` when it stands next exactly as written, without
    // escapes; `name` holds no quote, backslash or control character. False
    // leaves the reader where it was.
    auto take_name(std::string_view name) -> bool {
        skip_blanks();
        const std::size_t at = *at_;
        if (name.size() > max_string_ || size_ - at < name.size() + 2 || text_[at] != '"' ||
            text_[at + 1 + name.size()] != '"' || std::string_view(text_ + at + 1, name.size()) != name)
            return false;
        *at_ = at + name.size() + 2;
        return true;
    }
    // Any one value, as json::parse would give it.
    auto value(Value& out) -> bool;
    // Around the direct reading of an array or object: false once the nesting
    // would pass the reader's depth limit.
    auto enter() -> bool;
    void leave();
    // Only white space is left.
    auto finish() -> bool;
    // Bytes read so far, and left to read.
    auto offset() const -> std::size_t { return *at_; }
    auto remaining() const -> std::size_t { return size_ - *at_; }

private:
    // Inline, as most calls are: white space between tokens. Lines are not
    // counted here; only the positions of a fault would need them, and a
    // caller that meets one reads the text again.
    void skip_blanks() {
        while (*at_ < size_) {
            const char c = text_[*at_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++*at_;
        }
    }

    struct Impl;
    std::unique_ptr<Impl> impl_;
    const char* text_;
    std::size_t size_;
    std::size_t* at_;  // the reader's own place in the text
    std::size_t max_string_;
};

}  // namespace pv::json
