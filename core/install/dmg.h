#pragma once
// The disk-image step of an install: attach the image read-only, copy the app
// bundle out of it, detach it, and check the copy with the system's signature
// verifier and its assessment. Every outside program runs through the
// ProcessRunner with a fixed absolute path and a time limit.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/detect/services.h"
#include "core/error/core_error.h"

namespace pv {

struct DmgCheck {
    bool codesign_valid = false;      // the verifier exited with status 0
    bool gatekeeper_accepted = false;  // the assessment ran and exited with status 0
    friend auto operator==(const DmgCheck&, const DmgCheck&) -> bool = default;
};

// Runs "hdiutil detach <mount point> -force"; a failure to run it is logged,
// its exit status is not looked at.
void detach_dmg(const std::filesystem::path& mount_point, const ProcessRunner& runner) noexcept;

// One attached image: detached exactly once, by release() or when the guard
// goes away, whichever comes first, on every path after the attach.
class MountedImage {
public:
    MountedImage(std::filesystem::path mount_point, const ProcessRunner& runner)
        : mount_point_(std::move(mount_point)), runner_(&runner) {}
    MountedImage(MountedImage&& other) noexcept
        : mount_point_(std::exchange(other.mount_point_, std::nullopt)), runner_(other.runner_) {}
    MountedImage(const MountedImage&) = delete;
    auto operator=(const MountedImage&) -> MountedImage& = delete;
    auto operator=(MountedImage&&) -> MountedImage& = delete;
    ~MountedImage() { release(); }

    void release() noexcept {
        if (auto point = std::exchange(mount_point_, std::nullopt)) detach_dmg(*point, *runner_);
    }

private:
    std::optional<std::filesystem::path> mount_point_;  // none once detached
    const ProcessRunner* runner_;
};

// Blocking. `mount_folder` exists and belongs to this install; `destination`
// is the staging folder joined with `mac_app_name`. Every failure is
// InstallError Process.
auto install_dmg(const std::filesystem::path& image, const std::filesystem::path& mount_folder,
                 const std::string& mac_app_name, const std::filesystem::path& destination,
                 const ProcessRunner& runner) -> std::expected<DmgCheck, InstallError>;

// The mount point in hdiutil's attach output: the first "mount-point" string
// among the dictionaries of "system-entities". None for any other shape.
auto dmg_mount_point(std::string_view attach_plist) -> std::optional<std::string>;

}  // namespace pv
