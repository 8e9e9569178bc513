// The program's own KVM controller and dongle factory at the end of the
// real road: the stand-in server plays the emulator dongle, whose firmware
// is the scripted MIN peer; the application's client driver connects it to
// the simulated host, which makes its serial function a port; the dongle
// object opens that port and speaks MIN with the firmware through the
// driver, the connection and the server.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ClientCoreRoadFixture.h"
#include "FakeServerProcess.h"
#include "KVMIP.h"
#include "KVMIPDongleStatePayload.h"
#include "KVMIPEmulatorRequestPayload.h"
#include "KvmPartFactory.h"
#include "MessageType.h"
#include "OSXOSEventHelper.h"
#include "QualifiedAddressPayload.h"
#include "SerialPortEnd.h"
#include "SerialRegistry.h"
#include "StandInDeviceRecord.h"
#include "ThreadCount.h"

namespace {

constexpr std::uint32_t kDongleAddress = 12;

class DongleSerialRoadTest : public ClientCoreRoadFixture {
protected:
    void SetUp() override
    {
        ClientCoreRoadFixture::SetUp();
        KvmPartFactory::setMaker([this](Application& application) {
            auto made = KVMIP::create(application);
            kvm = dynamic_cast<KVMIP*>(made.get());
            return made;
        });
        startCore();
        OSXOSEventHelper::startSerialWatcher();
        connectToStandInServer();
    }

    void TearDown() override
    {
        OSXOSEventHelper::stopSerialWatcher();
        ClientCoreRoadFixture::TearDown();
        KvmPartFactory::setMaker({});
    }

    void useDongle()
    {
        ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
        ASSERT_NE(kvm, nullptr);
        ASSERT_TRUE(server->command("usb-device " + std::to_string(kDongleAddress) + " emulator"));
        ASSERT_TRUE(reportDevice(dongle));
        ASSERT_TRUE(pumpUntil([&] { return deviceItem(kDongleAddress).IsOk(); })) << dump();
        Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(kDongleAddress, kConnectionId));
        ASSERT_TRUE(pumpUntil([&] { return server->output().find("USB 12 BOUND") != std::string::npos; }))
            << server->output();
        StandInDevice used = dongle;
        used.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
        used.boundUuidFirst = kOurUuidFirst;
        ASSERT_TRUE(reportDevice(used));
        ASSERT_TRUE(pumpUntil([&] { return kvm->dongles().size() == 1; })) << server->output();
    }

    // The application frames the dongle's firmware received, as "id:hex".
    [[nodiscard]] std::vector<std::string> firmwareFrames() const
    {
        std::vector<std::string> frames;
        std::istringstream lines(server->output());
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("USB 12 MIN {\"event\":\"frame\","))
                continue;
            const auto field = [&](const std::string& name) {
                const std::size_t at = line.find("\"" + name + "\":");
                const std::size_t start = at + name.size() + 3;
                return line.substr(start, line.find_first_of(",}", start) - start);
            };
            std::string payload = field("payload");
            payload = payload.substr(1, payload.size() - 2);
            frames.push_back(field("id") + ":" + payload + (field("transport") == "true" ? "" : " plain"));
        }
        return frames;
    }

    [[nodiscard]] bool received(const std::string& frame) const
    {
        for (const std::string& seen : firmwareFrames()) {
            if (seen == frame)
                return true;
        }
        return false;
    }

    const StandInDevice dongle { .address = kDongleAddress,
        .product = "KVM Emulator",
        .idVendor = KVMIP::kVendor,
        .idProduct = KVMIP::kEmulatorDongle,
        .serial = "EMU0001",
        .interfaceClass = 2 };
    KVMIP* kvm = nullptr;
};

TEST_F(DongleSerialRoadTest, theDongleObjectSpeaksMinWithTheServersDongleThroughItsPort)
{
    BusSpy spy({ BUS_DONGLE_STATE });
    ASSERT_NO_FATAL_FAILURE(useDongle());

    // Its heartbeat reaches the firmware, as a transport frame.
    ASSERT_TRUE(pumpUntil([&] { return received("2:"); })) << server->output();

    // The firmware's state report reaches the dongle object.
    ASSERT_TRUE(server->command("usb-min 12 send 3 04"));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_DONGLE_STATE) == 1; })) << server->output();
    const auto state = spy.payload<KVMIPDongleStatePayload>(BUS_DONGLE_STATE);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->address, kDongleAddress);
    EXPECT_EQ(state->connectionId, kConnectionId);
    EXPECT_EQ(state->state, 0x04);

    // A keyboard report asked for on the bus: report id 1, the modifiers,
    // a reserved byte and six usages.
    KVMIPEmulatorRequestPayload keyboard;
    keyboard.connectionId = kConnectionId;
    keyboard.address = kDongleAddress;
    keyboard.modifiers = 0x22;
    keyboard.keys = { 0x04, 0x05, 0x06, 0x07, 0x08, 0x09 };
    Bus::post(BUS_EMULATOR_KEYBOARD_REPORT, keyboard);
    EXPECT_TRUE(pumpUntil([&] { return received("7:0122040506070809"); })) << server->output();
}

TEST_F(DongleSerialRoadTest, theServerTakingTheDongleBackClosesItsPortAndEndsTheDongleObject)
{
    const int pairsBefore = serialPairDescriptors();
    ASSERT_NO_FATAL_FAILURE(useDongle());
    ASSERT_TRUE(pumpUntil([&] { return received("2:"); })) << server->output();
    const int threadsWithDongle = threadsOfThisProcess();

    // The server unbinds the device and reports it free again.
    ASSERT_TRUE(server->command(
        "send " + std::to_string(MSG_UNBIND_ACK) + " 00000000 address=" + std::to_string(kDongleAddress)));
    ASSERT_TRUE(reportDevice(dongle));
    EXPECT_TRUE(pumpUntil([&] { return kvm->dongles().empty(); }));
    EXPECT_TRUE(pumpUntil([&] { return SerialRegistry::instance().calloutDevices().empty(); }));
    // The dongle object's six threads and the port's own have ended, and
    // nothing of the pair stays open.
    EXPECT_TRUE(pumpUntil([&] { return threadsOfThisProcess() <= threadsWithDongle - 7; }))
        << threadsOfThisProcess() << " threads, " << threadsWithDongle << " with the dongle";
    EXPECT_TRUE(pumpUntil([&] { return serialPairDescriptors() == pairsBefore; }));
}

} // namespace
