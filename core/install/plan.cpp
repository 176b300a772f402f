/*
 * Works out the pieces of an install plan: the target folder, the space needed and free, the
 * installations already present and the texts shown. A target passes two stages, first rules on
 * the texts alone, then a look at links on disk, and checked_install_target_dir stops at the first
 * that fails. Byte counts saturate instead of wrapping, so a huge value cannot come out as a small
 * one. The helpers keep no state of their own; what changes between calls, such as a search
 * position, belongs to the caller.
 */
#include "core/install/plan.h"

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/platform/processes.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k_max_u64 = std::numeric_limits<std::uint64_t>::max();

// Compares before adding, as the sum itself could wrap; k_max_u64 - b cannot go below zero. With a
// = max - 1 and b = 5, a exceeds max - 5 and the result is max; 3 and 4 give 7.
auto saturating_add(std::uint64_t a, std::uint64_t b) -> std::uint64_t { return a > k_max_u64 - b ? k_max_u64 : a + b; }

auto refused(std::string_view field, PathError rule) -> InstallError {
    return InstallError::InvalidInput{std::string(field), std::string(path_error_text(rule))};
}

}  // namespace

// Joins without any check. With operator/ an absolute right side replaces the root, so "/programs"
// / "/x" is "/x"; lexical_install_target_dir therefore tests the names before this call and the
// place of the result after it.
auto install_target_dir(const fs::path& programs_root, std::string_view program_id, std::string_view version,
                        const ArtifactSpec& artifact) -> fs::path {
    if (artifact.kind == ArtifactKind::Dmg && artifact.mac_app_name) return programs_root / *artifact.mac_app_name;
    return programs_root / fs::path(program_id) / fs::path(version);
}

auto lexical_install_target_dir(const fs::path& programs_root, std::string_view program_id, std::string_view version,
                                const ArtifactSpec& artifact) -> std::expected<fs::path, InstallError> {
    // The catalog is signed, but a version text like "../x" would still place
    // the install outside the programs folder; only single names pass.
    if (auto ok = check_path_component(program_id); !ok) return std::unexpected(refused("programId", ok.error()));
    if (auto ok = check_path_component(version); !ok) return std::unexpected(refused("version", ok.error()));
    fs::path target = install_target_dir(programs_root, program_id, version, artifact);
    // A dmg path built from mac_app_name contains neither the id nor the version; if it lands in
    // the wrong place, the error goes under "version". Other targets are reported under
    // "programId".
    const std::string_view field = artifact.kind == ArtifactKind::Dmg && artifact.mac_app_name ? "version" : "programId";
    if (!path_within(programs_root, target) || target.lexically_normal() == programs_root.lexically_normal())
        return std::unexpected(refused(field, PathError::Escapes));
    return target;
}

auto check_install_target_links(const fs::path& programs_root, const fs::path& target)
    -> std::expected<void, InstallError> {
    std::error_code ec;
    // No link can stand below a programs folder that does not exist yet, as before a first
    // install.
    if (!fs::exists(programs_root, ec)) return {};
    // A link already standing at <programs>/<program id> must not lead elsewhere.
    auto resolved = resolve_under_root(programs_root, target);
    if (!resolved) {
        // The error holds either a broken path rule or an I/O failure. Only the rule is blamed on
        // the input; the I/O failure is passed on as it is.
        if (const auto* rule = std::get_if<PathError>(&resolved.error().error))
            return std::unexpected(refused("programId", *rule));
        return std::unexpected(InstallError(std::get<IoError>(resolved.error().error)));
    }
    return {};
}

auto checked_install_target_dir(const fs::path& programs_root, std::string_view program_id, std::string_view version,
                                const ArtifactSpec& artifact) -> std::expected<fs::path, InstallError> {
    auto target = lexical_install_target_dir(programs_root, program_id, version, artifact);
    if (!target) return target;
    PV_TRY_VOID(check_install_target_links(programs_root, *target));
    return target;
}

auto space_from_statvfs(const struct statvfs& stats) -> std::uint64_t {
    const std::uint64_t block = stats.f_frsize != 0 ? stats.f_frsize : stats.f_bsize;
    const std::uint64_t blocks = stats.f_bavail;
    // Dividing first shows whether the product would overflow, and the zero test guards that
    // division. With 4096-byte blocks, 1000 blocks give 4,096,000, and more than
    // 4,503,599,627,370,495 blocks give the maximum.
    if (block != 0 && blocks > k_max_u64 / block) return k_max_u64;
    return blocks * block;
}

// The target usually does not exist yet, so the probe climbs until a path can be looked up. For
// "/home/u/apps/x/1.0" with only "/home/u" present, that folder is measured.
auto available_space(const fs::path& path) -> std::expected<std::uint64_t, IoError> {
    fs::path probe = path;
    for (;;) {
        std::error_code ec;
        (void)fs::symlink_status(probe, ec);
        if (!ec) break;
        fs::path parent = probe.parent_path();
        // The root is its own parent; without this test the loop would never end there.
        if (parent == probe) break;
        probe = std::move(parent);
        // A relative path runs out instead: "a/b" becomes "a", then empty, which is measured as
        // ".".
        if (probe.empty()) break;
    }
    if (probe.empty()) probe = ".";
    struct statvfs stats {};
    if (::statvfs(probe.c_str(), &stats) != 0)
        return std::unexpected(io_error_with_op(IoOp::Metadata, probe, SystemError::last_os_error()));
    return space_from_statvfs(stats);
}

auto required_bytes(const ArtifactSpec& artifact) -> std::uint64_t {
    return saturating_add(artifact.size, artifact.unpacked_size_max);
}

void push_plan_note(std::vector<InstallNote>& notes, InstallNote note) { notes.push_back(std::move(note)); }

// To list all matches, start with position 0 and call until nullopt. If the first and third of
// three views match, the calls leave position at 1, then at 3. The view is returned as a copy.
auto find_installation(const std::vector<InstallationView>& views, std::size_t& position, std::string_view program_id)
    -> std::optional<InstallationView> {
    while (position < views.size()) {
        const auto& view = views[position++];
        if (view.managed_by_plovan && view.program_id == program_id) return view;
    }
    return std::nullopt;
}

auto installations_of_program(const std::vector<InstallationView>& views, std::string_view program_id)
    -> std::vector<InstallationView> {
    std::vector<InstallationView> out;
    for (const auto& view : views) {
        // Unlike find_installation, this does not ask who manages the installation.
        if (view.program_id == program_id) out.push_back(view);
    }
    return out;
}

auto newest_release(const std::vector<ReleaseSpec>& releases) -> std::optional<Version> {
    std::optional<Version> newest;
    for (const auto& release : releases) {
        auto parsed = parse_version(release.version);
        // A version text that does not parse drops only its own release. The result is empty when
        // the list is empty or nothing in it parses.
        if (!parsed) continue;
        if (!newest || compare_versions(*parsed, *newest) >= 0) newest = std::move(*parsed);
    }
    return newest;
}

auto signature_summary(const SignatureSpec& spec) -> SignatureSummary {
    return SignatureSummary{.type = spec.type, .enforced = spec.enforce, .url = spec.url,
                            .signer_fingerprints = spec.fingerprints};
}

auto source_label(std::string_view host, bool mirrors) -> std::string {
    return mirrors ? fmt::format("{} (offizielle Quelle, Spiegelserver möglich)", host)
                   : fmt::format("{} (offizielle Quelle)", host);
}

// Writes just the fields in the members table of plan.h; a new InstallPlan member stays out of the
// text until it is listed there.
auto serialize_install_plan(const InstallPlan& plan) -> std::string {
    return json::to_text(plan, json::Style::Compact);
}

}  // namespace pv
