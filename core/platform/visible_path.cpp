/*
 * Turns a relative text into the canonical path of an existing regular file, by joining it to the
 * base, refusing a leading dot, resolving links within the base and testing the file type last.
 */
#include "core/platform/visible_path.h"

#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"

#include <sys/stat.h>

#include <string>

namespace pv {

auto resolve_visible_path(const std::filesystem::path& base, std::string_view text)
    -> std::expected<std::filesystem::path, ProjectError> {
    auto joined = join_relative(base, text);
    if (!joined) return std::unexpected(ProjectError(joined.error()));

    std::string normalised(text);
    for (char& c : normalised) {
        if (c == '\\') c = '/';
    }
    if (normalised.starts_with('.')) {
        return std::unexpected(
            ProjectError(ProjectError::InvalidInput{"relPath", "Versteckte Ordner sind nicht erreichbar"}));
    }

    auto resolved = resolve_under_root(base, *joined);
    if (!resolved) {
        // The variant has two alternatives, so once PathError is ruled out std::get<IoError>
        // cannot throw.
        if (const auto* rule = std::get_if<PathError>(&resolved.error().error)) {
            return std::unexpected(ProjectError(*rule));
        }
        return std::unexpected(ProjectError(std::get<IoError>(std::move(resolved.error().error))));
    }
    struct stat st {};
    // resolve_under_root also succeeds for names that do not exist yet, so existence is settled
    // here.
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(ProjectError(ProjectError::NotFound{std::string(text)}));
    }
    return std::move(*resolved);
}

}  // namespace pv
