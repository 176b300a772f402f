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
    // No log line here: some files are passed over silently by their readers
    // (a damaged setup journal at every start, an unreadable catalog cache);
    // a reader that reports its bad file calls log_bad_persisted_file.
    return read_regular_file(path, persisted(file).max_bytes, links);
}

}  // namespace pv
