/*
 * Joins a scripted server, a client driver and the simulated host around each test. SetUp()
 * attaches the server before binding, waits for the controller's power and then has useDevice()
 * plug in one device, whose address the test body uses. TearDown() takes the parts down in reverse
 * and fails the test on violations the host recorded.
 */
#include "UsedDeviceRig.h"

#include "IOUSBHostControllerInterface.h"
#include "Message.h"
#include "SimulatedUsbHost.h"

void UsedDeviceRig::SetUp()
{
    SimulatedUsbHost::instance().resetInjections();
    SimulatedUsbHost::instance().clearViolations();
    driver = std::make_unique<OSX11ClientDriver>(&server);
    driver->setRequestSecond(kSecond);
    server.attach(driver.get());
    ASSERT_TRUE(driver->bindToDriver());
    controller = driver->hostController(0);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(host().waitForPowerOn());
    useDevice();
}

void UsedDeviceRig::TearDown()
{
    // Replaces the test's script before the shut-down begins.
    server.setScript({});
    if (driver)
        driver->shutdownDriver();
    controller.reset();
    driver.reset();
    server.attach(nullptr);
    EXPECT_EQ(SimulatedUsbHost::instance().violations(), std::vector<std::string> {});
    SimulatedUsbHost::instance().clearViolations();
    SimulatedUsbHost::instance().resetInjections();
}

SimulatedHostController& UsedDeviceRig::host()
{
    return controller->host();
}

void UsedDeviceRig::useDevice()
{
    driver->queueDriverMsg(ScriptedUsbServer::bindAck(), ScriptedUsbServer::kConnectionId);
    const auto configured = host().waitForDevice(1);
    ASSERT_TRUE(configured.has_value()) << "the device was not enumerated";
    address = *configured;
}

std::optional<SimulatedTransferResult> UsedDeviceRig::wait(const std::shared_ptr<SimulatedTransfer>& transfer)
{
    if (!transfer)
        return std::nullopt;
    return host().wait(transfer);
}

std::optional<SimulatedTransferResult> UsedDeviceRig::resultNow(
    const std::shared_ptr<SimulatedTransfer>& transfer)
{
    return host().wait(transfer, std::chrono::milliseconds { 0 });
}

ScriptedUsbServer::Script UsedDeviceRig::silentOn(std::uint8_t endpoint)
{
    return [endpoint](const Message& request) {
        const bool bulk
            = request.type() == MSG_BULK_INT_TRANSFER || request.type() == MSG_BULK_STREAM_TRANSFER;
        // The type is tested first because offset 33 is read as an endpoint for these two transfer
        // types alone.
        if (bulk && request.read<std::uint32_t>(33) == endpoint)
            return ScriptedUsbServer::Answer { .kind = ScriptedUsbServer::Answer::Kind::Silent,
                .payload = {} };
        return ScriptedUsbServer::Answer {};
    };
}

std::uint32_t wireField(const ScriptedUsbServer::Bytes& bytes, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    // A field running past the end reads its missing bytes as zero: 34 12 at width 4 gives 0x1234.
    for (std::size_t i = 0; i < width && offset + i < bytes.size(); ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    // Since 256 * 7 is 0 modulo 256, i * 7 alone would repeat every 256 bytes; with seed 1, i >> 8
    // makes byte 0 a 1 and byte 256 a 2.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}
