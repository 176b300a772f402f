// Any bytes read as a catalog either fail with a message or give a catalog
// whose written text reads back to the same catalog.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/catalog/catalog.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalog = pv::json::from_text<pv::Catalog>(text);
    if (!catalog) {
        check(!catalog.error().message.empty());
        return 0;
    }
    std::string out = pv::json::to_text(*catalog);
    auto back = pv::json::from_text<pv::Catalog>(out);
    check(back.has_value());
    check(pv::json::to_text(*back) == out);
    return 0;
}
