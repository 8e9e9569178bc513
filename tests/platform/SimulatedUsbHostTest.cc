/*
 * Runs a scripted controller driver against a simulated USB host and checks what each side sees.
 * Most fixture tests first bring a device through enumeration, then submit transfers, wait for
 * their results and compare bytes, lengths and status. The host also keeps a list of rule
 * violations: tests of correct behaviour expect it empty, while tests of deliberate misuse look
 * for a particular text in it. That host is one shared instance, so injected failures and recorded
 * violations must be reset between tests. The tests at the end need no running controller and feed
 * byte blocks straight to the capability check and the descriptor walk.
 */
#include <algorithm>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOUSBGetNextDescriptorWithType.h"
#include "IOUSBHostCIEndpointStateMachine.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "ScriptedControllerDriver.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"

namespace {

// The first test expects the device's address to equal this port number.
constexpr std::uint8_t kDevicePort = 3;
// Used mostly where a wait is expected to run out, so it is time those tests really spend. A
// longer value slows them; a very short one could miss a transfer that wrongly completes a little
// late.
constexpr auto kShortWait = std::chrono::milliseconds { 200 };

// Matches a part of each text, so a test need not repeat the whole wording of a violation.
bool anyContains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(),
        [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

class SimulatedUsbHostTest : public ::testing::Test {
protected:
    // The host instance outlives each test. An injection that was never used up, or a violation
    // provoked on purpose, would otherwise show up in the next test.
    void SetUp() override
    {
        host().resetInjections();
        host().clearViolations();
    }

    static SimulatedUsbHost& host() { return SimulatedUsbHost::instance(); }
    // Reached through the driver's controller, so the tests call it only after driver.create().
    SimulatedHostController& system() { return driver.controller().host(); }

    // A powered controller with a configured device on kDevicePort.
    std::uint8_t enumerated()
    {
        // EXPECT is used here because the ASSERT macros return without a value and do not compile
        // in a function that returns one. If no address arrives the result is 0, which USB
        // reserves for devices that have not been addressed yet.
        EXPECT_TRUE(driver.create());
        EXPECT_TRUE(system().waitForPowerOn());
        driver.connect(kDevicePort);
        const auto address = system().waitForDevice(kDevicePort);
        EXPECT_TRUE(address.has_value());
        return address.value_or(0);
    }

    // Buffers outlive the controller, whose threads write into them.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(512);
    // For tests with two transfers that must not share memory, such as one still pending while
    // another has already used the first buffer.
    std::vector<std::uint8_t> second = std::vector<std::uint8_t>(512);
    // Members are destroyed in reverse order of declaration, so the driver must stay below both
    // buffers: it then goes first, while the memory its transfers use still exists.
    ScriptedControllerDriver driver;
};

TEST_F(SimulatedUsbHostTest, enumeratesAConnectedDeviceAndCarriesAControlTransfer)
{
    const std::uint8_t address = enumerated();
    EXPECT_EQ(address, kDevicePort);

    const auto device = system().device(kDevicePort);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->state, SimulatedHostDevice::State::Configured);
    EXPECT_EQ(device->speed, 3);
    EXPECT_EQ(device->deviceDescriptor, ScriptedControllerDriver::deviceDescriptor());
    EXPECT_EQ(device->configuration, ScriptedControllerDriver::configuration());
    // The alternate setting's endpoint is not created.
    EXPECT_EQ(device->endpoints,
        (std::vector<std::uint8_t> { 0x00, ScriptedControllerDriver::kBulkIn,
            ScriptedControllerDriver::kBulkOut, ScriptedControllerDriver::kInterruptIn }));

    // The whole command sequence is compared, so an added, lost or reordered command fails the
    // test. It has 2 + 15 + 4 + 4 = 25 entries, with the port status read on both sides of the
    // reset.
    std::vector<std::uint8_t> expected { IOUSBHostCIMessageTypeControllerPowerOn,
        IOUSBHostCIMessageTypeControllerStart };
    expected.insert(expected.end(), 15, IOUSBHostCIMessageTypePortPowerOn);
    expected.insert(expected.end(),
        { IOUSBHostCIMessageTypePortStatus, IOUSBHostCIMessageTypePortReset, IOUSBHostCIMessageTypePortStatus,
            IOUSBHostCIMessageTypeDeviceCreate });
    // One create for each entry of the endpoint list above, the default control endpoint 0x00
    // included.
    expected.insert(expected.end(), 4, IOUSBHostCIMessageTypeEndpointCreate);
    EXPECT_EQ(driver.commandsSeen(), expected);

    // 18 bytes is the size of a standard device descriptor, so the result must report 18 although
    // the buffer has room for 512.
    const auto result = system().controlTransfer(
        address, UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18), buffer);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 18 }));
    EXPECT_TRUE(std::equal(
        buffer.begin(), buffer.begin() + 18, ScriptedControllerDriver::deviceDescriptor().begin()));
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

TEST_F(SimulatedUsbHostTest, carriesBulkAndInterruptTransfersInPlace)
{
    const std::uint8_t address = enumerated();

    // The device sends less than the 512 bytes asked for. A short transfer still counts as
    // success, and the result carries the real length, 13.
    EXPECT_EQ(system().transfer(address, ScriptedControllerDriver::kBulkIn, buffer),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 13 }));
    // Index 12 is the last of the 13 bytes, so this shows that the data reached the caller's own
    // buffer right to its end.
    EXPECT_EQ(buffer[12], 12);

    std::vector<std::uint8_t> out { 1, 2, 3, 4, 5 };
    EXPECT_EQ(system().transfer(address, ScriptedControllerDriver::kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 5 }));
    EXPECT_EQ(driver.bulkOutReceived(), out);

    // Submitting returns a handle at once, without waiting for the device to have data.
    const auto report = system().submitTransfer(
        address, ScriptedControllerDriver::kInterruptIn, std::span(second).first(8));
    ASSERT_TRUE(report);
    // A wait that runs out gives no result but leaves the transfer queued, which is why the same
    // handle can be waited for again below.
    EXPECT_FALSE(system().wait(report, kShortWait)) << "no report was queued yet";
    // Three bytes answer a request for eight, so the pending transfer ends with success and length
    // 3.
    driver.queueInterruptReport({ 9, 8, 7 });
    EXPECT_EQ(system().wait(report), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 3 }));
    EXPECT_EQ(second[0], 9);
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

TEST_F(SimulatedUsbHostTest, transfersOfOneEndpointCompleteInQueueOrder)
{
    const std::uint8_t address = enumerated();
    // The first 32 bytes are all different, so pieces that arrive in the wrong order cannot go
    // unnoticed.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i);
    std::vector<std::shared_ptr<SimulatedTransfer>> transfers;
    // Piece i covers bytes i * 4 to i * 4 + 3, for example 8 to 11 for i = 2. All eight are
    // submitted before the first wait, so that several can be queued together.
    for (std::size_t i = 0; i < 8; ++i)
        transfers.push_back(system().submitTransfer(
            address, ScriptedControllerDriver::kBulkOut, std::span(buffer).subspan(i * 4, 4)));
    // Waiting for each piece first makes sure the driver's record is complete before it is
    // compared.
    for (const auto& transfer : transfers)
        ASSERT_TRUE(system().wait(transfer));
    // The device received the pieces in the order they were queued.
    EXPECT_EQ(driver.bulkOutReceived(), std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 32));
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

TEST_F(SimulatedUsbHostTest, pausingAnEndpointEndsItsWaitingTransfer)
{
    const std::uint8_t address = enumerated();
    const auto waiting = system().submitTransfer(
        address, ScriptedControllerDriver::kInterruptIn, std::span(buffer).first(8));
    ASSERT_TRUE(waiting);
    // With no report queued the transfer stays pending, so the pause below is what ends it.
    EXPECT_FALSE(system().wait(waiting, kShortWait));

    EXPECT_TRUE(system().pauseEndpoint(address, ScriptedControllerDriver::kInterruptIn));
    // The paused transfer is handed back with its own status and length 0 instead of being left
    // pending.
    EXPECT_EQ(
        system().wait(waiting), (SimulatedTransferResult { IOUSBHostCIMessageStatusEndpointStopped, 0 }));
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

TEST_F(SimulatedUsbHostTest, aStallHaltsTheEndpointUntilItsReset)
{
    const std::uint8_t address = enumerated();
    // In a setup packet 0xC0 means data towards the host (bit 7), a vendor request (bits 6 to 5
    // hold 2) and the device as recipient. The final 4 is the number of bytes asked for.
    const UsbSetupPacket unknown { 0xC0, ScriptedControllerDriver::kUnknownRequest, 0, 0, 4 };
    EXPECT_EQ(system().controlTransfer(address, unknown, buffer),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusStallError, 0 }));

    // A valid request, accepted although the endpoint is halted; it has to wait in the queue.
    const auto next = system().submitControl(
        address, UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18), second);
    ASSERT_TRUE(next);
    EXPECT_FALSE(system().wait(next, kShortWait)) << "a halted endpoint runs no transfer";

    EXPECT_TRUE(system().resetEndpoint(address, 0x00));
    // The same handle completes after the reset, so the queued transfer was kept and did not have
    // to be submitted again.
    EXPECT_EQ(system().wait(next), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 18 }));
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

TEST_F(SimulatedUsbHostTest, aDisconnectedDeviceIsTornDownAndItsEndpointsAreGone)
{
    const std::uint8_t address = enumerated();
    // Fetched while the device still exists, for the deliberate misuse at the end of the test.
    const auto bulkIn = driver.endpoint(address, ScriptedControllerDriver::kBulkIn);
    ASSERT_TRUE(bulkIn);

    driver.disconnect(kDevicePort);
    ASSERT_TRUE(system().waitForNoDevice(kDevicePort));
    const auto seen = driver.commandsSeen();
    // Four destroys match the four endpoint creates of the enumeration, and the device itself must
    // go last.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), IOUSBHostCIMessageTypeEndpointDestroy), 4);
    EXPECT_EQ(seen.back(), IOUSBHostCIMessageTypeDeviceDestroy);
    EXPECT_EQ(system().submitTransfer(address, ScriptedControllerDriver::kBulkIn, buffer), nullptr);
    // Checked before the misuse below, which adds a violation on purpose.
    EXPECT_EQ(host().violations(), std::vector<std::string> {});

    // The driver still holds the endpoint; using it now breaks a rule.
    EXPECT_FALSE(bulkIn->processDoorbell(0, nullptr));
    EXPECT_TRUE(anyContains(host().violations(), "after its destroy"));
}

TEST_F(SimulatedUsbHostTest, destroyingTheControllerEndsAnEnumerationWaitingForATransfer)
{
    // Set before the connect, so that the very first descriptor request of the enumeration gets
    // stuck.
    driver.holdControlData = true;
    ASSERT_TRUE(driver.create());
    ASSERT_TRUE(system().waitForPowerOn());
    driver.connect(kDevicePort);
    EXPECT_FALSE(system().waitUntilSettled(kShortWait)) << "the device descriptor never comes";

    // The system's thread waits for that transfer; the destroy must not
    // wait for its time limit.
    auto destroyed = std::async(std::launch::async, [this] { driver.destroy(); });
    // Ready means that destroy returned although the descriptor was still being held back.
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds { 10 }), std::future_status::ready);
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

TEST_F(SimulatedUsbHostTest, aControllerDestroyedFromItsOwnHandlerLeavesItsThreadToTheHostToJoin)
{
    // Must be set before create, because the power-on is the first command the driver receives.
    driver.destroyOnType = IOUSBHostCIMessageTypeControllerPowerOn;
    ASSERT_TRUE(driver.create());
    ASSERT_TRUE(driver.waitForDestroyInHandler(SimulatedHostController::kDefaultTransferLimit));
    EXPECT_TRUE(anyContains(host().violations(), "destroyed from its own handler thread"));

    // The command thread ends as its handler returns; joined from another
    // thread, so that a thread that never ended fails the wait below
    // rather than hanging the test.
    std::future<std::size_t> joined = std::async(std::launch::async, [] { return host().joinAdoptedThreads(); });
    ASSERT_EQ(joined.wait_for(SimulatedHostController::kDefaultTransferLimit), std::future_status::ready);
    // Just one thread was handed over to the host, the command thread that could not join itself.
    EXPECT_EQ(joined.get(), 1U);
    // Removes the violation provoked above from the shared host.
    host().clearViolations();
}

TEST_F(SimulatedUsbHostTest, catchesACommandAnsweredTwice)
{
    // The start command follows directly after the power-on, so this too must be set before
    // create.
    driver.answerTwiceType = IOUSBHostCIMessageTypeControllerStart;
    ASSERT_TRUE(driver.create());
    ASSERT_TRUE(system().waitForPowerOn());
    EXPECT_TRUE(anyContains(host().violations(), "ControllerStart (data0 0x00000000) was answered twice"));
}

TEST_F(SimulatedUsbHostTest, catchesAnUnansweredCommand)
{
    // Shortens the time the host waits for an answer, so the missing one is noticed quickly.
    host().setAnswerLimit(kShortWait);
    driver.ignoreType = IOUSBHostCIMessageTypeControllerStart;
    ASSERT_TRUE(driver.create());
    ASSERT_TRUE(system().waitUntilSettled());
    // The system has settled by now, so a wait of zero just reads the final state.
    EXPECT_FALSE(system().waitForPowerOn(std::chrono::milliseconds { 0 }))
        << "the power-on stops at the unanswered start";
    EXPECT_TRUE(anyContains(host().violations(), "ControllerStart (data0 0x00000000) was not answered"));
}

TEST_F(SimulatedUsbHostTest, catchesACompletionOutOfOrder)
{
    const std::uint8_t address = enumerated();
    const auto bulkIn = driver.endpoint(address, ScriptedControllerDriver::kBulkIn);
    ASSERT_TRUE(bulkIn);
    // Built by the test and not taken from the queue. No transfer was submitted to this endpoint,
    // so the message cannot be the one due for completion.
    const auto stray = IOUSBHostCIMessage::make(IOUSBHostCIMessageTypeNormalTransfer, 4, 0);
    IOUSBHostError error;
    EXPECT_FALSE(
        bulkIn->enqueueTransferCompletionForMessage(stray, IOUSBHostCIMessageStatusSuccess, 4, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_TRUE(anyContains(host().violations(), "not at the head of its queue"));
}

// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores. The plain function pointer accepts only lambdas that capture nothing.
struct InjectionCase {
    const char* name;
    void (*inject)(SimulatedUsbHost&);
};

class SimulatedUsbHostInjectionTest : public SimulatedUsbHostTest,
                                      public ::testing::WithParamInterface<InjectionCase> { };

TEST_P(SimulatedUsbHostInjectionTest, aFailureDuringEnumerationLeavesTheDeviceFailed)
{
    ASSERT_TRUE(driver.create());
    ASSERT_TRUE(system().waitForPowerOn());
    // Injected after the power-on and before the connect, so that the failure strikes during the
    // enumeration.
    GetParam().inject(host());
    driver.connect(kDevicePort);
    EXPECT_FALSE(system().waitForDevice(kDevicePort));
    // The failed device stays on record at its port, so its state can still be read although no
    // address was handed out.
    const auto device = system().device(kDevicePort);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->state, SimulatedHostDevice::State::Failed);
    // The driver answered every command, with an error where it failed.
    EXPECT_EQ(host().violations(), std::vector<std::string> {});
}

// The three cases stop the enumeration at different stages: the port reset comes first, then the
// device create, then the first endpoint create.
INSTANTIATE_TEST_SUITE_P(Injections, SimulatedUsbHostInjectionTest,
    ::testing::Values(InjectionCase { "deviceCreate",
                          [](SimulatedUsbHost& host) {
                              host.failNextDeviceCreate();
                          } },
        InjectionCase { "endpointCreate",
            [](SimulatedUsbHost& host) {
                host.failNextEndpointCreate();
            } },
        InjectionCase { "portReset",
            [](SimulatedUsbHost& host) {
                host.refuseNextCommand(IOUSBHostCIMessageTypePortReset);
            } }),
    [](const ::testing::TestParamInfo<InjectionCase>& info) { return std::string(info.param.name); });

TEST_F(SimulatedUsbHostTest, aControllerCreateCanBeMadeToFail)
{
    host().failNextControllerCreate(0x1234);
    IOUSBHostError error;
    EXPECT_FALSE(driver.create(&error));
    EXPECT_EQ(error.code, 0x1234);
    // A failed create must leave no controller registered with the host.
    EXPECT_TRUE(host().controllers().empty());
    EXPECT_TRUE(driver.create(&error)) << "the injection is used up";
    EXPECT_EQ(host().controllers().size(), 1u);
}

// Each damage function changes a fresh copy of a well-formed block in place.
struct CapabilitiesCase {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
};

class CapabilitiesTest : public ::testing::TestWithParam<CapabilitiesCase> { };

TEST_P(CapabilitiesTest, refusesCapabilitiesThatDescribeNoController)
{
    auto bytes = ScriptedControllerDriver::capabilities();
    GetParam().damage(bytes);
    IOUSBHostError error;
    // The handlers can be empty because no controller is expected to come out of this call.
    const auto controller = IOUSBHostControllerInterface::initWithCapabilities(
        bytes, nullptr, 0, &error, [](auto&, const auto&) {}, [](auto&, const auto*, auto) {}, nullptr);
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(error.code, kIOUSBHostErrorBadArgument);
}

INSTANTIATE_TEST_SUITE_P(Damaged, CapabilitiesTest,
    ::testing::Values(CapabilitiesCase { "empty",
                          [](std::vector<std::uint8_t>& bytes) {
                              bytes.clear();
                          } },
        CapabilitiesCase { "cutShort",
            [](std::vector<std::uint8_t>& bytes) {
                // Removes one whole 16-byte message, so the length is still a multiple of 16 and a
                // check of the size alone would not notice.
                bytes.erase(bytes.end() - 16, bytes.end());
            } },
        CapabilitiesCase { "notWholeMessages",
            [](std::vector<std::uint8_t>& bytes) {
                bytes.pop_back();
            } },
        CapabilitiesCase { "wrongFirstType",
            [](std::vector<std::uint8_t>& bytes) {
                bytes[0] = 1;
            } },
        CapabilitiesCase { "portOutOfOrder",
            [](std::vector<std::uint8_t>& bytes) {
                // Index 34 is byte 2 of the third message, and a 7 there breaks the sequence of
                // port numbers.
                bytes[16 * 2 + 2] = 7;
            } },
        CapabilitiesCase { "notValid",
            [](std::vector<std::uint8_t>& bytes) {
                // Index 17 is byte 1 of the second message. 0x40 leaves its top bit clear, which
                // is the valid bit, bit 15 of the little-endian control word.
                bytes[16 + 1] = 0x40;
            } }),
    [](const ::testing::TestParamInfo<CapabilitiesCase>& info) { return std::string(info.param.name); });

TEST(IOUSBGetNextDescriptorWithTypeTest, walksTheConfigurationAndStopsAtItsEnd)
{
    const auto& block = ScriptedControllerDriver::configuration();
    const auto* configuration = reinterpret_cast<const IOUSBDescriptorHeader*>(block.data());
    // Passing null starts the search at the configuration itself. Type 5 is an endpoint
    // descriptor.
    const auto* first = IOUSBGetNextDescriptorWithType(configuration, nullptr, 5);
    ASSERT_NE(first, nullptr);
    // The configuration and interface descriptors take 9 bytes each, so the first endpoint starts
    // at 18.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(first) - block.data(), 18);
    std::vector<std::uint8_t> found;
    // Each result is the starting point of the next search, and null ends the walk. Byte 2 of an
    // endpoint descriptor is its address.
    for (const auto* at = first; at; at = IOUSBGetNextDescriptorWithType(configuration, at, 5))
        found.push_back(reinterpret_cast<const std::uint8_t*>(at)[2]);
    EXPECT_EQ(found, (std::vector<std::uint8_t> { 0x81, 0x02, 0x83, 0x84 }));
    EXPECT_EQ(IOUSBGetNextDescriptorWithType(configuration, nullptr, 0x21), nullptr);
}

TEST(IOUSBGetNextDescriptorWithTypeTest, neverStepsPastAShortOrZeroLengthDescriptor)
{
    // wTotalLength 20, but the interface claims 12 bytes, 1 past the end.
    const std::vector<std::uint8_t> overlong { 9, 2, 20, 0, 1, 1, 0, 0x80, 50, 12, 4, 0, 0, 0, 0, 0, 0, 0, 0,
        0 };
    // The type asked for, 4, does match, but 9 + 12 = 21 exceeds 20, so the descriptor is not
    // returned.
    EXPECT_EQ(IOUSBGetNextDescriptorWithType(
                  reinterpret_cast<const IOUSBDescriptorHeader*>(overlong.data()), nullptr, 4),
        nullptr);
    // The total of 14 leaves 5 bytes after the configuration, but the entry there gives its length
    // as 0. Stepping by 0 would never move on, so the search must end even though the type
    // matches.
    const std::vector<std::uint8_t> zero { 9, 2, 14, 0, 1, 1, 0, 0x80, 50, 0, 5, 0, 0, 0 };
    EXPECT_EQ(IOUSBGetNextDescriptorWithType(
                  reinterpret_cast<const IOUSBDescriptorHeader*>(zero.data()), nullptr, 5),
        nullptr);
}

} // namespace
