/*
 * Opens, creates and checks entries below a root folder while refusing links and steps out of it.
 * One group of functions works from descriptors: open_beneath does the walk, ensure_folder_beneath
 * adds missing folders, and the hold, read and atomic write functions build on these two. The
 * other group works on path text with lstat and realpath and returns paths, so its checks belong
 * right before the use. The two meet in the error type FsError, where a broken path rule stays
 * apart from a system failure. The one piece of shared state is beneath_way, which remembers
 * whether openat2 is worth trying.
 */
#include "core/platform/under_root.h"

#include "core/platform/atomic_write.h"
#include "core/platform/rel_path.h"
#include "core/util/path_text.h"
#include "core/util/try.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

// realpath allocates its result with malloc, so it has to go back through free, not delete.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// realpath(3): absolute, every link resolved, "." and ".." gone.
auto canonical_path(const std::filesystem::path& path) -> std::expected<std::filesystem::path, int> {
    // The null buffer makes realpath allocate one of the right size. A missing component fails
    // with ENOENT, which resolve_under_root relies on to climb to an existing ancestor.
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::unexpected(errno);
    return std::filesystem::path(resolved.get());
}

// "/" would make operator/= throw away everything joined so far, and ".." would climb, so neither
// counts as a step down.
auto is_name(const std::string& component) -> bool { return component != "/" && component != ".."; }

// Joins the first `count` parts, which must not exceed parts.size(): {"/", "a", "b"} with 2 gives
// "/a", and 0 gives the empty path.
auto from_components(const std::vector<std::string>& parts, size_t count) -> std::filesystem::path {
    std::filesystem::path out;
    for (size_t i = 0; i < count; ++i) out /= parts[i];
    return out;
}

// Shared by all threads. Relaxed order is enough because no other data hangs on the value: a
// thread that still reads Native just makes one more failing call.
std::atomic<detail::BeneathWay> beneath_way{detail::BeneathWay::Native};

auto entry_path(const std::filesystem::path& shown, std::span<const std::string> names) -> std::filesystem::path {
    std::filesystem::path out = shown;
    for (const auto& name : names) out /= name;
    return out;
}

// A link met on the way is the path's fault, not the system's.
auto open_failure(const std::filesystem::path& shown, std::span<const std::string> names, int code, IoOp op)
    -> FsError {
    // ELOOP comes from O_NOFOLLOW or RESOLVE_NO_SYMLINKS, EXDEV from RESOLVE_BENEATH when a step
    // would leave the folder. Everything else stays a system error with its code.
    if (code == ELOOP) return PathError::LinkInPath;
    if (code == EXDEV) return PathError::Escapes;
    return io_error_with_op(op, entry_path(shown, names), SystemError::from_errno(code));
}

auto op_of(int flags) -> IoOp {
    // O_RDONLY is 0 and has no bit to test, so reading is what remains when no write or create bit
    // is set.
    return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 ? IoOp::Write : IoOp::Read;
}

auto open_at(int folder, const char* name, int flags, unsigned mode) -> int {
    int fd = -1;
    do {
        // O_CLOEXEC is set in the same call, so no other thread can fork and exec in between and
        // pass the descriptor on. A signal that interrupts the open leads to another try.
        fd = ::openat(folder, name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One call for the whole walk: the kernel refuses every link and every way
// out. -1 with errno, or -2 where this kernel (or a filter in front of it)
// does not offer the call.
auto open_whole_walk(int folder, std::span<const std::string> names, int flags, unsigned mode) -> int {
    if (beneath_way.load(std::memory_order_relaxed) != detail::BeneathWay::Native) return -2;
    std::string joined;
    for (const auto& name : names) {
        // checked_names has ruled out empty names, so `joined` is empty for the first one only:
        // {"a", "b"} becomes "a/b".
        if (!joined.empty()) joined += '/';
        joined += name;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    // openat2 answers EINVAL to a mode without a creating flag, where openat would ignore it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    // O_NOFOLLOW covers just the last component; RESOLVE_NO_SYMLINKS extends the refusal to each
    // one before it.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    do {
        fd = ::syscall(SYS_openat2, folder, joined.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    // These two answers concern the call, not the entry, so they are remembered and later walks go
    // straight to the fallback. EPERM below may concern this one entry and leaves the flag alone.
    if (errno == ENOSYS || errno == E2BIG) {
        beneath_way.store(detail::BeneathWay::NameByName, std::memory_order_relaxed);
        return -2;
    }
    // A filter may answer EPERM for the call itself; the walk below then
    // finds out whether the entry really refuses.
    if (errno == EPERM) return -2;
    return -1;
}

// The checked names are plain names, so a step can only go one folder down;
// O_NOFOLLOW refuses a link at any step.
auto open_name_by_name(int folder, std::span<const std::string> names, int flags, unsigned mode) -> int {
    // `current` owns the newest folder of the walk and `at` merely borrows it. The caller's
    // `folder` is used first and is never owned here.
    UniqueFd current;
    int at = folder;
    // Opens all but the last name as folders: for {"a", "b", "c"} that is "a" and "b", and "c"
    // gets the caller's flags after the loop. `names` must not be empty, which open_beneath
    // settles beforehand.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const int next = open_at(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (next < 0) return -1;
        // The previous folder may be given up only now, once `next` has been opened from it.
        current = UniqueFd(next);
        at = next;
    }
    return open_at(at, names.back().c_str(), flags | O_NOFOLLOW, mode);
}

// O_NOFOLLOW with O_DIRECTORY answers a link with ENOTDIR, as it answers a
// file: whether a link stood on the way decides what the caller is told.
auto link_on_the_way(int folder, std::span<const std::string> names) -> bool {
    std::string prefix;
    for (const auto& name : names) {
        if (!prefix.empty()) prefix += '/';
        prefix += name;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW spares just the last component from being followed, so the prefix
        // grows by one name at a time: "a" is known to be a real folder before "a/b" is asked for.
        if (::fstatat(folder, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return false;
}

auto checked_names(std::span<const std::string> names) -> bool {
    // A name with "/" in it would cover several folders in one openat, and O_NOFOLLOW would guard
    // only the last of them. An empty list passes.
    for (const auto& name : names)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    return true;
}

}  // namespace

namespace detail {
void set_beneath_way(BeneathWay way) { beneath_way.store(way); }
}  // namespace detail

auto open_root_folder(const std::filesystem::path& root) -> std::expected<UniqueFd, FsError> {
    const int fd = open_at(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return std::unexpected(FsError(io_error_with_op(IoOp::Read, root, SystemError::last_os_error())));
    return UniqueFd(fd);
}

auto names_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<std::vector<std::string>, FsError> {
    // Only the root is ever resolved, not `path`. If root "/data" is a link to "/mnt/d", the path
    // "/mnt/d/a" fails the first comparison and yields {"a"} in the second.
    auto rest = strip_path_prefix(path, root);
    if (!rest) {
        // A caller may hold the root as written and the path resolved.
        if (auto canonical_root = canonical_path(root)) rest = strip_path_prefix(path, *canonical_root);
    }
    if (!rest) return std::unexpected(PathError::Escapes);
    for (const auto& part : *rest)
        if (!is_name(part)) return std::unexpected(PathError::Escapes);
    return std::move(*rest);
}

auto open_beneath(int folder, const std::filesystem::path& shown, std::span<const std::string> names, int flags,
                  unsigned mode) -> std::expected<UniqueFd, FsError> {
    // Tested before either walk, since the name by name walk has no other guard against "..".
    if (!checked_names(names)) return std::unexpected(PathError::Escapes);
    if (names.empty()) {
        // Opening "." gives the caller a descriptor of its own to close. The creating flags are
        // dropped because O_CREAT on an existing folder fails with EISDIR.
        const int fd = open_at(folder, ".", flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0);
        if (fd < 0) return std::unexpected(open_failure(shown, names, errno, op_of(flags)));
        return UniqueFd(fd);
    }
    int fd = open_whole_walk(folder, names, flags, mode);
    if (fd == -2) fd = open_name_by_name(folder, names, flags, mode);
    if (fd < 0) {
        // Saved first, because the fstatat calls in link_on_the_way overwrite errno.
        int code = errno;
        if (code == ENOTDIR && link_on_the_way(folder, names)) code = ELOOP;
        return std::unexpected(open_failure(shown, names, code, op_of(flags)));
    }
    return UniqueFd(fd);
}

auto ensure_folder_beneath(int folder, const std::filesystem::path& shown, std::span<const std::string> names)
    -> std::expected<UniqueFd, FsError> {
    constexpr int k_folder = O_RDONLY | O_DIRECTORY;
    // Folders that already exist are done with this one walk; the loop below runs only when it
    // fails.
    auto whole = open_beneath(folder, shown, names, k_folder);
    if (whole) return whole;
    // Something missing or in the way: the walk below makes the one and
    // names the other.
    const auto* io = std::get_if<IoError>(&whole.error().error);
    // A PathError such as LinkInPath, or another system error such as EACCES, is the final answer,
    // as making folders would not change it.
    if (io == nullptr || (io->source.code() != ENOENT && io->source.code() != ENOTDIR)) return whole;
    UniqueFd current;
    int at = folder;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto here = names.first(i + 1);
        int next = open_at(at, names[i].c_str(), k_folder | O_NOFOLLOW, 0);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means that someone else made the entry since the open above, which is fine if
            // it turns out to be a folder. The umask narrows 0777.
            if (::mkdirat(at, names[i].c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(FsError(
                    io_error_with_op(IoOp::CreateDir, entry_path(shown, here), SystemError::last_os_error())));
            // Opened again without following: whatever took the name between
            // the creation and here is judged like anything found.
            next = open_at(at, names[i].c_str(), k_folder | O_NOFOLLOW, 0);
        }
        if (next < 0) {
            int code = errno;
            // Just this one name is examined, relative to `at`, since the folders before it were
            // opened without following links.
            if (code == ENOTDIR && link_on_the_way(at, names.subspan(i, 1))) code = ELOOP;
            // With {"a", "b", "c"} where "b" is a file, the error names shown/a/b as already taken
            // instead of passing on a bare ENOTDIR.
            if (code == ENOTDIR)
                return std::unexpected(FsError(io_error_with_op(
                    IoOp::CreateDir, entry_path(shown, here), SystemError::custom(EEXIST, "an dieser Stelle liegt eine Datei"))));
            return std::unexpected(open_failure(shown, here, code, IoOp::CreateDir));
        }
        current = UniqueFd(next);
        at = next;
    }
    return current;
}

auto entry_type_beneath(int folder, const std::filesystem::path& shown, const std::string& name)
    -> std::expected<std::optional<unsigned>, FsError> {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing under the name is a success with an empty optional, so callers can tell it from
        // a failed query.
        if (errno == ENOENT) return std::optional<unsigned>{};
        return std::unexpected(metadata_error(shown / name, errno));
    }
    if (S_ISLNK(st.st_mode)) return std::unexpected(PathError::LinkInPath);
    // The permission bits are masked off, so the value compares directly with S_IFREG or S_IFDIR.
    return std::optional<unsigned>(st.st_mode & S_IFMT);
}

auto open_file_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<RegularFile, FsError> {
    const auto names = PV_TRY(names_under_root(root, path));
    // The path is the root itself, which gets the same EISDIR as a folder further down.
    if (names.empty()) return std::unexpected(FsError(io_error_with_op(IoOp::Read, path, SystemError::from_errno(EISDIR))));
    const auto folder = PV_TRY(open_root_folder(root));
    // O_NONBLOCK: a pipe under the name must not hold the reader.
    auto fd = PV_TRY(open_beneath(folder.get(), root, names, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(metadata_error(path, errno));
    if (!S_ISREG(st.st_mode)) {
        auto cause = S_ISDIR(st.st_mode) ? SystemError::from_errno(EISDIR)
                                         : SystemError::custom(EINVAL, "keine gewöhnliche Datei");
        return std::unexpected(FsError(io_error_with_op(IoOp::Read, path, std::move(cause))));
    }
    // Until here each error return closes the descriptor through UniqueFd; release hands it over.
    // The size is the one at the time of fstat. O_NONBLOCK stays set but has no effect on a
    // regular file.
    return RegularFile(fd.release(), static_cast<std::uint64_t>(st.st_size));
}

auto check_no_links_under_root(const std::filesystem::path& root, const std::filesystem::path& path)
    -> std::expected<void, FsError> {
    // Compares as written only, without the second try against the resolved root that
    // names_under_root makes.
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
            // Nothing can lie below a missing entry, so no link can follow.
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

    // Strips names off the end until realpath succeeds. If only "/r/a" exists, "/r/a/b/c.txt"
    // collects {"c.txt", "b"}, resolves "/r/a" and puts the names back in reverse order.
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
        // A ".." cannot be set aside like a name, as where it leads depends on the folder before
        // it. A relative path with no existing part shrinks to the empty path and also ends here
        // with ENOENT.
        if (parts.empty() || !is_name(parts.back())) {
            return std::unexpected(metadata_error(path, ENOENT));
        }
        missing.push_back(parts.back());
        current = from_components(parts, parts.size() - 1);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
    // Both sides are canonical, so links in the root or in the path cannot disturb the comparison.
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
        // EEXIST is let through for a folder made by someone else since the query; the lstat after
        // it looks for a link.
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(FsError(io_error_with_op(IoOp::CreateDir, current, SystemError::last_os_error())));
        }
        // Someone may have put a link here between the query and the creation.
        if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return std::unexpected(PathError::LinkInPath);
        }
    }
    // Run for its checks only: the final folder must exist or be resolvable inside the canonical
    // root. The caller gets the path as joined, not the resolved one.
    PV_TRY(resolve_under_root(root, current));
    return current;
}

auto prepare_target_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, FsError> {
    const auto names = PV_TRY(parse_relative_path(text));
    std::string folder_text;
    // "a/b/c.txt" gives "a/b"; a single name gives the empty text, which ensure_dir_under_root
    // takes as the root.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        if (i > 0) folder_text += '/';
        folder_text += names[i];
    }
    const auto folder = PV_TRY(ensure_dir_under_root(root, folder_text));
    std::filesystem::path target = folder / names.back();
    // The folders were tested while being made, so this adds the last name: a link there is
    // refused, a missing entry passes.
    PV_TRY_VOID(check_no_links_under_root(root, target));
    return target;
}

auto check_target_under_root(const std::filesystem::path& root, const std::filesystem::path& target)
    -> std::expected<void, FsError> {
    PV_TRY_VOID(check_no_links_under_root(root, target));
    // A target without a parent part has no folder to resolve.
    if (target.has_parent_path()) PV_TRY(resolve_under_root(root, target.parent_path()));
    return {};
}

auto hold_folder_under_root(const std::filesystem::path& root, std::span<const std::string> names)
    -> std::expected<HeldFolder, FsError> {
    // Needed only during the walk: the returned folder has its own descriptor, even with no names,
    // and outlives this one.
    const auto held = PV_TRY(open_root_folder(root));
    auto folder = PV_TRY(ensure_folder_beneath(held.get(), root, names));
    return HeldFolder{std::move(folder), entry_path(root, names)};
}

auto hold_folder_under_root(const std::filesystem::path& root, std::string_view text)
    -> std::expected<HeldFolder, FsError> {
    // Decided before parsing, so that the empty text means the root whatever parse_relative_path
    // makes of it.
    if (text.empty()) return hold_folder_under_root(root, std::span<const std::string>{});
    const auto names = PV_TRY(parse_relative_path(text));
    return hold_folder_under_root(root, names);
}

auto write_atomic_under_root(const std::filesystem::path& root, std::string_view text,
                             std::span<const std::uint8_t> bytes) -> std::expected<std::filesystem::path, FsError> {
    const auto names = PV_TRY(parse_relative_path(text));
    // For "a/b/f.txt" this holds "a/b" and leaves "f.txt" to be written. `names` must have at
    // least one element, or size() - 1 would wrap around.
    const auto folder = PV_TRY(hold_folder_under_root(root, std::span(names).first(names.size() - 1)));
    // Refuses a link under the final name. The type found is not looked at, and a name not taken
    // yet passes as well.
    PV_TRY(entry_type_beneath(folder.fd.get(), folder.path, names.back()));
    PV_TRY_VOID(write_atomic_in(folder.fd.get(), folder.path, names.back(), bytes));
    return folder.path / names.back();
}

auto write_atomic_under_root(const std::filesystem::path& root, std::string_view text, std::string_view bytes)
    -> std::expected<std::filesystem::path, FsError> {
    return write_atomic_under_root(
        root, text, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace pv
