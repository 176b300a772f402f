/*
 * Finds, adds and replaces the parts of a JSON value by linear scans over members kept in document
 * order. Lookups give nullptr on a wrong kind, while the edits reach the vector through std::get
 * and throw.
 */
#include "core/json/value.h"

namespace pv::json {

double Value::as_double() const {
    switch (data_.index()) {
    case 2: return static_cast<double>(std::get<std::uint64_t>(data_));
    case 3: return static_cast<double>(std::get<std::int64_t>(data_));
    // Throws std::bad_variant_access for a non-number.
    default: return std::get<double>(data_);
    }
}

Value& Value::push(std::string name, Value value) {
    // Growth may reallocate the vector, leaving pointers from an earlier find dangling.
    as_object().push_back(Member{std::move(name), std::move(value), {}});
    return *this;
}

Value& Value::push(Value element) {
    as_array().push_back(std::move(element));
    return *this;
}

const Value* Value::find(std::string_view name) const noexcept {
    if (!is_object()) return nullptr;
    for (const Member& m : std::get<Object>(data_))
        if (m.name == name) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view name) noexcept {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(name));
}

const Value* Value::find_last(std::string_view name) const noexcept {
    if (!is_object()) return nullptr;
    const auto& obj = std::get<Object>(data_);
    for (auto it = obj.rbegin(); it != obj.rend(); ++it)
        if (it->name == name) return &it->value;
    return nullptr;
}

Value& Value::set(std::string_view name, Value value) {
    // With {"a":1,"a":2}, setting a to 3 changes only the first, so find_last still gives 2.
    if (Value* existing = find(name)) {
        *existing = std::move(value);
        return *this;
    }
    return push(std::string(name), std::move(value));
}

std::size_t Value::size() const noexcept {
    if (is_array()) return std::get<Array>(data_).size();
    if (is_object()) return std::get<Object>(data_).size();
    return 0;
}

// The variant's index counts too: unsigned 1 differs from float 1.0.
bool operator==(const Value& a, const Value& b) noexcept { return a.data_ == b.data_; }

}  // namespace pv::json
