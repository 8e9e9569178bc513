#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal> // for sigset_t
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "AutoUseRuleSet.h"
#include "BusBindings.h"
#include "ClientRegistry.h"
#include "ConnectionRegistry.h"
#include "ConnectionState.h"
#include "DelayedAutoUse.h"
#include "DeviceReferenceList.h"
#include "DriverSinkSlot.h"
#include "HidRegistry.h"
#include "IPCPaths.h"
#include "LocalApplicationServices.h"
#include "LogHandOverPump.h"
#include "Mutex.h"
#include "PowerMessage.h"
#include "PresavedPasswordAttempt.h"
#include "QualifiedAddressPayload.h"
#include "ServiceInstaller.h"
#include "ShutdownEventFilter.h"
#include "ThreadAnnotations.h"

class BindAckEvent;
class ClientDriver;
class ClientDriverServices;
class ConfigurationStore;
class HidService;
class HidServiceIterator;
class IPCServer;
class NotificationPort;
class wxCmdLineParser;
class wxLog;

// The application of every process that owns server connections: the
// console application (service and one-shot actions) and the windowed
// client both combine the toolkit's application class with this part.
//
// It owns the configuration file, the server connections (through the
// connection manager), the client driver, the local-interface server and
// the controller; the start-up creates them and the shut-down chain stops
// and deletes them, not the destructor. It keeps its own picture of every
// connection and its devices, built from bus events only, which the use
// flow, auto-use, saved passwords and the local interface read.
//
// Threads: everything runs on the main thread except the two watcher
// threads (sleep and wake, HID arrival), which only post bus events, and
// the configuration operations and the registry queries, which any thread
// may call.
class LocalApplication : public Application, public ClientRegistry {
public:
    // Runs when the application object is created, before the toolkit
    // initialises: eventHandler is that object, on which every handler of
    // the application is bound and to which its events are queued. services
    // are its clock, waits, questions and driver; the default ones are the
    // program's own.
    explicit LocalApplication(wxEvtHandler* eventHandler, LocalApplicationServices services = {});
    ~LocalApplication() override;

    LocalApplication(const LocalApplication&) = delete;
    LocalApplication& operator=(const LocalApplication&) = delete;
    LocalApplication(LocalApplication&&) = delete;
    LocalApplication& operator=(LocalApplication&&) = delete;

    // Configuration and status. The configuration file must have been
    // opened (start, or openConfiguration) before any key is read or written.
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

    // Takes the configuration file the start-up chose; the path in use
    // becomes configPath.
    void openConfiguration(std::unique_ptr<ConfigurationStore> store);
    [[nodiscard]] ConfigurationStore* configuration() const { return config.get(); }

    // The text by which configuration keys of hooks, auto-use rules and
    // saved passwords name a server: the name or the serial, then "|" and
    // the interface when asked for. Characters that would steer the key to
    // another group or entry ("/", "\\", "..", control characters, "%") are
    // percent-encoded, since the name and serial come from the server.
    [[nodiscard]] wxString qualifiedServerKey(
        const wxString& serverName, const wxString& serverSerial, const wxString& interfaceName) const;

    // Record keeping from bus events, into the registry; main thread; each
    // passes the event on.
    void handleConnectionStateEvent(wxThreadEvent& event);
    void handleDeviceArrival(wxThreadEvent& event);
    void handleSerialDeviceBound(wxThreadEvent& event);

    // The one output channel of the one-shot actions and start-up failures:
    // the redirect file, standard error in service mode or for "-t", else a
    // message dialog. Main thread.
    // afterDispatch: a message box is shown once the current event's
    // dispatch has returned (called from a bus handler).
    void responseOutputter(const wxString& message, bool afterDispatch = false);

    // The toolkit's end-of-session query: stops the driver and the local
    // interface and ends the process at once with status 0.
    void onTerminateQuery(wxCloseEvent& event);

    // The start-up's step that opens the local interface at ipcPaths. A
    // service cannot run without it: then it says so through
    // responseOutputter and returns false, and the start-up ends. A windowed
    // client goes on without one (ipcServer stays null) and returns true.
    [[nodiscard]] bool startIPCServer();
    // The exit status of a service whose local interface cannot start.
    static constexpr std::int32_t kInterfaceFailed = 3;
    // Stops and deletes the local-interface server, if there is one. Main
    // thread.
    void stopIPCServer();

    // Binds the application-level handlers on the bus, in
    // the order their ids are listed in; the start-up's first step.
    void bindApplicationHandlers();
    void unbindApplicationHandlers();

    // A connection thread asks for the password of its client key and
    // waits; it is always released, with the typed text on OK and with an
    // empty answer on Cancel or when there is no window to ask in.
    void handleGetSSLPassword(wxThreadEvent& event);

    // Saved device passwords. Main thread. A typed password waits in
    // pendingPasswords until the server accepts it, and only then goes to
    // "/General/PresavedPasswords", in digest form; an empty text forgets
    // the device's password, or every password with address and connection
    // id 0.
    void handlePresavedPassword(wxThreadEvent& event);
    // The first typed password waiting for the device, and its removal.
    std::list<AddressConnIdStringPayload>::iterator findPendingPassword(
        std::uint32_t address, std::uint16_t connectionId);
    void dropPendingPassword(std::uint32_t address, std::uint16_t connectionId);
    // The bind acknowledgement's save step, for a device of the connection
    // whose server key that is.
    void savePendingPassword(std::uint32_t address, std::uint16_t connectionId, const wxString& serverKey);
    // The saved password of the device, in the form the use-with-password
    // request takes; empty when none.
    [[nodiscard]] wxString getPresavedPassword(std::uint32_t address, std::uint16_t connectionId);
    // Answers a use the server refused for want of a device password
    // (code 6, or 7 when it asks for a user name too): sends the saved
    // password, or, when there is none or the server refused it within
    // kPresavedPasswordRefusalWindow of its sending, forgets it and asks
    // the user.
    void sendPresavedPassword(std::uint32_t address, std::uint16_t connectionId, std::int32_t code);
    static constexpr std::int64_t kPresavedPasswordRefusalWindowMs = 2000;

    // Registry queries of other threads (the client driver, the KVM
    // viewer); each takes the registry's lock for its look-up only.
    // The known device's nickname; empty when unknown or unnamed.
    [[nodiscard]] wxString lookupDeviceTextByAddress(std::uint16_t connectionId, std::uint32_t address) const;
    // The known device's serial; its ids are written only when found.
    [[nodiscard]] wxString lookupDeviceIdsByAddress(std::uint16_t connectionId, std::uint32_t address,
        std::uint16_t* idVendor, std::uint16_t* idProduct, bool* found) const;
    // The registry as the local interface reads it: every connection that
    // has reported its state, under the registry's lock for the whole walk,
    // and the auto-use rules of its devices.
    void visitConnections(const std::function<bool(const ClientRegistry::Entry&)>& visit) override;
    [[nodiscard]] bool visitDevice(std::uint16_t connectionId, std::uint32_t address,
        const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit) override;
    [[nodiscard]] bool serverAutoUse(const ConnectionEvent& connection) override;
    [[nodiscard]] ClientRegistry::AutoUse deviceAutoUse(
        const ConnectionEvent& connection, const DeviceEvent& device) override;
    // The answers of "GET CLIENT STATE" and the device tree of "LIST".
    // Main thread.
    [[nodiscard]] wxString writeClientState();
    [[nodiscard]] wxString listDeviceTree();

    // Base58 text of bytes into out (see base58Encode in Base58.h): *size
    // becomes the text's length plus one, and nothing is written when that
    // does not fit.
    static void base58Encode(char* out, std::size_t* size, const std::uint8_t* data, std::size_t length);

    // A yes/no question: in service mode nobody can answer, so it is
    // answered yes with a log line; otherwise a modal message box. Returns
    // the toolkit's code of the answer (wxYES or wxNO).
    static int askQuestion(bool serviceMode, const wxString& question, long style);
    // Starts a new copy of this program in the background, without
    // arguments; failures are written to standard error.
    static void restartClient();
    // The same for the program at that path.
    static void restartClient(const wxString& executablePath);

    // What the application's event handler is.
    [[nodiscard]] wxEvtHandler* eventHandler() const { return eventHandler_; }

    // The program's options and usage text, declared on the toolkit's
    // parser before it parses.
    static void describeCommandLine(wxCmdLineParser& parser);
    // Copies what the parser found into the command-line fields below.
    void parseCommandLine(const wxCmdLineParser& parser);

    // The initialisation of both application classes: the toolkit's own
    // (which parses the command line and ends the process for "-h" or a
    // bad option), then the start of the client. True lets the toolkit run
    // its main loop; false ends the process with its exit status.
    bool OnInitImpl();
    // After the command line: a one-shot action ("-d", "-y", "-w", "-i",
    // "-u", "-x", "-t", the first given in that order), or the hand-over to
    // an instance that answers on the local interface, or, when none
    // answers, start. Only the start can return true; "-t" sets the
    // process's exit status.
    [[nodiscard]] bool runOneShotOrStart();
    // Sends one command to the instance at ipcPaths; false when none
    // answered (error then says why). reply and error may be null.
    bool askRunningInstance(const wxString& command, wxString* reply, wxString* error);
    // After the service opened its own folder: a warning when the shared
    // folder is held by another user.
    void warnOfForeignSharedFolder(const std::string& socketPath) const;
    // The service actions, on configPath, speaking through
    // responseOutputter, acting on serviceEnvironment.
    [[nodiscard]] ServiceInstaller serviceInstaller();
    // Builds the running client, in this order: the application handlers,
    // the log target, the banner, the configuration and the settings read
    // at start, the controller, the connection manager with its lookup
    // services, the refresh thread, the controller's start. False when the
    // process is to end instead. Main thread, once.
    [[nodiscard]] bool start();
    // Opens the configuration file: the "-c" path made absolute, else
    // "qvui.ini" beside the executable when that is a regular file, else
    // the per-user default over the system-wide one. Logs which it took.
    void initializeAndLoadConfig(const wxString& executablePath);
    // The settings the start-up reads or writes itself once the file is
    // open: language, auto-find off for "-e", remote-desktop mode and
    // administrator mode.
    void readSettingsAtStart();

    // The shut-down chain's first and last steps. The exit request asks
    // first when it is to and devices are in use ("No" keeps everything
    // running), then hands on to the driver, or to the connections when
    // there is no driver. Once the connections are gone the application
    // takes itself down in order, runs a pending service installation or
    // restart, and leaves the main loop. Main thread.
    void handleQuitRequest(wxThreadEvent& event);
    // The confirmation a quit with devices in use asks for, run just
    // after the dispatch; quits on a yes.
    void handleQuitQuestion(wxThreadEvent& event);
    void acceptQuit();
    void handleShutdown(wxThreadEvent& event);
    // The call point of the service installation that the shut-down runs
    // when asked to: this program's own installation action ("-i") with
    // the configuration in use, started in the background; failures go to
    // standard error.
    void installServiceAfterExit();
    // Asks for the installation at the end of the shut-down and quits
    // without a question; refused with a message while devices are in use.
    void handleInstallService(wxThreadEvent& event);

    // The switches of the automatic lookups: each flips its "/General" key
    // and starts (was off) or stops (was on) the lookups it governs.
    void handleToggleAutoFind(wxThreadEvent& event);
    void handleToggleReverseLookup(wxThreadEvent& event);
    void handleToggleSSLReverseLookup(wxThreadEvent& event);
    // Switches auto-find off and stops its lookups.
    void handleDisableAutoFind(wxThreadEvent& event);

    // Custom commands. "DRIVER,<text>" goes to the driver and
    // "USER,<text>" to the message-trace switch ("traceMsgs=on"/"off").
    void handleDebugCommand(wxThreadEvent& event);
    void handleTraceCommand(wxThreadEvent& event);
    // A word about one known device: port power, port claim and release,
    // automatic probing, a client hook definition ("ONCLIENT...=command",
    // or "=REMOVE"), or free text for its server, with the device's ids
    // put in for their placeholders.
    void handleCustomCommand(wxThreadEvent& event);
    // Stores or removes a client hook command; only the hooks that the use
    // of a device runs can be written.
    void handleCustomEvent(wxThreadEvent& event);

    // Debug mode, with exactly one connection: switching it on asks first
    // and hands the driver a new marker, switching it off hands it the same
    // marker and then copies the driver's trace out of the system log.
    void handleDebugModeStart(wxThreadEvent& event);
    void handleDebugModeFinish(wxThreadEvent& event);
    // How long the copy waits for the trace to reach the system log.
    static constexpr auto kDebugFinishDelay = std::chrono::seconds { 1 };
    // The system log the copy reads; empty means this system's own.
    wxString debugSystemLogPath;
    // Where the copy goes.
    wxString debugExtractPath = "/tmp/quorvane_driver.log";

    // Answers an echo request to its sender; nothing posts one, it is
    // there for whoever wants to know the main loop turns.
    void handleEchoRequest(wxThreadEvent& event);
    void handleAppNoop(wxThreadEvent& event);

    // Port power. A power cycle switches the device's hub port off at once
    // and on again kPowerCycleOffTime later, from a thread of its own that
    // only waits and posts; the shut-down joins those threads.
    void handlePortPower(wxThreadEvent& event) QV_EXCLUDES(powerCycleThreadsMutex_);
    void portPowerCycleThreadRoutine(std::uint32_t address, std::uint16_t connectionId);
    void joinPowerCycleThreads() QV_EXCLUDES(powerCycleThreadsMutex_);
    // A failed switch is logged; the user sees nothing else.
    void handlePortPowerControlAck(wxThreadEvent& event);
    static constexpr auto kPowerCycleOffTime = std::chrono::seconds { 2 };

    // The program that a restart or a service installation starts; empty
    // means this executable. Tests replace it.
    wxString executablePathOverride;
    [[nodiscard]] wxString executablePath() const;

    // Command-line fields, written by the command-line parsing.
    wxString language; // -q, upper-cased
    wxString configPath; // -c; after start the absolute path of the file in use
    wxString controlCommand; // -t
    wxString redirectPath; // -r
    wxString logPath; // -l; "OSEventLog" with -n and no -l
    bool helpRequested = false; // -h
    bool preferIPv6 = false; // -p
    bool installDriversRequested = false; // -d
    bool extractDriversRequested = false; // -x
    bool uninstallDriversRequested = false; // -y
    bool installServiceRequested = false; // -i
    bool restartServiceRequested = false; // -w
    bool uninstallServiceRequested = false; // -u
    // -m; switched by "traceMsgs=on"/"traceMsgs=off"; read by the driver.
    std::atomic<bool> traceMsgs { false };

    // The marker of the debug mode last switched on.
    wxString debugMarker;

    // Owned; created on the first use of a device, deleted by the shut-down.
    ClientDriver* clientDriver = nullptr;
    // The same driver as the connections see it: filled once it is
    // attached, emptied before it is deleted.
    DriverSinkSlot driverSink;
    // Owned; created by the start-up, stopped and deleted by the shut-down.
    IPCServer* ipcServer = nullptr;
    // Where the local interface lives; the same for every instance. The
    // pipes are the process entry's (processOptions).
    IPCPaths ipcPaths;
    // Makes the main window's controller for the windowed forms; set by the
    // process entry, which links the windows. Without it, and always with
    // "-n", the start-up makes the console controller.
    std::function<Controller*(const wxString& logPath, Application* application, bool adminMode)>
        makeWindowedController;
    // What the service actions act on: the platform root, the executable
    // and the superuser test; tests point them at a folder of their own.
    ServiceInstaller::Environment serviceEnvironment;
    // The toolkit's active log target once the start-up chose it; the
    // toolkit deletes it at the end of the process.
    wxLog* logTarget = nullptr;
    // Hands the lines of other threads to that target through a bound,
    // from the start until the shut-down's last flush.
    std::unique_ptr<LogHandOverPump> logPump_;

    // Main-thread lists; entries are not unique, a removal takes the first
    // match only.
    std::list<AddressConnIdStringPayload> pendingPasswords; // saved once a use succeeds
    DeviceReferenceList pendingUseDevices; // used as soon as free
    // When a saved password was last sent for a device, newest first; only
    // the next password refusal of that device removes its entry.
    std::list<PresavedPasswordAttempt> presavedPasswordAttempts;
    DeviceReferenceList kickedOffDevices; // lost to another client

    // The records of every connected or connecting connection and its
    // devices; see ConnectionRegistry for who changes and reads them.
    [[nodiscard]] ConnectionRegistry& registry() { return registry_; }
    [[nodiscard]] const ConnectionRegistry& registry() const { return registry_; }

    // A use request that failed, kept for the retry of automatic use.
    struct FailedUse {
        std::uint16_t connectionId = 0;
        std::uint32_t address = 0;
        std::uint64_t timeMilliseconds = 0;
    };
    std::list<FailedUse> failedUses;

    // Operating-system watchers -------------------------------------------
    // Two threads turn system notifications into bus events and touch
    // nothing else: the sleep and wake watcher, started by the constructor,
    // and the HID-arrival watcher, started last by the start-up. Each turns
    // its notification port for at most kWatcherTurn at a time and tests
    // its stop flag between turns.

    static constexpr auto kWatcherTurn = std::chrono::seconds { 1 };
    // How long the sleep watcher holds a coming sleep back, so that the
    // connections can say goodbye to their servers first.
    static constexpr auto kSleepAcknowledgeDelay = std::chrono::seconds { 2 };

    // Clears stopHidWatcher and starts the HID watcher thread; nothing when
    // it was started and not stopped since. Main thread.
    void startHidWatcher();
    // Sets both stop flags, wakes both watchers and joins them. Main thread;
    // the shut-down calls it, and the destructor when the shut-down did not.
    void stopWatchers() QV_EXCLUDES(watcherPortsMutex_);

    // Thread bodies and the callbacks they register; the callbacks run on
    // their watcher's thread.
    static void sleepDetectionThreadRoutine(LocalApplication* application);
    static void systemPowerCallback(void* reference, PowerMessage message, std::intptr_t argument);
    static void hidDetectionThreadRoutine(LocalApplication* application);
    static void hidDeviceAdded(void* reference, HidServiceIterator& iterator);
    static void deviceNotification(
        void* reference, const HidService& service, HidRegistry::Message message, std::intptr_t argument);

    // The sleep watcher's root power connection, through which it lets a
    // sleep go ahead; 0 when it has none.
    std::atomic<std::uint32_t> powerConnection { 0 };

protected:
    // The toolkit's standard initialisation of the application class; false
    // when the process is to end (usage shown, bad command line).
    virtual bool initializeToolkit() { return true; }

    // The configuration file; owned, deleted by the shut-down.
    std::unique_ptr<ConfigurationStore> config;

private:
    // The administrator mode of "/General/AdminMode" unless "-a" set it.
    void initAdminIfSet();
    // The log target that "-l" and "-n" ask for.
    [[nodiscard]] wxLog* createLogTarget() const;

    // Runs on the main thread once the signal thread read SIGTERM.
    void handlePendingSigterm(wxThreadEvent& event);
    void handleEventsFlowing(wxThreadEvent& event);
    ConfigurationStore& store() const;

    wxEvtHandler* const eventHandler_;
    // Given at construction; the driver factory filled in when none was.
    LocalApplicationServices services_;
    ConnectionRegistry registry_;
    // Which auto-use rules are on, for the device reports and the local
    // interface's listings, which ask five rules per device.
    AutoUseRuleSet autoUseRules_;
    BusBindings applicationBindings_;
    // Drops the servers' device reports once the process is going down;
    // closed by SIGTERM's thread at once and by an exit request that goes
    // ahead. Outlives sigtermThread_, which closes it.
    ShutdownEventFilter shutdownFilter_;
    std::thread sigtermThread_;
    int sigtermStopFd_ = -1; // wakes sigtermThread_ to end
    int sigtermFd_ = -1; // SIGTERM as data, read by sigtermThread_
    sigset_t maskBeforeSigterm_ {}; // the main thread's, given back at the end
    // The signal thread queues its event only once the main thread has
    // handled a queued event of its own: from then on the main loop and
    // its wake-up channel exist, and the thread's wake-up of that loop is
    // ordered after their making rather than racing it.
    Mutex sigtermGateMutex_;
    std::condition_variable sigtermGateChanged_;
    bool eventsFlowing_ QV_GUARDED_BY(sigtermGateMutex_) = false;
    bool sigtermStopping_ QV_GUARDED_BY(sigtermGateMutex_) = false;
    Mutex powerCycleThreadsMutex_;
    std::vector<std::thread> powerCycleThreads_ QV_GUARDED_BY(powerCycleThreadsMutex_);

    // Watchers. A watcher publishes its port here while it turns it, so that
    // stopWatchers can wake it; cleared before the port goes.
    struct HidWatch;
    struct InterestHolder;
    // Which of the two slots: the sleep watcher's or the HID watcher's.
    enum class WatcherSlot { Sleep, Hid };
    void publishWatcherPort(WatcherSlot slot, NotificationPort* port) QV_EXCLUDES(watcherPortsMutex_);
    Mutex watcherPortsMutex_;
    NotificationPort* sleepWatcherPort_ QV_GUARDED_BY(watcherPortsMutex_) = nullptr;
    NotificationPort* hidWatcherPort_ QV_GUARDED_BY(watcherPortsMutex_) = nullptr;
    std::thread sleepWatcherThread;
    std::thread hidWatcherThread;
    std::atomic<bool> stopSleepWatcher { false };
    std::atomic<bool> stopHidWatcher { false };

    // Use and stop-use, user hooks, auto-use, failed uses ---------------
    //
    // Main thread; the delayed uses wait on a thread of their own
    // (DelayedAutoUse). Hook commands run with no lock held, before the
    // request they precede is posted.
public:
    // Makes and attaches the client driver when there is none; afterwards
    // clientDriver is set exactly when the driver could attach.
    void createClientDriver();
    // Runs one hook command through the shell, waits for it and logs its
    // status, which changes nothing else.
    void executeClientHook(const wxString& key, const wxString& command);
    // The hook's text through /bin/sh -c; the raw wait status, or -1.
    static int runShellCommand(const char* text);

    void handleUseDevice(wxThreadEvent& event);
    void handleBindAckEvent(wxThreadEvent& event);
    void handleUseDevicePending(wxThreadEvent& event);
    void handleStopUsingDevice(wxThreadEvent& event);
    void handleUnbindAck(wxThreadEvent& event);
    void handleStopUsingAll(wxThreadEvent& event);
    void handleStopUsingAllLocal(wxThreadEvent& event);
    void handleSetNickname(wxThreadEvent& event);
    void handleIgnoreDevice(wxThreadEvent& event);

    // A use the server refused (any code but 0): messages, the retry of an
    // automatic use, switching rules off, the password step.
    void handleBindAckFailed(const BindAckEvent& event);

    void handleAutoUseAll(wxThreadEvent& event);
    void handleAutoUseHub(wxThreadEvent& event);
    void handleAutoUsePort(wxThreadEvent& event);
    void handleAutoUseDevice(wxThreadEvent& event);
    void handleAutoUseDevicePort(wxThreadEvent& event);
    void handleAutoUsePortByAddress(wxThreadEvent& event);
    void handleAutoUseDeviceByAddress(wxThreadEvent& event);
    void handleAutoUseDevicePortByAddress(wxThreadEvent& event);
    void handleAutoUseHubByName(wxThreadEvent& event);
    void handleClearAutoUse(wxThreadEvent& event);

    // Posts toggleId with the rule payload of a known device; nothing when
    // the device is not in the records.
    void postToggleForDevice(std::uint32_t address, std::uint16_t connectionId, BusEventId toggleId);
    // Writes "0" to every rule of value "1" that covers the device: device
    // on port, device, port, server, all.
    void disableAutoUseForDevice(const wxString& serverSerial, const wxString& serverName,
        const wxString& interfaceName, std::uint16_t productId, std::uint16_t vendorId,
        std::uint32_t address);

private:
    // What the client driver uses of this application; outlives the driver.
    std::unique_ptr<ClientDriverServices> driverServices_;
    // The automatic uses that wait; stopped by the shut-down, and by the
    // destructor when the shut-down did not run.
    DelayedAutoUse delayedAutoUse_ { services_.autoUseDelayTime };

    // The qualified server key of a connection's latest event.
    [[nodiscard]] wxString serverKeyOf(const ConnectionEvent& connection) const;
    // The auto-use decision for a device the server just reported, on the
    // connection whose server key that is.
    void autoUseReportedDevice(const DeviceEvent& device, const wxString& serverKey);

    // Uses the device now, or through the delayed-use thread when
    // "/General/AutoUseDelaySec" is not 0.
    void useAutomatically(std::uint32_t address, std::uint16_t connectionId);
    void startDelayedAutoUse(std::uint32_t address, std::uint16_t connectionId, int delaySeconds);

    // The three rules about one device; a toggle of one clears the others.
    enum class DeviceRule { DevicePort, Device, Port };
    void toggleDeviceRule(wxThreadEvent& event, DeviceRule rule);
};
