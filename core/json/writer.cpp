#include "core/json/writer.h"

#include "core/json/string_bytes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pv::json {

namespace {

constexpr char k_hex[] = "0123456789abcdef";

}  // namespace

void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while (p != end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!detail::k_string_special[c]) {
            ++p;
            continue;
        }
        out.append(run, p);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: {
            char esc[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 15]};
            out.append(esc, 6);
        }
        }
        run = ++p;
    }
    out.append(run, end);
    out.push_back('"');
}

void append_u64(std::string& out, std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

namespace {

// Shortest round-trip digits laid out as the usual float printers of JSON
// libraries do: plain decimal while the decimal exponent stays small, with ".0"
// for whole numbers, else d.ddde±x.
void append_finite(std::string& out, double d) {
    if (d == 0) {
        out.append(std::signbit(d) ? "-0.0" : "0.0");
        return;
    }
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    std::string_view s(sci, r.ptr);
    bool negative = false;
    if (s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    int exp10 = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
    char digits[24];
    int length = 0;
    for (char c : mant)
        if (c != '.') digits[length++] = c;
    // value = 0.DIGITS * 10^kk
    int kk = exp10 + 1;
    int k = kk - length;
    if (negative) out.push_back('-');
    if (0 <= k && kk <= 16) {
        out.append(digits, length);
        out.append(static_cast<std::size_t>(k), '0');
        out.append(".0");
    } else if (0 < kk && kk <= 16) {
        out.append(digits, kk);
        out.push_back('.');
        out.append(digits + kk, length - kk);
    } else if (-5 < kk && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, length);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, length - 1);
        }
        out.push_back('e');
        append_i64(out, kk - 1);
    }
}

}  // namespace

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    append_finite(out, d);
}

std::string format_double(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string out;
    append_finite(out, d);
    return out;
}

// ---- Writer -----------------------------------------------------------------

void Writer::newline_indent(std::size_t depth) {
    out_->push_back('\n');
    out_->append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    // An element of an array (a value inside an object always follows key()).
    assert(!f.is_object);
    if (f.has_members) out_->push_back(',');
    f.has_members = true;
    if (style_ == Style::Indented) newline_indent(stack_.size());
}

void Writer::key(std::string_view name) {
    assert(!stack_.empty() && stack_.back().is_object && !after_key_);
    Frame& f = stack_.back();
    if (f.has_members) out_->push_back(',');
    f.has_members = true;
    if (style_ == Style::Indented) newline_indent(stack_.size());
    append_string(*out_, name);
    if (style_ == Style::Indented) out_->append(": ");
    else out_->push_back(':');
    after_key_ = true;
}

void Writer::begin_object() {
    before_value();
    out_->push_back('{');
    stack_.push_back({true, false});
}

void Writer::begin_array() {
    before_value();
    out_->push_back('[');
    stack_.push_back({false, false});
}

void Writer::end_object() {
    assert(!stack_.empty() && stack_.back().is_object && !after_key_);
    bool had = stack_.back().has_members;
    stack_.pop_back();
    if (had && style_ == Style::Indented) newline_indent(stack_.size());
    out_->push_back('}');
}

void Writer::end_array() {
    assert(!stack_.empty() && !stack_.back().is_object);
    bool had = stack_.back().has_members;
    stack_.pop_back();
    if (had && style_ == Style::Indented) newline_indent(stack_.size());
    out_->push_back(']');
}

void Writer::null() {
    before_value();
    out_->append("null");
}

void Writer::value(bool b) {
    before_value();
    out_->append(b ? "true" : "false");
}

void Writer::value(std::uint64_t u) {
    before_value();
    append_u64(*out_, u);
}

void Writer::value(std::int64_t i) {
    before_value();
    append_i64(*out_, i);
}

void Writer::value(double d) {
    before_value();
    append_double(*out_, d);
}

void Writer::value(std::string_view s) {
    before_value();
    append_string(*out_, s);
}

void Writer::raw(std::string_view json_text) {
    before_value();
    out_->append(json_text);
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
    case Kind::Null: null(); return;
    case Kind::Bool: value(v.as_bool()); return;
    case Kind::Number:
        switch (v.number_class()) {
        case NumberClass::Unsigned: value(v.as_u64()); return;
        case NumberClass::Negative: value(v.as_i64()); return;
        case NumberClass::Float: value(v.as_double()); return;
        }
        return;
    case Kind::String: value(std::string_view(v.as_string())); return;
    case Kind::Array:
        begin_array();
        for (const Value& e : v.as_array()) value(e);
        end_array();
        return;
    case Kind::Object:
        begin_object();
        for (const Member& m : v.as_object()) {
            key(m.name);
            value(m.value);
        }
        end_object();
        return;
    }
}

namespace {

// About the length of `v`'s text at `depth`, so that a whole document is written
// into one allocation instead of regrowing (and copying) its buffer to the end.
// Escapes are not counted, which at worst costs one regrowth; numbers count as
// their longest form, which costs only address space: pages never written are
// never made resident.
std::size_t text_size_estimate(const Value& v, Style style, std::size_t depth) {
    const std::size_t line = style == Style::Indented ? 2 * (depth + 1) + 2 : 1;  // separator, break, indentation
    switch (v.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return 5;
    case Kind::Number: return 24;
    case Kind::String: return v.as_string().size() + 2;
    case Kind::Array: {
        std::size_t n = 2 + line;
        for (const Value& e : v.as_array()) n += line + text_size_estimate(e, style, depth + 1);
        return n;
    }
    case Kind::Object: {
        std::size_t n = 2 + line;
        for (const Member& m : v.as_object())
            n += line + m.name.size() + 4 + text_size_estimate(m.value, style, depth + 1);
        return n;
    }
    }
    return 0;
}

}  // namespace

std::string to_text(const Value& v, Style style) {
    std::string out;
    out.reserve(text_size_estimate(v, style, 0));
    Writer w(out, style);
    w.value(v);
    return out;
}

Value sorted(Value v) {
    if (v.is_array()) {
        for (Value& e : v.as_array()) e = sorted(std::move(e));
    } else if (v.is_object()) {
        auto& obj = v.as_object();
        for (Member& m : obj) m.value = sorted(std::move(m.value));
        std::stable_sort(obj.begin(), obj.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
        // Of equal names keep the last, as a map would.
        Value::Object out;
        out.reserve(obj.size());
        for (std::size_t i = 0; i < obj.size(); ++i) {
            if (i + 1 < obj.size() && obj[i + 1].name == obj[i].name) continue;
            out.push_back(std::move(obj[i]));
        }
        obj = std::move(out);
    }
    return v;
}

}  // namespace pv::json
