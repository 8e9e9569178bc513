#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "BusBindings.h"
#include "MessageBoxEvent.h"
#include "OSX11ClientDriver.h"
#include "QualifiedAddressPayload.h"
#include "ScriptedDeviceServices.h"
#include "WxLoopTest.h"

class SimulatedHostController;
class SimulatedUsbHost;

// A bound client driver on its three simulated controllers, with a fake
// server behind it and the bus events it posts recorded. One unit of the
// driver's request time-outs is kUnit.
class OSX11ClientDriverFixture : public WxLoopTest {
protected:
    static constexpr std::uint16_t kConnection = 7;
    static constexpr auto kUnit = std::chrono::milliseconds { 100 };

    void SetUp() override;
    void TearDown() override;

    static SimulatedUsbHost& usbHost();
    // The system's side of the first controller, where bound devices go.
    SimulatedHostController& system();

    // Binds the device at the server's address on the first controller and
    // returns its port: the next one, unless the test knows it is another
    // (a port freed again). Without enumerate the system's first command of
    // the enumeration is refused, so the port holds the device and nothing
    // else has happened on it.
    std::uint8_t bindDevice(std::uint32_t address, std::uint8_t speedCode, bool enumerate,
        std::uint16_t connectionId = kConnection, std::optional<std::uint8_t> port = std::nullopt);

    // Returns once the driver has finished the commands answered so far:
    // an answer reaches the system before its handler has done what comes
    // after it, and the controller's commands are handled one at a time.
    void commandsHandled();

    // Shuts the driver down and lets it go; the test's end does it too.
    void shutDown();

    // What the driver posted on the bus.
    struct Recorder : wxEvtHandler {
        Recorder();
        void handleStopUsing(wxThreadEvent& event);
        void handleMessageBox(wxThreadEvent& event);
        std::vector<QualifiedAddressPayload> stopUsing;
        std::vector<MessageBoxEvent> messageBoxes;
        BusBindings bindings;
    };

    // Transfer buffers, which the controllers' threads write until the
    // driver is gone.
    std::vector<std::uint8_t> firstBuffer = std::vector<std::uint8_t>(512);
    std::vector<std::uint8_t> secondBuffer = std::vector<std::uint8_t>(512);
    std::vector<std::uint8_t> thirdBuffer = std::vector<std::uint8_t>(512);

    Recorder recorder;
    ScriptedDeviceServices services;
    std::unique_ptr<OSX11ClientDriver> driver;

private:
    std::uint8_t nextPort_ = 1;
};
