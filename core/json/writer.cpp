#include "core/json/writer.h"

#include "core/json/document.h"
#include "core/json/string_bytes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

namespace pv::json {

namespace {

constexpr char k_hex[] = "0123456789abcdef";

// What stands in the text for one of the bytes that cannot stand for themselves.
std::string_view escape_for(unsigned char c, char (&u)[6]) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default:
        u[0] = '\\';
        u[1] = 'u';
        u[2] = '0';
        u[3] = '0';
        u[4] = k_hex[c >> 4];
        u[5] = k_hex[c & 15];
        return {u, 6};
    }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    while ((p = detail::find_special(p, end)) != end) {
        unsigned char c = static_cast<unsigned char>(*p);
        out.append(run, p);
        char u[6];
        out.append(escape_for(c, u));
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

// The longest text `write_finite` makes: a sign, 17 digits, "0.", four zeros
// and the point, or an exponent of up to four characters.
constexpr std::size_t k_max_float_text = 32;

// Shortest round-trip digits laid out as the usual float printers of JSON
// libraries do: plain decimal while the decimal exponent stays small, with ".0"
// for whole numbers, else d.ddde±x. Writes at most k_max_float_text bytes.
char* write_finite(char* p, double d) {
    auto put = [&](std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    if (d == 0) {
        put(std::signbit(d) ? "-0.0" : "0.0");
        return p;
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
    if (negative) *p++ = '-';
    if (0 <= k && kk <= 16) {
        put({digits, static_cast<std::size_t>(length)});
        p = std::fill_n(p, k, '0');
        put(".0");
    } else if (0 < kk && kk <= 16) {
        put({digits, static_cast<std::size_t>(kk)});
        *p++ = '.';
        put({digits + kk, static_cast<std::size_t>(length - kk)});
    } else if (-5 < kk && kk <= 0) {
        put("0.");
        p = std::fill_n(p, -kk, '0');
        put({digits, static_cast<std::size_t>(length)});
    } else {
        *p++ = digits[0];
        if (length > 1) {
            *p++ = '.';
            put({digits + 1, static_cast<std::size_t>(length - 1)});
        }
        *p++ = 'e';
        p = std::to_chars(p, p + 8, kk - 1).ptr;
    }
    return p;
}

void append_finite(std::string& out, double d) {
    char buf[k_max_float_text];
    out.append(buf, write_finite(buf, d));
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

namespace {

// Writes a whole value straight into the end of a string through a pointer, with
// one capacity check per token instead of one per appended piece. The string is
// grown without filling (the bytes are written before anything reads them) and
// cut to what was written at the end, so a buffer sized from
// `text_size_estimate` is never copied unless escapes overrun it.
class ValueWriter {
public:
    ValueWriter(std::string& out, Style style, std::size_t expected) : out_(out), indented_(style == Style::Indented) {
        used_ = out_.size();
        grow_to(used_ + std::max<std::size_t>(expected, 64));
    }
    ValueWriter(const ValueWriter&) = delete;
    ValueWriter& operator=(const ValueWriter&) = delete;
    ~ValueWriter() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

    void value(const Value& v, std::size_t depth) {
        switch (v.kind()) {
        case Kind::Null: put("null"); return;
        case Kind::Bool: put(v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
        case Kind::Number:
            ensure(k_max_float_text);
            switch (v.number_class()) {
            case NumberClass::Unsigned: p_ = std::to_chars(p_, p_ + 24, v.as_u64()).ptr; return;
            case NumberClass::Negative: p_ = std::to_chars(p_, p_ + 24, v.as_i64()).ptr; return;
            case NumberClass::Float: {
                const double d = v.as_double();
                if (std::isfinite(d)) p_ = write_finite(p_, d);
                else put_unchecked("null");
                return;
            }
            }
            return;
        case Kind::String: string(v.as_string()); return;
        case Kind::Array:
            items(v.as_array(), "[]", depth, [&](const Value& e) { value(e, depth + 1); });
            return;
        case Kind::Object:
            items(v.as_object(), "{}", depth, [&](const Member& m) {
                string(m.name);
                put(indented_ ? std::string_view(": ") : std::string_view(":"));
                value(m.value, depth + 1);
            });
            return;
        }
    }

    void node(const Node& n, std::size_t depth) {
        switch (n.tag) {
        case Node::Tag::Null: put("null"); return;
        case Node::Tag::False: put("false"); return;
        case Node::Tag::True: put("true"); return;
        case Node::Tag::Unsigned: ensure(24); p_ = std::to_chars(p_, p_ + 24, n.u).ptr; return;
        case Node::Tag::Negative: ensure(24); p_ = std::to_chars(p_, p_ + 24, n.i).ptr; return;
        case Node::Tag::Float:
            ensure(k_max_float_text);
            if (std::isfinite(n.d)) p_ = write_finite(p_, n.d);
            else put_unchecked("null");
            return;
        case Node::Tag::String:
        case Node::Tag::ShortString: string(n.string()); return;
        case Node::Tag::Array:
            items(std::span(n.children, n.size), "[]", depth, [&](const Node& e) { node(e, depth + 1); });
            return;
        case Node::Tag::Object:
            items(std::span(n.members, n.size), "{}", depth, [&](const NodeMember& m) {
                string(m.name.string());
                put(indented_ ? std::string_view(": ") : std::string_view(":"));
                node(m.value, depth + 1);
            });
            return;
        }
    }

private:
    // The elements or members of an array or object, each on its own line one
    // level deeper when indented; an empty one as its two brackets.
    template <class List, class Each>
    void items(const List& list, std::string_view brackets, std::size_t depth, Each&& each) {
        if (list.empty()) {
            put(brackets);
            return;
        }
        put(brackets.substr(0, 1));
        bool first = true;
        for (const auto& item : list) {
            separator(first, depth + 1);
            each(item);
        }
        close(brackets[1], depth);
    }

    [[gnu::always_inline]] void ensure(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) [[unlikely]]
            grow_to(static_cast<std::size_t>(p_ - out_.data()) + n);
    }
    [[gnu::noinline]] void grow_to(std::size_t need) {
        const std::size_t used = p_ ? static_cast<std::size_t>(p_ - out_.data()) : used_;
        const std::size_t size = std::max(need, p_ ? out_.size() * 2 : need);
        out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
        p_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    void put_unchecked(std::string_view s) {
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }
    void put(std::string_view s) {
        ensure(s.size());
        put_unchecked(s);
    }
    // The comma before every member or element but the first, then (indented)
    // the line break and the indentation of `depth`.
    void separator(bool& first, std::size_t depth) {
        ensure(2 + 2 * depth);
        if (!first) *p_++ = ',';
        first = false;
        if (indented_) indent(depth);
    }
    void close(char bracket, std::size_t depth) {
        ensure(2 + 2 * depth);
        if (indented_) indent(depth);
        *p_++ = bracket;
    }
    void indent(std::size_t depth) {
        *p_++ = '\n';
        std::memset(p_, ' ', 2 * depth);
        p_ += 2 * depth;
    }
    // As append_string: plain runs copied whole, the special bytes escaped. Room
    // for the plain case is made once; an escape makes room for itself and the rest.
    void string(std::string_view s) {
        ensure(s.size() + 2);
        *p_++ = '"';
        const char* q = s.data();
        const char* end = q + s.size();
        const char* run = q;
        while ((q = detail::find_special(q, end)) != end) {
            const unsigned char c = static_cast<unsigned char>(*q);
            put_unchecked({run, static_cast<std::size_t>(q - run)});
            ensure(6 + static_cast<std::size_t>(end - q) + 1);
            char u[6];
            put_unchecked(escape_for(c, u));
            run = ++q;
        }
        put_unchecked({run, static_cast<std::size_t>(end - run)});
        *p_++ = '"';
    }

    std::string& out_;
    bool indented_;
    std::size_t used_ = 0;
    char* p_ = nullptr;
    char* end_ = nullptr;
};

// About the length of `v`'s text at `depth`, so that a whole document is written
// into one allocation instead of regrowing (and copying) its buffer to the end.
// Escapes are not counted, which at worst costs one regrowth; numbers count as
// their longest form, which costs only address space: the slack gathers at the
// end of the buffer, whose pages are never written and so never made resident.
// Scalars are sized in the loop of their container, without a call of their own:
// this walk visits every node of the tree once more before the writing does.
std::size_t scalar_size_estimate(const Value& v) {
    switch (v.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return 5;
    case Kind::Number: return k_max_float_text;
    case Kind::String: return v.as_string().size() + 2;
    case Kind::Array:
    case Kind::Object: break;
    }
    return 0;
}

std::size_t text_size_estimate(const Value& v, Style style, std::size_t depth) {
    const std::size_t line = style == Style::Indented ? 2 * (depth + 1) + 2 : 1;  // separator, break, indentation
    auto size_of = [&](const Value& e) {
        return e.is_array() || e.is_object() ? text_size_estimate(e, style, depth + 1) : scalar_size_estimate(e);
    };
    if (v.is_array()) {
        std::size_t n = 2 + line;
        for (const Value& e : v.as_array()) n += line + size_of(e);
        return n;
    }
    if (v.is_object()) {
        std::size_t n = 2 + line;
        for (const Member& m : v.as_object()) n += line + m.name.size() + 4 + size_of(m.value);
        return n;
    }
    return scalar_size_estimate(v);
}

}  // namespace

void Writer::value(const Value& v) {
    before_value();
    // Nested in a hand-written document: no estimate walk, the buffer grows as it must.
    ValueWriter(*out_, style_, 0).value(v, stack_.size());
}

std::string to_text(const Value& v, Style style) {
    std::string out;
    ValueWriter(out, style, text_size_estimate(v, style, 0)).value(v, 0);
    return out;
}

std::string to_text(const Document& doc, Style style) {
    std::string out;
    ValueWriter(out, style, doc.source_size() + doc.source_size() / 4).node(doc.root(), 0);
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
