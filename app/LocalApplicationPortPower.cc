// Switching and power-cycling the hub port of a device through its server.

#include "LocalApplication.h"

#include <wx/log.h>

#include "Bus.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "PortPowerControlAckPayload.h"
#include "PortPowerControlPayload.h"
#include "QualifiedAddressPayload.h"

namespace {

void postPortPower(std::uint32_t address, std::uint16_t connectionId, bool on)
{
    PortPowerControlPayload request;
    request.address = address;
    request.connectionId = connectionId;
    request.on = on ? 1 : 0;
    Bus::post(BUS_PORT_POWER_CONTROL, request);
}

} // namespace

// Posts the power-off at once and leaves the wait and the power-on to a thread of its own, so the
// event handler returns without sitting out the off time.
void LocalApplication::handlePortPower(wxThreadEvent& event)
{
    const auto device = Bus::payload<QualifiedAddressPayload>(event);
    if (!device)
        return;
    postPortPower(device->address, device->connectionId, false);
    // The power-on follows whatever the server answered to the power-off.
    MutexLock lock(powerCycleThreadsMutex_);
    // Started and stored under one lock, so joinPowerCycleThreads cannot run in between and miss a
    // thread that is already going.
    powerCycleThreads_.push_back(startLoggedThread(
        &LocalApplication::portPowerCycleThreadRoutine, this, device->address, device->connectionId));
}

void LocalApplication::portPowerCycleThreadRoutine(std::uint32_t address, std::uint16_t connectionId)
{
    // Touches nothing shared: it waits and posts.
    services_.powerCycleWait(kPowerCycleOffTime);
    postPortPower(address, connectionId, true);
}

// The threads use this object, so they must be joined before it goes away. Finished ones also stay
// in the list until this call.
void LocalApplication::joinPowerCycleThreads()
{
    std::vector<std::thread> threads;
    {
        // Held only for the swap: joining can last as long as the off time, and a handler adding a
        // thread would be blocked meanwhile.
        MutexLock lock(powerCycleThreadsMutex_);
        threads.swap(powerCycleThreads_);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void LocalApplication::handlePortPowerControlAck(wxThreadEvent& event)
{
    const auto ack = Bus::payload<PortPowerControlAckPayload>(event);
    if (ack && ack->result != 0)
        QV_LOG_ERROR("Error %d switching port power, please see server log for more details", ack->result);
}
