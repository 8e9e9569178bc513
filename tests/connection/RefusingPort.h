#pragma once

#include <cstdint>

#include "ScopedFd.h"

// A 127.0.0.1 port on which nothing listens: bound, so that nothing else
// takes it while the test runs, but refusing every connection.
class RefusingPort {
public:
    RefusingPort();

    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    [[nodiscard]] std::int32_t port() const { return port_; }

private:
    ScopedFd socket_;
    std::int32_t port_ = 0;
};
