#pragma once
// The catalog of a run: the current catalog as a snapshot that a refresh swaps
// whole, read by every command without a lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/load.h"
#include "core/catalog/semver.h"
#include "core/download/host_policy.h"
#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/runtime/async_rw_lock.h"
#include "core/verify/minisign.h"

namespace pv {

struct CatalogCheckStatus {
    std::optional<std::string> last_check_at;
    std::optional<AppError> last_error;
};

// Invariant: `current` is never null, and `highest_sequence` is at least the
// sequence of every catalog that has been current.
class CatalogStore {
public:
    CatalogStore(std::filesystem::path catalog_dir, std::vector<TrustedKey> trusted_keys, SemVer app_version,
                 std::shared_ptr<const LoadedCatalog> current, std::uint64_t highest_sequence);

    auto catalog_dir() const -> const std::filesystem::path& { return catalog_dir_; }
    auto trusted_keys() const -> const std::vector<TrustedKey>& { return trusted_keys_; }
    auto app_version() const -> const SemVer& { return app_version_; }

    auto current() const -> std::shared_ptr<const LoadedCatalog> { return current_.load(); }
    void replace(std::shared_ptr<const LoadedCatalog> next);
    auto highest_sequence() const -> std::uint64_t { return highest_sequence_.load(); }
    // Raises the counter to at least `sequence`; returns the new value.
    auto raise_highest_sequence(std::uint64_t sequence) -> std::uint64_t;

    auto check_status() const -> CatalogCheckStatus;
    void set_check_status(CatalogCheckStatus status);

    // Held by a refresh from its rollback check to its swap; never while fetching.
    auto refresh_lock() -> AsyncRwLock& { return refresh_lock_; }

private:
    const std::filesystem::path catalog_dir_;
    const std::vector<TrustedKey> trusted_keys_;
    const SemVer app_version_;
    std::atomic<std::shared_ptr<const LoadedCatalog>> current_;
    std::atomic<std::uint64_t> highest_sequence_;
    mutable std::mutex status_mutex_;
    CatalogCheckStatus status_;
    AsyncRwLock refresh_lock_;
};

// A document with its detached signature text, as the program carries its own.
struct SignedCatalogText {
    std::string_view document;
    std::string_view signature;
};

// The catalog built into this program.
auto builtin_catalog_text() -> SignedCatalogText;

// The catalog the run starts with: the cached pair in data_dir/catalog when it
// loads and is newer than the built-in copy and not below `highest_sequence`,
// else the built-in copy, whose failure ends the start. Writes nothing.
auto load_startup_catalog(const std::filesystem::path& data_dir, std::vector<TrustedKey> trusted_keys,
                          const HostPolicy& host_policy, const SemVer& app_version, std::uint64_t highest_sequence)
    -> std::expected<std::shared_ptr<CatalogStore>, CatalogError>;
auto load_startup_catalog(const std::filesystem::path& data_dir, std::vector<TrustedKey> trusted_keys,
                          const HostPolicy& host_policy, const SemVer& app_version, std::uint64_t highest_sequence,
                          SignedCatalogText builtin) -> std::expected<std::shared_ptr<CatalogStore>, CatalogError>;

}  // namespace pv
