#include "core/setup/pack.h"

#include "core/platform/read_persisted.h"

namespace pv {

auto read_pack_document(std::string_view bytes) -> std::expected<RawPack, std::string> {
    // The reader's own rules are the document's: a repeated member refused
    // (the two maps keep their last value), unknown members skipped, null
    // only for the optional members, and nothing but blanks after the value.
    auto pack = json::from_text<RawPack>(bytes, persisted_reading(PersistedFile::Pack));
    if (!pack) return std::unexpected(pack.error().to_string());
    return std::move(*pack);
}

}  // namespace pv
