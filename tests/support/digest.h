#pragma once
// The SHA-256 of bytes held in memory, as the catalog and the manifests write it.

#include <span>
#include <string>
#include <string_view>

#include "core/util/digest.h"

namespace pv::test {

inline auto sha256_hex(std::string_view bytes) -> std::string {
    Sha256 hash;
    hash.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return hash.finish_hex();
}

}  // namespace pv::test
