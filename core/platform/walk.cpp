#include "core/platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pv {
namespace {

auto type_of(const struct stat& st) -> WalkType {
    if (S_ISDIR(st.st_mode)) return WalkType::Folder;
    if (S_ISREG(st.st_mode)) return WalkType::File;
    if (S_ISLNK(st.st_mode)) return WalkType::Link;
    return WalkType::Other;
}

struct Child {
    std::string name;
    struct stat st;
};

// One open folder: its descriptor (for openat and fstatat of its children)
// and the children listed from it, worked off in order.
struct Frame {
    int fd = -1;
    std::string rel_path;
    int depth = 0;
    std::vector<Child> children;
    std::size_t next = 0;
};

// The children of the folder at `fd`, stat'ed while the listing is open.
auto list_folder(int fd, WalkEntries entries) -> std::vector<Child> {
    std::vector<Child> out;
    const int dup = ::dup(fd);
    if (dup < 0) return out;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return out;
    }
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        if (entries == WalkEntries::FoldersOnly && d->d_type != DT_DIR && d->d_type != DT_UNKNOWN) continue;
        Child child{std::string(name), {}};
        if (::fstatat(fd, d->d_name, &child.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back(std::move(child));
    }
    ::closedir(dir);
    return out;
}

}  // namespace

auto walk_tree(const std::filesystem::path& start, const WalkOptions& options,
               const std::function<WalkControl(const WalkEntry&)>& visit) -> bool {
    const int root_fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return true;
    struct stat root_st{};
    if (::fstat(root_fd, &root_st) != 0) {
        ::close(root_fd);
        return true;
    }
    const auto root_control = visit(WalkEntry{{}, {}, 0, WalkType::Folder, &root_st});
    if (root_control != WalkControl::Continue || (options.max_depth && *options.max_depth < 1)) {
        ::close(root_fd);
        return root_control != WalkControl::Stop;
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{root_fd, {}, 0, list_folder(root_fd, options.entries), 0});
    bool completed = true;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            ::close(top.fd);
            stack.pop_back();
            continue;
        }
        Child& child = top.children[top.next++];
        const WalkType type = type_of(child.st);
        const int depth = top.depth + 1;
        if (type == WalkType::Folder && options.hidden == HiddenFolders::Skip && child.name.starts_with('.')) continue;
        std::string rel = top.rel_path.empty() ? child.name : top.rel_path + "/" + child.name;
        const auto control = visit(WalkEntry{rel, std::string_view(rel).substr(rel.size() - child.name.size()), depth,
                                             type, &child.st});
        if (control == WalkControl::Stop) {
            completed = false;
            break;
        }
        if (type != WalkType::Folder || control == WalkControl::SkipFolder) continue;
        if (options.max_depth && depth >= *options.max_depth) continue;
        // O_NOFOLLOW: the entry may have been swapped for a link since it was listed.
        const int fd = ::openat(top.fd, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        auto children = list_folder(fd, options.entries);
        stack.push_back(Frame{fd, std::move(rel), depth, std::move(children), 0});
    }
    for (auto& frame : stack) ::close(frame.fd);
    return completed;
}

}  // namespace pv
