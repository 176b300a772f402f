#pragma once
// A folder on some path swapped for a link and back, over and over, on a
// thread of its own, for tests of what is opened or written below a root
// while its way changes under it.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pv::test {

// Exchanges `folder` and `swap` (a link, as a rule to somewhere outside)
// while it lives; both stand as they were found once it is gone.
class FolderSwapper {
public:
    FolderSwapper(std::filesystem::path folder, std::filesystem::path swap)
        : folder_(std::move(folder)), swap_(std::move(swap)), thread_([this] {
              while (!stop_.load())
                  if (exchange()) swaps_.fetch_add(1);
          }) {}

    ~FolderSwapper() {
        stop_ = true;
        thread_.join();
        if (swaps_.load() % 2 == 1) (void)exchange();
    }

    FolderSwapper(const FolderSwapper&) = delete;
    auto operator=(const FolderSwapper&) -> FolderSwapper& = delete;

    auto swaps() const -> long { return swaps_.load(); }

private:
    auto exchange() const -> bool {
        return ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, swap_.c_str(), RENAME_EXCHANGE) == 0;
    }

    std::filesystem::path folder_, swap_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

// What `work` left in the folder `outside` while `folder` was swapped with
// `swap`, a link to `outside`, over and over; and how often it was swapped.
struct SwappedRun {
    long swaps = 0;
    std::vector<std::string> leaked;
};

inline auto run_while_swapped(const std::filesystem::path& folder, const std::filesystem::path& swap,
                              const std::filesystem::path& outside, const std::function<void()>& work) -> SwappedRun {
    SwappedRun run;
    {
        FolderSwapper swapper(folder, swap);
        work();
        run.swaps = swapper.swaps();
    }
    for (const auto& e : std::filesystem::directory_iterator(outside)) run.leaked.push_back(e.path().filename().string());
    return run;
}

}  // namespace pv::test
