#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <wx/event.h>
#include <wx/string.h>

#include "BusBindings.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class Application;
class Transport;

// One way of finding servers. Whenever a service has a transport to a
// server it posts it to the connection manager, which makes a connection of
// it. The application starts, stops and refreshes every service with
// BUS_LOOKUP_STATE_CONTROL, addressed by name or, with the empty name, to
// all of them.
class LookupService : public wxEvtHandler {
public:
    static constexpr std::int32_t kRunning = 0;
    static constexpr std::int32_t kStopped = 1;

    // The control actions of BUS_LOOKUP_STATE_CONTROL.
    static constexpr std::int32_t kStart = 0;
    static constexpr std::int32_t kStop = 1;
    static constexpr std::int32_t kRefresh = 2;

    LookupService(Application* owner, const wxString& name, const wxString& description);
    // Unbinds nothing: unbindHandlers() runs before.
    ~LookupService() override;

    LookupService(const LookupService&) = delete;
    LookupService& operator=(const LookupService&) = delete;

    virtual void unbindHandlers();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void refresh() = 0;

    [[nodiscard]] const wxString& name() const { return name_; }
    [[nodiscard]] const wxString& description() const { return description_; }

    // Hands a new transport to the connection manager, which takes it over;
    // the text becomes the new connection's first server serial.
    void postLookupStateChange(std::unique_ptr<Transport> transport, const wxString& text);

protected:
    void handleLookupStateControl(wxThreadEvent& event);

    Application* owner_;
    // For services that run a worker: start and stop under the mutex.
    Mutex mutex_;
    std::int32_t runningState_ QV_GUARDED_BY(mutex_) = kStopped;
    std::unique_ptr<std::thread> workerThread_ QV_GUARDED_BY(mutex_);
    std::atomic<bool> workerStop_ { false };
    BusBindings bindings_;

private:
    const wxString name_;
    const wxString description_;
};
