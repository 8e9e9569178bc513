#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "LookupService.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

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
    // Ends the wait for the first connect, if it still waits, and joins
    // its thread.
    ~ManualLookupService() override;

    ManualLookupService(const ManualLookupService&) = delete;
    ManualLookupService& operator=(const ManualLookupService&) = delete;
    ManualLookupService(ManualLookupService&&) = delete;
    ManualLookupService& operator=(ManualLookupService&&) = delete;

    void unbindHandlers() override;
    void start() override;
    void stop() override;
    void refresh() override;

    // Posts a transport for every valid "host:port" item of the list.
    void connectManualHubs();

    // Cancels the first connect when it has not come yet and joins the
    // thread that waits for it; any thread. The lookup control's stop
    // leaves the first connect alone, as it always has: only the service's
    // end cancels it.
    void cancelInitialLookup() QV_EXCLUDES(initialLookupMutex_);

    // True when some item of the comma-separated list is a whole decimal
    // number equal to the port.
    [[nodiscard]] static bool isSSLPort(std::int32_t port, const wxString& sslPorts);

private:
    // Waits initialDelay, cut short by cancelInitialLookup, then posts the
    // first connect of the list.
    void initialLookupThreadRoutine(std::chrono::milliseconds delay) QV_EXCLUDES(initialLookupMutex_);

    void handleAddManualHub(wxThreadEvent& event);
    void handleConnectManualHubs(wxThreadEvent& event);
    void handleRemoveManualHub(wxThreadEvent& event);

    // A TLS or plain transport for the server, posted with the list item.
    void postTransport(const wxString& host, std::int32_t port, const wxString& item);

    Mutex initialLookupMutex_;
    std::condition_variable initialLookupChanged_; // initialLookupCancelled_
    bool initialLookupCancelled_ QV_GUARDED_BY(initialLookupMutex_) = false;
    std::thread initialLookupThread_ QV_GUARDED_BY(initialLookupMutex_);
};
