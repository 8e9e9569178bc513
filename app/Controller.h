#pragma once

#include <functional>

#include <wx/event.h>
#include <wx/string.h>

class Application;

// The user-facing side of the process: the console controller when the
// program runs as a service, the main window otherwise. One exists per
// process; the start-up creates and starts it, the shut-down stops and
// deletes it.
class Controller : public wxEvtHandler {
public:
    // Starts the serial watcher and the video-device observer, which run as
    // long as the controller does, in the windowed client and the service
    // alike; the destructor stops them.
    Controller(const wxString& logPath, Application* application, bool adminMode);
    ~Controller() override;

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    Controller(Controller&&) = delete;
    Controller& operator=(Controller&&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;

    // Ends the innermost dialog in its modal run, as its Cancel does, and
    // calls whenEnded once that run has returned to its caller; false, with
    // nothing done, when no dialog runs. A run dispatches the program's
    // events, and its caller returns into this controller: the shut-down
    // deletes the controller only once no run is left.
    virtual bool endModalDialog(std::function<void()> whenEnded);

protected:
    const wxString logPath_;
    Application* const application_; // not owned
    const bool adminMode_;
};
