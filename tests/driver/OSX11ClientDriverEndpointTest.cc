/*
 * Sends endpoint commands and transfers through the driver, with a simulated host in front and a
 * scripted server behind, and checks both what the host is told and what reaches the server. The
 * rig supplies a device in use at address; the tests reset, pause, create or destroy its
 * endpoints, and the script answers the resulting requests or stays silent. Silence is what
 * produces timeouts, and with them the moments at which the order of doorbells and pauses can be
 * observed. The last test does without the rig and shuts whole drivers down while enumeration is
 * still running.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IOUSBHostCIMessage.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "IOUSBHostControllerInterface.h"
#include "Message.h"
#include "MessageType.h"
#include "OSX11ClientDriver.h"
#include "RequestLayout.h"
#include "ScriptedUsbServer.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"
#include "UsedDeviceRig.h"

namespace {

using Bytes = ScriptedUsbServer::Bytes;
using Answer = ScriptedUsbServer::Answer;

// Packs the port into the low byte and the endpoint address into the next one: port 1 with
// endpoint 0x81 gives 0x8101. Only the pointer value of data1 travels in the message, so the
// caller has to keep the descriptor bytes alive while the command is served.
IOUSBHostCIMessage endpointCommand(
    std::uint8_t type, std::uint8_t port, std::uint8_t endpoint, const void* data1 = nullptr)
{
    return IOUSBHostCIMessage::make(type,
        static_cast<std::uint32_t>(port) | (static_cast<std::uint32_t>(endpoint) << 8),
        reinterpret_cast<std::uintptr_t>(data1));
}

class OSX11ClientDriverEndpointTest : public UsedDeviceRig { };

struct ResetCase {
    const char* name;
    std::uint8_t endpoint;
    std::optional<std::int32_t> serverStatus = std::nullopt; // nothing: the server stays silent
    // False where the reset must succeed without a message to the server, as for the default
    // control endpoint.
    bool sent = true;
    // When null, the log is not looked at for that row.
    const char* logged = nullptr;
};

TEST_F(OSX11ClientDriverEndpointTest, endpointResetClearsTheHaltOnTheServerAndAlwaysSucceeds)
{
    const std::vector<ResetCase> cases {
        { .name = "bulk IN, cleared", .endpoint = 0x81, .serverStatus = 0 },
        { .name = "bulk IN, refused by the server",
            .endpoint = 0x81,
            .serverStatus = -32,
            .logged = "Warning, error clearing halt on hc 0 p 1 ep 0x81 for device 9, -32" },
        { .name = "bulk OUT, server silent", .endpoint = 0x02 },
        { .name = "default control endpoint", .endpoint = 0x00, .sent = false },
    };
    for (const ResetCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Set anew for each row, and it answers every request alike, whatever its type.
        server.setScript([&row](const Message&) {
            if (!row.serverStatus)
                return Answer { .kind = Answer::Kind::Silent, .payload = {} };
            return Answer { .kind = Answer::Kind::Payload,
                .payload = ScriptedUsbServer::bulkReply(*row.serverStatus) };
        });
        // Requests of earlier rows stay in the server's list, so each row compares with the count
        // before it. The control endpoint row expects no increase.
        const std::size_t before = server.requests(MSG_ENDPOINT_RESET).size();
        // True in each row: a refusal by the server or its silence is not passed on to the host as
        // a failure.
        EXPECT_TRUE(host().resetEndpoint(address, row.endpoint));
        const auto resets = server.requests(MSG_ENDPOINT_RESET);
        ASSERT_EQ(resets.size(), before + (row.sent ? 1 : 0));
        if (row.sent) {
            // The endpoint field starts at offset 33 and the payload is 4 bytes long, which gives
            // 37 bytes in all.
            EXPECT_EQ(resets.back().size(), 37u);
            EXPECT_EQ(wireField(resets.back(), kPayloadLength), 4u);
            EXPECT_EQ(wireField(resets.back(), 25), ScriptedUsbServer::kAddress);
            EXPECT_EQ(wireField(resets.back(), 33), row.endpoint);
        }
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged));
        }
    }
    // The silent row must not leave its request waiting either.
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

TEST_F(OSX11ClientDriverEndpointTest, doorbellPauseDoorbellAreServedInThatOrder)
{
    // Long enough that the second transfer still waits while the third
    // doorbell is rung behind the pause.
    driver->setRequestSecond(std::chrono::milliseconds { 1000 });
    std::atomic<int> inRequests { 0 };
    server.setScript([&inRequests](const Message& request) {
        const bool in = request.type() == MSG_BULK_INT_TRANSFER && request.read<std::uint32_t>(33) == 0x81;
        // Testing in first keeps OUT requests out of the count. The first two IN requests get
        // silence, while the third and all OUT requests get the default answer.
        if (in && ++inRequests <= 2)
            return Answer { .kind = Answer::Kind::Silent, .payload = {} };
        return Answer {};
    });
    // Each transfer has its own buffer, declared up here so that it outlives the transfer, since
    // submitting returns before the data has arrived.
    Bytes first(64, 0);
    Bytes second(64, 0);
    Bytes third(64, 0);
    Bytes out = pattern(8);
    const auto d0 = host().submitTransfer(address, kBulkIn, first);
    // Once the request is at the server, the first IN transfer is known to be in service, so the
    // second one has to queue behind it.
    ASSERT_TRUE(server.waitForRequests(MSG_BULK_INT_TRANSFER, 1));
    const auto d1 = host().submitTransfer(address, kBulkIn, second);
    // Doorbells are handed over in the order they are rung: once a later
    // one on another endpoint has been served, this one is queued.
    ASSERT_TRUE(host().transfer(address, kBulkOut, out).has_value());

    std::atomic<bool> paused { false };
    // Pausing blocks until the command is answered, so it runs on a thread of its own while the
    // test rings the third doorbell.
    std::thread pauser([&] { paused = host().pauseEndpoint(address, kBulkIn); });
    // The waiting transfer gives up only once the pause is queued.
    EXPECT_EQ(wait(d0), (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
    // The device holds both OUT transfers' bytes before the third IN
    // transfer can be served, however soon the pause is.
    ASSERT_TRUE(host().transfer(address, kBulkOut, out).has_value());
    const auto d2 = host().submitTransfer(address, kBulkIn, third);
    // The flag is read only after the join, when the pause has certainly returned.
    pauser.join();
    EXPECT_TRUE(paused);
    EXPECT_EQ(wait(d1), (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }))
        << "served before the pause, so it gave way to it";
    // Two OUT transfers of 8 bytes each put 16 bytes into the device, so the 64-byte buffer is
    // filled only in part and the transfer still counts as a success.
    EXPECT_EQ(wait(d2), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 16 }))
        << "served after the pause, so nothing made it give up";
    // The second transfer had reached the server before it gave way, so the count is three and not
    // two.
    EXPECT_EQ(inRequests.load(), 3);
}

TEST_F(OSX11ClientDriverEndpointTest, endpointCreateFromAConfigurationUsesItsFirstEndpoint)
{
    // An interface with bulk OUT 0x04 and bulk IN 0x85.
    const Bytes block { 9, 2, 32, 0, 1, 1, 0, 0x80, 50, //
        9, 4, 1, 0, 2, 0xFF, 0, 0, 0, //
        7, 5, 0x04, 2, 0x00, 0x02, 0, //
        7, 5, 0x85, 2, 0x00, 0x02, 0 };
    // The pointer leads to the whole 32-byte configuration. The driver has to step over 9 bytes of
    // configuration and 9 of interface to reach the first endpoint descriptor at offset 18.
    EXPECT_EQ(host().issueCommand(
                  endpointCommand(IOUSBHostCIMessageTypeEndpointCreate, address, 0x04, block.data())),
        IOUSBHostCIMessageStatusSuccess);
    Bytes out = pattern(32);
    EXPECT_EQ(host().transfer(address, 0x04, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 32 }));
    const Bytes request = server.requests(MSG_BULK_INT_TRANSFER).back();
    // The block also holds 0x85, so this shows that the first endpoint was taken rather than the
    // last.
    EXPECT_EQ(wireField(request, kBulkEndpoint), 0x04u);
    EXPECT_EQ(wireField(request, kBulkKind), 3u) << "bulk, from the copied descriptor";
    EXPECT_EQ(host().issueCommand(endpointCommand(IOUSBHostCIMessageTypeEndpointDestroy, address, 0x04)),
        IOUSBHostCIMessageStatusSuccess);
}

TEST_F(OSX11ClientDriverEndpointTest, endpointCreateWithoutEndpointDescriptorIsLoggedAndLeftUnanswered)
{
    // The create is expected to get no answer, so a short limit keeps the wait brief.
    SimulatedUsbHost::instance().setAnswerLimit(std::chrono::milliseconds { 300 });
    // Only an interface descriptor. It announces two endpoints, but none follows it in the block.
    const Bytes interface {
        9, 4, 1, 0, 2, 0xFF, 0, 0, 0
    };
    EXPECT_FALSE(host().issueCommand(
        endpointCommand(IOUSBHostCIMessageTypeEndpointCreate, address, 0x04, interface.data())));
    EXPECT_TRUE(log.contains("CreateEp without ep descriptor!"));
    EXPECT_FALSE(SimulatedUsbHost::instance().violations().empty()) << "the system saw no answer";
    // The violation was expected and has been checked, so it is removed again.
    SimulatedUsbHost::instance().clearViolations();
    SimulatedUsbHost::instance().resetInjections();
    Bytes data(8, 0);
    // Null means that no transfer was started: the unanswered create left no endpoint to submit
    // to.
    EXPECT_EQ(host().submitTransfer(address, 0x04, data), nullptr);
}

TEST_F(OSX11ClientDriverEndpointTest, destroyedEndpointServesAgainOnlyAfterANewCreate)
{
    EXPECT_EQ(host().issueCommand(endpointCommand(IOUSBHostCIMessageTypeEndpointDestroy, address, kBulkIn)),
        IOUSBHostCIMessageStatusSuccess);
    Bytes in(16, 0);
    // The host starts no transfer on a destroyed endpoint, and the pause below shows that the
    // driver has given it up as well.
    EXPECT_EQ(host().submitTransfer(address, kBulkIn, in), nullptr);
    EXPECT_EQ(host().issueCommand(endpointCommand(IOUSBHostCIMessageTypeEndpointPause, address, kBulkIn)),
        IOUSBHostCIMessageStatusError)
        << "no worker serves the endpoint";

    const Bytes& block = ScriptedUsbServer::configuration();
    // In a configuration laid out like the block in the earlier test, 9 + 9 + 7 = 25 bytes lie
    // before the second endpoint descriptor.
    const std::uint8_t* descriptor = block.data() + 25; // bulk IN 0x81
    // Byte 2 of an endpoint descriptor is the endpoint address, so a configuration with another
    // layout stops the test here.
    ASSERT_EQ(descriptor[2], kBulkIn);
    EXPECT_EQ(host().issueCommand(
                  endpointCommand(IOUSBHostCIMessageTypeEndpointCreate, address, kBulkIn, descriptor)),
        IOUSBHostCIMessageStatusSuccess);
    Bytes out = pattern(16);
    // The device hands back on IN what it was given on OUT, so the OUT transfer has to come first.
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 16 }));
    EXPECT_EQ(host().transfer(address, kBulkIn, in),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 16 }));
    EXPECT_EQ(in, out);
}

struct OutOfRangeCase {
    const char* name;
    std::uint8_t type;
    std::uint8_t port;
    std::uint8_t endpoint;
};

TEST_F(OSX11ClientDriverEndpointTest, commandsOutsideTheTablesAreRefusedAndLogged)
{
    // Without the direction bit 0x80, address 0x9F is endpoint 31 and 0x10 is endpoint 16. Both
    // are refused although port 1 is valid, just as ports 0 and 16 are refused with a valid
    // endpoint.
    const std::vector<OutOfRangeCase> cases {
        { .name = "reset on port 16",
            .type = IOUSBHostCIMessageTypeEndpointReset,
            .port = 16,
            .endpoint = 0x81 },
        { .name = "pause on port 0",
            .type = IOUSBHostCIMessageTypeEndpointPause,
            .port = 0,
            .endpoint = 0x81 },
        { .name = "update of endpoint 31",
            .type = IOUSBHostCIMessageTypeEndpointUpdate,
            .port = 1,
            .endpoint = 0x9F },
        { .name = "destroy of endpoint 16",
            .type = IOUSBHostCIMessageTypeEndpointDestroy,
            .port = 1,
            .endpoint = 0x10 },
    };
    for (const OutOfRangeCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host().issueCommand(endpointCommand(row.type, row.port, row.endpoint)),
            IOUSBHostCIMessageStatusError);
    }
    const auto errors = log.messages(wxLOG_Error);
    // Every refusal logs one such line, so four rows must give four. The cast matches the signed
    // count that std::count_if returns.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                  [](const std::string& text) {
                      return text.find("outside the virtual ports") != std::string::npos;
                  }),
        static_cast<long>(cases.size()));
    // The device's own endpoints go on working.
    Bytes out = pattern(8);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 8 }));
}

} // namespace

namespace {

// The shut-down meets endpoint creates that the system's enumeration sends
// on the controller's command thread; whatever worker a create starts must
// be one the shut-down joins. Repeated under a time budget, since the two
// meet only now and then.
TEST(OSX11ClientDriverShutdownTest, shutDownDuringEnumerationLeavesNoWorkerBehind)
{
    // The loop ends after 40 rounds or 3 seconds, whichever comes first. The time is checked only
    // between rounds, so the last one may run past it.
    const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds { 3 };
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < budget; ++round) {
        // Declared before the driver, which keeps a pointer to it, so the server is destroyed
        // after the driver even if an assertion leaves the round early.
        ScriptedUsbServer server;
        auto driver = std::make_unique<OSX11ClientDriver>(&server);
        server.attach(driver.get());
        ASSERT_TRUE(driver->bindToDriver());
        // The controller must have power before the bind is queued, since the bind is what sets
        // the enumeration going.
        ASSERT_TRUE(driver->hostController(0)->host().waitForPowerOn());
        driver->queueDriverMsg(ScriptedUsbServer::bindAck(), ScriptedUsbServer::kConnectionId);
        // Each round stops a little further into the enumeration.
        server.waitForRequests(
            MSG_CTRL_TRANSFER, static_cast<std::size_t>(round % 5), std::chrono::seconds { 5 });
        // The driver is shut down while the server can still reach it, then the server lets go of
        // it, and only then is it destroyed.
        driver->shutdownDriver();
        server.attach(nullptr);
        driver.reset();
    }
    // A shut-down in mid-enumeration can leave commands unanswered, so violations are no failure
    // here. The test passes when every round comes to its end.
    SimulatedUsbHost::instance().clearViolations();
}

} // namespace
