#pragma once
// An owned file descriptor.

#include <unistd.h>

#include <utility>

namespace pv {

// Invariant: the descriptor, when not -1, is closed exactly once, by the
// object that holds it last.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    auto get() const -> int { return fd_; }
    // Hands the descriptor to an owner of another kind, which then closes it.
    auto release() -> int { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace pv
