/*
 * Takes the driver once through its whole life without the shared fixture: bind, power-on of its
 * three controllers, one device bound, shutdown. The fake services don't answer the device's
 * descriptor requests, so the enumeration is expected to fail while the port keeps the device's
 * address. The simulated host's violations are read last, after the driver is destroyed, so they
 * cover the teardown too.
 */
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "FakeDriverServices.h"
#include "IOUSBHostControllerInterface.h"
#include "Message.h"
#include "MessageLayout.h"
#include "OSX11ClientDriver.h"
#include "SimulatedHostController.h"
#include "SimulatedUsbHost.h"

namespace {

TEST(OSX11ClientDriverSmokeTest, threeControllersPowerOnAndGoAway)
{
    FakeDriverServices services;
    services.addConnection(1, { 4, 2, 0 });
    auto driver = std::make_unique<OSX11ClientDriver>(&services);
    // Short units let the unanswered descriptor requests run out quickly, which the wait for the
    // device below depends on.
    driver->setRequestSecond(std::chrono::milliseconds(20));
    ASSERT_TRUE(driver->bindToDriver());
    for (std::size_t index = 0; index < 3; ++index) {
        auto controller = driver->hostController(index);
        ASSERT_NE(controller, nullptr);
        EXPECT_TRUE(controller->host().waitForPowerOn());
    }
    EXPECT_EQ(driver->portView(0, 1).portStatus, 0x50u);

    auto bind = Message::create(MSG_BIND_ACK, 5 + 18);
    bind->setDeviceAddress(9);
    (void)bind->write<std::int32_t>(MessageLayout::BindAck::kStatus, 1);
    (void)bind->write<std::uint8_t>(MessageLayout::BindAck::kSpeed, 2);
    driver->queueDriverMsg(std::move(bind), 1);
    auto controller = driver->hostController(0);
    // The wait comes before the look at the port, so the bind has been handled by the time the
    // address is read.
    EXPECT_FALSE(controller->host().waitForDevice(1).has_value()) << "no server answers the descriptors";
    EXPECT_EQ(driver->portView(0, 1).deviceAddress, 9u);
    driver->shutdownDriver();
    driver.reset();
    EXPECT_TRUE(SimulatedUsbHost::instance().violations().empty());
}

} // namespace
