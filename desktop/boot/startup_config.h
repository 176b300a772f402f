#pragma once
// Assembly of the start-up configuration from the resolved folders.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/config.h"
#include "core/error/core_error.h"
#include "desktop/boot/folders.h"

namespace pv::boot {

// The public key that the program catalog is signed with, in minisign's two-line
// form. Public by nature; the signer keeps the secret half outside this repository.
inline constexpr std::string_view kCatalogKeyText =
    "untrusted comment: Plovan Studio Programmkatalog, aktiver Schluessel (2026a), minisign public key 6B4E991AF459F97F\n"
    "RWR/+Vn0GplOa6Q/7c4CERCZ/7SBimlUS70Tke6pUxGX1KkwEvefc8yO\n";

// The hosts the program may contact, in the fixed order of the allow-list.
auto builtin_host_policy() -> HostPolicy;

// Only the parsing of the catalog keys can fail: "ungültiger Schlüssel: {}" as a
// catalog parse error.
auto build_core_config(const UserFolders& folders, std::string app_version,
                       const std::vector<std::string>& catalog_key_texts = {std::string(kCatalogKeyText)})
    -> std::expected<CoreConfig, CatalogError>;

}  // namespace pv::boot
