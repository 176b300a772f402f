#include "core/platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

namespace pv {
auto walk_type_of(const struct stat& st) -> WalkType {
    if (S_ISDIR(st.st_mode)) return WalkType::Folder;
    if (S_ISREG(st.st_mode)) return WalkType::File;
    if (S_ISLNK(st.st_mode)) return WalkType::Link;
    return WalkType::Other;
}

auto list_walk_folder(int fd, WalkEntries entries) -> std::vector<ListedChild> {
    std::vector<ListedChild> out;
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
        ListedChild child{std::string(name), {}};
        if (::fstatat(fd, d->d_name, &child.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back(std::move(child));
    }
    ::closedir(dir);
    return out;
}

namespace {

using Child = ListedChild;

// One folder being worked off: its descriptor (for openat of its subfolders,
// -1 while closed to stay under the limit), its identity (to recognise it when
// it is reopened) and the children listed from it, in order.
struct Frame {
    int fd = -1;
    std::string name;  // within the parent frame's folder
    std::string rel_path;
    int depth = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<Child> children;
    std::size_t next = 0;
};

// O_NOFOLLOW: the entry may have been swapped for a link since it was listed.
auto open_subfolder(int parent_fd, const std::string& name) -> int {
    return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

struct TreeWalk::State {
    WalkOptions options;
    std::vector<Frame> stack;  // stack[0] is the start folder; its descriptor stays open
    int open_frames = 0;
    // The entry handed out last, kept alive for its views.
    std::string current_rel;
    struct stat current_st{};
    bool started = false;
    bool pending_descent = false;  // the last entry was a folder to be entered
    int pending_root_fd = -1;      // the start folder, opened but not listed yet

    ~State() {
        for (auto& frame : stack)
            if (frame.fd >= 0) ::close(frame.fd);
        if (pending_root_fd >= 0) ::close(pending_root_fd);
    }

    // Two descriptors stay free for the reopening chain of ensure_fd.
    auto kept_limit() const -> int {
        if (!options.max_open_folders) return -1;
        return std::max(1, *options.max_open_folders - 2);
    }

    // Closes the shallowest open frame below the start folder other than `keep`
    // while more frames are open than the limit allows.
    void trim(std::size_t keep) {
        const int limit = kept_limit();
        if (limit < 0) return;
        for (std::size_t i = 1; i < stack.size() && open_frames > limit; ++i) {
            if (i == keep || stack[i].fd < 0) continue;
            ::close(stack[i].fd);
            stack[i].fd = -1;
            --open_frames;
        }
    }

    // The descriptor of stack[i], reopened name by name from the nearest open
    // frame when it was closed. -1 when the folder is no longer the one listed.
    auto ensure_fd(std::size_t i) -> int {
        if (stack[i].fd >= 0) return stack[i].fd;
        std::size_t j = i;
        while (stack[j].fd < 0) --j;  // stack[0] is always open
        int cur = stack[j].fd;
        for (std::size_t k = j + 1; k <= i; ++k) {
            const int next = open_subfolder(cur, stack[k].name);
            if (cur != stack[j].fd) ::close(cur);
            if (next < 0) return -1;
            struct stat st{};
            if (::fstat(next, &st) != 0 || st.st_dev != stack[k].dev || st.st_ino != stack[k].ino) {
                ::close(next);
                return -1;
            }
            cur = next;
        }
        stack[i].fd = cur;
        ++open_frames;
        trim(i);
        return cur;
    }

    void descend() {
        Frame& top = stack.back();
        Child& child = top.children[top.next - 1];
        const int parent_fd = ensure_fd(stack.size() - 1);
        if (parent_fd < 0) return;
        const int fd = open_subfolder(parent_fd, child.name);
        if (fd < 0) return;
        auto children = list_walk_folder(fd, options.entries);
        Frame frame{fd, child.name, current_rel, top.depth + 1, child.st.st_dev, child.st.st_ino, std::move(children), 0};
        stack.push_back(std::move(frame));
        ++open_frames;
        trim(stack.size() - 1);
    }
};

TreeWalk::TreeWalk(const std::filesystem::path& start, const WalkOptions& options)
    : state_(std::make_unique<State>()) {
    state_->options = options;
    state_->pending_root_fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TreeWalk::~TreeWalk() = default;

void TreeWalk::skip_folder() { state_->pending_descent = false; }

auto TreeWalk::next() -> std::optional<WalkEntry> {
    State& s = *state_;
    if (!s.started) {
        s.started = true;
        if (s.pending_root_fd < 0 || ::fstat(s.pending_root_fd, &s.current_st) != 0) return std::nullopt;
        s.current_rel.clear();
        s.pending_descent = !(s.options.max_depth && *s.options.max_depth < 1);
        return WalkEntry{{}, {}, 0, WalkType::Folder, &s.current_st};
    }
    if (s.pending_descent) {
        s.pending_descent = false;
        if (s.pending_root_fd >= 0) {
            const int fd = std::exchange(s.pending_root_fd, -1);
            s.stack.push_back(Frame{fd, {}, {}, 0, s.current_st.st_dev, s.current_st.st_ino,
                                    list_walk_folder(fd, s.options.entries), 0});
            ++s.open_frames;
        } else {
            s.descend();
        }
    }
    while (!s.stack.empty()) {
        Frame& top = s.stack.back();
        if (top.next == top.children.size()) {
            if (top.fd >= 0) {
                ::close(top.fd);
                --s.open_frames;
            }
            s.stack.pop_back();
            continue;
        }
        Child& child = top.children[top.next++];
        const WalkType type = walk_type_of(child.st);
        const int depth = top.depth + 1;
        if (type == WalkType::Folder && s.options.hidden == HiddenFolders::Skip && child.name.starts_with('.')) continue;
        s.current_rel = top.rel_path.empty() ? child.name : top.rel_path + "/" + child.name;
        s.current_st = child.st;
        s.pending_descent = type == WalkType::Folder && !(s.options.max_depth && depth >= *s.options.max_depth);
        const std::string_view rel = s.current_rel;
        return WalkEntry{rel, rel.substr(rel.size() - child.name.size()), depth, type, &s.current_st};
    }
    if (s.pending_root_fd >= 0) ::close(std::exchange(s.pending_root_fd, -1));
    return std::nullopt;
}

auto walk_tree(const std::filesystem::path& start, const WalkOptions& options,
               const std::function<WalkControl(const WalkEntry&)>& visit) -> bool {
    TreeWalk walk(start, options);
    while (auto entry = walk.next()) {
        const auto control = visit(*entry);
        if (control == WalkControl::Stop) return false;
        if (control == WalkControl::SkipFolder) walk.skip_folder();
    }
    return true;
}

}  // namespace pv
