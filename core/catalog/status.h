#pragma once
// What the page and the diagnostics see of the catalog in force: the current
// snapshot's facts and the outcome of the last refresh of this run.

#include <cstdint>
#include <optional>
#include <string>

#include "core/catalog/store.h"
#include "core/error/app_error.h"
#include "core/json/record.h"

namespace pv {

// Owns all its data, so it stays valid after the store has moved on.
struct CatalogStatus {
    std::optional<std::string> source_url;
    std::uint32_t schema_version = 1;
    std::uint64_t sequence = 0;
    std::string generated_at;
    std::string expires_at;
    bool expired = false;  // fixed when the catalog was loaded
    CatalogSource source = CatalogSource::Embedded;
    std::optional<std::string> last_check_at;
    std::optional<AppError> last_error;

    friend auto operator==(const CatalogStatus&, const CatalogStatus&) -> bool = default;
};

// Reads `current` without a lock, then copies the check record under its mutex;
// a refresh finishing meanwhile may show its catalog with the previous check.
auto catalog_status_snapshot(const CatalogStore& store) -> CatalogStatus;

// Compact, for answers and events.
auto serialize_catalog_status(const CatalogStatus& status) -> std::string;
// Indented, for "catalog-status.json".
auto catalog_status_json_pretty(const CatalogStatus& status) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::CatalogStatus> = pv::json::fields(
    pv::json::field("sourceUrl", &pv::CatalogStatus::source_url),
    pv::json::field("schemaVersion", &pv::CatalogStatus::schema_version),
    pv::json::field("sequence", &pv::CatalogStatus::sequence),
    pv::json::field("generatedAt", &pv::CatalogStatus::generated_at),
    pv::json::field("expiresAt", &pv::CatalogStatus::expires_at),
    pv::json::field("expired", &pv::CatalogStatus::expired), pv::json::field("source", &pv::CatalogStatus::source),
    pv::json::field("lastCheckAt", &pv::CatalogStatus::last_check_at),
    pv::json::field("lastError", &pv::CatalogStatus::last_error));
template <> inline constexpr std::string_view pv::json::ts_name<pv::CatalogStatus> = "CatalogStatus";
