/*
 * Picks one release and one artifact out of the catalog for a machine. select_release finds the
 * program and turns the request into a filter, release_candidates applies it and asks artifact_for
 * for a match with the platform, and best_release sorts what is left. A missing match travels up
 * as an empty list or optional, which select_release turns into NoArtifact.
 */
#include "core/detect/release.h"

#include <algorithm>

namespace pv {
namespace {

// Tries the exact architecture, then a universal artifact, then the x86_64 one on an aarch64 Mac,
// so a translated program is picked only when nothing native is listed.
auto artifact_for(const ReleaseSpec& release, Platform platform) -> std::optional<ReleaseChoice> {
    const Os os = platform.os;
    // Any host that is not X86_64 is matched as Aarch64.
    const Arch arch = platform.arch == HostArch::X86_64 ? Arch::X86_64 : Arch::Aarch64;
    const auto first = [&](Os want_os, Arch want_arch) -> const ArtifactSpec* {
        for (const auto& a : release.artifacts)
            if (a.os == want_os && a.arch == want_arch) return &a;
        return nullptr;
    };
    if (const auto* a = first(os, arch)) return ReleaseChoice{&release, a, false};
    if (const auto* a = first(os, Arch::Universal)) return ReleaseChoice{&release, a, false};
    if (os == Os::Macos && arch == Arch::Aarch64)
        if (const auto* a = first(Os::Macos, Arch::X86_64)) return ReleaseChoice{&release, a, true};
    return std::nullopt;
}

}  // namespace

auto release_candidates(const std::vector<ReleaseSpec>& releases, const ReleaseFilter& filter, Platform platform)
    -> std::vector<ReleaseCandidate> {
    std::vector<ReleaseCandidate> out;
    for (const auto& release : releases) {
        if (!filter(release)) continue;
        // The parsed version is kept beside the choice, so sorting does not parse it again.
        auto version = parse_version(release.version);
        if (!version) continue;
        if (auto choice = artifact_for(release, platform)) out.push_back({*choice, std::move(*version)});
    }
    return out;
}

auto best_release(const std::vector<ReleaseSpec>& releases, const ReleaseFilter& filter, Platform platform)
    -> std::optional<ReleaseChoice> {
    auto candidates = release_candidates(releases, filter, platform);
    if (candidates.empty()) return std::nullopt;
    // Stable: among equal versions the catalog's first stays first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        // A positive result puts the newer one first: versions 1, 3 and 2 become 3, 2, 1 and the
        // front is 3.
        return compare_versions(a.version, b.version) > 0;
    });
    return candidates.front().choice;
}

auto select_release(const std::vector<ProgramSpec>& programs, std::string_view program_id,
                    std::optional<std::string_view> version, std::optional<ReleaseChannel> channel, Platform platform)
    -> std::expected<ReleaseChoice, CatalogError> {
    const auto program = std::ranges::find_if(programs, [&](const ProgramSpec& p) { return p.id == program_id; });
    if (program == programs.end()) return std::unexpected(CatalogError::NotFound{std::string(program_id)});
    const auto no_artifact = [&] {
        return std::unexpected(CatalogError::NoArtifact{std::string(program_id), platform.os, platform.arch});
    };
    // The filter outlives this call, so it must capture the channel by value.
    const auto of_channel = [](ReleaseChannel c) -> ReleaseFilter {
        return [c](const ReleaseSpec& r) { return r.channel == c; };
    };

    std::optional<ReleaseChoice> choice;
    if (version) {
        auto requested = parse_version(*version);
        // A version text that does not parse ends like a version no release has.
        if (!requested) return no_artifact();
        choice = best_release(
            program->releases,
            [&](const ReleaseSpec& r) {
                auto v = parse_version(r.version);
                return v && compare_versions(*v, *requested) == 0;
            },
            platform);
    } else if (channel) {
        choice = best_release(program->releases, of_channel(*channel), platform);
    } else {
        // Stable is tried only when no lts release fits the platform, so an older lts wins over a
        // newer stable one.
        choice = best_release(program->releases, of_channel(ReleaseChannel::Lts), platform);
        if (!choice) choice = best_release(program->releases, of_channel(ReleaseChannel::Stable), platform);
    }
    if (!choice) return no_artifact();
    return *choice;
}

}  // namespace pv
