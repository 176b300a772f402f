/*
 * Creates locked temporary files, fills them and moves them to their final name in one step, so
 * that a replaced target holds either its old content or the new. The expected order is create,
 * append, finish, then persist or claim. Finishing flushes the content before the rename, and
 * persisting flushes the folder after it unless the caller takes that over. A flock held from
 * creation until placement or discard marks a file as in use; the sweep after a flushed placement
 * deletes leftovers whose lock it can take.
 */
#include "core/platform/temp_file.h"

#include "core/error/text.h"
#include "core/util/path_text.h"
#include "core/util/try.h"

#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace pv {
namespace {

constexpr int k_max_names = 65536;
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Shared by the whole process and read on each rename_no_replace_at call; atomic, so setting it
// while another thread renames is no data race.
std::atomic<detail::NoReplaceRename> no_replace_rename{detail::NoReplaceRename::Native};

auto with_path(const SystemError& cause, const std::filesystem::path& path) -> SystemError {
    return SystemError::custom(cause.code(), cause.description() + " at path " + debug_path(path));
}

// Six characters drawn evenly from the 62: bytes of 248 and above are thrown
// away so that no character is likelier than another.
auto random_suffix(std::string& out) -> bool {
    int needed = k_temp_random_chars;
    while (needed > 0) {
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
        for (unsigned char b : bytes) {
            if (needed == 0) break;
            // 248 is 4 times 62, so the bytes 0 to 247 give each remainder exactly four times;
            // 130, for example, gives 130 % 62 = 6, the letter G. Keeping 248 to 255 would favour
            // the first eight characters.
            if (b >= 248) continue;
            out += k_alphabet[b % 62];
            --needed;
        }
    }
    return true;
}

// With flags 0 this waits for the lock; with LOCK_NB it fails at once when another holder has it.
// A signal that interrupts the wait only repeats the call.
auto lock_exclusive(int fd, int flags) -> int {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | flags);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Both numbers are needed, because an inode number is unique only within one device.
auto same_file(const struct stat& a, const struct stat& b) -> bool {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The length must match exactly and the tail must come from k_alphabet. Files created with a
// different prefix do not pass, so the sweep leaves them alone even when they are stale.
auto is_temp_name(std::string_view name) -> bool {
    if (!name.starts_with(k_temp_prefix) || name.size() != k_temp_prefix.size() + k_temp_random_chars) return false;
    for (char c : name.substr(k_temp_prefix.size())) {
        if (k_alphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}


// Without this flush the rename may still sit in memory when the power goes,
// and the old file (or no file) would come back.
auto sync_folder_fd(int fd) -> std::expected<void, SystemError> {
    int rc = 0;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // File systems that cannot flush folders say so with EINVAL or ENOTSUP.
    if (rc != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        return std::unexpected(SystemError::last_os_error());
    }
    return {};
}

auto sync_folder(const std::filesystem::path& folder) -> std::expected<void, SystemError> {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened for reading cannot be flushed either; the
    // rename stands, as it did before this flush existed.
    if (fd < 0) return {};
    auto synced = sync_folder_fd(fd);
    ::close(fd);
    return synced;
}

// Takes over dir and closes it at the end. Entries that cannot be opened, locked or confirmed are
// skipped, and one failure does not stop the rest of the sweep.
void sweep_stale_temp_files(DIR* dir) {
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!is_temp_name(name)) continue;
        // O_NOFOLLOW refuses a symbolic link under a matching name, and O_NONBLOCK keeps a FIFO
        // there from blocking the open.
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Between openat and flock the writer may have renamed its file and dropped the lock.
        // Comparing the opened file with what the name leads to now keeps the sweep from unlinking
        // a different file that has since taken the name.
        if (lock_exclusive(fd, LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
            same_file(opened, named)) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

auto rename_no_replace_at(int from_dir, const char* from, int to_dir, const char* to)
    -> std::expected<Placement, SystemError> {
    // Starting from EINVAL sends LinkFallback down the same path as a file system that lacks the
    // flag.
    int err = EINVAL;
    if (no_replace_rename.load() == detail::NoReplaceRename::Native) {
        if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return Placement::Placed;
        err = errno;
    }
    if (err == EEXIST) return Placement::Taken;
    // File systems without the flag answer EINVAL; old kernels ENOSYS.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return std::unexpected(SystemError::from_errno(err));
    // linkat fails with EEXIST when the target name is in use, which gives the no-replace
    // guarantee. Until the unlink below, the file stands under both names.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) {
        err = errno;
        if (err == EEXIST) return Placement::Taken;
        return std::unexpected(SystemError::from_errno(err));
    }
    if (::unlinkat(from_dir, from, 0) != 0) {
        err = errno;
        // Leave exactly one name behind, the original one.
        ::unlinkat(to_dir, to, 0);
        return std::unexpected(SystemError::from_errno(err));
    }
    return Placement::Placed;
}

// A bare "a.txt" has an empty parent. Opening an empty path fails, and sync_folder would take that
// as nothing to flush, so the working folder is named as ".".
auto folder_of(const std::filesystem::path& path) -> std::filesystem::path {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

void remove_stale_temp_files(const std::filesystem::path& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) sweep_stale_temp_files(dir);
}

void remove_stale_temp_files(int folder) {
    // The listing reads through a descriptor of its own: the folder's
    // position must stay the holder's.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // On success the DIR owns fd, and closedir in the sweep closes it; only on failure must it be
    // closed here.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    sweep_stale_temp_files(dir);
}

// With its fd_ at -1 the source's discard does nothing, so only the new object deletes the file.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::move(other.folder_)), name_(std::move(other.name_)), fd_(other.fd_) {
    other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // Must come before the members are replaced: discard finds the old file through path_,
        // folder_ and name_.
        discard();
        path_ = std::move(other.path_);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() noexcept {
    if (fd_ < 0) return;
    // Unlink while the lock is still held, so no sweeper can mistake the file
    // for another writer's.
    ::unlinkat(at(), entry(), 0);
    ::close(fd_);
    fd_ = -1;
}

// at() and entry() test the same condition and must be used as a pair; a bare name combined with
// AT_FDCWD would be looked up in the working folder.
auto TempFile::at() const -> int { return folder_.get() >= 0 ? folder_.get() : AT_FDCWD; }
auto TempFile::entry() const -> const char* { return folder_.get() >= 0 ? name_.c_str() : path_.c_str(); }

namespace detail {

// `held` is the folder's descriptor, or none to go by the path.
auto create_temp_file_at(UniqueFd held, const std::filesystem::path& folder, std::string_view prefix)
    -> std::expected<TempFile, SystemError> {
    const int at = held.get() >= 0 ? held.get() : AT_FDCWD;
    for (int attempt = 0; attempt < k_max_names; ++attempt) {
        std::string name(prefix);
        if (!random_suffix(name)) {
            return std::unexpected(with_path(SystemError::custom(EIO, "no random bytes available"), folder));
        }
        std::filesystem::path path = folder / name;
        const char* entry = at == AT_FDCWD ? path.c_str() : name.c_str();
        // O_EXCL makes the call fail with EEXIST when the name exists, even as a dangling symbolic
        // link, instead of opening what is there.
        const int fd = ::openat(at, entry, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(with_path(SystemError::last_os_error(), path));
        }
        // The lock marks the file as in use. A sweeper may have taken the
        // unlocked file between open and flock and deleted it; then the name
        // no longer leads to this file and another name is drawn. Where the
        // file system has no locks the file goes unlocked: no sweeper there
        // can take a lock either, so none deletes it.
        (void)lock_exclusive(fd, 0);
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0 || ::fstatat(at, entry, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(opened, named)) {
            ::close(fd);
            continue;
        }
        // entry points into path or name, so it must not be used once they are moved from. held is
        // handed over only here, because a failed attempt still needs the folder for the next
        // name.
        TempFile temp(std::move(path), fd);
        temp.folder_ = std::move(held);
        temp.name_ = std::move(name);
        return temp;
    }
    return std::unexpected(with_path(SystemError::custom(EEXIST, "too many temporary files exist"), folder));
}

}  // namespace detail

auto create_temp_file(const std::filesystem::path& folder, std::string_view prefix)
    -> std::expected<TempFile, SystemError> {
    return detail::create_temp_file_at(UniqueFd(), folder, prefix);
}

auto create_temp_file_in(int folder, const std::filesystem::path& shown, std::string_view prefix)
    -> std::expected<TempFile, SystemError> {
    // The TempFile closes the folder descriptor it holds, so it gets a duplicate and the caller's
    // own stays open.
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return std::unexpected(with_path(SystemError::last_os_error(), shown));
    return detail::create_temp_file_at(UniqueFd(held), shown, prefix);
}

namespace detail {
void set_no_replace_rename(NoReplaceRename way) { no_replace_rename.store(way); }
}  // namespace detail

auto rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to)
    -> std::expected<Placement, SystemError> {
    return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

auto append_temp_file(TempFile& temp, std::span<const std::byte> bytes) -> std::expected<void, SystemError> {
    const std::byte* data = bytes.data();
    std::size_t size = bytes.size();
    // One write may take only part of the data: if 4,096 of 10,000 bytes go out, the next round
    // continues with the remaining 5,904. An empty span succeeds without a write, and after a
    // failure the bytes already written stay in the file.
    while (size > 0) {
        const ssize_t written = ::write(temp.fd(), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(with_path(SystemError::last_os_error(), temp.path()));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Call this before persisting: without the flush, a power loss after the rename could leave the
// target name on incomplete content. A failed fsync is returned as an error, a failed fchmod is
// not.
auto finish_temp_file(TempFile& temp, std::uint32_t bits) -> std::expected<void, SystemError> {
    int rc = 0;
    do {
        rc = ::fsync(temp.fd());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(SystemError::last_os_error());
    // On the open file, so the creation mask cannot narrow it.
    do {
        rc = ::fchmod(temp.fd(), static_cast<mode_t>(bits));
    } while (rc != 0 && errno == EINTR);
    return {};
}

auto fill_temp_file(TempFile& temp, std::span<const std::uint8_t> bytes) -> std::expected<void, SystemError> {
    if (auto written = append_temp_file(temp, std::as_bytes(bytes)); !written) return written;
    return finish_temp_file(temp);
}

namespace detail {

// Leaves temp in one of two states. After Taken it is still open and locked under its old name.
// After Placed or a failure fd_ is -1, so the destructor does nothing; Placed only closes the
// file, while a failure also unlinks it.
auto persist_temp_file_at(TempFile& temp, int to_dir, const char* to, Replace replace)
    -> std::expected<Placement, PersistFailure> {
    // Exactly one attempt: a rename that fails has told us all there is.
    switch (replace) {
    case Replace::Yes:
        if (::renameat(temp.at(), temp.entry(), to_dir, to) != 0) {
            const SystemError cause = SystemError::last_os_error();
            temp.discard();
            return std::unexpected(PersistFailure{PersistStep::Rename, cause});
        }
        break;
    case Replace::No: {
        auto placed = rename_no_replace_at(temp.at(), temp.entry(), to_dir, to);
        if (!placed) {
            temp.discard();
            return std::unexpected(PersistFailure{PersistStep::Rename, std::move(placed).error()});
        }
        if (*placed == Placement::Taken) return Placement::Taken;
        break;
    }
    }
    ::close(temp.fd_);
    temp.fd_ = -1;
    return Placement::Placed;
}

auto persist_temp_file_steps(TempFile& temp, const std::filesystem::path& target, Replace replace,
                             FolderFlush flush) -> std::expected<Placement, PersistFailure> {
    const auto temp_folder = folder_of(temp.path_);
    const auto target_folder = folder_of(target);
    const auto placed = PV_TRY(persist_temp_file_at(temp, AT_FDCWD, target.c_str(), replace));
    if (placed == Placement::Taken || flush == FolderFlush::Later) return placed;
    auto synced = sync_folder(target_folder);
    // A rename between two folders changes both, so both are flushed, the target's first; a shared
    // folder is flushed once.
    if (synced && !same_path_components(temp_folder, target_folder)) synced = sync_folder(temp_folder);
    if (!synced) return std::unexpected(PersistFailure{PersistStep::SyncFolder, synced.error()});
    remove_stale_temp_files(target_folder);
    return Placement::Placed;
}

auto persist_temp_file_here(TempFile& temp, const std::string& target, Replace replace, FolderFlush flush)
    -> std::expected<Placement, PersistFailure> {
    // Placing closes the file but not folder_, so this descriptor is still valid for the flush and
    // the sweep below.
    const int folder = temp.at();
    const auto placed = PV_TRY(persist_temp_file_at(temp, folder, target.c_str(), replace));
    if (placed == Placement::Taken || flush == FolderFlush::Later) return placed;
    auto synced = folder == AT_FDCWD ? sync_folder(".") : sync_folder_fd(folder);
    if (!synced) return std::unexpected(PersistFailure{PersistStep::SyncFolder, synced.error()});
    remove_stale_temp_files(folder);
    return Placement::Placed;
}

}  // namespace detail

auto persist_temp_file(TempFile& temp, const std::filesystem::path& target, Replace replace)
    -> std::expected<Placement, SystemError> {
    return persist_temp_file(temp, target, replace, FolderFlush::Now);
}

auto persist_temp_file(TempFile& temp, const std::filesystem::path& target, Replace replace, FolderFlush flush)
    -> std::expected<Placement, SystemError> {
    auto done = detail::persist_temp_file_steps(temp, target, replace, flush);
    if (!done) return std::unexpected(std::move(done.error().cause));
    return *done;
}

auto flush_folder(const std::filesystem::path& folder) -> std::expected<void, SystemError> { return sync_folder(folder); }
auto flush_folder(int folder) -> std::expected<void, SystemError> { return sync_folder_fd(folder); }

auto persist_temp_file_here(TempFile& temp, const std::string& name, Replace replace, FolderFlush flush)
    -> std::expected<Placement, SystemError> {
    auto done = detail::persist_temp_file_here(temp, name, replace, flush);
    if (!done) return std::unexpected(std::move(done.error().cause));
    return *done;
}

auto claim_name(TempFile& temp, const std::filesystem::path& target) -> std::expected<Placement, SystemError> {
    auto placed = detail::persist_temp_file_steps(temp, target, Replace::No);
    if (placed) return *placed;
    // At this step the rename is done and temp is spent, so an error would send the caller on to
    // another name with nothing left to place.
    if (placed.error().step == detail::PersistStep::SyncFolder) return Placement::Placed;
    return std::unexpected(std::move(placed.error().cause));
}

auto claim_name_here(TempFile& temp, const std::string& name) -> std::expected<Placement, SystemError> {
    auto placed = detail::persist_temp_file_here(temp, name, Replace::No, FolderFlush::Now);
    if (placed) return *placed;
    if (placed.error().step == detail::PersistStep::SyncFolder) return Placement::Placed;
    return std::unexpected(std::move(placed.error().cause));
}

auto bits_after_creation_mask(std::uint32_t bits) -> std::uint32_t {
    // umask() itself would change the mask for every thread while it is read.
    std::uint32_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned int value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = value;
                break;
            }
        }
        std::fclose(status);
    }
    return bits & ~mask & 07777;
}

// Takes temp by value, so the file object is gone after the call whatever the result. Replace::Yes
// does not answer Taken, so dropping the Placement loses nothing.
auto persist_temp_file(TempFile temp, const std::filesystem::path& target) -> std::expected<void, SystemError> {
    PV_TRY_VOID(persist_temp_file(temp, target, Replace::Yes));
    return {};
}

}  // namespace pv
