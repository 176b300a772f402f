#pragma once
// A file descriptor closed when its owner goes away, on every return path.

#include <unistd.h>

namespace pv {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    auto get() const -> int { return fd_; }

private:
    int fd_;
};

}  // namespace pv
