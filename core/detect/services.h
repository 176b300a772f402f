#pragma once
// The three stateless services through which program detection touches the
// system, and the detection context that holds them. One instance of each serves
// every caller and thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/io_error.h"
#include "core/error/platform.h"

namespace pv {

// The child's environment loses these, so a program started from our own bundle
// does not load our libraries and plug-ins.
inline constexpr std::string_view kBundleEnvVars[] = {
    "APPDIR", "APPIMAGE", "ARGV0", "OWD", "LD_LIBRARY_PATH", "LD_PRELOAD", "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR", "GIO_MODULE_DIR", "GSETTINGS_SCHEMA_DIR", "GST_PLUGIN_SYSTEM_PATH",
    "GST_PLUGIN_SYSTEM_PATH_1_0", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GTK_IM_MODULE_FILE",
    "PYTHONHOME", "PYTHONPATH", "PERLLIB", "QT_PLUGIN_PATH"};

inline constexpr std::uintmax_t kProbeReadLimit = 4 * 1024 * 1024;

// Never fails: a failure is false, nothing or an empty list. Links are followed.
class FsProbe {
public:
    virtual ~FsProbe() = default;
    virtual auto exists(const std::filesystem::path& p) const -> bool;
    virtual auto is_dir(const std::filesystem::path& p) const -> bool;
    // Nothing for files above 4 MiB, checked before reading.
    virtual auto read_file(const std::filesystem::path& p) const -> std::optional<std::string>;
    // Entry paths in the order the system gives them; "." and ".." never appear.
    virtual auto list_dir(const std::filesystem::path& p) const -> std::vector<std::filesystem::path>;
};

struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<std::int32_t> exit_code;  // absent when a signal ended the child
};

// The error of a run that passed its time limit: "Zeitlimit überschritten".
auto time_limit_error() -> SystemError;

// Runs an outside program without a shell, in a process group of its own. A
// non-zero exit is no error; the caller reads exit_code. Past the time limit the
// whole group is killed, the child reaped, and the error says
// "Zeitlimit überschritten".
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual auto run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     std::chrono::seconds time_limit) const -> std::expected<ProcessOutput, SystemError>;
};

struct UninstallEntry {
    std::string display_name;
    std::optional<std::string> display_version;
    std::optional<std::string> install_location;
    std::optional<std::string> display_icon;
};

// The system's list of installed programs; always empty on Linux.
class UninstallRegistry {
public:
    virtual ~UninstallRegistry() = default;
    virtual auto entries() const -> std::vector<UninstallEntry>;
};

enum class InstallKind { Plovan, System, Flatpak, Snap, Msstore, Steam, Manual };

// The fixed system folders detection and the FUSE check look at. The start-up
// takes `linux_system_folders()`; tests point every entry into a temporary
// folder, so no test reads the real system.
struct SystemFolders {
    std::vector<std::filesystem::path> desktop_entry_dirs;  // after the user's own folder
    std::filesystem::path dev_fuse;
    std::vector<std::filesystem::path> fuse_library_dirs;  // searched for "libfuse.so.2", in order
};

auto linux_system_folders() -> SystemFolders;

// Made once at start, never changed afterwards.
struct DetectContext {
    Os os = Os::Linux;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> data_home;
    std::vector<std::filesystem::path> program_files_dirs;
    std::optional<std::filesystem::path> local_app_data;
    std::vector<std::filesystem::path> search_path;
    std::shared_ptr<const FsProbe> fs_probe;
    std::shared_ptr<const ProcessRunner> process_runner;
    std::shared_ptr<const UninstallRegistry> uninstall_registry;
    SystemFolders system_folders = linux_system_folders();
};

struct DetectHit {
    std::string program_id;
    std::string location;  // a path as text, or a flatpak application id
    std::optional<std::string> version;
    bool location_is_path = true;
    InstallKind kind = InstallKind::System;
};

// The user data folder: `data_home` when set, else "<home>/.local/share".
auto linux_data_home(const DetectContext& context) -> std::optional<std::filesystem::path>;

// The lines of decoded tool output or file text: each ends at a line feed,
// which and one carriage return before it are not part of it; text after the
// last line feed is a line when it is not empty.
auto text_lines(std::string_view text) -> std::vector<std::string_view>;

// The pieces between runs of White_Space; none for blank text.
auto white_space_tokens(std::string_view text) -> std::vector<std::string_view>;

// The first folder of the search path that holds an entry of that name.
auto find_on_path(const DetectContext& context, std::string_view name) -> std::optional<std::filesystem::path>;

}  // namespace pv
