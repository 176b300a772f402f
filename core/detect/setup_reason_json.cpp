/*
 * Writes the id text of a setup reason as member "reason".
 */
#include "core/detect/setup_reason_json.h"

namespace pv {

void json_field_setup_unsupported_reason(json::Writer& w, SetupUnsupportedReason reason) {
    w.key("reason");
    w.value(setup_unsupported_reason_id(reason));
}

}  // namespace pv
