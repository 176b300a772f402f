#include "core/printcheck/report.h"

namespace pv {

void serialize_print_report(json::Writer& writer, const PrintReport& report) { json::write(writer, report); }

}  // namespace pv
