#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class SimulatedHostController;

// The serial port the system makes of a configured device's CDC data
// interface: a pseudo-terminal pair whose slave is the port. What a program
// writes to the port leaves as bulk OUT transfers on the device, and what the
// device returns on its bulk IN endpoint is written to the port, in order.
//
// An IN transfer is kept pending on the device while the port is open, so
// data arrive as soon as the device sends them; while nobody has the port
// open nothing is asked of the device, as a closed serial line reads
// nothing. Line settings (speed, raw mode) are the terminal's own and are
// accepted as they are.
//
// One thread of its own moves the data; it waits on the descriptors and on
// the transfers' completions, so neither direction ever blocks a thread of
// the controller or its driver. Destroying the bridge closes the pair,
// which a reader of the port sees as a hang-up, and removes the link.
class SerialPortBridge {
public:
    // The largest transfer each way: what one read of the port takes, and
    // what one IN transfer may bring back.
    static constexpr std::size_t kChunkBytes = 4096;

    // Opens the pair for the device's endpoints. linkPath, when not empty,
    // is made a symbolic link to the slave (its folder created as needed)
    // and becomes the port's path; else the slave's own path is. Null, with
    // the reason logged, when the system gives no pair or the link cannot
    // be made.
    [[nodiscard]] static std::unique_ptr<SerialPortBridge> open(SimulatedHostController& host,
        std::uint8_t deviceAddress, std::uint8_t bulkIn, std::uint8_t bulkOut, const std::string& linkPath);
    ~SerialPortBridge();

    SerialPortBridge(const SerialPortBridge&) = delete;
    SerialPortBridge& operator=(const SerialPortBridge&) = delete;
    SerialPortBridge(SerialPortBridge&&) = delete;
    SerialPortBridge& operator=(SerialPortBridge&&) = delete;

    // The path a program opens: the link, or the slave.
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    struct Descriptors;
    struct Buffer;

    SerialPortBridge(SimulatedHostController& host, std::uint8_t deviceAddress, std::uint8_t bulkIn,
        std::uint8_t bulkOut, std::unique_ptr<Descriptors> descriptors, std::string path, std::string link);

    void bridgeThreadRoutine();

    SimulatedHostController& host_;
    const std::uint8_t deviceAddress_;
    const std::uint8_t bulkIn_;
    const std::uint8_t bulkOut_;
    std::unique_ptr<Descriptors> descriptors_;
    const std::string path_;
    const std::string link_; // empty when the path is the slave itself
    std::thread thread_;
};
