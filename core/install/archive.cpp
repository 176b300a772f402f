/*
 * Unpacks archive entries into a staging folder and refuses names that point outside it. An entry
 * name first goes through check_entry_path, which yields a cleaned relative path or nothing to
 * extract; the entry is then made by extract_folder_entry, write_entry or make_link_entry. These
 * reach the disk through descriptors opened one folder at a time below staging, so a link in the
 * way is refused rather than followed. ExtractContext carries the shared state through the calls:
 * limits, counters, names already seen, links made and the folder opened last.
 */
#include "core/install/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "core/platform/file_io.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr std::size_t k_chunk = 65536;
constexpr std::uint64_t k_ratio_floor = 67108865;  // the ratio guard starts above 64 MiB
// Bounds walk_link_text, which would otherwise never finish on links that point at each other.
constexpr int k_max_link_hops = 40;

auto unsafe(std::string_view name, UnsafeEntryReason reason) -> ArchiveError {
    return ArchiveError::UnsafeEntry{entry_display_name(name), reason};
}

auto io(IoOp op, const std::filesystem::path& path, int code) -> ArchiveError {
    return io_error_with_op(op, path, SystemError::from_errno(code));
}

auto too_large(const ExtractContext& ctx) -> ArchiveError { return ArchiveError::TooLarge{ctx.limits.max_unpacked_bytes}; }

auto is_drive_prefix(std::string_view s) -> bool {
    return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
}

auto split_components(std::string_view text) -> std::vector<std::string_view> {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

auto with_slashes(std::string_view text) -> std::string {
    std::string out(text);
    for (char& ch : out) {
        if (ch == '\\') ch = '/';
    }
    return out;
}

// The relative path of `path` below the staging folder. Only the components
// that check_entry_path lets through are accepted.
auto relative_to_staging(const ExtractContext& ctx, const std::filesystem::path& path)
    -> std::expected<std::string, ArchiveError> {
    // Compares text only, without touching the disk: /s and /s/a/b give a/b, and a path outside
    // gives a leading "..", refused below.
    const std::filesystem::path rel = path.lexically_relative(ctx.staging_folder);
    if (rel.empty()) return std::unexpected(io(IoOp::CreateDir, path, EINVAL));
    std::string out;
    for (const auto& part : rel) {
        const std::string s = part.string();
        if (s == ".") continue;
        if (s.empty() || s == "..") return std::unexpected(io(IoOp::CreateDir, path, EINVAL));
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// Opens the staging folder on first use and keeps it in ctx; the returned number is borrowed and
// must not be closed.
auto staging_descriptor(ExtractContext& ctx) -> std::expected<int, ArchiveError> {
    if (ctx.staging_fd.get() < 0) {
        // The staging folder itself may be reached through a link; below it nothing may.
        auto fd = open_fd(ctx.staging_folder, O_RDONLY | O_DIRECTORY);
        if (!fd) return std::unexpected(io(IoOp::CreateDir, ctx.staging_folder, fd.error().code()));
        ctx.staging_fd = std::move(*fd);
    }
    return ctx.staging_fd.get();
}

// Opens the folder `rel` below the staging folder, creating what is missing,
// one component at a time; the result stays open for the next entry.
auto open_dir(ExtractContext& ctx, const std::string& rel) -> std::expected<int, ArchiveError> {
    if (rel.empty()) return staging_descriptor(ctx);
    // Consecutive entries in the same folder reuse the descriptor. It belongs to ctx and goes
    // stale once open_dir opens another folder, so callers must not keep it.
    if (ctx.open_dir_fd.get() >= 0 && ctx.open_dir_rel == rel) return ctx.open_dir_fd.get();
    UniqueFd current;
    int parent = PV_TRY(staging_descriptor(ctx));
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        const std::size_t end = slash == std::string::npos ? rel.size() : slash;
        std::string prefix = rel.substr(0, end);
        const std::string name = rel.substr(start, end - start);
        // Folders this run has already passed skip mkdirat but are still opened without following
        // links. EEXIST is no error, as the open below decides whether what is there is a folder.
        if (!ctx.created_dirs.contains(prefix)) {
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(io(IoOp::CreateDir, ctx.staging_folder / prefix, errno));
            }
        }
        // With O_NOFOLLOW and O_DIRECTORY a link or a file in the way is refused.
        auto fd = open_folder_at(parent, name);
        if (!fd) return std::unexpected(io(IoOp::CreateDir, ctx.staging_folder / prefix, fd.error().code()));
        // The child is opened from parent before current is replaced, since that assignment gives
        // up the parent's descriptor.
        current = std::move(*fd);
        parent = current.get();
        ctx.created_dirs.insert(std::move(prefix));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    ctx.open_dir_rel = rel;
    ctx.open_dir_fd = std::move(current);
    return ctx.open_dir_fd.get();
}

auto parent_of(const std::string& rel) -> std::string {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

auto leaf_of(const std::string& rel) -> std::string {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Repeats because write may take fewer bytes than asked. Returns 0 or the errno value.
auto write_all(int fd, const std::byte* data, std::size_t size) -> int {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace

ExtractContext::ExtractContext(std::filesystem::path staging, const ExtractLimits& limits_, CancellationToken token,
                               std::function<void(const ExtractProgress&)> progress_, ExtractClock clock)
    : staging_folder(std::move(staging)),
      limits(limits_),
      progress(std::move(progress_)),
      cancel(std::move(token)),
      now(clock ? std::move(clock) : ExtractClock([] { return std::chrono::steady_clock::now(); })) {
    // One second back, so that the first completed entry reports at once.
    last_progress_at = now() - std::chrono::seconds(1);
}

// Shortens a name for messages to at most 200 code points, cutting between characters. Invalid
// UTF-8 is converted first so that the name can be stepped through.
auto entry_display_name(std::string_view name) -> std::string {
    const std::string text = is_valid_utf8(name) ? std::string(name) : lossy_utf8(name);
    std::size_t pos = 0;
    for (int count = 0; count < 200 && pos < text.size(); ++count) next_code_point(text, pos);
    return text.substr(0, pos);
}

// Turns an archive name into a path below staging, or refuses it. An empty optional means that no
// component is left to extract. With strip_components 1, pkg/bin/x becomes bin/x and pkg/ gives
// the empty optional. An accepted name stays in seen_names, so a second call for the same entry is
// refused as a duplicate.
auto check_entry_path(ExtractContext& ctx, std::string_view name)
    -> std::expected<std::optional<EntryTarget>, ArchiveError> {
    if (ctx.cancel.is_cancelled()) return std::unexpected(ArchiveError::Cancelled{});
    if (name.empty()) return std::unexpected(unsafe(name, UnsafeEntryReason::InvalidCharacters));
    for (std::size_t pos = 0; pos < name.size();) {
        const std::int32_t c = next_code_point(name, pos);
        if (c < 0 || is_control_char(static_cast<char32_t>(c))) {
            return std::unexpected(unsafe(name, UnsafeEntryReason::InvalidCharacters));
        }
    }
    // Backslashes and drive letters count on every platform, so \srv and C:x are refused like
    // /srv.
    if (name[0] == '/' || name[0] == '\\' || is_drive_prefix(name)) {
        return std::unexpected(unsafe(name, UnsafeEntryReason::AbsolutePath));
    }
    const std::string slashed = with_slashes(name);
    const auto components = split_components(slashed);
    if (components.empty()) return std::nullopt;
    // Before stripping: a ".." that stripping would remove still refuses.
    for (const auto part : components) {
        if (part == "..") return std::unexpected(unsafe(name, UnsafeEntryReason::ParentTraversal));
    }
    if (components.size() <= ctx.strip_components) return std::nullopt;
    EntryTarget out;
    out.target = ctx.staging_folder;
    for (std::size_t i = ctx.strip_components; i < components.size(); ++i) {
        if (components[i].size() > 240) return std::unexpected(unsafe(name, UnsafeEntryReason::InvalidCharacters));
        if (!out.rel_path.empty()) out.rel_path += '/';
        out.rel_path += components[i];
        out.target /= std::string(components[i]);
    }
    // The count limit carries the byte limit, as every size refusal does.
    if (ctx.entries_done + 1 > ctx.limits.max_entries) return std::unexpected(too_large(ctx));
    // rel_path has no trailing slash, so a folder a/ and a file a collide here, as does a folder
    // listed twice.
    if (!ctx.seen_names.insert(out.rel_path).second) {
        return std::unexpected(unsafe(name, UnsafeEntryReason::DuplicateEntry));
    }
    // Looks up each leading path: for a/b/c these are a, a/b and a/b/c. An entry at or below a
    // link made earlier is refused, because its path would lead through that link.
    if (!ctx.link_names.empty()) {
        std::size_t end = 0;
        do {
            end = out.rel_path.find('/', end + 1);
            if (ctx.link_names.contains(out.rel_path.substr(0, end))) {
                return std::unexpected(unsafe(name, UnsafeEntryReason::SymlinkEscape));
            }
        } while (end != std::string::npos);
    }
    return out;
}

// Creates the folder and its missing parents. A path already in created_dirs returns at once, and
// staging itself maps to the empty path.
auto ensure_extract_dir(ExtractContext& ctx, const std::filesystem::path& path) -> std::expected<void, ArchiveError> {
    const std::string rel = path == ctx.staging_folder ? std::string() : PV_TRY(relative_to_staging(ctx, path));
    if (!rel.empty() && ctx.created_dirs.contains(rel)) return {};
    PV_TRY(open_dir(ctx, rel));
    return {};
}

void report_progress_if_due(ExtractContext& ctx) {
    const auto now = ctx.now();
    // A clock that steps back gives no report until it has passed the last one again.
    if (now < ctx.last_progress_at) return;
    if (now - ctx.last_progress_at < std::chrono::milliseconds(100)) return;
    ctx.last_progress_at = now;
    if (ctx.progress) ctx.progress(ExtractProgress{ctx.total_entries, ctx.entries_done, ctx.bytes_written});
}

auto extract_folder_entry(ExtractContext& ctx, const EntryTarget& target) -> std::expected<void, ArchiveError> {
    PV_TRY(ensure_extract_dir(ctx, target.target));
    ++ctx.dirs_created;
    ++ctx.entries_done;
    report_progress_if_due(ctx);
    return {};
}

// Streams one entry from reader into a new file in pieces of up to 64 KiB, checking cancellation
// and limits at each piece. An error leaves the partial file in place and does not count the
// entry, though the bytes counted so far stay in bytes_written.
auto write_entry(ExtractContext& ctx, const std::filesystem::path& target, EntryReader& reader,
                 std::optional<std::uint64_t> declared_size, std::optional<std::uint32_t> mode)
    -> std::expected<void, ArchiveError> {
    const std::string rel = PV_TRY(relative_to_staging(ctx, target));
    const int dir = PV_TRY(open_dir(ctx, parent_of(rel)));
    // O_EXCL refuses anything already there, a dangling link included.
    auto opened = open_fd_at(dir, leaf_of(rel), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!opened) return std::unexpected(io(IoOp::Write, target, opened.error().code()));
    {
        const UniqueFd file = std::move(*opened);
        const int fd = file.get();
        std::vector<std::byte> buffer(k_chunk);
        std::uint64_t total = 0;
        for (;;) {
            if (ctx.cancel.is_cancelled()) return std::unexpected(ArchiveError::Cancelled{});
            auto got = reader.read(buffer);
            if (!got) return std::unexpected(ArchiveError::Invalid{"Lesefehler: " + got.error()});
            if (*got == 0) break;
            total += *got;
            // Tested before writing, so a piece that goes beyond the declared size does not reach
            // the file.
            if (declared_size && total > *declared_size) {
                return std::unexpected(ArchiveError::Invalid{"Eintrag ist größer als im Archiv angegeben"});
            }
            if (const int err = write_all(fd, buffer.data(), *got); err != 0) {
                return std::unexpected(io(IoOp::Write, target, err));
            }
            // bytes_written runs over all entries, while total covers this one. The limit is
            // tested after writing, so the disk may hold up to one buffer more than allowed.
            ctx.bytes_written += *got;
            if (ctx.bytes_written > ctx.limits.max_unpacked_bytes) return std::unexpected(too_large(ctx));
            if (ctx.packed_bytes && ctx.bytes_written >= k_ratio_floor) {
                // The ratio compares everything unpacked with the packed byte counter plus one
                // chunk of slack. With packed at 1000000 and max_ratio 100, (1000000 + 65536) *
                // 100 = 106553600 bytes are allowed.
                const std::uint64_t packed = ctx.packed_bytes->load(std::memory_order_relaxed);
                std::uint64_t allowed = 0;
                // An overflowing product disables the guard for this chunk.
                if (!__builtin_add_overflow(packed, std::uint64_t{k_chunk}, &allowed) &&
                    !__builtin_mul_overflow(allowed, ctx.limits.max_ratio, &allowed) && ctx.bytes_written > allowed) {
                    return std::unexpected(too_large(ctx));
                }
            }
        }
        // Through the descriptor, so the bits land on the file just written.
        // Only 0755 or 0644 survive; a failure leaves the creation mode.
        if (mode) (void)::fchmod(fd, (*mode & 0111) != 0 ? 0755 : 0644);
    }
    ++ctx.entries_done;
    ++ctx.files_written;
    report_progress_if_due(ctx);
    return {};
}

// Stores the link text unchanged; where it leads is not examined here. Remembering the link in
// link_names lets check_entry_path refuse later entries at or below it.
auto make_link_entry(ExtractContext& ctx, const EntryTarget& target, std::string_view link_text)
    -> std::expected<void, ArchiveError> {
    const int dir = PV_TRY(open_dir(ctx, parent_of(target.rel_path)));
    const std::string text(link_text);
    if (::symlinkat(text.c_str(), dir, leaf_of(target.rel_path).c_str()) != 0) {
        return std::unexpected(io(IoOp::Write, target.target, errno));
    }
    ctx.link_names.emplace(target.rel_path, text);
    ++ctx.links_created;
    ++ctx.entries_done;
    return {};
}

// Follows a link text by name only, starting in folder `from`, and tells whether it stays below
// the top. From a/b the text ../c ends at a/c, while ../../../x climbs too far and gives Escapes.
// link_at returns the text of a link at the given path, or nothing, so that links met on the way
// are followed too.
auto walk_link_text(std::string_view from, std::string_view link_text,
                    const std::function<std::optional<std::string>(const std::string&)>& link_at) -> LinkWalk {
    std::vector<std::string> position;
    for (const auto part : split_components(from)) position.emplace_back(part);
    std::deque<std::string> pending;
    const auto queue_text = [&](std::string_view text) -> bool {
        const std::string slashed = with_slashes(text);
        if (slashed.empty() || slashed[0] == '/' || is_drive_prefix(slashed)) return false;
        const auto parts = split_components(slashed);
        // A link's text goes before what is still pending: if a points to x, a/b continues as x/b.
        pending.insert(pending.begin(), parts.begin(), parts.end());
        return true;
    };
    if (!queue_text(link_text)) return LinkWalk::Escapes;
    int hops = 0;
    std::string walked;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        // Links before it have already been replaced, so ".." leaves the folder a link leads to,
        // not the one holding the link.
        if (part == "..") {
            if (position.empty()) return LinkWalk::Escapes;
            position.pop_back();
            continue;
        }
        position.push_back(std::move(part));
        walked.clear();
        for (const auto& p : position) {
            if (!walked.empty()) walked += '/';
            walked += p;
        }
        if (auto next = link_at(walked)) {
            if (++hops > k_max_link_hops) return LinkWalk::TooManyLinks;
            // A link's text is relative to the folder holding it, so the link's own name comes off
            // first.
            position.pop_back();
            if (!queue_text(*next)) return LinkWalk::Escapes;
        }
    }
    return LinkWalk::Inside;
}

}  // namespace pv
