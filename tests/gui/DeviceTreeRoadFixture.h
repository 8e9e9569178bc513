#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "BusBindings.h"
#include "DeviceTreeFixture.h"
#include "DriverSinkSlot.h"

class ConnectionManager;
class FakeServerProcess;

// The main window's tree fed by the client's own connection manager, with
// its manual list pointed at stand-in servers on loopback.
class DeviceTreeRoadFixture : public DeviceTreeFixture {
public:
    DeviceTreeRoadFixture();
    ~DeviceTreeRoadFixture() override;

protected:
    void TearDown() override;

    // Makes the controller, then the manager with the product's protocol
    // handler and the manual list of the given "host:port" entries.
    void startClient(const wxString& manualHubs);
    // Hangs every connection up and lets the manager go.
    void stopClient();

    // The tree as it stood after each connection event, in order: bound
    // before the controller, so it runs once the controller has done its
    // part.
    std::vector<std::string> dumpsAfterConnectionEvents;

private:
    void record(wxThreadEvent& event);

    DriverSinkSlot driverSink_;
    BusBindings recorderBindings_;
    std::unique_ptr<ConnectionManager> manager_;
};
