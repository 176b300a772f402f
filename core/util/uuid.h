#pragma once
// Random identifiers.

#include <string>

namespace pv {

// A version-4 UUID in hyphenated lower-case form, from the system's strong
// random source (a weaker one only when that fails).
auto random_uuid_v4() -> std::string;

}  // namespace pv
