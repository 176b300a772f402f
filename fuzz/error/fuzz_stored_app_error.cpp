// Any text the stored-error reader accepts must write back, in every form, to
// text that reads again to the same error; nothing it is given may crash it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/error/app_error.h"
#include "core/error/stored.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t offset = 0;
    auto read = pv::deserialize_app_error(text, offset);
    if (!read || !*read) return 0;
    if (offset > text.size()) std::abort();
    const pv::AppError& error = **read;
    for (const auto& written : {pv::app_error_compact_text(error), pv::app_error_pretty_text(error),
                                pv::json::to_text(pv::app_error_to_value(error))}) {
        std::size_t again_offset = 0;
        auto again = pv::deserialize_app_error(written, again_offset);
        if (!again || !*again || !(**again == error)) std::abort();
    }
    return 0;
}
