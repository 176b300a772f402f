#pragma once
// The generic JSON value of the toolkit.
//
//   auto v = json::Value::object();
//   v.push("kind", "busy").push("jobId", nullptr);
//   if (const json::Value* id = v.find("jobId"); id && id->is_string()) ...
//
// Objects are vectors of members in document order, duplicates included, so a
// reader can still see a repeated key and refuse it. Numbers keep the class they
// were read with (unsigned, negative integer, float): "1.0", "1e3", "-0" and
// integers outside both 64-bit ranges are floats, so width checks can refuse them.
// Every parsed value carries where it began and where it ended in its text.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pv::json {

// 1-based line; column counts the bytes of the line before the position, so the
// first byte of a line sits at column 0 and the position right after it at 1.
// line 0 means "no position" (built in code, not read).
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
enum class NumberClass : std::uint8_t { Unsigned, Negative, Float };

struct Member;

// One JSON value; comparison ignores positions.
class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    Value() noexcept;
    Value(std::nullptr_t) noexcept;
    Value(bool b) noexcept;
    Value(std::uint64_t u) noexcept;
    // A non-negative signed integer is stored as unsigned, as the reader would read it.
    Value(std::int64_t i) noexcept;
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, std::uint64_t> && !std::same_as<I, std::int64_t> &&
                 !std::same_as<I, char>)
    Value(I i) noexcept;
    Value(double d) noexcept;
    Value(std::string s) noexcept;
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a) noexcept;
    Value(Object o) noexcept;
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value array();
    static Value object();

    Kind kind() const noexcept;
    bool is_null() const noexcept { return data_.index() == 0; }
    bool is_bool() const noexcept { return data_.index() == 1; }
    bool is_number() const noexcept { return data_.index() >= 2 && data_.index() <= 4; }
    bool is_unsigned() const noexcept { return data_.index() == 2; }
    bool is_negative() const noexcept { return data_.index() == 3; }
    bool is_float() const noexcept { return data_.index() == 4; }
    bool is_integer() const noexcept { return is_unsigned() || is_negative(); }
    bool is_string() const noexcept { return data_.index() == 5; }
    bool is_array() const noexcept { return data_.index() == 6; }
    bool is_object() const noexcept { return data_.index() == 7; }
    // Only for numbers.
    NumberClass number_class() const noexcept;

    // The accessors expect the matching kind (checked by std::get).
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
    // Any number class, converted.
    double as_double() const;
    const std::string& as_string() const { return std::get<std::string>(data_); }
    std::string& as_string() { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Object: appends a member (duplicates allowed); array: appends an element.
    Value& push(std::string name, Value value);
    Value& push(Value element);
    // First member of that name, or nullptr (also when this is no object).
    const Value* find(std::string_view name) const noexcept;
    Value* find(std::string_view name) noexcept;
    // Last member of that name: what a map built from the object would hold.
    const Value* find_last(std::string_view name) const noexcept;
    // Replaces the first member of that name, or appends one.
    Value& set(std::string_view name, Value value);
    std::size_t size() const noexcept;  // elements or members; 0 for scalars

    // Where the value's first byte stands (`begin`) and right after its last byte (`end`).
    Position begin() const noexcept { return begin_; }
    Position end() const noexcept { return end_; }
    // Where a reader reports a fault of this value: after a scalar, at the opening
    // bracket of an array or object.
    Position position() const noexcept { return is_array() || is_object() ? begin_ : end_; }
    void set_positions(Position begin, Position end) noexcept { begin_ = begin; end_ = end; }

    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
    Position begin_{};
    Position end_{};
};

// One object member. `name_end` is where a reader stands after the name (and the
// white space before its colon): the place a repeated or unknown name is reported.
struct Member {
    std::string name;
    Value value;
    Position name_end{};
    friend bool operator==(const Member& a, const Member& b) noexcept {
        return a.name == b.name && a.value == b.value;
    }
};

// Defined here, where Member is complete.
inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : data_(b) {}
inline Value::Value(std::uint64_t u) noexcept : data_(u) {}
inline Value::Value(std::int64_t i) noexcept {
    if (i < 0) data_.emplace<std::int64_t>(i);
    else data_.emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
}
template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, std::uint64_t> && !std::same_as<I, std::int64_t> &&
             !std::same_as<I, char>)
inline Value::Value(I i) noexcept {
    if constexpr (std::is_signed_v<I>) *this = Value(static_cast<std::int64_t>(i));
    else data_.emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
}
inline Value::Value(double d) noexcept : data_(d) {}
inline Value::Value(std::string s) noexcept : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) noexcept : data_(std::move(a)) {}
inline Value::Value(Object o) noexcept : data_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;
inline Value Value::array() { return Value(Array{}); }
// Inline: the writer asks once per value.
inline Kind Value::kind() const noexcept {
    switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3:
    case 4: return Kind::Number;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
    }
}
inline NumberClass Value::number_class() const noexcept {
    switch (data_.index()) {
    case 2: return NumberClass::Unsigned;
    case 3: return NumberClass::Negative;
    default: return NumberClass::Float;
    }
}
inline Value Value::object() { return Value(Object{}); }

}  // namespace pv::json
