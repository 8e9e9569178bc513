#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "OSX11ClientDriver.h"
#include "ScriptedUsbServer.h"
#include "SimulatedHostController.h"
#include "SimulatedTransfer.h"
#include "SimulatedTransferResult.h"

class IOUSBHostControllerInterface;

// A client driver on the simulated host with one device of the scripted
// server in use: the device is bound, enumerated and configured on port 1
// of the first controller before a test body runs. One second of a
// request's time-out lasts kSecond here.
class UsedDeviceRig : public ::testing::Test {
protected:
    static constexpr auto kSecond = std::chrono::milliseconds { 100 };
    static constexpr std::uint8_t kBulkOut = 0x02;
    static constexpr std::uint8_t kBulkIn = 0x81;
    static constexpr std::uint8_t kInterruptIn = 0x83;

    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] SimulatedHostController& host();
    // Sends the bind acknowledgement and waits for the enumeration.
    void useDevice();
    // The transfer's result, waiting for it.
    [[nodiscard]] std::optional<SimulatedTransferResult> wait(
        const std::shared_ptr<SimulatedTransfer>& transfer);
    // The result only when the transfer has already ended.
    [[nodiscard]] std::optional<SimulatedTransferResult> resultNow(
        const std::shared_ptr<SimulatedTransfer>& transfer);
    // Answers a script that keeps every request of one endpoint unanswered.
    [[nodiscard]] static ScriptedUsbServer::Script silentOn(std::uint8_t endpoint);

    LogCapture log;
    ScriptedUsbServer server;
    std::unique_ptr<OSX11ClientDriver> driver;
    std::shared_ptr<IOUSBHostControllerInterface> controller;
    std::uint8_t address = 0; // the device's address on the simulated host
};

// Little-endian field of a request copied from the wire.
[[nodiscard]] std::uint32_t wireField(
    const ScriptedUsbServer::Bytes& bytes, std::size_t offset, std::size_t width = 4);
// Bytes counting up from seed, so a shifted or truncated copy shows.
[[nodiscard]] std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 1);
