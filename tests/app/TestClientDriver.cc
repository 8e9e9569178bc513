/*
 * Records each call in a Calls object shared with the test, which can still read the counts after
 * the driver is destroyed. The constructor's flag alone decides whether binding succeeds; a
 * refused attempt is counted too.
 */
#include "TestClientDriver.h"

#include "Bus.h"
#include "SetDebugLevelPayload.h"

TestClientDriver::TestClientDriver(bool attaches, std::shared_ptr<Calls> calls)
    : attaches_(attaches)
    , calls_(std::move(calls))
{
}

TestClientDriver::~TestClientDriver()
{
    ++calls_->destroyed;
}

bool TestClientDriver::bindToDriver()
{
    ++calls_->attachAttempts;
    return attaches_;
}

void TestClientDriver::shutdownDriver()
{
    ++calls_->shutdowns;
}

void TestClientDriver::beforeDeviceUnbind(std::uint32_t address, std::uint16_t connectionId)
{
    calls_->beforeUnbind.emplace_back(address, connectionId);
}

std::size_t TestClientDriver::boundDeviceCount() const
{
    return calls_->boundDevices;
}

void TestClientDriver::handleSetDebugLevel(wxThreadEvent& event)
{
    // Skip lets handlers bound earlier see the event as well. An event without the expected
    // payload adds no entry.
    event.Skip();
    if (const auto level = Bus::payload<SetDebugLevelPayload>(event))
        calls_->debugLevels.emplace_back(level->level, level->marker);
}

void TestClientDriver::handleDriverCommand(wxThreadEvent& event)
{
    event.Skip();
    calls_->driverCommands.push_back(event.GetString());
}
