/*
 * Runs a real OSX11ClientDriver against a simulated USB host and checks which controller and port
 * a bound device gets, what that port reports, and what an unbind, a closed connection, a stop
 * request or a failed controller creation leaves behind. Server messages go in through
 * queueDriverMsg and are handled on the driver's own thread, so the tests pump the event loop
 * until an effect shows before they check it. What the driver posts for the rest of the client
 * arrives over the bus in a recorder. Each test has its own driver, but the simulated host is
 * shared and is reset around each test.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusBindings.h"
#include "ConnectionEvent.h"
#include "DiskUtility.h"
#include "FakeDriverServices.h"
#include "IOUSBHostCIPortStateMachine.h"
#include "IOUSBHostControllerInterface.h"
#include "LogCapture.h"
#include "Message.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "OSDeviceAddedPayload.h"
#include "OSX11ClientDriver.h"
#include "OsDeviceBoundEventPayload.h"
#include "QualifiedAddressPayload.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"
#include "SpeedAndPortCodes.h"
#include "WxLoopTest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kConnection = 1;
// The servers' speed codes in a bind acknowledgement.
constexpr std::uint8_t kLowSpeed = 0;
constexpr std::uint8_t kHighSpeed = 2;

// Descriptors as a server sends them after the bind status and speed: the
// device descriptor, then the configuration with its interfaces and
// endpoints.
Bytes deviceDescriptor(std::uint8_t deviceClass, std::uint8_t configurations = 1)
{
    // The 18 bytes of a USB device descriptor, two-byte values low byte first, so 0x00, 0x02 is
    // USB 2.00. The class sits at offset 4 and the number of configurations at offset 17.
    return { 18, 1, 0x00, 0x02, deviceClass, 0, 0, 64, 0x81, 0x07, 0x67, 0x55, 0x00, 0x01, 1, 2, 3,
        configurations };
}

Bytes configurationDescriptor(std::uint8_t interfaces, std::uint16_t total)
{
    // The total counts this descriptor and all that follow it in the configuration, and the caller
    // must work it out: 9 + 9 + 14 = 32 for the stick, 9 + 9 + 7 = 25 for the keyboard.
    return { 9, 2, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8), interfaces, 1, 0,
        0x80, 50 };
}

Bytes interfaceDescriptor(std::uint8_t number, std::uint8_t interfaceClass)
{
    // The class is at offset 5: 8 is mass storage, 3 a human interface device and 9 a hub.
    return { 9, 4, number, 0, 2, interfaceClass, 6, 0x50, 0 };
}

Bytes bulkEndpoints()
{
    // Two endpoint descriptors of seven bytes: endpoint 1 in and endpoint 2 out, both bulk (2)
    // with packets of 512 bytes (0, 2 low byte first).
    return { 7, 5, 0x81, 2, 0, 2, 0, 7, 5, 0x02, 2, 0, 2, 0 };
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes prefix(const Bytes& bytes, std::size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes stick()
{
    return join(
        { deviceDescriptor(0), configurationDescriptor(1, 32), interfaceDescriptor(0, 8), bulkEndpoints() });
}

Bytes keyboard()
{
    return join({ deviceDescriptor(0), configurationDescriptor(1, 25), interfaceDescriptor(0, 3),
        { 7, 5, 0x81, 3, 8, 0, 10 } });
}

// A bind acknowledgement as the connection passes it on to the driver.
std::unique_ptr<Message> bindAck(std::uint32_t address, std::uint8_t speedCode, const Bytes& descriptors)
{
    // kDescriptors counts from the start of the message, the payload length from byte 33, hence
    // the subtraction. The stick adds 18 + 32 = 50 descriptor bytes to the part in front of them.
    auto message = Message::create(MSG_BIND_ACK,
        static_cast<std::uint32_t>(MessageLayout::BindAck::kDescriptors - 33 + descriptors.size()));
    message->setDeviceAddress(address);
    EXPECT_TRUE(message->write<std::int32_t>(MessageLayout::BindAck::kStatus, 1));
    EXPECT_TRUE(message->write<std::uint8_t>(MessageLayout::BindAck::kSpeed, speedCode));
    std::copy(descriptors.begin(), descriptors.end(),
        message->bytes().begin() + static_cast<std::ptrdiff_t>(MessageLayout::BindAck::kDescriptors));
    return message;
}

std::unique_ptr<Message> unbindAck(std::uint32_t address)
{
    auto message = Message::create(MSG_UNBIND_ACK, 4);
    message->setDeviceAddress(address);
    return message;
}

std::unique_ptr<Message> setDeviceAddress(std::uint32_t address, std::int32_t systemAddress)
{
    // Two different addresses travel here: the header has the one the server knows the device by,
    // the payload the one the system gave it.
    auto message = Message::create(MSG_SET_DEVICE_ADDRESS, MessageLayout::SetDeviceAddress::kPayloadLength);
    message->setDeviceAddress(address);
    EXPECT_TRUE(message->write<std::int32_t>(MessageLayout::SetDeviceAddress::kAddress, systemAddress));
    return message;
}

// The texts that contain part, in their order.
std::vector<std::string> containing(const std::vector<std::string>& texts, const std::string& part)
{
    std::vector<std::string> out;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(out),
        [&](const std::string& text) { return text.find(part) != std::string::npos; });
    return out;
}

// The driver with a view of whether its thread is still to be joined.
class ProbedDriver : public OSX11ClientDriver {
public:
    using OSX11ClientDriver::OSX11ClientDriver;
    // A thread stays joinable after its function has returned, until it is joined. False therefore
    // means joined or not started, not merely finished.
    [[nodiscard]] bool driverThreadRunning() const { return driverThread.joinable(); }
};

// What the driver posts for the rest of the client.
class DriverPostRecorder : public wxEvtHandler {
public:
    DriverPostRecorder()
    {
        bindings_.bind(BUS_PERFORM_STOP_USING_DEVICE, &DriverPostRecorder::handleStop, this);
        bindings_.bind(BUS_SERIAL_DEVICE_BOUND, &DriverPostRecorder::handleBound, this);
    }

    std::vector<QualifiedAddressPayload> stops;
    std::vector<OsDeviceBoundEventPayload> bound;

private:
    void handleStop(wxThreadEvent& event)
    {
        if (auto payload = Bus::payload<QualifiedAddressPayload>(event))
            stops.push_back(*payload);
    }
    void handleBound(wxThreadEvent& event)
    {
        if (auto payload = Bus::payload<OsDeviceBoundEventPayload>(event))
            bound.push_back(*payload);
    }

    // Declared last and so destroyed first, before the vectors its handlers fill.
    BusBindings bindings_;
};

// A real driver on the simulated host. No server answers, so a device's
// enumeration fails after the shortened request time-outs; the port stays
// bound until the device is unbound.
class OSX11ClientDriverBindTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        // There is one host object for all tests, so injected failures and violations noted by an
        // earlier test must go before this one starts.
        host().resetInjections();
        host().clearViolations();
        // Disks a test mounted by hand outlive it in the one host object.
        for (const auto& disk : host().mountedDisks())
            static_cast<void>(host().unmountDisk(disk.bsdName));
        DiskUtility::clearHistory();
        services.addConnection(kConnection, { 4, 2, 0 });
        // Scales the driver's request time-outs down, so that the enumeration requests nobody
        // answers fail within milliseconds. Tests that need a request to stay pending set a longer
        // second again.
        driver->setRequestSecond(std::chrono::milliseconds(5));
    }

    void TearDown() override
    {
        // The driver is stopped and destroyed before the violations are read, so that mistakes
        // made while its controllers are torn down count too. Only then are the host's injections
        // cleared.
        driver->shutdownDriver();
        driver.reset();
        EXPECT_EQ(host().violations(), std::vector<std::string> {});
        host().resetInjections();
        WxLoopTest::TearDown();
    }

    static SimulatedUsbHost& host() { return SimulatedUsbHost::instance(); }

    // The three controllers created and their ports powered.
    void attach()
    {
        ASSERT_TRUE(driver->bindToDriver());
        // Binding relies on powered ports, so a test that binds calls this first and goes on only
        // when all three controllers have reported power.
        for (std::size_t index = 0; index < OSX11ClientDriver::kControllerCount; ++index) {
            ASSERT_NE(driver->hostController(index), nullptr);
            ASSERT_TRUE(driver->hostController(index)->host().waitForPowerOn());
        }
    }

    // Binds the device and waits until the driver thread has handled it.
    void bind(std::uint32_t address, std::uint8_t speedCode = kHighSpeed, const Bytes& descriptors = stick())
    {
        driver->queueDriverMsg(bindAck(address, speedCode, descriptors), kConnection);
        // The entry appears even when no port was free (its port is then 0), so this waits for the
        // handling and not for success. The address must not be bound already: its old entry would
        // end the wait at once.
        ASSERT_TRUE(pumpUntil([&] { return driver->devicePort(kConnection, address).has_value(); }));
    }

    // Unbinds the device and waits until the unbind has been handled: the
    // map entry goes first, under the lock the unbind holds to its end.
    void unbind(std::uint32_t address)
    {
        driver->queueDriverMsg(unbindAck(address), kConnection);
        ASSERT_TRUE(pumpUntil([&] { return !driver->devicePort(kConnection, address).has_value(); }));
    }

    [[nodiscard]] bool connected(std::size_t controller, std::uint8_t port) const
    {
        const auto interface = driver->hostController(controller);
        return interface && interface->portStateMachine(port)->connected();
    }

    LogCapture log;
    DriverPostRecorder recorder;
    FakeDriverServices services;
    // Declared after the services because its initialiser takes their address, and destroyed
    // before them, so the pointer it holds stays valid for its whole life.
    std::unique_ptr<ProbedDriver> driver = std::make_unique<ProbedDriver>(&services);
};

TEST(OSX11ClientDriverCapabilitiesTest, describeOneControllerAndFifteenPortsByteForByte)
{
    std::array<std::uint8_t, 256> expected {};
    const std::array<std::uint8_t, 8> controller { 0x00, 0xC0, 0x0F, 0x00, 0xC3, 0x00, 0x00, 0x00 };
    std::copy(controller.begin(), controller.end(), expected.begin());
    for (std::uint8_t port = 1; port <= 15; ++port) {
        const std::array<std::uint8_t, 8> message { 0x01, 0xC0, port, 0x00, 0x7D, 0x00, 0x00, 0x00 };
        // Each port's message starts at 16 times its number, so port 1 is at 16 and port 15 at
        // 240. Bytes not written here must be zero in the result as well.
        std::copy(message.begin(), message.end(), expected.begin() + 16 * port);
    }
    EXPECT_EQ(OSX11ClientDriver::controllerCapabilities(), expected);
}

TEST_F(OSX11ClientDriverBindTest, bindsFillControllersInOrderAndTheFortySixthIsGivenBack)
{
    attach();
    for (std::uint32_t address = 1; address <= 46; ++address)
        driver->queueDriverMsg(bindAck(address, kHighSpeed, keyboard()), kConnection);
    // The queue is handled in order, so an entry for the last address means that the 45 before it
    // are done.
    ASSERT_TRUE(pumpUntil([&] { return driver->devicePort(kConnection, 46).has_value(); }));

    const auto first = driver->portView(0, 1);
    EXPECT_EQ(first.connectionId, kConnection);
    EXPECT_EQ(first.deviceAddress, 1U);
    EXPECT_EQ(first.portStatus, 0x300U) << "high speed, link state U0";
    EXPECT_EQ(driver->devicePort(kConnection, 1), 1);
    EXPECT_EQ(driver->portView(0, 15).deviceAddress, 15U);
    // Ports fill controller by controller, fifteen each. Address 16 is the first after controller
    // 0 is full and gets port 1 of controller 1; address 45 = 3 x 15 gets the very last port.
    EXPECT_EQ(driver->portView(1, 1).deviceAddress, 16U);
    EXPECT_EQ(driver->devicePort(kConnection, 16), 1) << "port 1 of the second controller";
    EXPECT_EQ(driver->portView(2, 15).deviceAddress, 45U);
    EXPECT_TRUE(connected(1, 1));

    EXPECT_EQ(driver->devicePort(kConnection, 46), 0) << "recorded without a port until its unbind";
    EXPECT_EQ(driver->boundDeviceCount(), 46U);
    EXPECT_EQ(containing(log.messages(wxLOG_Error), "virtual ports"),
        std::vector<std::string> { "There are no more virtual ports available, all 45 in-use" });
    // The device without a port is given back by a request to stop using it, posted over the bus
    // and so seen only while the loop is pumped.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.stops.empty(); }));
    EXPECT_EQ(recorder.stops.front().address, 46U);
    EXPECT_EQ(recorder.stops.front().connectionId, kConnection);

    unbind(46);
    // Device 46 had an entry but no port. Its unbind removes the entry, finds no port to
    // disconnect and logs that; the loop below shows that no other device lost its port over it.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Did not find device to unbind!"); }));
    EXPECT_EQ(driver->boundDeviceCount(), 45U);
    for (std::size_t controller = 0; controller < 3; ++controller)
        for (std::uint8_t port = 1; port <= 15; ++port)
            EXPECT_TRUE(connected(controller, port)) << "hc " << controller << " port " << int { port };
}

struct SpeedRow {
    const char* name;
    std::uint8_t speedCode;
    std::uint8_t speedField;
};

class OSX11ClientDriverSpeedTest : public OSX11ClientDriverBindTest,
                                   public ::testing::WithParamInterface<SpeedRow> { };

TEST_P(OSX11ClientDriverSpeedTest, aBoundPortReportsTheServersSpeedOnAnEmptyStatusWord)
{
    attach();
    ASSERT_EQ(driver->portView(0, 1).portStatus, kPoweredEmpty);
    bind(3, GetParam().speedCode, keyboard());
    // Link state 0 (U0) replaces the powered port's 5; the speed field
    // holds the system's number for the speed.
    EXPECT_EQ(driver->portView(0, 1).portStatus, std::uint32_t { GetParam().speedField } << 8);
    EXPECT_TRUE(connected(0, 1));
}

INSTANTIATE_TEST_SUITE_P(OSX11ClientDriver, OSX11ClientDriverSpeedTest,
    ::testing::Values(SpeedRow { .name = "lowSpeed", .speedCode = 0, .speedField = 2 },
        SpeedRow { .name = "fullSpeed", .speedCode = 1, .speedField = 1 },
        SpeedRow { .name = "highSpeed", .speedCode = 2, .speedField = 3 },
        SpeedRow { .name = "superSpeed", .speedCode = 3, .speedField = 4 },
        SpeedRow { .name = "anUnknownCodeIsSuperSpeed", .speedCode = 9, .speedField = 4 }),
    [](const ::testing::TestParamInfo<SpeedRow>& info) { return std::string(info.param.name); });

struct MassStorageRow {
    const char* name;
    Bytes descriptors;
    bool massStorage;
};

class OSX11ClientDriverMassStorageTest : public OSX11ClientDriverBindTest,
                                         public ::testing::WithParamInterface<MassStorageRow> { };

TEST_P(OSX11ClientDriverMassStorageTest, onlyAPlainSingleInterfaceMassStorageDeviceIsRecorded)
{
    attach();
    bind(4, kHighSpeed, GetParam().descriptors);
    // The optional tells two states apart: no value means the device is not recorded as mass
    // storage, 0 means it is recorded but the system has not yet numbered it.
    if (GetParam().massStorage)
        EXPECT_EQ(driver->massStorageAddress(kConnection, 4), 0U) << "the system has given no address yet";
    else
        EXPECT_EQ(driver->massStorageAddress(kConnection, 4), std::nullopt);
    EXPECT_EQ(driver->devicePort(kConnection, 4), 1) << "bound like any other device";
}

// The rows probe the walk through the descriptors. The four-byte descriptor before the
// configuration must be stepped over by its length, while a length of 0 could not move the walk on
// and has to end it. The cuts fall at 10, inside the 18-byte device descriptor, at 21, three bytes
// into the configuration, and at 18 + 9 + 5 = 32, just before the class byte of the interface.
// Each cut must give "not mass storage" and still bind the device.
INSTANTIATE_TEST_SUITE_P(OSX11ClientDriver, OSX11ClientDriverMassStorageTest,
    ::testing::Values(MassStorageRow { .name = "stick", .descriptors = stick(), .massStorage = true },
        MassStorageRow { .name = "stickWithAnotherDescriptorBeforeItsConfiguration",
            .descriptors = join({ deviceDescriptor(0), { 4, 0x0F, 0, 0 }, configurationDescriptor(1, 32),
                interfaceDescriptor(0, 8), bulkEndpoints() }),
            .massStorage = true },
        MassStorageRow { .name = "compositeWithTwoInterfaces",
            .descriptors = join({ deviceDescriptor(0), configurationDescriptor(2, 41),
                interfaceDescriptor(0, 8), bulkEndpoints(), interfaceDescriptor(1, 3) }),
            .massStorage = false },
        MassStorageRow { .name = "hub",
            .descriptors = join({ deviceDescriptor(9), configurationDescriptor(1, 25),
                interfaceDescriptor(0, 9), { 7, 5, 0x81, 3, 1, 0, 12 } }),
            .massStorage = false },
        MassStorageRow { .name = "keyboard", .descriptors = keyboard(), .massStorage = false },
        MassStorageRow { .name = "twoConfigurations",
            .descriptors = join({ deviceDescriptor(0, 2), configurationDescriptor(1, 32),
                interfaceDescriptor(0, 8), bulkEndpoints() }),
            .massStorage = false },
        MassStorageRow { .name = "cutShortInTheDeviceDescriptor",
            .descriptors = prefix(stick(), 10),
            .massStorage = false },
        MassStorageRow {
            .name = "cutShortInTheConfiguration", .descriptors = prefix(stick(), 21), .massStorage = false },
        MassStorageRow { .name = "cutShortBeforeTheInterfaceClass",
            .descriptors = prefix(stick(), 18 + 9 + 5),
            .massStorage = false },
        MassStorageRow { .name = "aZeroLengthEndsTheWalk",
            .descriptors = join({ deviceDescriptor(0), { 0, 0x0F, 0, 0 }, configurationDescriptor(1, 32),
                interfaceDescriptor(0, 8), bulkEndpoints() }),
            .massStorage = false },
        MassStorageRow { .name = "noDescriptorsAtAll", .descriptors = {}, .massStorage = false }),
    [](const ::testing::TestParamInfo<MassStorageRow>& info) { return std::string(info.param.name); });

TEST_F(OSX11ClientDriverBindTest, aSecondBindOfTheSameDeviceTakesASecondPortAndItsUnbindFreesTheFirst)
{
    attach();
    bind(5);
    // Queued directly because bind would return at once: device 5 already has an entry. The record
    // of port 2 is what shows that the second bind was handled.
    driver->queueDriverMsg(bindAck(5, kHighSpeed, stick()), kConnection);
    ASSERT_TRUE(pumpUntil([&] { return driver->portView(0, 2).deviceAddress == 5; }));
    EXPECT_EQ(driver->devicePort(kConnection, 5), 1) << "the first port is kept";
    EXPECT_EQ(driver->boundDeviceCount(), 1U);

    unbind(5);
    EXPECT_FALSE(connected(0, 1)) << "the first port found in order is disconnected";
    EXPECT_TRUE(connected(0, 2));
}

struct UnbindRow {
    const char* name;
    bool connectionCloses; // else the server sends its own unbind
};

class OSX11ClientDriverUnbindTest : public OSX11ClientDriverBindTest,
                                    public ::testing::WithParamInterface<UnbindRow> { };

TEST_P(OSX11ClientDriverUnbindTest, anUnbindDisconnectsThePortAndTheSystemFreesIt)
{
    attach();
    bind(6);
    SimulatedHostController& system = driver->hostController(0)->host();
    EXPECT_EQ(system.waitForDevice(1), std::nullopt) << "no server answers the enumeration";

    if (GetParam().connectionCloses) {
        ConnectionEvent closed;
        closed.connectionId = kConnection;
        closed.state = ConnectionEvent::kStateClosed;
        Bus::post(BUS_CONNECTION_EVENT, closed);
        // The closing comes as an event on the bus, with no unbind message from the server, so the
        // loop has to be pumped until the driver has disconnected the port by itself.
        ASSERT_TRUE(pumpUntil([&] { return !connected(0, 1); }));
    } else {
        unbind(6);
        EXPECT_FALSE(connected(0, 1));
    }
    // Disconnecting is only the first half. The system must let go of the device and the driver
    // must handle its destroy before the port reads as powered and empty, and the bind of device 7
    // below expects port 1 only after that.
    ASSERT_TRUE(system.waitForNoDevice(1));
    ASSERT_TRUE(pumpUntil([&] { return driver->portView(0, 1).portStatus == kPoweredEmpty; }))
        << "the device's destroy frees the port";
    const auto port = driver->portView(0, 1);
    EXPECT_FALSE(port.hasDevice);
    EXPECT_EQ(port.deviceAddress, 6U) << "the record keeps its device until the port is bound again";
    EXPECT_EQ(driver->devicePort(kConnection, 6), std::nullopt);
    EXPECT_FALSE(log.contains("Did not find device to unbind!"));

    bind(7, kLowSpeed, keyboard());
    EXPECT_EQ(driver->devicePort(kConnection, 7), 1) << "the freed port is the first free one again";
    EXPECT_EQ(driver->portView(0, 1).portStatus, 0x200U);
}

INSTANTIATE_TEST_SUITE_P(OSX11ClientDriver, OSX11ClientDriverUnbindTest,
    ::testing::Values(UnbindRow { .name = "byTheServer", .connectionCloses = false },
        UnbindRow { .name = "becauseTheConnectionClosed", .connectionCloses = true }),
    [](const ::testing::TestParamInfo<UnbindRow>& info) { return std::string(info.param.name); });

TEST_F(OSX11ClientDriverBindTest, anUnbindPassesOverAPortItReleasedThatTheSystemStillTearsDown)
{
    // Requests wait their whole time-out: the system's thread stays in the
    // first device's port reset and tears nothing down meanwhile.
    driver->setRequestSecond(std::chrono::milliseconds(1000));
    attach();
    bind(5);
    ASSERT_TRUE(pumpUntil([&] { return driver->pendingRequestCount() == 1; })) << "the port reset waits";

    // The server ends the use and binds the device again at once; its
    // first port still has its speed, so the second binding takes port 2.
    driver->queueDriverMsg(unbindAck(5), kConnection);
    driver->queueDriverMsg(bindAck(5, kHighSpeed, keyboard()), kConnection);
    // Ports 1 and 2 both carry the record of device 5 now. This unbind must skip port 1, which is
    // disconnected but not yet torn down, and release port 2; stopping at the first match would
    // leave port 2 connected.
    driver->queueDriverMsg(unbindAck(5), kConnection);
    // Also marks the end of the queue: once device 6 has its entry, the messages before it are
    // handled. It gets port 3 because neither of the two released ports is free yet.
    bind(6, kHighSpeed, keyboard());
    EXPECT_EQ(driver->portView(0, 2).deviceAddress, 5U);
    EXPECT_EQ(driver->devicePort(kConnection, 6), 3);
    EXPECT_FALSE(connected(0, 1));
    EXPECT_FALSE(connected(0, 2)) << "the port of the binding still in place is the one released";
    EXPECT_FALSE(log.contains("Did not find device to unbind!"));
}

TEST_F(OSX11ClientDriverBindTest, anUnbindOfADeviceWithoutAPortIsLoggedAndChangesNoPort)
{
    attach();
    bind(8);
    unbind(9);
    // Device 9 never had an entry, so the wait inside unbind is over at once; the log line is the
    // sign that the driver thread has dealt with the message.
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Did not find device to unbind!"); }));
    EXPECT_TRUE(connected(0, 1));
    EXPECT_EQ(driver->devicePort(kConnection, 8), 1);
}

TEST_F(OSX11ClientDriverBindTest, theSystemsAddressIsRecordedOnlyForAMassStorageDevice)
{
    attach();
    bind(10, kHighSpeed, stick());
    bind(11, kHighSpeed, keyboard());
    // This call runs on the test's own thread, unlike the queued binds, so the result can be read
    // straight after it.
    driver->handleDriverRxMsg(setDeviceAddress(10, 7), kConnection);
    driver->handleDriverRxMsg(setDeviceAddress(11, 7), kConnection);
    EXPECT_EQ(driver->massStorageAddress(kConnection, 10), 7U);
    EXPECT_EQ(driver->massStorageAddress(kConnection, 11), std::nullopt);
}

TEST_F(OSX11ClientDriverBindTest, beforeUnbindForgetsAMassStorageDeviceOnceAndIgnoresOthers)
{
    attach();
    bind(12, kHighSpeed, stick());
    bind(13, kHighSpeed, keyboard());

    driver->beforeDeviceUnbind(13, kConnection);
    EXPECT_EQ(driver->massStorageAddress(kConnection, 12), 0U);

    driver->beforeDeviceUnbind(12, kConnection);
    EXPECT_EQ(driver->massStorageAddress(kConnection, 12), std::nullopt);
    // An unbind may be announced again for a device already forgotten; the second call must change
    // nothing.
    driver->beforeDeviceUnbind(12, kConnection);
    EXPECT_EQ(driver->massStorageAddress(kConnection, 12), std::nullopt);
}

TEST_F(OSX11ClientDriverBindTest, beforeUnbindUnmountsTheDisksOfThatDeviceAloneAsArgumentVectors)
{
    attach();
    bind(1, kHighSpeed, stick());
    // Keyboards take ports 2 to 15 of the first controller, which pushes the second stick to port
    // 1 of the next one. Both sticks then share port number and system address, and only the
    // controller's location tells their disks apart.
    for (std::uint32_t address = 2; address <= 15; ++address)
        driver->queueDriverMsg(bindAck(address, kHighSpeed, keyboard()), kConnection);
    bind(16, kHighSpeed, stick());
    ASSERT_EQ(driver->portView(1, 1).deviceAddress, 16U);
    // The system numbers a device by its port: both sticks have address 1.
    driver->handleDriverRxMsg(setDeviceAddress(1, 1), kConnection);
    driver->handleDriverRxMsg(setDeviceAddress(16, 1), kConnection);
    const std::uint32_t first = driver->hostController(0)->locationId();
    const std::uint32_t second = driver->hostController(1)->locationId();
    const std::string data = host().mountDisk(first, 1);
    const std::string backup = host().mountDisk(first, 1);
    const std::string other = host().mountDisk(second, 1);
    DiskUtility::clearHistory();

    driver->beforeDeviceUnbind(1, kConnection);
    // Each command is compared as a list of separate arguments, one per disk and in mounting
    // order. The third disk has the same address at another location and must not appear.
    EXPECT_EQ(DiskUtility::history(),
        (std::vector<std::vector<std::string>> { { "diskutil", "unmountDisk", "/dev/" + data },
            { "diskutil", "unmountDisk", "/dev/" + backup } }));
    const auto mounted = host().mountedDisks();
    ASSERT_EQ(mounted.size(), 1U);
    EXPECT_EQ(mounted.front().bsdName, other) << "the other stick's disk stays";
    EXPECT_EQ(driver->massStorageAddress(kConnection, 1), std::nullopt);
    EXPECT_EQ(driver->massStorageAddress(kConnection, 16), 1U);

    DiskUtility::clearHistory();
    driver->beforeDeviceUnbind(1, kConnection);
    EXPECT_TRUE(DiskUtility::history().empty()) << "a second call finds nothing to do";
}

TEST_F(OSX11ClientDriverBindTest, aStickWhoseAddressNeverArrivedHasNoDisksUnmounted)
{
    attach();
    bind(1, kHighSpeed, stick());
    // The disk is mounted under address 1, but without a setDeviceAddress message the stick's
    // record still holds 0, so no disk may be matched to it.
    const std::string disk = host().mountDisk(driver->hostController(0)->locationId(), 1);
    DiskUtility::clearHistory();
    driver->beforeDeviceUnbind(1, kConnection);
    EXPECT_TRUE(DiskUtility::history().empty());
    EXPECT_EQ(driver->massStorageAddress(kConnection, 1), std::nullopt) << "the record goes all the same";
    ASSERT_EQ(host().mountedDisks().size(), 1U);
    EXPECT_EQ(host().mountedDisks().front().bsdName, disk);
}

TEST_F(OSX11ClientDriverBindTest, aSystemDeviceIsMatchedByTheControllerAndPortItHangsOff)
{
    attach();
    // The two vendor numbers differ so that the posted result shows which device's record was
    // looked up.
    FakeDriverServices::Device onFirst;
    onFirst.idVendor = 0x1111;
    services.addDevice(kConnection, 1, onFirst);
    FakeDriverServices::Device onSecond;
    onSecond.idVendor = 0x2222;
    services.addDevice(kConnection, 16, onSecond);
    for (std::uint32_t address = 1; address <= 16; ++address)
        driver->queueDriverMsg(bindAck(address, kHighSpeed, keyboard()), kConnection);
    ASSERT_TRUE(pumpUntil([&] { return driver->devicePort(kConnection, 16).has_value(); }));
    // Makes sure of the ambiguity the test is about: with equal port numbers, only the
    // controller's location can decide between devices 1 and 16.
    ASSERT_EQ(driver->devicePort(kConnection, 1), driver->devicePort(kConnection, 16)) << "both on port 1";

    OSDeviceAddedPayload added;
    added.name = "/dev/cu.usbmodem2";
    added.port = 1;
    added.controllerLocation = driver->hostController(1)->locationId();
    Bus::post(BUS_OS_SERIAL_DEVICE_ADDED, added);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.bound.empty(); }));
    EXPECT_EQ(recorder.bound.front().address, 16U);
    EXPECT_EQ(recorder.bound.front().idVendor, std::uint16_t { 0x2222 });

    // A system device of a port whose device has left matches nothing.
    recorder.bound.clear();
    unbind(16);
    // The same notice with the first controller's location must still find device 1. This shows
    // that matching works after the unbind, so the silence for the second controller further down
    // has a meaning.
    added.controllerLocation = driver->hostController(0)->locationId();
    Bus::post(BUS_OS_SERIAL_DEVICE_ADDED, added);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.bound.empty(); }));
    EXPECT_EQ(recorder.bound.front().address, 1U);
    recorder.bound.clear();
    added.controllerLocation = driver->hostController(1)->locationId();
    Bus::post(BUS_OS_SERIAL_DEVICE_ADDED, added);
    // That nothing arrives cannot be waited for with a condition, so the loop is pumped for a
    // fixed time.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(recorder.bound.empty());
}

TEST_F(OSX11ClientDriverBindTest, theStopRequestEndsTheThreadBeforeTheMessagesBehindIt)
{
    attach();
    driver->queueDriverMsg(bindAck(20, kHighSpeed, keyboard()), kConnection);
    // A null message is the stop request and keeps its place in the queue: device 20 in front of
    // it is still bound, device 21 behind it is not. shutdownDriver joins the thread, so the
    // entries are final and need no pumping.
    driver->queueDriverMsg(nullptr, 0);
    driver->queueDriverMsg(bindAck(21, kHighSpeed, keyboard()), kConnection);
    driver->shutdownDriver();
    EXPECT_FALSE(driver->driverThreadRunning());
    EXPECT_EQ(driver->devicePort(kConnection, 20), 1);
    EXPECT_EQ(driver->devicePort(kConnection, 21), std::nullopt);
}

TEST_F(OSX11ClientDriverBindTest, aClosedConnectionNoticeCompletesNoRequestEvenTheFirst)
{
    // Long enough that the request below does not time out before its answer has been queued.
    driver->setRequestSecond(std::chrono::milliseconds(1000));
    attach();
    auto request = Message::create(MSG_PORT_RESET, 0);
    request->setDeviceAddress(30);
    // submitDriverRequest blocks until the reply, so it runs on a thread of its own while the test
    // plays the server. The lambda is mutable because it moves the captured message out.
    auto reply = std::async(std::launch::async, [&, request = std::move(request)]() mutable {
        return driver->submitDriverRequest(std::move(request), kConnection, 7, 0, 1, 0);
    });
    // The request is registered before it is sent; wait for the sending.
    std::vector<std::pair<std::uint16_t, std::unique_ptr<Message>>> sent;
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& message : services.takeSent())
            sent.push_back(std::move(message));
        return !sent.empty();
    }));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(driver->pendingRequestCount(), 1U);
    EXPECT_EQ(sent.front().second->requestTag(), 0U) << "the first request of the driver";

    // Neither this notice nor the answer sets a request tag, and the waiting request has tag 0. A
    // match by tag alone would let the notice, which is queued first, complete the request, so its
    // type has to keep it out.
    auto closed = Message::create(MSG_DRIVER_CONNECTION_CLOSED, 0);
    closed->setDeviceAddress(kConnection);
    driver->queueDriverMsg(std::move(closed), kConnection);
    auto answer = Message::create(MSG_PORT_RESET_ACK, 4);
    answer->setDeviceAddress(30);
    EXPECT_TRUE(answer->write<std::int32_t>(MessageLayout::StatusReply::kStatus, 0));
    driver->queueDriverMsg(std::move(answer), kConnection);

    const auto received = reply.get();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->type(), MSG_PORT_RESET_ACK)
        << "the notice queued before it was not taken as the reply";
    EXPECT_EQ(driver->pendingRequestCount(), 0U);
}

TEST_F(OSX11ClientDriverBindTest, interestMessagesAreLoggedAndTheControllerExceptionAsAnError)
{
    attach();
    // 0xE0000010 is 3758096400 in decimal, the form the log line uses. This ordinary message must
    // be logged but not as an error, which the count of one error below confirms.
    driver->hostController(2)->notifyInterest(0xE0000010, nullptr);
    int marker = 0;
    driver->hostController(0)->notifyInterest(0xE0005002, &marker);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("PLEASE EXIT AND RESTART THIS CLIENT"); }));
    EXPECT_TRUE(log.contains("interestHandler mt=3758096400"));
    const auto errors = containing(log.messages(wxLOG_Error), "interestHandler");
    ASSERT_EQ(errors.size(), 1U);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with these words.
    EXPECT_EQ(errors.front().rfind("interestHandler kUSBHostMessageControllerException ", 0), 0U)
        << errors.front();
    EXPECT_NE(errors.front().find(". PLEASE EXIT AND RESTART THIS CLIENT"), std::string::npos);
}

struct CreateFailureRow {
    const char* name;
    unsigned failingController;
};

class OSX11ClientDriverCreateFailureTest : public OSX11ClientDriverBindTest,
                                           public ::testing::WithParamInterface<CreateFailureRow> { };

TEST_P(OSX11ClientDriverCreateFailureTest, aControllerThatCannotBeCreatedUndoesTheOthers)
{
    constexpr long kCode = 0xE00002BE;
    // The argument counts the controllers that still succeed: with 2, controllers 0 and 1 are
    // created, the third fails, and both earlier ones must be destroyed again.
    host().failControllerCreateAfter(GetParam().failingController, kCode);
    EXPECT_FALSE(driver->bindToDriver());
    for (std::size_t index = 0; index < OSX11ClientDriver::kControllerCount; ++index)
        EXPECT_EQ(driver->hostController(index), nullptr);
    EXPECT_TRUE(host().controllers().empty()) << "the controllers made before are destroyed";
    // A failed bindToDriver must leave no thread to join. The shutdownDriver call in TearDown
    // still follows and has to cope with a driver in this state.
    EXPECT_FALSE(driver->driverThreadRunning());
    // The code appears in decimal, 3758097086 for 0xE00002BE, and the controller is numbered from
    // 0.
    const std::string expected = "Error " + std::to_string(kCode) + " creating Host Controller "
        + std::to_string(GetParam().failingController)
        + ", The controller could not be created (Injected by a test)";
    EXPECT_EQ(containing(log.messages(wxLOG_Error), "creating Host Controller"),
        std::vector<std::string> { expected });
}

INSTANTIATE_TEST_SUITE_P(OSX11ClientDriver, OSX11ClientDriverCreateFailureTest,
    ::testing::Values(CreateFailureRow { .name = "first", .failingController = 0 },
        CreateFailureRow { .name = "second", .failingController = 1 },
        CreateFailureRow { .name = "third", .failingController = 2 }),
    [](const ::testing::TestParamInfo<CreateFailureRow>& info) { return std::string(info.param.name); });

} // namespace
