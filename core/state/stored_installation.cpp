#include "core/state/stored_installation.h"

#include <fmt/format.h>

#include "core/json/reader.h"
#include "core/platform/relative_path.h"
#include "core/util/try.h"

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
    out.value(json::encode(record));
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
    // Checked segment by segment before any join: an absolute text would
    // otherwise replace the installation folder, and ".." would leave it.
    auto relative = PV_TRY(parse_relative_path(launcher_relative_start(record.launcher)));
    return resolve_under_root(std::filesystem::path(record.path), relative);
}

}  // namespace pv
