#include "core/platform/read_persisted.h"

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/util/path_text.h"

namespace pv {

auto bad_persisted_file_outcome(PersistedFile file) -> std::string_view {
    switch (persisted(file).bad) {
        case BadFile::Refuse: return "der Vorgang, der sie braucht, bricht ab";
        case BadFile::MoveAside: return "sie wird beiseitegelegt, an ihrer Stelle gelten die Vorgaben";
        case BadFile::Skip: return "sie wird übergangen";
    }
    return "";
}

void log_bad_persisted_file(PersistedFile file, const std::filesystem::path& path, std::string_view reason) {
    log::warn("plovan_core::files", fmt::format("{} nicht verwendbar: {} ({}); {}", persisted(file).name,
                                                path_display_text(path), reason, bad_persisted_file_outcome(file)));
}

auto read_persisted_file(PersistedFile file, const std::filesystem::path& path, Links links)
    -> std::expected<std::optional<std::string>, FileReadError> {
    auto bytes = read_regular_file(path, persisted(file).max_bytes, links);
    // A pipe, a folder, a link loop or a runaway file under the name: whoever
    // looks into the log finds which file it was and what became of it.
    if (!bytes) log_bad_persisted_file(file, path, bytes.error().cause.description());
    return bytes;
}

}  // namespace pv
