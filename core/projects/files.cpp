#include "core/projects/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/platform/file_io.h"
#include "core/util/file_types.h"
#include "core/util/persisted_files.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr int k_max_depth = 5;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A folder still to be listed: its descriptor-relative parent, its name, and
// its path relative to the project folder.
struct Pending {
    std::string rel;  // "" for the project folder itself
    int depth = 0;
};

auto file_time(const struct stat& st) -> FileTime {
    using namespace std::chrono;
    return FileTime(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec));
}

auto slashes_only(std::string text) -> std::string {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

auto open_folder(const std::filesystem::path& project_folder, const std::string& rel) -> DirHandle {
    // The project folder itself may be a link; every folder below is opened
    // relative to the one above without following a link, so a link swapped
    // in after the listing cannot lead the walk elsewhere.
    auto folder = open_fd(project_folder, O_RDONLY | O_DIRECTORY);
    if (!folder) return nullptr;
    std::string_view rest = rel;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        auto next = open_folder_at(folder->get(), name);
        if (!next) return nullptr;
        folder = std::move(next);
    }
    DIR* dir = ::fdopendir(folder->get());
    if (!dir) return nullptr;
    (void)folder->release();  // the stream closes it now
    return DirHandle(dir);
}

}  // namespace

auto list_project_files(const std::filesystem::path& project_folder) -> ProjectFileListing {
    ProjectFileListing out;
    // Depth first with an explicit stack; the order inside a folder is the
    // system's, which only decides ties of the newest file.
    std::vector<Pending> stack{{"", 0}};
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        auto dir = open_folder(project_folder, folder.rel);
        if (!dir) continue;
        const int dfd = ::dirfd(dir.get());
        std::vector<Pending> below;
        while (dirent* e = ::readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            const int depth = folder.depth + 1;
            if (name.starts_with('.')) continue;
            if (depth == 1 && name == "Export") continue;
            struct stat st {};
            unsigned char type = e->d_type;
            bool have_stat = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                have_stat = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            std::string rel = folder.rel.empty() ? std::string(name) : folder.rel + "/" + std::string(name);
            if (type == DT_DIR) {
                if (depth < k_max_depth) below.push_back({std::move(rel), depth});
                continue;
            }
            if (type != DT_REG) continue;
            if (depth == 1 && name == persisted(PersistedFile::ProjectFile).name) continue;
            ++out.file_count;
            if (!have_stat && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode)) continue;
            const FileTime modified = file_time(st);
            if (!out.newest || modified > out.newest->modified)
                out.newest = NewestFile{slashes_only(lossy_utf8(rel)), modified};
        }
        // Reversed, so the stack lists a folder's subfolders in the order they were read.
        for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
    }
    return out;
}

auto project_file_entry(std::string_view rel_path, FileTime modified) -> ProjectFileEntry {
    ProjectFileEntry entry;
    entry.rel_path = slashes_only(std::string(rel_path));
    entry.modified_at = format_rfc3339_utc(modified);
    if (auto program = program_for_file(rel_path)) entry.program_id = std::string(*program);
    entry.module = document_module_for(rel_path);
    return entry;
}

auto modified_time_or_now(const std::filesystem::path& path) -> FileTime {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            now_ignoring_error(std::error_code(errno, std::generic_category())));
    return file_time(st);
}

auto document_module_for(std::string_view path) -> std::optional<DocumentModule> {
    // Trailing separators and "/." pieces name no component of their own.
    while (true) {
        if (path.ends_with('/') && path.size() > 1) {
            path.remove_suffix(1);
        } else if (path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    const std::string lower = to_lower_full(lossy_utf8(last));
    if (lower.ends_with(persisted(PersistedFile::MockupDocument).name)) return DocumentModule::Mockup;
    if (lower.ends_with(persisted(PersistedFile::SocialDocument).name)) return DocumentModule::Social;
    return std::nullopt;
}

auto serialize_project_file_entry(const ProjectFileEntry& entry) -> std::string { return json::to_text(entry); }

}  // namespace pv
