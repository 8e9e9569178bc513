#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "FrameReader.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class EchoUsbDevice;

// One client of the benchmark peer on the server's side of the protocol:
// a thread reads its messages in one loop and answers the hello, pings and
// the device's traffic as the tests' stand-in server does, byte for byte,
// with the framing's sizes first and never compressed.
class PeerSession {
public:
    using Say = std::function<void(const std::string&)>;

    // Takes the connected socket; device may be null (no device to use).
    PeerSession(int fd, int number, EchoUsbDevice* device, Say say);
    // Ends the stream and joins the reader (stop()).
    ~PeerSession();

    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;
    PeerSession(PeerSession&&) = delete;
    PeerSession& operator=(PeerSession&&) = delete;

    void start();
    // Ends the stream and joins the reader; the object stays, closed, so
    // a device's parked transfer may still name it. Safe to call twice.
    void stop();

    // Sends one message: the header from the three fields, then head and
    // data as its payload. Any thread; false once the stream is gone.
    bool send(std::uint8_t type, std::uint64_t requestTag, std::uint32_t deviceAddress,
        std::span<const std::uint8_t> head, std::span<const std::uint8_t> data = {});

    [[nodiscard]] bool closed() const { return closed_.load(std::memory_order_acquire); }

private:
    void readThreadRoutine();
    void dispatch(const FrameReader::View& view);

    const int fd_;
    const int number_;
    EchoUsbDevice* const device_;
    const Say say_;
    FrameReader reader_;
    // One writer at a time: a transfer parked by this client may be
    // answered from the thread of another.
    Mutex writeMutex_;
    std::atomic<bool> closed_ { false };
    std::thread readerThread_;
};
