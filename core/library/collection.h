#pragma once
// A collection of the library, also named by the brand description: one
// declaration, so the library file and the brand read and write it alike.

#include <string>

#include "core/json/record.h"

namespace pv {

struct Collection {
    std::string id;
    std::string name;
    std::string hex;
    friend auto operator==(const Collection&, const Collection&) -> bool = default;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::Collection> =
    pv::json::fields(pv::json::field("id", &pv::Collection::id), pv::json::field("name", &pv::Collection::name),
                     pv::json::field("hex", &pv::Collection::hex));
template <> inline constexpr std::string_view pv::json::ts_name<pv::Collection> = "Collection";
