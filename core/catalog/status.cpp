/*
 * Flattens the store's current catalog and its last check into one record and writes that as JSON,
 * compact or indented.
 */
#include "core/catalog/status.h"

namespace pv {

auto catalog_status_snapshot(const CatalogStore& store) -> CatalogStatus {
    // The snapshot before the lock: the status lock is never held with another.
    const auto current = store.current();
    CatalogStatus status;
    // `current` shares ownership of the snapshot, so a swap during these copies cannot mix two
    // catalogs.
    status.source_url = current->source_url;
    status.schema_version = current->catalog->schema_version;
    status.sequence = current->catalog->sequence;
    status.generated_at = current->catalog->generated_at;
    status.expires_at = current->catalog->expires_at;
    // The one warning validate_catalog produces is a passed expiry time.
    status.expired = !current->warnings.empty();
    status.source = current->source;
    auto check = store.check_status();
    status.last_check_at = std::move(check.last_check_at);
    status.last_error = std::move(check.last_error);
    return status;
}

auto serialize_catalog_status(const CatalogStatus& status) -> std::string { return json::to_text(status); }

auto catalog_status_json_pretty(const CatalogStatus& status) -> std::string {
    return json::to_text(status, json::Style::Indented);
}

}  // namespace pv
