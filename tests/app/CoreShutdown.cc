/*
 * Takes down a test's client driver and then its connection manager, skipping whichever is absent.
 */
#include "CoreShutdown.h"

#include <gtest/gtest.h>

#include "Bus.h"
#include "ClientDriver.h"
#include "ConnectionManager.h"
#include "LocalApplication.h"
#include "WxLoopTest.h"

void shutDownDriverThenConnections(
    WxLoopTest& test, LocalApplication* app, std::unique_ptr<ConnectionManager>& manager)
{
    if (app && app->clientDriver) {
        app->clientDriver->unbindEvents();
        app->clientDriver->shutdownDriver();
    }
    if (!manager)
        return;
    Bus::post(BUS_DISCONNECT_ALL);
    EXPECT_TRUE(test.pumpUntil([&] { return manager->connectionCount() == 0; }));
    // Cleared before the manager is deleted, so the application is not left with a dangling
    // pointer.
    if (app)
        app->connectionManager = nullptr;
    manager.reset();
}
