#pragma once
// Random ids for jobs, file handles and logged errors.

#include <string>

namespace pv {

// A UUID of version 4 from the system's random source, hyphenated lower-case
// hexadecimal (36 characters, 8-4-4-4-12).
auto new_uuid_v4() -> std::string;

}  // namespace pv
