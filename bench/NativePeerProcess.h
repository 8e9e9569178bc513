#pragma once

#include <cstdint>
#include <memory>

class ChildProcess;

// The benchmark's native peer (peer/usb_bench_peer) run as a process of its
// own, so that what it costs never shows in the client's own counters. It
// plays the stand-in server's echo device at one server address and the
// bare baseline's echo; the process ends with this object.
class NativePeerProcess {
public:
    explicit NativePeerProcess(std::uint32_t deviceAddress);
    ~NativePeerProcess();

    NativePeerProcess(const NativePeerProcess&) = delete;
    NativePeerProcess& operator=(const NativePeerProcess&) = delete;
    NativePeerProcess(NativePeerProcess&&) = delete;
    NativePeerProcess& operator=(NativePeerProcess&&) = delete;

    // 0 when the peer did not come up.
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int echoPort() const { return echoPort_; }
    // Whether a client has said it is ready to use devices.
    [[nodiscard]] bool clientReady() const;

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    int echoPort_ = 0;
};
