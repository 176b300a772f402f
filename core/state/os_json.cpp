/*
 * Writes the member's value as the text os_id returns.
 */
#include "core/state/os_json.h"

namespace pv {

void json_field_os_pretty(json::Writer& w, Os os) {
    w.key("os");
    w.value(os_id(os));
}

}  // namespace pv
