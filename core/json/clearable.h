#pragma once
// A patch field for which null is a request of its own: absent keeps the
// value, null clears it, a value sets it. Declared as a member with
// `or_default`, so that an absent key keeps the default Keep.

#include <expected>
#include <utility>

#include "core/json/record.h"
#include "core/util/try.h"

namespace pv {

template <class T>
struct Clearable {
    enum class Action { Keep, Clear, Set };
    Action action = Action::Keep;
    T value{};

    friend auto operator==(const Clearable&, const Clearable&) -> bool = default;
};

}  // namespace pv

namespace pv::json {

template <class T>
struct Codec<Clearable<T>> {
    // On the page a clearable member reads as an optional one: absent, null or the value.
    using ts_like = std::optional<T>;
    static auto decode(const Value& v, const DecodeOptions& options) -> std::expected<Clearable<T>, Error> {
        Clearable<T> out;
        if (v.is_null()) {
            out.action = Clearable<T>::Action::Clear;
            return out;
        }
        auto value = PV_TRY(json::decode<T>(v, options));
        out.action = Clearable<T>::Action::Set;
        out.value = std::move(value);
        return out;
    }
    static auto encode(const Clearable<T>& c) -> Value {
        return c.action == Clearable<T>::Action::Set ? json::encode(c.value) : Value(nullptr);
    }
};

}  // namespace pv::json
