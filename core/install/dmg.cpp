/*
 * Attaches a macOS disk image, copies one app bundle out of it and checks the signature of the
 * copy. The property list printed by the attach command yields the mount point, a guard object
 * holds that mount, and it is released as soon as the copy has ended. Attach and copy failures are
 * errors, whereas a copy that does not pass its checks is a normal result, which the caller must
 * read from the returned DmgCheck. The tools run through the given runner, each under a time
 * limit.
 */
#include "core/install/dmg.h"

#include <plist/plist.h>

#include <fmt/format.h>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/install/exit_code.h"
#include "core/log/log.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::install";

// Absolute paths, so the search path of the environment has no say in which tool runs.
const std::filesystem::path k_hdiutil = "/usr/bin/hdiutil";
const std::filesystem::path k_ditto = "/usr/bin/ditto";
const std::filesystem::path k_codesign = "/usr/bin/codesign";
const std::filesystem::path k_spctl = "/usr/sbin/spctl";

// Limits for a single run. Copying gets more time because it grows with the size of the app.
constexpr std::chrono::seconds k_tool_limit{120};
constexpr std::chrono::seconds k_copy_limit{600};

auto process_error(std::string message) -> InstallError { return InstallError::Process{std::move(message)}; }

auto succeeded(const ProcessOutput& out) -> bool { return out.exit_code == 0; }

// "<what> endete mit Some(1): <stderr>", the standard error trimmed.
auto ended_with(std::string_view what, const ProcessOutput& out) -> InstallError {
    // A tool may print bytes that are not valid UTF-8; they are converted with loss so the message
    // is still usable text.
    const std::string err = lossy_utf8(out.stderr_bytes);
    return process_error(fmt::format("{} endete mit {}: {}", what, exit_code_text(out.exit_code),
                                     trim_white_space(err)));
}

// plist_t is a plain void pointer, so this deleter is what lets a unique_ptr<void> own a parsed
// tree.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The folders "-mountrandom" may have made directly below the mount folder;
// links are not folders here.
auto folders_below(const std::filesystem::path& mount_folder) -> std::vector<std::filesystem::path> {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(mount_folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code: one entry whose type cannot be read is skipped, whereas a set
        // `ec` would end the loop.
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == std::filesystem::file_type::directory) out.push_back(it->path());
    }
    return out;
}

}  // namespace

// Reports failure to the log alone, since it also serves as cleanup where no caller could act on
// an error. "-force" detaches even while files on the image are open.
void detach_dmg(const std::filesystem::path& mount_point, const ProcessRunner& runner) noexcept {
    try {
        auto ran = runner.run(k_hdiutil, {"detach", mount_point.string(), "-force"}, k_tool_limit);
        if (!ran)
            log::warn(k_log_target, fmt::format("dmg konnte nicht ausgehängt werden ({}): {}",
                                                path_display_text(mount_point), ran.error().description()));
    } catch (...) {
        // A guard's release may run during unwinding; nothing may escape it.
        log::warn(k_log_target, fmt::format("dmg konnte nicht ausgehängt werden ({}): {}",
                                            path_display_text(mount_point), "Ausnahme beim Aushängen"));
    }
}

// Returns the first mount point listed. Entities for partition maps and the like carry none and
// are passed over: an entry without the key followed by one with "/m/x" gives "/m/x".
auto dmg_mount_point(std::string_view attach_plist) -> std::optional<std::string> {
    // libplist takes the length as 32 bits; a longer text would be cut by the cast below.
    if (attach_plist.empty() || attach_plist.size() > UINT32_MAX) return std::nullopt;
    plist_t raw = nullptr;
    plist_from_xml(attach_plist.data(), static_cast<uint32_t>(attach_plist.size()), &raw);
    // Owns the whole tree. The nodes fetched below are borrowed from it and must not be freed one
    // by one, and the result is copied into a string before the tree goes.
    const std::unique_ptr<void, PlistFree> root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
    const plist_t entities = plist_dict_get_item(raw, "system-entities");
    if (!entities || plist_get_node_type(entities) != PLIST_ARRAY) return std::nullopt;
    const uint32_t count = plist_array_get_size(entities);
    for (uint32_t i = 0; i < count; ++i) {
        const plist_t entity = plist_array_get_item(entities, i);
        if (!entity || plist_get_node_type(entity) != PLIST_DICT) continue;
        const plist_t point = plist_dict_get_item(entity, "mount-point");
        if (!point || plist_get_node_type(point) != PLIST_STRING) continue;
        char* text = nullptr;
        plist_get_string_val(point, &text);
        if (!text) continue;
        std::string value(text);
        std::free(text);  // libplist hands out malloc'ed copies
        return value;
    }
    return std::nullopt;
}

// Both checks come after the copy, so an error or a negative result leaves whatever was copied at
// `destination`; removing it is up to the caller.
auto install_dmg(const std::filesystem::path& image, const std::filesystem::path& mount_folder,
                 const std::string& mac_app_name, const std::filesystem::path& destination,
                 const ProcessRunner& runner) -> std::expected<DmgCheck, InstallError> {
    auto attached = runner.run(k_hdiutil,
                               {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountrandom",
                                mount_folder.string(), "-plist", image.string()},
                               k_tool_limit);
    if (!attached) return std::unexpected(process_error("hdiutil attach: " + attached.error().description()));
    if (!succeeded(*attached)) return std::unexpected(ended_with("hdiutil attach", *attached));

    const auto point = dmg_mount_point(attached->stdout_bytes);
    if (!point) {
        // The image is attached all the same, somewhere below the mount folder
        // ("-mountrandom"); left there it would stay mounted until logout.
        for (auto& folder : folders_below(mount_folder)) MountedImage(std::move(folder), runner).release();
        return std::unexpected(process_error("hdiutil lieferte keinen Einhängepunkt"));
    }
    // From here on the guard stands for the mount, so an exception during the copy does not leave
    // the image attached.
    MountedImage mounted(*point, runner);

    const auto copied = runner.run(k_ditto, {(std::filesystem::path(*point) / mac_app_name).string(), destination.string()},
                                   k_copy_limit);
    // Released before the result is looked at, so success and failure both detach the image; what
    // follows needs only the copy.
    mounted.release();
    if (!copied) return std::unexpected(process_error("ditto: " + copied.error().description()));
    if (!succeeded(*copied)) return std::unexpected(ended_with("ditto", *copied));

    // Checks the copy and not the image, because the copy is what will be started and it could
    // have been damaged on the way.
    const auto verified = runner.run(k_codesign, {"--verify", "--deep", "--strict", destination.string()}, k_tool_limit);
    if (!verified) return std::unexpected(process_error("codesign: " + verified.error().description()));

    const auto assessed = runner.run(k_spctl, {"--assess", "--type", "execute", destination.string()}, k_tool_limit);
    // The two tools differ here: codesign failing to run is an error above, while spctl failing to
    // run just counts as not accepted.
    return DmgCheck{succeeded(*verified), assessed && succeeded(*assessed)};
}

}  // namespace pv
