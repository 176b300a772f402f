#pragma once
// The "os" member of indented records (the indented AppError, the application
// information of the diagnostics export).

#include "core/error/platform.h"
#include "core/json/writer.h"

namespace pv {

// Appends the member "os" ("windows", "macos" or "linux") to the object that the
// indented writer has open, and marks the object as having members.
void json_field_os_pretty(json::Writer& w, Os os);

}  // namespace pv
