#include "core/platform/read_persisted.h"

namespace pv {

auto read_persisted_file(PersistedFile file, const std::filesystem::path& path, Links links)
    -> std::expected<std::optional<std::string>, FileReadError> {
    return read_regular_file(path, persisted(file).max_bytes, links);
}

}  // namespace pv
