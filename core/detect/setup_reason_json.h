#pragma once
// The "reason" member of compact records that say why a setup pack cannot be
// applied (the compact AppError, the problems of an installation).

#include "core/error/value_sets.h"
#include "core/json/writer.h"

namespace pv {

// Appends the member "reason" ("noPack", "programVersion", "installKind" or
// "platform") to the object that the compact writer has open.
void json_field_setup_unsupported_reason(json::Writer& w, SetupUnsupportedReason reason);

}  // namespace pv
