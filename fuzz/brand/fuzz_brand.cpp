// Arbitrary bytes, once parsed into the generic value, read as a brand
// description, a mockup template and a social template; whatever reads writes a
// text that reads back to an equal record writing the same text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/brand/brand.h"
#include "core/brand/mockup.h"
#include "core/brand/social.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <class T, class Read> void read_and_write_back(const pv::json::Value& value, Read read) {
    auto record = read(value);
    if (!record) {
        check(!record.error().message.empty());
        return;
    }
    std::string text = pv::json::to_text(*record);
    auto parsed = pv::json::parse(text);
    check(parsed.has_value());
    auto again = read(*parsed);
    check(again.has_value());
    check(*again == *record);
    check(pv::json::to_text(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = pv::json::parse(text);
    if (!value) return 0;
    read_and_write_back<pv::Brand>(*value, pv::read_brand);
    read_and_write_back<pv::MockupTemplate>(*value, pv::read_mockup_template);
    read_and_write_back<pv::SocialTemplate>(*value, pv::read_social_template);
    return 0;
}
