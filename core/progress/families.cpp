#include "core/progress/families.h"

namespace pv {

void serialize_size(json::Writer& writer, const Size& size) {
    writer.begin_object();
    writer.key("width");
    writer.value(size.width);
    writer.key("height");
    writer.value(size.height);
    writer.end_object();
}

}  // namespace pv
