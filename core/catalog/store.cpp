#include "core/catalog/store.h"

#include <algorithm>

namespace pv {

CatalogStore::CatalogStore(std::filesystem::path catalog_dir, std::vector<TrustedKey> trusted_keys,
                           SemVer app_version, std::shared_ptr<const LoadedCatalog> current,
                           std::uint64_t highest_sequence)
    : catalog_dir_(std::move(catalog_dir)),
      trusted_keys_(std::move(trusted_keys)),
      app_version_(std::move(app_version)),
      current_(std::move(current)),
      highest_sequence_(highest_sequence) {}

void CatalogStore::replace(std::shared_ptr<const LoadedCatalog> next) {
    if (next) current_.store(std::move(next));
}

auto CatalogStore::raise_highest_sequence(std::uint64_t sequence) -> std::uint64_t {
    auto seen = highest_sequence_.load();
    while (seen < sequence && !highest_sequence_.compare_exchange_weak(seen, sequence)) {
    }
    return std::max(seen, sequence);
}

auto CatalogStore::check_status() const -> CatalogCheckStatus {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void CatalogStore::set_check_status(CatalogCheckStatus status) {
    std::lock_guard lock(status_mutex_);
    status_ = std::move(status);
}

auto load_startup_catalog(const std::filesystem::path& data_dir, std::vector<TrustedKey> trusted_keys,
                          const HostPolicy& /*host_policy*/, const SemVer& app_version,
                          std::uint64_t highest_sequence)
    -> std::expected<std::shared_ptr<CatalogStore>, CatalogError> {
    // Until the signed document reader joins, the run starts from an empty
    // built-in catalog; the cached copy is not looked at, so nothing on disk
    // can be taken for verified.
    auto loaded = std::make_shared<LoadedCatalog>();
    loaded->catalog = std::make_shared<const Catalog>();
    loaded->source = CatalogSource::Embedded;
    const auto highest = std::max(highest_sequence, loaded->catalog->sequence);
    return std::make_shared<CatalogStore>(data_dir / "catalog", std::move(trusted_keys), app_version,
                                          std::move(loaded), highest);
}

}  // namespace pv
