#pragma once
// Whether a table has a row for every value of its enum, asked of the compiler.
// Counting rows against the last value a table names cannot see a value added
// after it; the compiler can: a function template's signature spells a named
// value by its name and any other value as a cast, "(pv::PersistedFile)22".
//
//   static_assert(enumerators_are_first<PersistedFile, k_persisted_files.size()>(), "...");

#include <cstddef>
#include <string_view>
#include <utility>

namespace pv {

template <auto V>
constexpr auto names_an_enumerator() -> bool {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    // g++: "... [with auto V = pv::E::A]", clang: "... [V = pv::E::A]".
    constexpr auto at = signature.rfind("V = ");
    static_assert(at != std::string_view::npos, "the compiler spells template arguments in a way not known here");
    return signature[at + 4] != '(';
}

namespace detail {
template <class E, std::size_t... I>
constexpr auto all_named(std::index_sequence<I...>) -> bool {
    return (names_an_enumerator<static_cast<E>(I)>() && ...);
}
}  // namespace detail

// E's enumerators are exactly the values 0 … count - 1: every one of them is
// named, and the value after them is not.
template <class E, std::size_t Count>
constexpr auto enumerators_are_first() -> bool {
    return detail::all_named<E>(std::make_index_sequence<Count>{}) && !names_an_enumerator<static_cast<E>(Count)>();
}

}  // namespace pv
