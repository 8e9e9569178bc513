#pragma once

#include <unistd.h>

#include <utility>

// Owns one descriptor and closes it when it dies.
class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd)
        : fd_(fd)
    {
    }
    ~ScopedFd() { reset(); }

    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ScopedFd(ScopedFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    ScopedFd& operator=(ScopedFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return fd_; }
    // Gives the descriptor up to a new owner.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ != -1)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};
