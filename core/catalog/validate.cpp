/*
 * Checks a parsed catalog against rules its types cannot express and stops at the first breach.
 * validate_catalog goes from the whole to the parts: compatibility with the application, header
 * fields, then programs with their releases and artifacts, links, print profiles and models. The
 * check functions extend a path such as "programs[x].releases[1.2]" on the way down, so that a
 * schema error names its place. Plain links need https without credentials, whereas download
 * addresses go through the host policy. An expired catalog is no error; it comes back as a
 * warning.
 */
#include "core/catalog/validate.h"

#include <fmt/format.h>

#include <algorithm>

#include <optional>
#include <set>
#include <utility>

#include "core/detect/version.h"
#include "core/error/display.h"
#include "core/error/path_error.h"
#include "core/platform/rel_path.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/unicode.h"
#include "core/util/url.h"

namespace pv {
namespace {

using Result = std::expected<void, CatalogError>;

// Returns the bare unexpected value, which converts to whatever expected type the caller returns,
// so one helper serves functions with different results.
auto schema(std::string path, std::string reason) -> std::unexpected<CatalogError> {
    return std::unexpected(CatalogError(CatalogError::Schema{std::move(path), std::move(reason)}));
}

auto lower_hex(char c) -> bool { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
auto any_hex(char c) -> bool { return lower_hex(c) || (c >= 'A' && c <= 'F'); }
auto lower_alnum(char c) -> bool { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
auto ascii_alnum(char c) -> bool { return lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

// 64 hex digits are the 32 bytes of a SHA-256. Uppercase is refused, which leaves one spelling per
// digest.
auto is_digest(std::string_view s) -> bool { return s.size() == 64 && std::ranges::all_of(s, lower_hex); }

auto parse_link(std::string_view path, std::string_view url) -> std::expected<Url, CatalogError> {
    auto parsed = parse_url(url);
    if (!parsed) return schema(std::string(path), "ungültige Adresse: " + parsed.error());
    return std::move(*parsed);
}

// Rule 4: a relative path whose every name is safe.
auto check_relative(const std::string& path, std::string_view text) -> Result {
    auto parsed = parse_relative_path(text);
    if (!parsed) return schema(path, fmt::format("unsicherer Pfad `{}`: {}", text, path_error_text(parsed.error())));
    return {};
}

auto is_safe_glob(std::string_view glob) -> bool {
    return !glob.empty() && !glob.starts_with('/') && !glob.starts_with('\\') &&
           glob.find("..") == std::string_view::npos && glob.find(':') == std::string_view::npos;
}

// Rule 6: "-name", "--name" or "--name=value".
auto is_simple_option(std::string_view arg) -> bool {
    // The double dash is tested first because it also starts with a single one.
    std::size_t dashes = arg.starts_with("--") ? 2 : arg.starts_with('-') ? 1 : 0;
    if (dashes == 0) return false;
    std::string_view rest = arg.substr(dashes);
    const auto eq = rest.find('=');
    // Without `=` the position is npos, and substr then takes the whole rest as the name.
    const auto name = rest.substr(0, eq);
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return lower_alnum(c) || c == '-'; })) return false;
    if (eq == std::string_view::npos) return true;
    const auto value = rest.substr(eq + 1);
    // "--name=" is refused for its empty value. The character set has no blank, quote or path
    // separator, so a value can carry none of them.
    return !value.empty() &&
           std::ranges::all_of(value, [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

auto is_file_name(std::string_view name) -> bool {
    // A byte of a non-ASCII character fails the set, so 200 bytes are also 200 characters.
    return !name.empty() && name.size() <= 200 && std::ranges::all_of(name, [](char c) {
        return ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

auto is_app_name(std::string_view name) -> bool {
    // Four characters or fewer leave no name in front of ".app", and the size test also keeps the
    // subtraction below from wrapping around.
    if (!check_path_component(name) || name.size() <= 4) return false;
    std::string tail(name.substr(name.size() - 4));
    // Lowers just the copied tail, so "Foo.APP" is accepted as well.
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".app";
}

auto are_public_keys(const std::vector<std::string>& keys) -> bool {
    // An empty list passes here; check_artifact refuses that case beforehand. Blanks and line
    // breaks are let in for multi-line key text, but tabs are not.
    return keys.size() <= 8 && std::ranges::all_of(keys, [](const std::string& key) {
        return !key.empty() && key.size() <= 32768 && std::ranges::all_of(key, [](char c) {
            return (c >= '!' && c <= '~') || c == ' ' || c == '\n' || c == '\r';
        });
    });
}

// Takes both letter cases, unlike is_digest.
auto is_fingerprint(std::string_view f) -> bool { return f.size() == 40 && std::ranges::all_of(f, any_hex); }

// Unicode scalar values, not bytes.
auto char_count(std::string_view text) -> std::size_t {
    // The loop has no step of its own for `pos`: next_code_point moves it forward. A two-byte "ü"
    // counts once.
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
    return count;
}

// Semantic-version order with the build part as the last tie-break, which
// compare_semver leaves out.
auto later_than(const SemVer& a, const SemVer& b) -> bool {
    const auto order = compare_semver(a, b);
    if (order != 0) return order > 0;
    // Compared as plain text: 1.0.0+2 is later than 1.0.0+1 and than 1.0.0, but 1.0.0+10 comes
    // before 1.0.0+9.
    return a.build > b.build;
}

auto arch_label(Arch arch) -> std::string_view { return json::to_type_name(arch); }

// Optional fields are checked where they are present. Two of them become mandatory through the
// kind: the installer type for exeInstaller and the app name for dmg.
auto check_artifact(const std::string& a_path, const ArtifactSpec& a, const HostPolicy& policy) -> Result {
    PV_TRY_VOID(validate_catalog_url(a_path + ".url", a.url, policy));
    if (!is_file_name(a.file_name)) return schema(a_path + ".fileName", "nur Buchstaben, Ziffern und . _ + -");
    if (!is_digest(a.sha256)) return schema(a_path + ".sha256", "64 Hex-Zeichen in Kleinbuchstaben erwartet");
    if (a.size == 0) return schema(a_path + ".size", "muss größer als 0 sein");
    // Equal values are allowed: for a size of 100 a limit of 100 passes and 99 fails.
    if (a.unpacked_size_max < a.size) return schema(a_path + ".unpackedSizeMax", "darf nicht kleiner als size sein");
    PV_TRY_VOID(validate_catalog_url(a_path + ".checksumSource", a.checksum_source, policy));
    if (a.strip_components > 3) return schema(a_path + ".stripComponents", "höchstens 3");
    PV_TRY_VOID(check_relative(a_path + ".launch.exe", a.launch.exe));
    if (a.launch.exe_glob && !is_safe_glob(*a.launch.exe_glob))
        return schema(a_path + ".launch.exeGlob", "unsicheres Muster");
    if (a.launch.args.size() > 4 || !std::ranges::all_of(a.launch.args, is_simple_option))
        return schema(a_path + ".launch.args", "höchstens 4 einfache Optionen wie --app-template=name");
    if (a.launch.portable_marker)
        PV_TRY_VOID(check_relative(a_path + ".launch.portableMarker", *a.launch.portable_marker));
    if (a.kind == ArtifactKind::ExeInstaller && !a.installer_type)
        return schema(a_path + ".installerType", "exeInstaller braucht nsis oder inno");
    if (a.kind == ArtifactKind::Dmg && !a.mac_app_name)
        return schema(a_path + ".macAppName", "dmg braucht den Namen des .app");
    // Not tied to the kind, so a name given with another kind of artifact has to be well formed
    // too.
    if (a.mac_app_name && !is_app_name(*a.mac_app_name))
        return schema(a_path + ".macAppName", "ein einzelner Name, der auf .app endet, ohne Pfadteile");
    if (a.signature) {
        const auto& sig = *a.signature;
        PV_TRY_VOID(validate_catalog_url(a_path + ".signature.url", sig.url, policy));
        // all_of accepts an empty list, so without this test a signature block without keys or
        // fingerprints would pass the checks below.
        if (sig.public_keys.empty() || sig.fingerprints.empty())
            return schema(a_path + ".signature", "Schlüssel und Fingerprints fehlen");
        if (!are_public_keys(sig.public_keys))
            return schema(a_path + ".signature.publicKeys", "höchstens 8 Schlüssel aus druckbarem ASCII (bis 32 KiB)");
        if (!std::ranges::all_of(sig.fingerprints, [](const std::string& f) { return is_fingerprint(f); }))
            return schema(a_path + ".signature.fingerprints", "40 Hex-Zeichen erwartet");
    }
    return {};
}

auto check_program(const ProgramSpec& p, const HostPolicy& policy) -> Result {
    // Built before the id is checked, so the message shows a malformed id as it was given.
    const std::string path = "programs[" + p.id + "]";
    if (!is_kebab_id(p.id)) return schema(path + ".id", "kebab-case mit höchstens 40 Zeichen erwartet");
    PV_TRY_VOID(check_catalog_link(path + ".homepage", p.homepage));
    PV_TRY_VOID(check_catalog_link(path + ".license.url", p.license.url));
    if (p.release_notes_url) PV_TRY_VOID(check_catalog_link(path + ".releaseNotesUrl", *p.release_notes_url));
    if (char_count(p.description) > 400) return schema(path + ".description", "höchstens 400 Zeichen");
    if (p.setup) {
        if (!is_kebab_id(p.setup->pack_id)) return schema(path + ".setup.packId", "kebab-case erwartet");
        // Parsed just to prove its form; the result is dropped and the catalog keeps the text.
        if (!parse_version_range(p.setup->version_range))
            return schema(path + ".setup.versionRange", "ungültiger Versionsbereich");
        if (p.setup->roots.empty()) return schema(path + ".setup.roots", "mindestens eine Wurzel");
    }
    if (p.releases.empty()) return schema(path + ".releases", "mindestens ein Release");
    std::set<std::string> versions;
    for (const auto& r : p.releases) {
        const std::string r_path = path + ".releases[" + r.version + "]";
        // The dot test asks for the second group: "5" is refused even if parse_version takes it.
        if (!parse_version(r.version) || r.version.find('.') == std::string::npos)
            return schema(r_path + ".version", "punktnumerische Version mit mindestens zwei Gruppen erwartet");
        // Duplicates are found by text, so "1.0" and "1.0.0" count as different releases.
        if (!versions.insert(r.version).second) return schema(r_path + ".version", "doppelt");
        // Starts empty for each release, so a platform may return in the next release but not
        // twice in the same one. A release without artifacts passes.
        std::set<std::pair<Os, Arch>> platforms;
        for (std::size_t n = 0; n < r.artifacts.size(); ++n) {
            const auto& a = r.artifacts[n];
            // Artifacts are named by their position, counted from 0, because the index is known
            // before any of their fields is checked.
            const std::string a_path = r_path + ".artifacts[" + std::to_string(n) + "]";
            if (!platforms.insert({a.os, a.arch}).second)
                return schema(a_path, fmt::format("mehr als ein Artefakt für {} {}", json::to_name(a.os),
                                                  arch_label(a.arch)));
            PV_TRY_VOID(check_artifact(a_path, a, policy));
        }
    }
    return {};
}

auto check_profile(const PrintProfile& q) -> Result {
    const std::string path = "printProfiles[" + q.id + "]";
    if (q.techniques.empty()) return schema(path + ".techniques", "mindestens ein Verfahren");
    // Negating the comparison also refuses a NaN, which `<= 0` would let through.
    if (!(q.print_area_mm.width > 0) || !(q.print_area_mm.height > 0))
        return schema(path + ".printAreaMm", "Maße müssen positiv sein");
    // A target of 300 with an error limit of 150 passes, and so do equal values; 150 with 300
    // fails.
    if (q.target_dpi == 0 || q.error_below_dpi == 0 || q.error_below_dpi > q.target_dpi)
        return schema(path + ".targetDpi", "targetDpi >= errorBelowDpi > 0 erwartet");
    // The maximum needs no zero test of its own: it is at least the minimum, which is at least 1.
    if (q.min_px_per_side == 0 || q.min_px_per_side > q.max_px_per_side)
        return schema(path + ".minPxPerSide", "0 < min <= max erwartet");
    if (q.alpha.semi_min > q.alpha.semi_max)
        return schema(path + ".alpha", "semiMin darf nicht größer als semiMax sein");
    return {};
}

}  // namespace

auto is_kebab_id(std::string_view text) -> bool {
    if (text.empty() || text.size() > 40) return false;
    // True while the last character was a letter or digit. "a-b" goes true, false, true and
    // passes; "-a" and "a--b" fail at a dash with no open group, and "a-" ends on false.
    bool group_open = false;
    for (char c : text) {
        if (c == '-') {
            if (!group_open) return false;
            group_open = false;
        } else if (lower_alnum(c)) {
            group_open = true;
        } else {
            return false;
        }
    }
    return group_open;
}

// Does not consult the host policy, so the host itself is not restricted here.
auto check_catalog_link(std::string_view path, std::string_view url) -> std::expected<void, CatalogError> {
    auto parsed = PV_TRY(parse_link(path, url));
    if (parsed.scheme != "https") return schema(std::string(path), "nur https erlaubt");
    if (!parsed.username.empty() || !parsed.password.empty())
        return schema(std::string(path), "Zugangsdaten in der Adresse");
    return {};
}

auto validate_catalog_url(std::string_view path, std::string_view url, const HostPolicy& host_policy)
    -> std::expected<void, CatalogError> {
    auto parsed = PV_TRY(parse_link(path, url));
    auto allowed = check_download_url(host_policy, parsed);
    if (allowed) return {};
    // A refused host gets its own error kind, which carries the host but not the path. Other
    // refusals become schema errors at `path`, with the download error's text as the reason.
    if (const auto* refused = allowed.error().get_if<DownloadError::HostNotAllowed>())
        return std::unexpected(CatalogError::HostNotAllowed{refused->host});
    std::string reason;
    fmt_download_error(reason, allowed.error());
    return schema(std::string(path), std::move(reason));
}

auto validate_catalog(const Catalog& catalog, const HostPolicy& host_policy, const SemVer& app_version,
                      std::chrono::system_clock::time_point now)
    -> std::expected<std::vector<std::string>, CatalogError> {
    // Parsed ahead of the other fields because the compatibility answer needs it.
    auto min_app = parse_semver(catalog.min_app_version);
    if (!min_app) return schema("minAppVersion", min_app.error());
    const auto incompatible = [&] {
        return std::unexpected(CatalogError::Incompatible{catalog.schema_version, catalog.min_app_version});
    };
    // Compatibility is settled before the remaining rules, so a catalog with a newer schema is
    // reported as incompatible and not as malformed.
    if (catalog.schema_version > 1) return incompatible();
    // The build part counts here: a minimum of 1.2.0+5 refuses an application at 1.2.0+4.
    if (later_than(*min_app, app_version)) return incompatible();
    if (catalog.schema_version == 0) return schema("schemaVersion", "muss mindestens 1 sein");
    if (catalog.sequence == 0) return schema("sequence", "muss mindestens 1 sein");
    const auto generated = parse_rfc3339(catalog.generated_at);
    if (!generated) return schema("generatedAt", "kein RFC-3339-Zeitpunkt");
    const auto expires = parse_rfc3339(catalog.expires_at);
    if (!expires) return schema("expiresAt", "kein RFC-3339-Zeitpunkt");
    // Equal times are refused too, so a catalog has some span of validity.
    if (*expires <= *generated) return schema("expiresAt", "muss nach generatedAt liegen");

    // The sets hold views into the ids of `catalog`, which outlives them, so no text is copied.
    std::set<std::string_view> program_ids;
    for (const auto& p : catalog.programs) {
        // Before every other rule: the second of two equal ids is "doppelt" even
        // when the id is also malformed.
        if (!program_ids.insert(p.id).second) return schema("programs[" + p.id + "].id", "doppelt");
        PV_TRY_VOID(check_program(p, host_policy));
    }
    std::set<std::string_view> link_ids;
    for (const auto& l : catalog.links) {
        const std::string path = "links[" + l.id + "]";
        // Only a well-formed id counts as seen.
        if (!is_kebab_id(l.id) || !link_ids.insert(l.id).second)
            return schema(path + ".id", "kebab-case und eindeutig erwartet");
        PV_TRY_VOID(check_catalog_link(path + ".url", l.url));
    }
    std::set<std::string_view> profile_ids;
    for (const auto& q : catalog.print_profiles) {
        // Uniqueness is the one rule for a profile id here; kebab-case is not asked for, unlike
        // with programs, links and models.
        if (!profile_ids.insert(q.id).second) return schema("printProfiles[" + q.id + "].id", "doppelt");
        PV_TRY_VOID(check_profile(q));
    }
    std::set<std::string_view> model_ids;
    for (const auto& m : catalog.models) {
        const std::string path = "models[" + m.id + "]";
        if (!is_kebab_id(m.id) || !model_ids.insert(m.id).second)
            return schema(path + ".id", "kebab-case und eindeutig erwartet");
        // Model files go through the host policy, as artifact downloads do.
        PV_TRY_VOID(validate_catalog_url(path + ".url", m.url, host_policy));
        if (!is_digest(m.sha256) || m.size == 0) return schema(path, "sha256 und size erwartet");
    }

    std::vector<std::string> warnings;
    // Cutting `now` to whole seconds keeps the expiry second itself valid: with an expiry at
    // 12:00:00 there is no warning at 12:00:00.9, but there is one from 12:00:01. The warning is
    // the bare expiry text.
    if (std::chrono::floor<std::chrono::seconds>(now) > *expires) warnings.push_back(catalog.expires_at);
    return warnings;
}

}  // namespace pv
