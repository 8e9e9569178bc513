#pragma once

#include <chrono>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A program's end of a serial port, as a test opens it: raw, without
// blocking, every wait bounded by a limit.
class SerialPortEnd {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Opens the path; isOpen() says whether it did.
    explicit SerialPortEnd(const std::string& path);
    ~SerialPortEnd();

    SerialPortEnd(const SerialPortEnd&) = delete;
    SerialPortEnd& operator=(const SerialPortEnd&) = delete;
    SerialPortEnd(SerialPortEnd&&) = delete;
    SerialPortEnd& operator=(SerialPortEnd&&) = delete;

    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    [[nodiscard]] bool isTerminal() const;

    // Writes all of it; false when the port refuses or the limit passes.
    [[nodiscard]] bool writeAll(std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit);
    // Reads until count bytes have come, the line ends or the limit passes;
    // what came.
    [[nodiscard]] Bytes read(std::size_t count, std::chrono::milliseconds limit);
    // Whether the line hangs up (the end of the port) within the limit;
    // what comes before is read and dropped.
    [[nodiscard]] bool waitForHangUp(std::chrono::milliseconds limit);

    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Bytes that tell apart where each one belongs: a shift, a loss or a
// repeat shows.
[[nodiscard]] SerialPortEnd::Bytes serialPattern(std::size_t size, unsigned seed = 0);

// The descriptors this process has open on pseudo-terminals (either end)
// and inotify instances: what a serial port's pair, or a program's hold on
// the port, leaves behind when it is not closed.
[[nodiscard]] int serialPairDescriptors();
