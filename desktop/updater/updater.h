#pragma once
// The program's own updater: release information from the configured
// endpoints, the package streamed beside the running AppImage, its minisign
// signature and the version it names checked, and only then the one rename
// that replaces the AppImage.
//
//   auto updater = PV_TRY(build_updater(settings, app, appimage_from_environment()));
//   auto update = co_await check_release(updater);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error/platform.h"
#include "core/runtime/task.h"
#include "core/verify/minisign.h"

namespace pv {
struct AppContext;
struct Endpoints;
struct HttpClients;
}  // namespace pv

namespace pv::updater {

// The release endpoints in the order they are tried, and the Base64 text of
// the two-line minisign public-key file.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// What this build was configured with: the run's release addresses and the
// build's key.
auto builtin_settings(const Endpoints& endpoints) -> UpdaterSettings;

// Signature: the signature itself is unusable (does not verify, no Base64,
// not UTF-8). Failed: everything else.
enum class UpdaterErrorKind { Signature, Failed };

struct UpdaterError {
    UpdaterErrorKind kind = UpdaterErrorKind::Failed;
    std::string text;  // German, for the user
};

// An announced release other than the running one, with its package for this platform.
struct Update {
    std::string version;
    std::optional<std::string> date;  // RFC 3339 UTC
    std::optional<std::string> notes;
    std::string url;
    std::string signature;  // Base64 of the four-line signature text
};

// The slot of the update found by the last check; empty at start.
struct PendingUpdate {
    std::mutex mutex;
    std::optional<Update> update;
};

// An updater for one running program; `executable` is the AppImage it would
// replace, when the program runs as one.
struct Updater {
    std::vector<std::string> endpoints;
    std::vector<TrustedKey> keys;
    std::string current_version;
    Os os = Os::Linux;
    HostArch arch = HostArch::X86_64;
    std::optional<std::filesystem::path> executable;
    std::shared_ptr<HttpClients> clients;
};

// The limit of the release information and of a package.
inline constexpr std::uint64_t k_release_info_limit = 64 * 1024;
inline constexpr std::uint64_t k_package_limit = std::uint64_t{1} << 30;

// The AppImage named by APPIMAGE, when set.
auto appimage_from_environment() -> std::optional<std::filesystem::path>;

auto build_updater(const UpdaterSettings& settings, const AppContext& app,
                   std::optional<std::filesystem::path> executable) -> std::expected<Updater, UpdaterError>;

// Nothing when the announced version is the running one in every part.
auto check_release(const Updater& updater) -> Task<std::expected<std::optional<Update>, UpdaterError>>;

// Per received chunk: its length and the announced total, when there is one.
using ChunkReceived = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

// Downloads, verifies and installs; answers the path of the installed program.
// On every failure the running AppImage is left as it was.
auto install_update(const Updater& updater, const Update& update, const ChunkReceived& on_chunk,
                    const std::function<void()>& on_downloaded)
    -> Task<std::expected<std::filesystem::path, UpdaterError>>;

}  // namespace pv::updater
