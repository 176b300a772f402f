#pragma once
// The refresh of the catalog from the network: the sources in order, each
// document and its signature fetched and loaded, the best-ranked error when
// none serves, the cache pair written and the snapshot swapped for the first
// that does. The state save and the events belong to the application.

#include <expected>
#include <string>
#include <vector>

#include "core/catalog/store.h"
#include "core/download/client.h"
#include "core/error/core_error.h"
#include "core/runtime/task.h"
#include "core/util/persisted_files.h"

namespace pv {

inline constexpr std::uint64_t k_catalog_signature_max_bytes = persisted(PersistedFile::CatalogSignature).max_bytes;

// How an error of one source ranks against another's: a rollback or an
// incompatible catalog (3) beats a bad signature or key (2), which beats
// everything else (1).
auto catalog_error_rank(const CatalogError& e) -> int;

// Changed (true) when a new catalog became current, unchanged (false) when the
// first usable source offered the current sequence. Records the check in the
// store for every outcome. Never holds a lock while fetching.
auto refresh_catalog(CatalogStore& store, const HttpClients& clients, std::vector<std::string> sources)
    -> Task<std::expected<bool, CatalogError>>;

}  // namespace pv
