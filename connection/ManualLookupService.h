#pragma once

#include <chrono>
#include <cstdint>

#include "LookupService.h"

// Connects to the servers of the manual list "/Settings/ManualHubs"
// ("host:port" items separated by ",") and keeps that list. A server whose
// port is in "/General/SSLPort" is connected with TLS. Rendezvous addresses
// in the list belong to the rendezvous lookup and are left to it.
class ManualLookupService : public LookupService {
public:
    // The list is first connected this long after construction, when the
    // application has finished starting.
    static constexpr auto kInitialDelay = std::chrono::seconds { 1 };

    explicit ManualLookupService(Application* owner, std::chrono::milliseconds initialDelay = kInitialDelay);

    void unbindHandlers() override;
    void start() override;
    void stop() override;
    void refresh() override;

    // Posts a transport for every valid "host:port" item of the list.
    void connectManualHubs();

    // True when some item of the comma-separated list is a whole decimal
    // number equal to the port.
    [[nodiscard]] static bool isSSLPort(std::int32_t port, const wxString& sslPorts);

private:
    static void initialLookupThreadRoutine(std::chrono::milliseconds delay);

    void handleAddManualHub(wxThreadEvent& event);
    void handleConnectManualHubs(wxThreadEvent& event);
    void handleRemoveManualHub(wxThreadEvent& event);

    // A TLS or plain transport for the server, posted with the list item.
    void postTransport(const wxString& host, std::int32_t port, const wxString& item);
};
