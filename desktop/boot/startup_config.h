#pragma once
// Assembly of the start-up configuration from the resolved folders.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/builtin_catalog.h"
#include "core/app/config.h"
#include "core/error/core_error.h"
#include "desktop/boot/folders.h"

namespace pv::boot {

// The public key that the program catalog is signed with, in minisign's two-line
// form. Public by nature; it comes with the built-in catalog from the build,
// whose signer keeps the secret half outside this repository.
inline constexpr std::string_view kCatalogKeyText = builtin::k_catalog_key_text;

// The hosts the program may contact, in the fixed order of the allow-list.
auto builtin_host_policy() -> HostPolicy;

// The build's addresses (the CMake cache values PV_PRODUCT_SITE,
// PV_SOURCE_REPOSITORY and PV_UPDATER_*); their hosts are on builtin_host_policy().
auto builtin_endpoints() -> Endpoints;

// Only the parsing of the catalog keys can fail: "ungültiger Schlüssel: {}" as a
// catalog parse error.
auto build_core_config(RunFolders folders, std::string app_version,
                       const std::vector<std::string>& catalog_key_texts = {std::string(kCatalogKeyText)})
    -> std::expected<CoreConfig, CatalogError>;

}  // namespace pv::boot
