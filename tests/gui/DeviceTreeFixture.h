#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/treebase.h>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "GUIControllerTest.h"

class DeviceTree;
class DeviceTreeItemData;

// The main window's tree fed through the bus, as the connections feed it.
class DeviceTreeFixture : public GUIControllerTest {
public:
    static constexpr std::int32_t kConnecting = ConnectionEvent::kStateConnecting;
    static constexpr std::int32_t kConnected
        = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    static constexpr std::int32_t kClosed = ConnectionEvent::kStateClosed;

    // A server's connection event.
    [[nodiscard]] static ConnectionEvent server(std::uint16_t connectionId, std::int32_t state,
        const wxString& name = wxEmptyString, const wxString& serial = wxEmptyString, bool secure = false,
        bool error = false);

protected:
    // Posts the event on the bus and lets every handler see it.
    void post(const ConnectionEvent& event);
    void post(const DeviceEvent& event);
    // Lets the bus deliver what is queued.
    void settle();

    [[nodiscard]] DeviceTree& model() const;
    // The tree dump (labels, images, bold, colours), each item followed by
    // " +" when it is expanded.
    [[nodiscard]] std::string dump() const;

    // An item with a device record placed directly by the test.
    wxTreeItemId placeDevice(const wxTreeItemId& parent, const wxString& label, std::uint16_t connectionId,
        std::uint32_t address, DeviceTreeItemData** record = nullptr);
};
