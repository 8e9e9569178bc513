#pragma once

#include <wx/string.h>

class Application;
class ClientRegistry;

// The answer to "GET CLIENT STATE": one XML document with every server
// connection and every device the client knows, the way scripts and the
// service's own windowed front end read them back.
//
//     <state>
//         <server>
//             <connection connectionId="1" ... ip="10.0.0.5"/>
//             <device vendor="..." ... autoUse="not-set"/>
//         </server>
//     </state>
//
// Hubs (first interface class 9) are left out: they are how devices are
// reached, not devices anyone uses.
class ClientStateReport {
public:
    ClientStateReport() = delete;

    // Rebuilt on every call. Holds the registry lock for the whole walk,
    // printing as it goes, and asks five auto-use rules per device. Without
    // showPins each rendezvous PIN reads ConnectionEvent::kHiddenPin.
    [[nodiscard]] static wxString write(ClientRegistry& registry, Application& application, bool showPins = true);

    // The report when no server is known.
    [[nodiscard]] static wxString emptyReport();

    // The word of the first auto-use rule that covers a device: "all",
    // "server", "devicePort", "device", "port", or "not-set".
    [[nodiscard]] static const char* autoUseWord(bool all, bool server, bool devicePort, bool device, bool port);
};
