#pragma once
// The previewed plan of one install and the small operations that fill it.
// A plan is built once by the preview and never changed; `install_start`
// takes it back out of the plan store and hands it to the executor.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/statvfs.h>

#include "core/catalog/catalog.h"
#include "core/catalog/release.h"
#include "core/detect/installation.h"
#include "core/detect/version.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/settings/settings.h"

namespace pv {

// How an AppImage runs without FUSE; the preview always offers the first.
enum class FuseFallback { ExtractAndRun, Extracted };

struct NoteMacosNotarizationCheck {
    friend auto operator==(const NoteMacosNotarizationCheck&, const NoteMacosNotarizationCheck&) -> bool = default;
};
struct NoteMacosNotNotarized {
    friend auto operator==(const NoteMacosNotNotarized&, const NoteMacosNotNotarized&) -> bool = default;
};
struct NoteIntelMacOldRelease {
    std::string version;
    friend auto operator==(const NoteIntelMacOldRelease&, const NoteIntelMacOldRelease&) -> bool = default;
};
struct NoteLinuxFuseMissing {
    FuseFallback fallback = FuseFallback::ExtractAndRun;
    friend auto operator==(const NoteLinuxFuseMissing&, const NoteLinuxFuseMissing&) -> bool = default;
};
struct NoteWindowsSmartScreenNotExpected {
    friend auto operator==(const NoteWindowsSmartScreenNotExpected&, const NoteWindowsSmartScreenNotExpected&)
        -> bool = default;
};
struct NoteLargeDownload {
    std::uint64_t bytes = 0;
    friend auto operator==(const NoteLargeDownload&, const NoteLargeDownload&) -> bool = default;
};
struct NoteCatalogExpired {
    friend auto operator==(const NoteCatalogExpired&, const NoteCatalogExpired&) -> bool = default;
};
struct NoteResumeAvailable {
    std::uint64_t bytes_done = 0;
    friend auto operator==(const NoteResumeAvailable&, const NoteResumeAvailable&) -> bool = default;
};

using InstallNote = std::variant<NoteMacosNotarizationCheck, NoteMacosNotNotarized, NoteIntelMacOldRelease,
                                 NoteLinuxFuseMissing, NoteWindowsSmartScreenNotExpected, NoteLargeDownload,
                                 NoteCatalogExpired, NoteResumeAvailable>;

struct InstallSource {
    std::string label;
    std::string host;
    std::string url;
    bool mirror_redirects = false;
    friend auto operator==(const InstallSource&, const InstallSource&) -> bool = default;
};

// A signature rule without its public keys.
struct SignatureSummary {
    SignatureType type = SignatureType::Pgp;
    bool enforced = true;
    std::string url;
    std::vector<std::string> signer_fingerprints;
    friend auto operator==(const SignatureSummary&, const SignatureSummary&) -> bool = default;
};

struct InstallArtifact {
    ArtifactKind kind = ArtifactKind::Zip;
    std::string file_name;
    std::uint64_t size = 0;  // 0: unknown, the catalog's value is a stand-in
    std::string sha256;
    std::string checksum_source;
    ChecksumOrigin checksum_origin = ChecksumOrigin::Upstream;
    std::optional<SignatureSummary> signature;
    friend auto operator==(const InstallArtifact&, const InstallArtifact&) -> bool = default;
};

struct InstallTarget {
    std::string dir;  // display text with "~"; the consent repeats it exactly
    std::uint64_t required_bytes = 0;
    std::uint64_t available_bytes = 0;
    bool portable = true;
    bool needs_admin = false;
    friend auto operator==(const InstallTarget&, const InstallTarget&) -> bool = default;
};

// The first fourteen members are what the page sees; the rest stay with the
// stored copy for `install_start` and the executor.
struct InstallPlan {
    std::string plan_id;
    std::string program_id;
    std::string program_name;
    std::string version;
    ReleaseChannel channel = ReleaseChannel::Stable;
    InstallSource source;
    InstallArtifact artifact;
    LicenseInfo license;
    InstallTarget target;
    std::optional<InstallationView> replaces;
    std::vector<InstallationView> existing;
    std::vector<InstallNote> notes;
    std::string created_at;
    std::string expires_at;

    std::string installation_id;
    ArtifactSpec artifact_spec;
    std::filesystem::path target_path;
    std::filesystem::path programs_root;
    std::uint64_t catalog_sequence = 0;
    AppImageMode app_image_mode = AppImageMode::Auto;
    friend auto operator==(const InstallPlan&, const InstallPlan&) -> bool = default;
};

// Artifacts of this size or more get the "largeDownload" note.
inline constexpr std::uint64_t k_large_download_bytes = 104'857'600;

// <programs>/<macAppName> for a dmg that names one, else <programs>/<program id>/<version>.
auto install_target_dir(const std::filesystem::path& programs_root, std::string_view program_id,
                        std::string_view version, const ArtifactSpec& artifact) -> std::filesystem::path;

// The same after the catalog texts passed the name rule, and only when the
// result resolves below the programs folder: InvalidInput {"programId" or
// "version", the rule's text} otherwise.
auto checked_install_target_dir(const std::filesystem::path& programs_root, std::string_view program_id,
                                std::string_view version, const ArtifactSpec& artifact)
    -> std::expected<std::filesystem::path, InstallError>;

// Its two halves: the texts' rules and the target's place, read from the
// texts alone; then, on disk, that no link standing below an existing
// programs folder leads the target elsewhere.
auto lexical_install_target_dir(const std::filesystem::path& programs_root, std::string_view program_id,
                                std::string_view version, const ArtifactSpec& artifact)
    -> std::expected<std::filesystem::path, InstallError>;
auto check_install_target_links(const std::filesystem::path& programs_root, const std::filesystem::path& target)
    -> std::expected<void, InstallError>;

// Free bytes for unprivileged users: f_bavail times f_frsize (f_bsize when
// that is 0), saturating at the largest 64-bit value.
auto space_from_statvfs(const struct statvfs& stats) -> std::uint64_t;

// Free bytes on the file system of `path`, measured at its nearest existing
// ancestor ("." when none of a relative path exists).
auto available_space(const std::filesystem::path& path) -> std::expected<std::uint64_t, IoError>;

// `size` plus `unpackedSizeMax`, saturating.
auto required_bytes(const ArtifactSpec& artifact) -> std::uint64_t;

void push_plan_note(std::vector<InstallNote>& notes, InstallNote note);

// From `position` on, the next view of the program that the application made;
// `position` ends just after it.
auto find_installation(const std::vector<InstallationView>& views, std::size_t& position, std::string_view program_id)
    -> std::optional<InstallationView>;

// Every view of the program, of any kind, in list order.
auto installations_of_program(const std::vector<InstallationView>& views, std::string_view program_id)
    -> std::vector<InstallationView>;

// The greatest version that parses; of equal ones the later release counts.
auto newest_release(const std::vector<ReleaseSpec>& releases) -> std::optional<Version>;

auto signature_summary(const SignatureSpec& spec) -> SignatureSummary;

// "<host> (offizielle Quelle, Spiegelserver möglich)" or "<host> (offizielle Quelle)".
auto source_label(std::string_view host, bool mirrors) -> std::string;

// The page's form: one compact object, every absent value as null.
auto serialize_install_plan(const InstallPlan& plan) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::FuseFallback> = pv::json::names(
    pv::json::name(pv::FuseFallback::ExtractAndRun, "extractAndRun"),
    pv::json::name(pv::FuseFallback::Extracted, "extracted"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::FuseFallback> = "FuseFallback";

template <> inline constexpr auto pv::json::members<pv::NoteMacosNotarizationCheck> = pv::json::fields();
template <> inline constexpr auto pv::json::members<pv::NoteMacosNotNotarized> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::NoteIntelMacOldRelease> =
    pv::json::fields(pv::json::field("version", &pv::NoteIntelMacOldRelease::version));
template <>
inline constexpr auto pv::json::members<pv::NoteLinuxFuseMissing> =
    pv::json::fields(pv::json::field("fallback", &pv::NoteLinuxFuseMissing::fallback));
template <> inline constexpr auto pv::json::members<pv::NoteWindowsSmartScreenNotExpected> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::NoteLargeDownload> =
    pv::json::fields(pv::json::field("bytes", &pv::NoteLargeDownload::bytes));
template <> inline constexpr auto pv::json::members<pv::NoteCatalogExpired> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::NoteResumeAvailable> =
    pv::json::fields(pv::json::field("bytesDone", &pv::NoteResumeAvailable::bytes_done));
template <>
inline constexpr auto pv::json::union_of<pv::InstallNote> = pv::json::tagged(
    "kind", pv::json::alt<pv::NoteMacosNotarizationCheck>("macosNotarizationCheck"),
    pv::json::alt<pv::NoteMacosNotNotarized>("macosNotNotarized"),
    pv::json::alt<pv::NoteIntelMacOldRelease>("intelMacOldRelease"),
    pv::json::alt<pv::NoteLinuxFuseMissing>("linuxFuseMissing"),
    pv::json::alt<pv::NoteWindowsSmartScreenNotExpected>("windowsSmartScreenNotExpected"),
    pv::json::alt<pv::NoteLargeDownload>("largeDownload"), pv::json::alt<pv::NoteCatalogExpired>("catalogExpired"),
    pv::json::alt<pv::NoteResumeAvailable>("resumeAvailable"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallNote> = "InstallNote";

template <>
inline constexpr auto pv::json::members<pv::InstallSource> = pv::json::fields(
    pv::json::field("label", &pv::InstallSource::label), pv::json::field("host", &pv::InstallSource::host),
    pv::json::field("url", &pv::InstallSource::url),
    pv::json::field("mirrorRedirects", &pv::InstallSource::mirror_redirects));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallSource> = "InstallSource";

template <>
inline constexpr auto pv::json::members<pv::SignatureSummary> = pv::json::fields(
    pv::json::field("type", &pv::SignatureSummary::type), pv::json::field("enforced", &pv::SignatureSummary::enforced),
    pv::json::field("url", &pv::SignatureSummary::url),
    pv::json::field("signerFingerprints", &pv::SignatureSummary::signer_fingerprints));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SignatureSummary> = "SignatureSummary";

template <>
inline constexpr auto pv::json::members<pv::InstallArtifact> = pv::json::fields(
    pv::json::field("kind", &pv::InstallArtifact::kind), pv::json::field("fileName", &pv::InstallArtifact::file_name),
    pv::json::field("size", &pv::InstallArtifact::size), pv::json::field("sha256", &pv::InstallArtifact::sha256),
    pv::json::field("checksumSource", &pv::InstallArtifact::checksum_source),
    pv::json::field("checksumOrigin", &pv::InstallArtifact::checksum_origin),
    pv::json::field("signature", &pv::InstallArtifact::signature));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallArtifact> = "InstallArtifact";

template <>
inline constexpr auto pv::json::members<pv::InstallTarget> = pv::json::fields(
    pv::json::field("dir", &pv::InstallTarget::dir),
    pv::json::field("requiredBytes", &pv::InstallTarget::required_bytes),
    pv::json::field("availableBytes", &pv::InstallTarget::available_bytes),
    pv::json::field("portable", &pv::InstallTarget::portable),
    pv::json::field("needsAdmin", &pv::InstallTarget::needs_admin));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallTarget> = "InstallTarget";

template <>
inline constexpr auto pv::json::members<pv::InstallPlan> = pv::json::fields(
    pv::json::field("planId", &pv::InstallPlan::plan_id), pv::json::field("programId", &pv::InstallPlan::program_id),
    pv::json::field("programName", &pv::InstallPlan::program_name),
    pv::json::field("version", &pv::InstallPlan::version), pv::json::field("channel", &pv::InstallPlan::channel),
    pv::json::field("source", &pv::InstallPlan::source), pv::json::field("artifact", &pv::InstallPlan::artifact),
    pv::json::field("license", &pv::InstallPlan::license), pv::json::field("target", &pv::InstallPlan::target),
    pv::json::field("replaces", &pv::InstallPlan::replaces), pv::json::field("existing", &pv::InstallPlan::existing),
    pv::json::field("notes", &pv::InstallPlan::notes), pv::json::field("createdAt", &pv::InstallPlan::created_at),
    pv::json::field("expiresAt", &pv::InstallPlan::expires_at));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallPlan> = "InstallPlan";
