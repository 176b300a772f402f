#pragma once
// A FIFO that feeds a reader some bytes, then cancels its token and keeps the
// pipe open. A reader that reads again without testing the token waits for
// ever; one that tests it before every read stops.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/util/cancellation.h"

namespace pv::test {

class CancelFeed {
public:
    // Writes `bytes` in `blocks` writes, then cancels `token`.
    CancelFeed(std::filesystem::path fifo, CancellationToken token, std::string bytes, int blocks = 1)
        : fifo_(std::move(fifo)) {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) std::abort();
        // Opened before the reader, so that the reader never sees a FIFO without writer.
        write_end_ = ::open(fifo_.c_str(), O_RDWR);
        if (write_end_ < 0) std::abort();
        writer_ = std::thread([this, token, bytes = std::move(bytes), blocks] {
            for (int i = 0; i < blocks; ++i)
                if (::write(write_end_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
            token.cancel();
            // Wakes a reader that drained the pipe; a full pipe already has data for it.
            ::fcntl(write_end_, F_SETFL, O_NONBLOCK);
            (void)::write(write_end_, "x", 1);
        });
    }
    CancelFeed(const CancelFeed&) = delete;
    CancelFeed& operator=(const CancelFeed&) = delete;
    // Call after the reader returned.
    ~CancelFeed() {
        writer_.join();
        ::close(write_end_);
    }

    auto path() const -> const std::filesystem::path& { return fifo_; }

private:
    std::filesystem::path fifo_;
    int write_end_ = -1;
    std::thread writer_;
};

}  // namespace pv::test
