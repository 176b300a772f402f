#include "core/library/walk_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/image/bands.h"
#include "core/platform/file_io.h"

namespace pv {
namespace {

constexpr std::uint32_t k_not_entered = UINT32_MAX;

struct Child {
    std::string name;
    struct stat st;
    std::uint32_t subfolder = k_not_entered;  // its place in the folder's subfolders
};

enum FolderState : int { Unclaimed, Claimed, Listed };

// One folder of the tree. Its descriptor stays open from its listing until
// every subfolder has been opened from it (or the walk ends), so that no
// subfolder is ever reached by a path that could cross a link.
struct Folder {
    std::string name;  // within the parent
    Folder* parent = nullptr;
    UniqueFd fd;
    std::atomic<int> state{Unclaimed};
    std::vector<Child> children;
    std::vector<std::unique_ptr<Folder>> subfolders;
    std::atomic<std::size_t> unopened{0};
};

// The children of the folder, stat'ed while the listing is open; those to be
// entered get a folder of their own.
void read_children(Folder& folder, HiddenFolders hidden) {
    for (auto& listed : list_walk_folder(folder.fd.get())) {
        Child child{std::move(listed.name), listed.st};
        if (S_ISDIR(child.st.st_mode) && !(hidden == HiddenFolders::Skip && child.name.starts_with('.'))) {
            child.subfolder = static_cast<std::uint32_t>(folder.subfolders.size());
            auto sub = std::make_unique<Folder>();
            sub->name = child.name;
            sub->parent = &folder;
            folder.subfolders.push_back(std::move(sub));
        }
        folder.children.push_back(std::move(child));
    }
}

// Never through a link: the entry may have been swapped for one since it was listed.
void list_folder(Folder& folder, HiddenFolders hidden) {
    if (folder.parent) {
        Folder& parent = *folder.parent;
        if (auto opened = open_folder_at(parent.fd.get(), folder.name)) folder.fd = std::move(*opened);
        if (parent.unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) parent.fd = UniqueFd();
    }
    if (folder.fd.get() >= 0) read_children(folder, hidden);
    folder.unopened.store(folder.subfolders.size(), std::memory_order_release);
    if (folder.subfolders.empty()) folder.fd = UniqueFd();
}

// The folders listed but not yet claimed, the nearest in walk order on top,
// and whoever is listing one (and so may add more).
class Listings {
public:
    Listings(HiddenFolders hidden, std::size_t max_held) : hidden_(hidden), max_held_(max_held) {}

    // Lists `folder` on this thread when nobody has claimed it yet; true when it did.
    auto list_if_unclaimed(Folder& folder) -> bool {
        int expected = Unclaimed;
        if (!folder.state.compare_exchange_strong(expected, Claimed, std::memory_order_acq_rel)) return false;
        {
            std::lock_guard lock(mutex_);
            ++listing_;
        }
        list_folder(folder, hidden_);
        {
            std::lock_guard lock(mutex_);
            for (auto it = folder.subfolders.rbegin(); it != folder.subfolders.rend(); ++it) waiting_.push_back(it->get());
            --listing_;
            held_ += folder.children.size();
        }
        ready_.notify_all();
        folder.state.store(Listed, std::memory_order_release);
        folder.state.notify_all();
        return true;
    }

    // The walk's own thread: the folder listed, by itself or by a helper.
    void wait_listed(Folder& folder) {
        if (list_if_unclaimed(folder)) return;
        for (int s; (s = folder.state.load(std::memory_order_acquire)) != Listed;) folder.state.wait(s);
    }

    // The walk's own thread: the entries of a folder it is done with.
    void walked(std::size_t entries) {
        bool room = false;
        {
            std::lock_guard lock(mutex_);
            room = held_ >= max_held_;
            held_ -= entries;
            room = room && held_ < max_held_;
        }
        if (room) ready_.notify_all();
    }

    // A helper: lists waiting folders until none is left and none can come,
    // or the walk has ended; it pauses while the walk has enough entries ahead.
    void help() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return ended_ || (waiting_.empty() ? listing_ == 0 : held_ < max_held_); });
            if (ended_ || waiting_.empty()) return;
            Folder* next = waiting_.back();
            waiting_.pop_back();
            lock.unlock();
            list_if_unclaimed(*next);
            lock.lock();
        }
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_all();
    }

private:
    HiddenFolders hidden_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Folder*> waiting_;
    std::size_t listing_ = 0;
    std::size_t max_held_;
    std::size_t held_ = 0;  // entries listed that the walk has not gone past
    bool ended_ = false;
};

struct Frame {
    Folder* folder;
    std::string rel_path;
    int depth;
    std::size_t next = 0;
};

auto walk_listed(Folder& root, const struct stat& root_st, HiddenFolders hidden, Listings& listings,
                 const std::function<WalkControl(const WalkEntry&)>& visit) -> bool {
    const auto root_control = visit(WalkEntry{{}, {}, 0, WalkType::Folder, &root_st});
    if (root_control == WalkControl::Stop) return false;
    if (root_control == WalkControl::SkipFolder) return true;
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, {}, 0});
    std::string rel;
    while (!stack.empty()) {
        Frame& top = stack.back();
        Folder& folder = *top.folder;
        if (top.next == folder.children.size()) {
            // Its subfolders are done with too, unless skipped: a helper may still list those.
            listings.walked(folder.children.size());
            folder.children = {};
            stack.pop_back();
            continue;
        }
        const Child& child = folder.children[top.next++];
        const WalkType type = walk_type_of(child.st);
        if (type == WalkType::Folder && hidden == HiddenFolders::Skip && child.name.starts_with('.')) continue;
        rel = top.rel_path.empty() ? child.name : top.rel_path + "/" + child.name;
        const int depth = top.depth + 1;
        const std::string_view rel_view = rel;
        const auto control =
            visit(WalkEntry{rel_view, rel_view.substr(rel.size() - child.name.size()), depth, type, &child.st});
        if (control == WalkControl::Stop) return false;
        if (control == WalkControl::SkipFolder || child.subfolder == k_not_entered) continue;
        Folder& sub = *folder.subfolders[child.subfolder];
        listings.wait_listed(sub);
        stack.push_back(Frame{&sub, rel, depth});
    }
    return true;
}

}  // namespace

auto walk_tree_ahead(const std::filesystem::path& start, HiddenFolders hidden, unsigned threads,
                     const std::function<WalkControl(const WalkEntry&)>& visit, std::size_t max_ahead) -> bool {
    Folder root;
    auto opened = open_fd(start, O_RDONLY | O_DIRECTORY);
    struct stat root_st{};
    if (!opened || ::fstat(opened->get(), &root_st) != 0) return true;
    root.fd = std::move(*opened);
    Listings listings(hidden, max_ahead);
    listings.wait_listed(root);
    bool completed = true;
    // Helpers only where there is more than one folder to list.
    const std::size_t count = root.subfolders.empty() ? 1 : std::max(1u, threads);
    run_bands(count, [&](std::size_t band) {
        if (band != 0) {
            listings.help();
            return;
        }
        // The helpers are told even when the callback throws, or they would wait for ever.
        struct EndListings {
            Listings& listings;
            ~EndListings() { listings.end(); }
        } end_listings{listings};
        completed = walk_listed(root, root_st, hidden, listings, visit);
    });
    return completed;
}

}  // namespace pv
