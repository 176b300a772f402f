#pragma once
// The rules of a catalog that JSON types cannot express, checked in one fixed
// order; the first violation refuses the whole catalog. Pure apart from `now`.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/semver.h"
#include "core/download/host_policy.h"
#include "core/error/core_error.h"

namespace pv {

// The warnings of an accepted catalog: empty, or the `expiresAt` text when `now`
// is later than it.
auto validate_catalog(const Catalog& catalog, const HostPolicy& host_policy, const SemVer& app_version,
                      std::chrono::system_clock::time_point now) -> std::expected<std::vector<std::string>, CatalogError>;

// An address the program only shows or opens: a WHATWG URL, https, no credentials.
auto check_catalog_link(std::string_view path, std::string_view url) -> std::expected<void, CatalogError>;

// An address the program downloads from: a WHATWG URL that the host policy allows.
// A refused host is HostNotAllowed without a path.
auto validate_catalog_url(std::string_view path, std::string_view url, const HostPolicy& host_policy)
    -> std::expected<void, CatalogError>;

// 1 to 40 bytes of lower-case ASCII letters and digits in groups joined by single "-".
auto is_kebab_id(std::string_view text) -> bool;

}  // namespace pv
