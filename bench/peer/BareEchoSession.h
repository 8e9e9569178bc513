#pragma once

#include <cstdint>
#include <thread>
#include <vector>

// The far end of the benchmark's baseline: a bare request and reply over
// loopback, shaped like a transfer on the road but with no framing, driver
// or device. Each request starts with three 32-bit sizes (the request's
// head, counted with them; the bytes that follow the head; the reply's
// length) and is answered with that many bytes, out of buffers kept for
// the whole connection.
class BareEchoSession {
public:
    // Takes the connected socket.
    explicit BareEchoSession(int fd);
    // Ends the stream and joins the thread.
    ~BareEchoSession();

    BareEchoSession(const BareEchoSession&) = delete;
    BareEchoSession& operator=(const BareEchoSession&) = delete;
    BareEchoSession(BareEchoSession&&) = delete;
    BareEchoSession& operator=(BareEchoSession&&) = delete;

    void start();

private:
    void echoThreadRoutine();

    const int fd_;
    std::vector<std::uint8_t> buffer_;
    std::thread thread_;
};
