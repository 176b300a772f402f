#pragma once
// The one road by which a catalog document becomes a LoadedCatalog: the size
// limit, the signature over the raw bytes, and only then the reading and the
// validation. Touches no shared state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/semver.h"
#include "core/download/host_policy.h"
#include "core/error/core_error.h"
#include "core/util/persisted_files.h"
#include "core/verify/minisign.h"

namespace pv {

enum class CatalogSource { Remote, Cache, Embedded };

// One catalog that passed the signature check, the reading and the validation;
// never changed once built. `warnings` non-empty means it was expired when loaded.
struct LoadedCatalog {
    std::vector<std::string> warnings;
    std::optional<std::string> source_url;
    std::shared_ptr<const Catalog> catalog;
    CatalogSource source = CatalogSource::Embedded;
};

// 2 MiB: larger documents are refused before anything else is looked at.
inline constexpr std::uint64_t k_catalog_max_bytes = persisted(PersistedFile::Catalog).max_bytes;

auto load_catalog_document(std::string_view bytes, std::string_view signature_text,
                           const std::vector<TrustedKey>& trusted_keys, const HostPolicy& host_policy,
                           const SemVer& app_version, CatalogSource source, std::optional<std::string> source_url)
    -> std::expected<LoadedCatalog, CatalogError>;

// The same with the clock given, for the expiry warning.
auto load_catalog_document(std::string_view bytes, std::string_view signature_text,
                           const std::vector<TrustedKey>& trusted_keys, const HostPolicy& host_policy,
                           const SemVer& app_version, CatalogSource source, std::optional<std::string> source_url,
                           std::chrono::system_clock::time_point now) -> std::expected<LoadedCatalog, CatalogError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::CatalogSource> = pv::json::names(
    pv::json::name(pv::CatalogSource::Remote, "remote"), pv::json::name(pv::CatalogSource::Cache, "cache"),
    pv::json::name(pv::CatalogSource::Embedded, "embedded"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::CatalogSource> = "CatalogSource";
