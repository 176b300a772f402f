#pragma once
// The downloadable releases of a catalog program: each release's files per
// system and processor, how each file is checked and how the installed program
// starts. Read with the catalog; copied (an install plan copies one artifact),
// never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/platform.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace pv {

enum class ReleaseChannel { Stable, Lts, Preview };
// `Universal` is one macOS file for both processors; hosts are only ever x86_64
// or aarch64 (HostArch).
enum class Arch { X86_64, Aarch64, Universal };
enum class ArtifactKind { Zip, SevenZ, TarXz, TarGz, Dmg, AppImage, Sfx7z, ExeInstaller };
enum class InstallerType { Nsis, Inno };
// Who vouches for an artifact's digest: its makers, or the catalog's editors.
enum class ChecksumOrigin { Upstream, PlovanPinned };
enum class SignatureType { Pgp, Minisign };
// Whether the files to open are put on the program's command line.
enum class FileArgs { Append, None };

struct SignatureSpec {
    SignatureType type = SignatureType::Pgp;
    bool enforce = true;  // false: a failed check is only logged
    std::string url;
    std::vector<std::string> public_keys;   // armored OpenPGP blocks or minisign key texts
    std::vector<std::string> fingerprints;  // 40 hexadecimal digits each
    friend auto operator==(const SignatureSpec&, const SignatureSpec&) -> bool = default;
};

struct LaunchSpec {
    std::string exe;  // relative path, the executable in a bundle, or the AppImage's name
    std::optional<std::string> exe_glob;
    std::vector<std::string> args;
    FileArgs file_args = FileArgs::Append;
    std::optional<std::string> portable_marker;
    friend auto operator==(const LaunchSpec&, const LaunchSpec&) -> bool = default;
};

struct ArtifactSpec {
    Os os = Os::Linux;
    Arch arch = Arch::X86_64;
    ArtifactKind kind = ArtifactKind::Zip;
    std::optional<InstallerType> installer_type;
    std::string url;
    std::string file_name;
    std::uint64_t size = 0;
    std::string sha256;
    std::string checksum_source;
    ChecksumOrigin checksum_origin = ChecksumOrigin::Upstream;
    std::optional<SignatureSpec> signature;  // none: no signature check
    std::uint32_t strip_components = 0;
    std::uint64_t unpacked_size_max = 0;
    std::optional<std::string> mac_app_name;  // "Blender.app"
    LaunchSpec launch;
    friend auto operator==(const ArtifactSpec&, const ArtifactSpec&) -> bool = default;
};

// The digest of the empty file on an artifact of one byte or more: a stand-in
// that no download can match (the built-in catalog's unchecked values), so its
// size says nothing about the real file. The page shows such a size as unknown.
auto artifact_size_known(const ArtifactSpec& artifact) -> bool;

struct ReleaseSpec {
    std::string version;
    ReleaseChannel channel = ReleaseChannel::Stable;
    std::optional<std::string> released_at;  // as published, not interpreted
    std::vector<ArtifactSpec> artifacts;
    friend auto operator==(const ReleaseSpec&, const ReleaseSpec&) -> bool = default;
};

// Appends the member "channel" with the channel's name to the object `w` has open.
void serialize_release_channel(json::Writer& w, ReleaseChannel channel);

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ReleaseChannel> = pv::json::names(
    pv::json::name(pv::ReleaseChannel::Stable, "stable"), pv::json::name(pv::ReleaseChannel::Lts, "lts"),
    pv::json::name(pv::ReleaseChannel::Preview, "preview"));
template <>
inline constexpr auto pv::json::enum_names<pv::Arch> = pv::json::names(
    pv::json::name(pv::Arch::X86_64, "x86_64"), pv::json::name(pv::Arch::Aarch64, "aarch64"),
    pv::json::name(pv::Arch::Universal, "universal"));
template <>
inline constexpr auto pv::json::enum_names<pv::ArtifactKind> = pv::json::names(
    pv::json::name(pv::ArtifactKind::Zip, "zip"), pv::json::name(pv::ArtifactKind::SevenZ, "7z", "SevenZ"),
    pv::json::name(pv::ArtifactKind::TarXz, "tarXz"), pv::json::name(pv::ArtifactKind::TarGz, "tarGz"),
    pv::json::name(pv::ArtifactKind::Dmg, "dmg"), pv::json::name(pv::ArtifactKind::AppImage, "appImage"),
    pv::json::name(pv::ArtifactKind::Sfx7z, "sfx7z"), pv::json::name(pv::ArtifactKind::ExeInstaller, "exeInstaller"));
template <>
inline constexpr auto pv::json::enum_names<pv::InstallerType> = pv::json::names(
    pv::json::name(pv::InstallerType::Nsis, "nsis"), pv::json::name(pv::InstallerType::Inno, "inno"));
template <>
inline constexpr auto pv::json::enum_names<pv::ChecksumOrigin> = pv::json::names(
    pv::json::name(pv::ChecksumOrigin::Upstream, "upstream"),
    pv::json::name(pv::ChecksumOrigin::PlovanPinned, "plovanPinned"));
template <>
inline constexpr auto pv::json::enum_names<pv::SignatureType> = pv::json::names(
    pv::json::name(pv::SignatureType::Pgp, "pgp"), pv::json::name(pv::SignatureType::Minisign, "minisign"));
template <>
inline constexpr auto pv::json::enum_names<pv::FileArgs> = pv::json::names(
    pv::json::name(pv::FileArgs::Append, "append"), pv::json::name(pv::FileArgs::None, "none"));

template <>
inline constexpr auto pv::json::members<pv::SignatureSpec> = pv::json::fields(
    pv::json::field("type", &pv::SignatureSpec::type),
    pv::json::field("enforce", &pv::SignatureSpec::enforce, pv::json::or_default),
    pv::json::field("url", &pv::SignatureSpec::url), pv::json::field("publicKeys", &pv::SignatureSpec::public_keys),
    pv::json::field("fingerprints", &pv::SignatureSpec::fingerprints));

template <>
inline constexpr auto pv::json::members<pv::LaunchSpec> = pv::json::fields(
    pv::json::field("exe", &pv::LaunchSpec::exe), pv::json::field("exeGlob", &pv::LaunchSpec::exe_glob),
    pv::json::field("args", &pv::LaunchSpec::args, pv::json::or_default),
    pv::json::field("fileArgs", &pv::LaunchSpec::file_args, pv::json::or_default),
    pv::json::field("portableMarker", &pv::LaunchSpec::portable_marker));

template <>
inline constexpr auto pv::json::members<pv::ArtifactSpec> = pv::json::fields(
    pv::json::field("os", &pv::ArtifactSpec::os), pv::json::field("arch", &pv::ArtifactSpec::arch),
    pv::json::field("kind", &pv::ArtifactSpec::kind),
    pv::json::field("installerType", &pv::ArtifactSpec::installer_type),
    pv::json::field("url", &pv::ArtifactSpec::url), pv::json::field("fileName", &pv::ArtifactSpec::file_name),
    pv::json::field("size", &pv::ArtifactSpec::size), pv::json::field("sha256", &pv::ArtifactSpec::sha256),
    pv::json::field("checksumSource", &pv::ArtifactSpec::checksum_source),
    pv::json::field("checksumOrigin", &pv::ArtifactSpec::checksum_origin, pv::json::or_default),
    pv::json::field("signature", &pv::ArtifactSpec::signature),
    pv::json::field("stripComponents", &pv::ArtifactSpec::strip_components, pv::json::or_default),
    pv::json::field("unpackedSizeMax", &pv::ArtifactSpec::unpacked_size_max),
    pv::json::field("macAppName", &pv::ArtifactSpec::mac_app_name),
    pv::json::field("launch", &pv::ArtifactSpec::launch));

template <>
inline constexpr auto pv::json::members<pv::ReleaseSpec> = pv::json::fields(
    pv::json::field("version", &pv::ReleaseSpec::version), pv::json::field("channel", &pv::ReleaseSpec::channel),
    pv::json::field("releasedAt", &pv::ReleaseSpec::released_at),
    pv::json::field("artifacts", &pv::ReleaseSpec::artifacts));
