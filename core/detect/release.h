#pragma once
// The release and artifact of a catalog program for one machine. The choice
// points into the catalog snapshot the caller holds and lives as long as it.

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/detect/version.h"
#include "core/error/core_error.h"
#include "core/error/platform.h"

namespace pv {

struct Platform {
    Os os = Os::Linux;
    HostArch arch = HostArch::X86_64;
};

struct ReleaseChoice {
    const ReleaseSpec* release = nullptr;
    const ArtifactSpec* artifact = nullptr;
    bool runs_translated = false;  // an x86_64 macOS artifact chosen for an aarch64 Mac
};

using ReleaseFilter = std::function<bool(const ReleaseSpec&)>;

struct ReleaseCandidate {
    ReleaseChoice choice;
    Version version;
};

// The releases the filter accepts whose version parses and that have an artifact
// for the platform, in catalog order.
auto release_candidates(const std::vector<ReleaseSpec>& releases, const ReleaseFilter& filter, Platform platform)
    -> std::vector<ReleaseCandidate>;

// The newest candidate; among equal versions the one listed first.
auto best_release(const std::vector<ReleaseSpec>& releases, const ReleaseFilter& filter, Platform platform)
    -> std::optional<ReleaseChoice>;

// A requested version wins over a channel; with neither, lts before stable and
// never a preview. NotFound for an unknown id, NoArtifact when nothing fits.
auto select_release(const std::vector<ProgramSpec>& programs, std::string_view program_id,
                    std::optional<std::string_view> version, std::optional<ReleaseChannel> channel, Platform platform)
    -> std::expected<ReleaseChoice, CatalogError>;

}  // namespace pv
