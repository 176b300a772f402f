#include "core/platform/under_root.h"

#include "core/platform/atomic_write.h"
#include "core/platform/rel_path.h"
#include "core/util/path_text.h"
#include "core/util/try.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace pv {
namespace {

auto metadata_error(const std::filesystem::path& path, int code) -> FsError {
    return io_error_with_op(IoOp::Metadata, path, SystemError::from_errno(code));
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// realpath(3): absolute, every link resolved, "." and ".." gone.
auto canonical_path(const std::filesystem::path& path) -> std::expected<std::filesystem::path, int> {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::unexpected(errno);
    return std::filesystem::path(resolved.get());
}

auto is_name(const std::string& component) -> bool { return component != "/" && component != ".."; }

auto from_components(const std::vector<std::string>& parts, size_t count) -> std::filesystem::path {
    std::filesystem::path out;
    for (size_t i = 0; i < count; ++i) out /= parts[i];
    return out;
}

}  // namespace

auto check_no_links_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<void, FsError> {
    const auto rest = strip_path_prefix(path, root);
    if (!rest) return std::unexpected(PathError::Escapes);
    // Every step is looked at before the walk: a missing folder must not end
    // the walk early and let a later ".." through.
    for (const auto& part : *rest) {
        if (!is_name(part)) return std::unexpected(PathError::Escapes);
    }
    std::filesystem::path current = root;
    for (const auto& name : *rest) {
        current /= name;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return std::unexpected(metadata_error(current, errno));
        }
        if (S_ISLNK(st.st_mode)) return std::unexpected(PathError::LinkInPath);
    }
    return {};
}

auto resolve_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<std::filesystem::path, FsError> {
    const auto canonical_root = canonical_path(root);
    if (!canonical_root) return std::unexpected(metadata_error(root, canonical_root.error()));

    std::filesystem::path current = path;
    std::vector<std::string> missing;  // innermost first
    std::filesystem::path resolved;
    for (;;) {
        auto found = canonical_path(current);
        if (found) {
            resolved = std::move(*found);
            break;
        }
        if (found.error() != ENOENT) return std::unexpected(metadata_error(current, found.error()));
        const auto parts = path_components(current);
        if (parts.empty() || !is_name(parts.back())) {
            return std::unexpected(metadata_error(path, ENOENT));
        }
        missing.push_back(parts.back());
        current = from_components(parts, parts.size() - 1);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
    if (!path_starts_with(resolved, *canonical_root)) return std::unexpected(PathError::Escapes);
    return resolved;
}

auto ensure_dir_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, FsError> {
    if (text.empty()) return root;
    const auto names = PV_TRY(parse_relative_path(text));
    std::filesystem::path current = root;
    for (const auto& name : names) {
        current /= name;
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (S_ISLNK(st.st_mode)) return std::unexpected(PathError::LinkInPath);
            return std::unexpected(FsError(io_error_with_op(
                IoOp::CreateDir, current, SystemError::custom(EEXIST, "an dieser Stelle liegt eine Datei"))));
        }
        if (errno != ENOENT) return std::unexpected(metadata_error(current, errno));
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(FsError(io_error_with_op(IoOp::CreateDir, current, SystemError::last_os_error())));
        }
        // Someone may have put a link here between the query and the creation.
        if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return std::unexpected(PathError::LinkInPath);
        }
    }
    PV_TRY(resolve_under_root(root, current));
    return current;
}

auto prepare_target_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, FsError> {
    const auto names = PV_TRY(parse_relative_path(text));
    std::string folder_text;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        if (i > 0) folder_text += '/';
        folder_text += names[i];
    }
    const auto folder = PV_TRY(ensure_dir_under_root(root, folder_text));
    std::filesystem::path target = folder / names.back();
    PV_TRY_VOID(check_no_links_under_root(root, target));
    return target;
}

auto check_target_under_root(const std::filesystem::path& root, const std::filesystem::path& target)
    -> std::expected<void, FsError> {
    PV_TRY_VOID(check_no_links_under_root(root, target));
    if (target.has_parent_path()) PV_TRY(resolve_under_root(root, target.parent_path()));
    return {};
}

auto write_atomic_under_root(const std::filesystem::path& root, std::string_view text,
                             std::span<const std::uint8_t> bytes) -> std::expected<std::filesystem::path, FsError> {
    auto target = PV_TRY(prepare_target_under_root(root, text));
    PV_TRY_VOID(check_target_under_root(root, target));
    PV_TRY_VOID(write_atomic(target, bytes));
    return target;
}

auto write_atomic_under_root(const std::filesystem::path& root, std::string_view text, std::string_view bytes)
    -> std::expected<std::filesystem::path, FsError> {
    return write_atomic_under_root(
        root, text, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace pv
