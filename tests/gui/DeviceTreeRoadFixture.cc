/*
 * Runs a connection manager on a list of manual hubs and keeps a dump of the tree for each
 * connection event that arrives while the tree exists. Starting binds the recorder, then makes the
 * controller, then the manager. Teardown stops the manager before it unbinds the recorder and lets
 * the base fixture finish.
 */
#include "DeviceTreeRoadFixture.h"

#include <chrono>

#include "Bus.h"
#include "ConnectionManager.h"
#include "ManualLookupService.h"
#include "ProtocolHandler.h"

namespace {

using namespace std::chrono_literals;

} // namespace

DeviceTreeRoadFixture::DeviceTreeRoadFixture() = default;
DeviceTreeRoadFixture::~DeviceTreeRoadFixture() = default;

void DeviceTreeRoadFixture::TearDown()
{
    stopClient();
    recorderBindings_.unbindAll();
    DeviceTreeFixture::TearDown();
}

void DeviceTreeRoadFixture::startClient(const wxString& manualHubs)
{
    recorderBindings_.bind(BUS_CONNECTION_EVENT, &DeviceTreeRoadFixture::record, this);
    makeAndStartController();
    application.set("/Settings/ManualHubs", manualHubs);
    ConnectionManager::Options options;
    options.connection.createMessageHandler = ProtocolHandler::factory();
    options.shutdownPoll = 10ms;
    manager_ = std::make_unique<ConnectionManager>(&application, &driverSink_, options);
    manager_->lookupServices.push_back(std::make_unique<ManualLookupService>(&application, 0ms));
}

void DeviceTreeRoadFixture::stopClient()
{
    // The teardown also comes here, so a test may already have stopped the client, or not have
    // started one.
    if (!manager_)
        return;
    // As the shut-down does: every connection told to go, and the manager
    // deleted once none is left.
    Bus::post(BUS_SHUTDOWN_CONNECTIONS);
    (void)pumpUntil([&] { return manager_->connectionCount() == 0; });
    manager_.reset();
    settle();
}

void DeviceTreeRoadFixture::record(wxThreadEvent& event)
{
    if (controller && controller->tree())
        dumpsAfterConnectionEvents.push_back(dump());
    event.Skip();
}
