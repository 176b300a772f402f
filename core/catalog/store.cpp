/*
 * Picks the catalog a run starts with and holds it from then on. The built-in copy is loaded
 * first, a cached pair from disk may take its place, and the winner goes into a CatalogStore.
 * Readers then get the snapshot through an atomic shared pointer, while the check record has its
 * own mutex. Swapping and raising the sequence counter are separate calls, so whoever replaces the
 * catalog must raise the counter first to keep the store's invariant.
 */
#include "core/catalog/store.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "catalog/builtin_catalog.h"
#include "core/error/display.h"
#include "core/log/log.h"
#include "core/platform/read_persisted.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::catalog";
// The cached pair, or none when it is missing, unreadable or refused; a
// refusal is the only case worth a warning.
auto load_cached_catalog(const std::filesystem::path& catalog_dir, const std::vector<TrustedKey>& trusted_keys,
                         const HostPolicy& host_policy, const SemVer& app_version) -> std::optional<LoadedCatalog> {
    // Logs the reason and yields the empty result, so that a refused cache leaves the start to the
    // built-in copy.
    auto refused = [](const CatalogError& e) {
        log::warn(k_log_target, fmt::format("zwischengespeicherter Katalog ungültig und ignoriert: {}", display_text(e)));
        return std::nullopt;
    };
    // Read one byte past the limit at most, so an oversized cache is refused
    // by the loader's own size rule without being held in memory.
    auto document = read_persisted_file(PersistedFile::Catalog, catalog_dir / persisted_name(PersistedFile::Catalog));
    // Has to come before the general test below, which returns without a warning.
    if (!document && document.error().failure == FileReadFailure::TooLarge)
        return refused(CatalogError(CatalogError::Parse{"Katalog größer als erlaubt"}));
    if (!document || !*document) return std::nullopt;
    // The refresh never fetches a larger signature; a bigger file is no cache of ours.
    auto signature = read_persisted_file(PersistedFile::CatalogSignature,
                                         catalog_dir / persisted_name(PersistedFile::CatalogSignature));
    // An unusable signature counts as a missing cache and stays silent, unlike a pair that is read
    // but fails to load.
    if (!signature || !*signature || !is_valid_utf8(**signature)) return std::nullopt;
    auto loaded = load_catalog_document(**document, **signature, trusted_keys, host_policy, app_version,
                                        CatalogSource::Cache, std::nullopt);
    if (!loaded) return refused(loaded.error());
    return std::move(*loaded);
}

}  // namespace

CatalogStore::CatalogStore(std::filesystem::path catalog_dir, std::vector<TrustedKey> trusted_keys,
                           SemVer app_version, std::shared_ptr<const LoadedCatalog> current,
                           std::uint64_t highest_sequence)
    : catalog_dir_(std::move(catalog_dir)),
      trusted_keys_(std::move(trusted_keys)),
      app_version_(std::move(app_version)),
      current_(std::move(current)),
      highest_sequence_(highest_sequence) {}

void CatalogStore::replace(std::shared_ptr<const LoadedCatalog> next) {
    // A null argument leaves the old catalog in place, because readers such as
    // catalog_status_snapshot dereference `current` without a check.
    if (next) current_.store(std::move(next));
}

auto CatalogStore::raise_highest_sequence(std::uint64_t sequence) -> std::uint64_t {
    auto seen = highest_sequence_.load();
    // A failed exchange reloads `seen`, so the loop ends once the write succeeds or another thread
    // has stored a value at least as high. With 5 stored, raising to 7 stores 7, and raising to 3
    // changes nothing and returns 5.
    while (seen < sequence && !highest_sequence_.compare_exchange_weak(seen, sequence)) {
    }
    // After a successful exchange `seen` still holds the old value, hence the maximum.
    return std::max(seen, sequence);
}

auto CatalogStore::check_status() const -> CatalogCheckStatus {
    std::lock_guard lock(status_mutex_);
    // The copy is made while the lock is held, so the caller keeps no reference into guarded data.
    return status_;
}

void CatalogStore::set_check_status(CatalogCheckStatus status) {
    std::lock_guard lock(status_mutex_);
    status_ = std::move(status);
}

auto builtin_catalog_text() -> SignedCatalogText {
    return SignedCatalogText{builtin::k_catalog_document, builtin::k_catalog_signature};
}

auto load_startup_catalog(const std::filesystem::path& data_dir, std::vector<TrustedKey> trusted_keys,
                          const HostPolicy& host_policy, const SemVer& app_version, std::uint64_t highest_sequence)
    -> std::expected<std::shared_ptr<CatalogStore>, CatalogError> {
    return load_startup_catalog(data_dir, std::move(trusted_keys), host_policy, app_version, highest_sequence,
                                builtin_catalog_text());
}

auto load_startup_catalog(const std::filesystem::path& data_dir, std::vector<TrustedKey> trusted_keys,
                          const HostPolicy& host_policy, const SemVer& app_version, std::uint64_t highest_sequence,
                          SignedCatalogText builtin) -> std::expected<std::shared_ptr<CatalogStore>, CatalogError> {
    auto embedded = load_catalog_document(builtin.document, builtin.signature, trusted_keys, host_policy, app_version,
                                          CatalogSource::Embedded, std::nullopt);
    // Checked before the cache is looked at, so a broken built-in copy ends the start even when a
    // good cache exists.
    PV_TRY_VOID(embedded);

    auto catalog_dir = data_dir / "catalog";
    auto chosen = std::make_shared<const LoadedCatalog>(std::move(*embedded));
    if (auto cached = load_cached_catalog(catalog_dir, trusted_keys, host_policy, app_version)) {
        // With the built-in copy at 10 and a highest sequence of 15, a cached 15 wins, a cached 12
        // is ignored with a warning, and a cached 10 loses silently.
        const auto c = cached->catalog->sequence;
        const auto e = chosen->catalog->sequence;
        // The built-in copy is never held against the highest sequence: it is
        // the floor the program always has.
        if (c > e && c >= highest_sequence) {
            chosen = std::make_shared<const LoadedCatalog>(std::move(*cached));
        } else if (c > e) {
            log::warn(k_log_target, fmt::format("zwischengespeicherter Katalog (Sequenz {}) liegt unter der höchsten "
                                                "gesehenen ({}) und wird ignoriert",
                                                c, highest_sequence));
        }
    }
    // Sets up the store's invariant: a highest of 12 with a chosen catalog at 20 starts at 20, and
    // a highest of 15 with one at 10 stays at 15.
    const auto highest = std::max(highest_sequence, chosen->catalog->sequence);
    // The keys are moved from here and no earlier, since both loads above read them.
    return std::make_shared<CatalogStore>(std::move(catalog_dir), std::move(trusted_keys), app_version,
                                          std::move(chosen), highest);
}

}  // namespace pv
