#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ScopedFd.h"

// A TCP listener on a loopback address and a port the system chose.
class LoopbackListener {
public:
    // AF_INET listens on 127.0.0.1, AF_INET6 on ::1.
    explicit LoopbackListener(int family = AF_INET, int backlog = 16);

    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    LoopbackListener(LoopbackListener&&) = delete;
    LoopbackListener& operator=(LoopbackListener&&) = delete;

    [[nodiscard]] std::int32_t port() const { return port_; }
    [[nodiscard]] bool ok() const { return socket_.get() != -1; }

    // The next connection, or an empty descriptor when none came in time.
    ScopedFd accept(std::chrono::milliseconds limit = std::chrono::seconds { 10 });

    // Fills the accept queue with connections nobody accepts, so that the
    // system drops further connection requests: a connect to this port then
    // neither succeeds nor is refused. Needs a backlog of 0.
    void fillBacklog();

    // True when the system has 127.0.0.1 / ::1.
    static bool familyAvailable(int family);

private:
    ScopedFd socket_;
    std::int32_t port_ = 0;
    std::vector<ScopedFd> queued_;
};
