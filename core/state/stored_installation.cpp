#include "core/state/stored_installation.h"

#include <fmt/format.h>

#include "core/json/reader.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"

namespace pv {
namespace {

auto decode_options(json::Duplicates duplicates) -> json::DecodeOptions {
    json::DecodeOptions options;
    options.duplicates = duplicates;
    return options;
}

}  // namespace

auto stored_installation_id(std::string_view program_id, std::string_view version) -> std::string {
    return fmt::format("plovan:{}:{}", program_id, version);
}

void json_stored_installation_pretty(const StoredInstallation& record, json::Writer& out) {
    json::write(out, record);
}

auto read_stored_installations(const json::Value& installations)
    -> std::expected<std::vector<StoredInstallation>, json::Error> {
    return json::decode<std::vector<StoredInstallation>>(installations, decode_options(json::Duplicates::KeepLast));
}

auto deserialize_stored_installation(const json::Value& value) -> std::expected<StoredInstallation, json::Error> {
    return json::decode<StoredInstallation>(value, decode_options(json::Duplicates::Refuse));
}

auto deserialize_stored_installation(std::string_view json_text) -> std::expected<StoredInstallation, json::Error> {
    return json::from_text<StoredInstallation>(json_text, decode_options(json::Duplicates::Refuse));
}

auto launcher_relative_start(const StoredLauncher& launcher) -> const std::string& {
    struct Visit {
        auto operator()(const LauncherExe& l) const -> const std::string& { return l.rel_exe; }
        auto operator()(const LauncherMacApp& l) const -> const std::string& { return l.rel_bundle; }
        auto operator()(const LauncherAppImage& l) const -> const std::string& {
            return l.rel_app_run ? *l.rel_app_run : l.rel_file;
        }
    };
    return std::visit(Visit{}, launcher);
}

auto installation_start_file(const StoredInstallation& record) -> std::expected<std::filesystem::path, CoreError> {
    const std::filesystem::path root(record.path);
    // Checked name by name before anything is joined: an absolute text would
    // otherwise replace the installation folder, and ".." would leave it.
    auto joined = join_relative(root, launcher_relative_start(record.launcher));
    if (!joined) return std::unexpected(CoreError(joined.error()));
    // Links inside the folder are the program's own (an unpacked AppImage's
    // AppRun often is one); a link that leads out of it is refused. The path is
    // handed on unresolved, because a start script finds its files relative to
    // the name it was started by.
    auto resolved = resolve_under_root(root, *joined);
    if (!resolved) {
        return std::visit([](auto e) { return std::unexpected(CoreError(std::move(e))); }, resolved.error().error);
    }
    return *joined;
}

}  // namespace pv
