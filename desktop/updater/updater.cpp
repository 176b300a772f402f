/*
 * Finds, checks and installs a new AppImage of the running program. Settings and app context
 * become an Updater, check_release turns the first release information it can fetch into an
 * Update, and install_update carries that Update through download, verification and rename. No
 * state is kept here between these steps: the caller holds the Updater and the Update and passes
 * them on. Failures travel as UpdaterError values with German text, and only unusable signatures
 * get the Signature kind.
 */
#include "desktop/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "core/app/context.h"
#include "core/catalog/semver.h"
#include "core/download/fetch.h"
#include "core/download/host_policy.h"
#include "core/error/display.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/platform/temp_file.h"
#include "core/util/time.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv::updater {
namespace {

struct ReleasePackage {
    std::string url;
    std::string signature;
};

// The release information as it is read from JSON. The keys of packages must match what
// platform_key builds, otherwise read_release finds no package for this machine.
struct ReleaseInfo {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::map<std::string, ReleasePackage> packages;
};

}  // namespace
}  // namespace pv::updater

// These specialisations must stand in a namespace enclosing pv::json, which pv::updater is not, so
// the namespaces are closed above and reopened below. They also have to come before read_release,
// whose from_text call uses them.
template <> inline constexpr auto pv::json::members<pv::updater::ReleasePackage> = pv::json::fields(
    pv::json::field("url", &pv::updater::ReleasePackage::url),
    pv::json::field("signature", &pv::updater::ReleasePackage::signature));
template <> inline constexpr auto pv::json::members<pv::updater::ReleaseInfo> = pv::json::fields(
    pv::json::field("version", &pv::updater::ReleaseInfo::version),
    pv::json::field("date", &pv::updater::ReleaseInfo::date),
    pv::json::field("notes", &pv::updater::ReleaseInfo::notes),
    pv::json::field("packages", &pv::updater::ReleaseInfo::packages));

namespace pv::updater {
namespace {

// Returns only the error half, so the same helper serves functions with different expected value
// types.
auto failed(std::string text) -> std::unexpected<UpdaterError> {
    return std::unexpected(UpdaterError{UpdaterErrorKind::Failed, std::move(text)});
}
auto signature_error(std::string text) -> std::unexpected<UpdaterError> {
    return std::unexpected(UpdaterError{UpdaterErrorKind::Signature, std::move(text)});
}

auto platform_key(Os os, HostArch arch) -> std::string {
    return fmt::format("{}-{}", os_id(os), host_arch_id(arch));
}

// Turns a fetched body into an Update, or into nothing when the running version is announced. The
// version is compared before the date and the package are looked at, so a bad date or a missing
// package is an error only for a release that differs. If the running version itself cannot be
// parsed, the comparison is skipped and the release is offered.
auto read_release(std::string_view text, const Updater& updater) -> std::expected<std::optional<Update>, UpdaterError> {
    auto info = json::from_text<ReleaseInfo>(text, json::DecodeOptions{});
    if (!info) return failed(fmt::format("Update-Informationen unlesbar: {}", info.error().to_string()));
    auto announced = parse_semver(info->version);
    if (!announced) return failed(fmt::format("Update-Informationen unlesbar: Version {}", announced.error()));
    auto running = parse_semver(updater.current_version);
    // Any difference counts, the build part and a lower version too: the
    // publisher decides which release is current, also for a withdrawal.
    if (running && announced->text() == running->text()) return std::nullopt;
    std::optional<std::string> date;
    if (info->date) {
        auto at = parse_rfc3339(*info->date);
        if (!at) return failed(fmt::format("Update-Informationen unlesbar: Datum \"{}\"", *info->date));
        date = format_rfc3339_utc(*at);
    }
    const auto key = platform_key(updater.os, updater.arch);
    auto package = info->packages.find(key);
    if (package == info->packages.end()) return failed(fmt::format("Kein Update-Paket für {}", key));
    // The version stored is the parsed one written back as text, not the raw field; verify_package
    // later compares the signed version with exactly this text.
    return Update{announced->text(), std::move(date), std::move(info->notes), package->second.url,
                  package->second.signature};
}

// The field "version:<v>" of the trusted comment, whose fields are separated by blanks.
auto signed_version(std::string_view comment) -> std::optional<std::string> {
    std::istringstream in{std::string(comment)};
    // Extraction splits at any run of whitespace, and the first matching word wins. The prefix has
    // 8 characters, so "version:1.4.0" gives "1.4.0".
    for (std::string word; in >> word;)
        if (word.starts_with("version:")) return word.substr(8);
    return std::nullopt;
}

// The AppImage this install replaces: an absolute regular file in a folder we may write.
auto install_target(const Updater& updater) -> std::expected<std::filesystem::path, UpdaterError> {
    auto refused = [] { return failed("Updates lassen sich nur installieren, wenn Plovan Studio als AppImage läuft"); };
    if (updater.os != Os::Linux || !updater.executable || !updater.executable->is_absolute()) return refused();
    struct stat st{};
    if (::stat(updater.executable->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused();
    // A rename changes the folder, not the old file, so write and search permission are needed on
    // the parent folder; the AppImage's own write permission does not matter.
    if (::access(updater.executable->parent_path().c_str(), W_OK | X_OK) != 0) return refused();
    return *updater.executable;
}

// Writes everything or returns false. A single write may take only part: if 4 of 10 bytes are
// accepted, the loop goes on with the remaining 6. An interrupted call is repeated with the same
// bytes.
auto write_all(int fd, std::string_view bytes) -> bool {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

auto not_installed(std::string_view cause) -> std::unexpected<UpdaterError> {
    return failed(fmt::format("Update nicht installiert: {}", cause));
}

// The signature over the whole file and then the version it names; the trusted
// comment is only trusted once the global signature has been checked.
auto verify_package(const Updater& updater, const Update& update, const std::filesystem::path& file)
    -> std::expected<void, UpdaterError> {
    auto text = decode_base64(update.signature);
    if (!text) return signature_error("Die Signatur des Updates ist kein gültiges Base64");
    if (!is_valid_utf8(*text)) return signature_error("Die Signatur des Updates ist kein UTF-8-Text");
    // This step works on the keys and the signature text alone and yields the matching key with
    // the parsed signature; the downloaded file is first read in the next step.
    auto chosen = verify_minisign(updater.keys, *text);
    if (!chosen) return signature_error(fmt::format("Signatur des Updates ungültig: {}", display_text(chosen.error())));
    if (auto checked = check_minisign_file(chosen->key, chosen->signature, file, CancellationToken{}); !checked) {
        // A file that cannot be read says nothing about the signature, so this is reported as a
        // failed installation and not with the Signature kind.
        if (checked.error().is<VerifyError::Io>()) return not_installed(display_text(checked.error()));
        return signature_error(fmt::format("Signatur des Updates ungültig: {}", display_text(checked.error())));
    }
    auto named = signed_version(chosen->signature.trusted_comment);
    if (!named) return failed("Die Signatur des Updates nennt keine Version");
    // Ties the package to the release that was announced. With 2.1.0 announced, a package whose
    // valid signature names 2.0.0 is refused here. The comparison is exact text, so the signed
    // version must be spelled just like the announced one.
    if (*named != update.version)
        return failed(fmt::format("Die Signatur des Updates gilt für Version {}, nicht für {}", *named, update.version));
    return {};
}

}  // namespace

auto builtin_settings(const Endpoints& endpoints) -> UpdaterSettings {
    UpdaterSettings s;
    // The order matters, since check_release tries the addresses from front to back. Empty ones
    // are left out; if both are empty, build_updater refuses the settings.
    for (const auto& e : {endpoints.release_manifest_url, endpoints.fallback_release_manifest_url})
        if (!e.empty()) s.endpoints.push_back(e);
    s.pubkey = PV_UPDATER_PUBKEY;
    return s;
}

auto appimage_from_environment() -> std::optional<std::filesystem::path> {
    const char* v = std::getenv("APPIMAGE");
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

// Checks key, addresses and network clients up front, so that later steps can dereference clients.
// The executable is taken over unchecked: checking for updates works without one, and only
// install_target demands it.
auto build_updater(const UpdaterSettings& settings, const AppContext& app,
                   std::optional<std::filesystem::path> executable) -> std::expected<Updater, UpdaterError> {
    if (settings.pubkey.empty())
        return failed("Für Updates ist kein öffentlicher Schlüssel eingerichtet; dieses Programm aktualisiert sich nicht selbst");
    auto key_file = decode_base64(settings.pubkey);
    if (!key_file) return failed("Der Schlüssel für Updates ist kein gültiges Base64");
    auto keys = parse_minisign_public_key({*key_file});
    if (!keys) return failed(fmt::format("Der Schlüssel für Updates ist unlesbar: {}", keys.error()));
    if (settings.endpoints.empty()) return failed("Für Updates ist keine Adresse eingerichtet");
    if (!app.clients) return failed("Für Updates steht keine Netzwerkverbindung bereit");
    return Updater{settings.endpoints, std::move(*keys), app.app_version, app.os, app.arch, std::move(executable),
                   app.clients};
}

// Tries the endpoints in order. An invalid address or a failed fetch moves on to the next one, and
// only the last such error is reported. The first body that arrives decides: if read_release
// rejects it, that error is returned and no further endpoint is asked.
auto check_release(const Updater& updater) -> Task<std::expected<std::optional<Update>, UpdaterError>> {
    std::optional<UpdaterError> last;
    for (const auto& endpoint : updater.endpoints) {
        auto url = parse_url(endpoint);
        if (!url) {
            last = UpdaterError{UpdaterErrorKind::Failed, fmt::format("Update-Adresse ungültig: {}", url.error())};
            continue;
        }
        auto body = co_await fetch_bytes(k_release_info_limit, *updater.clients, *url, CancellationToken{},
                                         RequestPurpose::AppUpdate);
        if (!body) {
            last = UpdaterError{UpdaterErrorKind::Failed,
                                fmt::format("Update-Informationen nicht geladen: {}", display_text(body.error()))};
            continue;
        }
        co_return read_release(*body, updater);
    }
    co_return std::unexpected(last.value_or(UpdaterError{UpdaterErrorKind::Failed, "Für Updates ist keine Adresse eingerichtet"}));
}

auto install_update(const Updater& updater, const Update& update, const ChunkReceived& on_chunk,
                    const std::function<void()>& on_downloaded)
    -> Task<std::expected<std::filesystem::path, UpdaterError>> {
    // Checked before any request, so an install that cannot be replaced is refused without
    // downloading.
    auto target = PV_CO_TRY(install_target(updater));
    auto url = parse_url(update.url);
    if (!url) co_return failed(fmt::format("Update-Adresse ungültig: {}", url.error()));

    // Beside the AppImage, so that the final rename stays on one file system;
    // dropping it on any failure below deletes it.
    auto temp = create_temp_file(target.parent_path());
    if (!temp) co_return not_installed(temp.error().description());

    auto response = co_await send_request(*updater.clients, *url, {}, HttpClientKind::Strict,
                                          RequestPurpose::AppUpdate, CancellationToken{});
    if (!response) co_return failed(fmt::format("Update nicht geladen: {}", display_text(response.error())));
    const auto host = host_text(*url);
    if (response->status() < 200 || response->status() > 299)
        co_return failed(fmt::format("Update nicht geladen: {}",
                                     display_text(DownloadError(DownloadError::Http{host, response->status()}))));
    const auto total = parse_content_length(response->header("content-length"));
    // Refuses an oversized package before its body is read. The header may be absent, so the loop
    // below counts the bytes itself as well.
    if (total && *total > k_package_limit)
        co_return failed(fmt::format("Update nicht geladen: {}", display_text(DownloadError(DownloadError::TooLarge{k_package_limit}))));
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk)
            co_return failed(fmt::format("Update nicht geladen: {}",
                                         display_text(classify_download_error(host, chunk.error()))));
        // An empty optional marks the end of the body, whereas an error inside the expected is a
        // broken transfer.
        if (!*chunk) break;
        received += (*chunk)->size();
        // Tested before writing, so the temporary file does not grow past the limit. Exactly
        // 1073741824 bytes are still accepted, one more is not.
        if (received > k_package_limit)
            co_return failed(fmt::format("Update nicht geladen: {}", display_text(DownloadError(DownloadError::TooLarge{k_package_limit}))));
        if (!write_all(temp->fd(), **chunk)) co_return not_installed(std::strerror(errno));
        if (on_chunk) on_chunk((*chunk)->size(), total);
    }
    // Catches a body that ended early, such as 900 bytes received of 1000 announced. Without an
    // announced length this test is skipped and the signature check has to reject the incomplete
    // file.
    if (total && received != *total)
        co_return failed(fmt::format("Update unvollständig geladen: {} von {} Bytes", received, *total));
    if (on_downloaded) on_downloaded();

    // Reads the file by its path while the descriptor is still open. That works because write_all
    // hands the bytes straight to the kernel, with no buffer in the program left to flush. It must
    // precede the rename, which puts the package in place of the AppImage.
    PV_CO_TRY_VOID(verify_package(updater, update, temp->path()));
    // Executable and on disk before the rename: after it, a start or a power
    // loss must find the whole new program.
    if (::fchmod(temp->fd(), 0755) != 0 || ::fsync(temp->fd()) != 0) co_return not_installed(std::strerror(errno));
    if (auto placed = persist_temp_file(std::move(*temp), target); !placed)
        co_return not_installed(placed.error().description());
    co_return target;
}

}  // namespace pv::updater
