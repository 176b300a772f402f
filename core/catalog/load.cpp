/*
 * Takes raw catalog bytes and signature text through a fixed series of gates, each ending in a
 * CatalogError, and hands back the parsed catalog as a shared immutable object with its origin.
 * Everything works on arguments and locals, so a failed load leaves nothing behind.
 */
#include "core/catalog/load.h"

#include <utility>

#include "core/catalog/validate.h"
#include "core/error/display.h"
#include "core/platform/read_persisted.h"
#include "core/util/try.h"

namespace pv {

// Reads the system clock once and forwards, so both overloads share a single path.
auto load_catalog_document(std::string_view bytes, std::string_view signature_text,
                           const std::vector<TrustedKey>& trusted_keys, const HostPolicy& host_policy,
                           const SemVer& app_version, CatalogSource source, std::optional<std::string> source_url)
    -> std::expected<LoadedCatalog, CatalogError> {
    return load_catalog_document(bytes, signature_text, trusted_keys, host_policy, app_version, source,
                                 std::move(source_url), std::chrono::system_clock::now());
}

auto load_catalog_document(std::string_view bytes, std::string_view signature_text,
                           const std::vector<TrustedKey>& trusted_keys, const HostPolicy& host_policy,
                           const SemVer& app_version, CatalogSource source, std::optional<std::string> source_url,
                           std::chrono::system_clock::time_point now) -> std::expected<LoadedCatalog, CatalogError> {
    // The size comes first, so an oversized or foreign document costs nothing.
    if (bytes.size() > k_catalog_max_bytes)
        return std::unexpected(CatalogError(CatalogError::Parse{"Katalog größer als erlaubt"}));

    auto choice = verify_minisign(trusted_keys, signature_text);
    if (!choice) {
        // A key outside the trusted list gets its own error, which carries that key; other
        // failures of this step are reported as signature errors with their display text.
        if (const auto* not_allowed = choice.error().get_if<VerifyError::KeyNotAllowed>())
            return std::unexpected(CatalogError(CatalogError::UnknownKey{not_allowed->key}));
        return std::unexpected(CatalogError(CatalogError::Signature{display_text(choice.error())}));
    }
    // No byte is parsed before the signature over the raw bytes holds.
    if (auto checked = check_minisign_document(choice->key, choice->signature, bytes); !checked)
        return std::unexpected(CatalogError(CatalogError::Signature{display_text(checked.error())}));

    auto catalog = json::from_text<Catalog>(bytes, persisted_reading(PersistedFile::Catalog));
    if (!catalog) return std::unexpected(CatalogError(CatalogError::Parse{catalog.error().to_string()}));

    // Runs while `catalog` still holds the data, because the move further down empties it. An
    // error returns from here, and the result on success is the list of warnings.
    auto warnings = PV_TRY(validate_catalog(*catalog, host_policy, app_version, now));

    LoadedCatalog loaded;
    loaded.warnings = std::move(warnings);
    loaded.source_url = std::move(source_url);
    loaded.catalog = std::make_shared<const Catalog>(std::move(*catalog));
    loaded.source = source;
    return loaded;
}

}  // namespace pv
