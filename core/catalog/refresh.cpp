/*
 * Walks the configured sources in order until one yields a usable catalog. For each source,
 * document and signature are fetched and loaded without a lock, then the result is taken over
 * under the store's refresh lock. Errors are logged per source and the highest-ranked one is kept.
 * Whatever the outcome, the store's check status is set before the result is returned.
 */
#include "core/catalog/refresh.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/download/fetch.h"
#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/util/time.h"
#include "core/util/unicode.h"
#include "core/util/url.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::catalog";

// Keeps the fetched text beside the parsed catalog because the signature covers the exact bytes; a
// document serialised again could fail the check on the next load.
struct Offer {
    std::string document;
    std::string signature;
    LoadedCatalog loaded;
};

// Changes nothing in the store, so a source that fails here can be followed by the next one.
auto fetch_offer(CatalogStore& store, const HttpClients& clients, const Url& url)
    -> Task<std::expected<Offer, CatalogError>> {
    const auto address = url.to_string();
    auto document = co_await fetch_bytes(k_catalog_max_bytes, clients, url, {}, RequestPurpose::Catalog);
    if (!document) co_return std::unexpected(CatalogError(std::move(document.error())));
    // The signature sits beside the document: ".../catalog.json" is signed by
    // ".../catalog.json.minisig".
    auto signature_url = parse_url(address + ".minisig");
    if (!signature_url) co_return std::unexpected(CatalogError(CatalogError::Parse{signature_url.error()}));
    auto signature =
        co_await fetch_bytes(k_catalog_signature_max_bytes, clients, *signature_url, {}, RequestPurpose::Catalog);
    if (!signature) co_return std::unexpected(CatalogError(std::move(signature.error())));
    // Rejects binary data before the bytes are treated as signature text and could end up in a
    // message.
    if (!is_valid_utf8(*signature))
        co_return std::unexpected(CatalogError(CatalogError::Signature{"Signatur ist kein Text"}));
    // Stands in when the clients carry no policy, so validation still gets a HostPolicy, a
    // default-constructed one.
    static const HostPolicy k_no_hosts;
    auto loaded = load_catalog_document(*document, *signature, store.trusted_keys(),
                                        clients.policy ? *clients.policy : k_no_hosts, store.app_version(),
                                        CatalogSource::Remote, address);
    PV_CO_TRY_VOID(loaded);
    co_return Offer{std::move(*document), std::move(*signature), std::move(*loaded)};
}

// Under the store's refresh lock, so that the rollback check, both cache
// writes and the swap of one refresh never interleave with another's: two
// interleaved refreshes could leave one offer's document beside the other's
// signature, a pair every later start refuses.
auto take_offer(CatalogStore& store, Offer offer) -> Task<std::expected<bool, CatalogError>> {
    auto guard = co_await store.refresh_lock().write();
    // Copied out now, because `offer.loaded` is moved away at the end while the number is still
    // needed.
    const auto offered = offer.loaded.catalog->sequence;
    const auto highest = store.highest_sequence();
    // With 12 as the highest sequence seen, an offer of 11 is refused, but 12 passes, even when
    // the current catalog is older, say 10. That lets the store catch up to a sequence it has
    // already seen.
    if (offered < highest) co_return std::unexpected(CatalogError(CatalogError::Rollback{highest, offered}));
    if (offered == store.current()->catalog->sequence) co_return false;
    const auto& dir = store.catalog_dir();
    // Both files are written before the store changes, so a failed write leaves the current
    // catalog and the highest sequence as they were.
    if (auto written = write_atomic(dir / persisted_name(PersistedFile::Catalog), offer.document); !written)
        co_return std::unexpected(CatalogError(std::move(written.error())));
    // A failure here leaves the new document beside the old signature; the
    // next start refuses that pair and falls back to the built-in copy.
    if (auto written = write_atomic(dir / persisted_name(PersistedFile::CatalogSignature), offer.signature); !written)
        co_return std::unexpected(CatalogError(std::move(written.error())));
    store.raise_highest_sequence(offered);
    store.replace(std::make_shared<const LoadedCatalog>(std::move(offer.loaded)));
    co_return true;
}

}  // namespace

// Only the order of the numbers matters; refresh_catalog compares them to choose which error to
// report.
auto catalog_error_rank(const CatalogError& e) -> int {
    if (e.is<CatalogError::Rollback>() || e.is<CatalogError::Incompatible>()) return 3;
    if (e.is<CatalogError::Signature>() || e.is<CatalogError::UnknownKey>()) return 2;
    return 1;
}

// `sources` is taken by value, so the coroutine owns the list across suspensions; `store` and
// `clients` are references and must outlive the task.
auto refresh_catalog(CatalogStore& store, const HttpClients& clients, std::vector<std::string> sources)
    -> Task<std::expected<bool, CatalogError>> {
    std::vector<Url> urls;
    // Addresses that do not parse are skipped without a log entry. If none is left, the loop below
    // never runs and the "no source configured" error applies.
    for (const auto& source : sources)
        if (auto url = parse_url(source)) urls.push_back(std::move(*url));

    std::optional<CatalogError> best;
    std::optional<bool> changed;
    for (const auto& url : urls) {
        auto offer = co_await fetch_offer(store, clients, url);
        // Only a starting value; both branches below overwrite it.
        std::expected<bool, CatalogError> taken = std::unexpected(CatalogError(CatalogError::Parse{}));
        if (offer) taken = co_await take_offer(store, std::move(*offer));
        else taken = std::unexpected(std::move(offer.error()));
        // The first usable source ends the search even when it offers nothing new, so later
        // sources are not asked.
        if (taken) {
            changed = *taken;
            break;
        }
        log::info(k_log_target,
                  fmt::format("Katalogquelle {} nicht nutzbar: {}", url.to_string(), display_text(taken.error())));
        // Among equal ranks the earliest source's error stays.
        if (!best || catalog_error_rank(taken.error()) > catalog_error_rank(*best)) best = std::move(taken.error());
    }
    if (!changed && !best) best = CatalogError(CatalogError::Parse{"keine Katalogquelle konfiguriert"});

    CatalogCheckStatus check;
    check.last_check_at = now_rfc3339();
    // Has to read `best` before the return below moves it out. After a success `last_error` is
    // left unset, even if earlier sources failed.
    if (!changed) check.last_error = app_error_from_catalog(*best);
    store.set_check_status(std::move(check));

    if (!changed) co_return std::unexpected(std::move(*best));
    co_return *changed;
}

}  // namespace pv
