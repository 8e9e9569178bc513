#pragma once

#include "BusBindings.h"
#include "Controller.h"

// The controller of the background service: there is nobody to show a
// message box to, so each one becomes a log line and nothing is asked.
class ConsoleController : public Controller {
public:
    // Binds the two message-box handlers on the bus.
    ConsoleController(const wxString& logPath, Application* application, bool adminMode);

    void start() override;
    // Unbinds the message-box handlers.
    void stop() override;

    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);

private:
    void logMessageBox(const wxThreadEvent& event);

    BusBindings bindings_;
};
