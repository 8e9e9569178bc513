#pragma once

#include <wx/string.h>

class ClientRegistry;

// The device tree of "LIST": one line per server, then one per device of
// that server, for people and scripts.
//
//     Desk (192.168.1.20:7575) *
//       *--> (cu.usbserial1) Disk (pi.114) (In-use by you)
//
// A "*" marks what an auto-use rule covers; the text in parentheses after
// the name is what "USE" takes. Hubs get no line.
class DeviceTreeListing {
public:
    DeviceTreeListing() = delete;

    // Empty when no server is known. Holds the registry lock for the whole
    // walk.
    [[nodiscard]] static wxString list(ClientRegistry& registry);
};
