#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "Application.h"
#include "BusBindings.h"
#include "ClientStatePoll.h"
#include "CommandResult.h"
#include "IPCClient.h"
#include "IPCPaths.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

class Controller;
class wxCloseEvent;

// The windowed front end of a client that runs as a service: the ordinary
// main window, on a bus without connections, lookups, client driver or
// configuration file. Every configuration read or write goes to the service
// as one local-interface command, and the front end never applies a
// default itself: the default travels in the command.
//
// Quitting it, in whatever way, leaves the service running with every
// device it uses; nothing is sent to the service on the way out.
//
// The state of the service's connections and devices comes back through
// a poller thread, which asks for the client-state report once a second
// and posts what changed as the connections would in a windowed client;
// the user's actions go the other way through the forwarders, each one
// command to the service.
class ServiceGUIApplication : public wxApp, public Application {
public:
    ServiceGUIApplication();
    ~ServiceGUIApplication() override;

    ServiceGUIApplication(const ServiceGUIApplication&) = delete;
    ServiceGUIApplication& operator=(const ServiceGUIApplication&) = delete;
    ServiceGUIApplication(ServiceGUIApplication&&) = delete;
    ServiceGUIApplication& operator=(ServiceGUIApplication&&) = delete;

    // Asks the running instance whether it is a service we can show, then
    // builds the main window; false ends the program without one.
    bool OnInit() override;

    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, std::int32_t value, bool flushNow) override;
    bool configReadString(const wxString& key, wxString* value) override;
    bool configReadString(const wxString& key, wxString* value, const wxString& defaultValue) override;
    wxString configReadString(const wxString& key, const wxString& defaultValue) override;
    bool configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue) override;
    std::int64_t configReadLong(const wxString& key, std::int64_t defaultValue) override;
    std::int32_t configReadInt(const wxString& key, std::int32_t defaultValue) override;
    bool configReadBool(const wxString& key, bool defaultValue) override;
    wxString getConnectionIpAsString(std::uint16_t connectionId) override;
    wxString getSSLPeerInfoString(std::uint16_t connectionId) override;
    wxString getLogPath() override;
    bool hasCmdLineArg(const wxString& name) override;

    // BUS_APP_EXIT_REQUEST: stops and deletes the controller, unbinds, stops
    // the poller, starts the uninstall or restart the user asked for, and
    // ends the process with status 0. Never returns in the program.
    void exitServiceGui(wxThreadEvent& event);
    // BUS_INSTALL_SERVICE: the service entry of the main window, which in
    // the front end removes the service once the front end has gone.
    void handleInstallService(wxThreadEvent& event);
    // The forwarders, bound on the bus for the ids of
    // the requests the service answers; each sends one command and
    // consumes the event.
    // A request carrying a record: "EVT," and the record's XML.
    template <class Payload> void forwardPayload(wxThreadEvent& event);
    // A switch: the service's toggling command word.
    void forwardToggle(wxThreadEvent& event);
    // "LIST REVERSE," and the server serial; the list comes back as the
    // acknowledgement a windowed client would post.
    void forwardListReverseClients(wxThreadEvent& event);

    // Body of the poller thread; ends after a failure that ends the front
    // end or once the stop flag is set. Its exchange options and pause are
    // copied on the main thread when it starts: the fields they come from
    // are the main thread's, which may set them again while it polls.
    static void pollClientStateThreadRoutine(
        ServiceGUIApplication* frontEnd, IPCClientOptions options, std::chrono::milliseconds interval);

    // The system asks the program to terminate (log-out, the dock's quit):
    // the process ends at once with status 0, nothing stopped, nothing told.
    void onQueryEndSession(wxCloseEvent& event);

    // Where the service listens; the process entry places it under the
    // platform root, tests in a folder of their own.
    IPCPaths ipcPaths;
    // How long one exchange may wait for its reply. Every operation blocks
    // the main thread for one exchange, so a hung service must not hang the
    // window with it.
    std::chrono::milliseconds replyLimit { kReplyLimit };
    // Makes the main window's controller; set by the process entry, which
    // links the windows.
    std::function<Controller*(const wxString& logPath, Application* application, bool adminMode)> makeController;
    // Ends the process without the toolkit's clean-up; tests record it.
    std::function<void(int status)> endProcess = &ServiceGUIApplication::endProcessNow;
    // Starts the administrator command; tests record it.
    std::function<CommandResult(const std::vector<std::string>& arguments)> startPrivileged;
    // The program that the uninstall or restart runs; empty for this one.
    wxString executablePathOverride;
    // Between two polls of the service's state.
    std::chrono::milliseconds pollInterval { kPollInterval };

    // The options of one exchange with the service.
    [[nodiscard]] IPCClientOptions exchangeOptions() const;
    // The same for the process entry's question, before this object exists.
    [[nodiscard]] static IPCClientOptions exchangeOptionsFor(const IPCPaths& paths, std::chrono::milliseconds limit);

    // Set when the user asked for the service to be removed on exit.
    [[nodiscard]] bool uninstallOnExit() const { return uninstallOnExit_; }

    static constexpr auto kReplyLimit = std::chrono::seconds { 5 };
    static constexpr auto kPollInterval = std::chrono::seconds { 1 };
    // Empty reports in a row that are still taken for a busy service.
    static constexpr int kEmptyRepliesTolerated = 3;

private:
    // One exchange with the service. A reply that says the user may not use
    // the command is a successful exchange, but the first one is shown, so
    // a change that the service refused is not lost in silence.
    bool exchange(const wxString& command, wxString& reply, wxString& error);
    bool exchange(const wxString& command, wxString& reply);
    void showNotPermittedOnce();
    // The checks of the first five steps: true when a service of a version
    // we can show answers.
    bool acceptService();
    void showBox(const wxString& text, long icon);
    [[nodiscard]] wxString executablePath() const;
    static void endProcessNow(int status);
    void bindForwarders();
    // From the poller: the text goes to the main thread, which shows it
    // and then asks the front end to quit. Only the first is shown; the
    // quit follows it anyway.
    void reportPollingFailure(const wxString& text);
    // The poller's pause between polls; true when it was asked to stop.
    bool waitForNextPoll(std::chrono::milliseconds interval) QV_EXCLUDES(stopMutex_);
    void stopPoller() QV_EXCLUDES(stopMutex_);

    BusBindings bindings_;
    std::thread poller_;
    Mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopPolling_ QV_GUARDED_BY(stopMutex_) = false;
    std::atomic<bool> pollingFailureShown_ { false };
    // The last report and its text; the poller thread's alone.
    ClientStatePoll poll_;
    bool uninstallOnExit_ = false;
    bool notPermittedShown_ = false;
};
