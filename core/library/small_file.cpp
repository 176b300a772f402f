#include "core/library/small_file.h"

#include <cerrno>

#include "core/platform/read_file.h"

namespace pv {

auto read_small_regular_file(const std::filesystem::path& path, std::size_t limit)
    -> std::expected<std::optional<std::string>, SystemError> {
    auto bytes = read_regular_file(path, limit, Links::Refuse);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().failure) {
        case FileReadFailure::NotRegular:
            return std::unexpected(SystemError::custom(EINVAL, "keine gewöhnliche Datei"));
        case FileReadFailure::TooLarge:
            return std::unexpected(SystemError::custom(EFBIG, "Datei ist größer als 1 MiB"));
        case FileReadFailure::System:
            return std::unexpected(bytes.error().cause);
    }
    return std::unexpected(bytes.error().cause);
}

}  // namespace pv
