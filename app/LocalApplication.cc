#include "LocalApplication.h"

#include <poll.h>
#include <pthread.h> // for pthread_sigmask
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "ClientDriver.h"
#include "ConfigurationStore.h"
#include "ConnectionEvent.h"
#include "ConnectionManager.h"
#include "DeviceEvent.h"
#include "LocalApplicationDriverServices.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "OSX11ClientDriver.h"
#include "OsDeviceBoundEventPayload.h"
#include "ProcessOptions.h"
#include "ServerKey.h"

namespace {

wxDEFINE_EVENT(EVT_SIGTERM_CAUGHT, wxThreadEvent);
wxDEFINE_EVENT(EVT_EVENTS_FLOWING, wxThreadEvent);

template <class Record> void eraseByConnection(std::list<Record>& list, std::uint16_t connectionId)
{
    list.remove_if([connectionId](const Record& entry) { return entry.connectionId == connectionId; });
}

void writeToStandardError(const wxString& message)
{
    const wxScopedCharBuffer utf8 = message.utf8_str();
    std::fwrite(utf8.data(), 1, utf8.length(), stderr);
    if (!message.EndsWith("\n"))
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

LocalApplication::LocalApplication(wxEvtHandler* eventHandler, LocalApplicationServices services)
    : eventHandler_(eventHandler)
    , services_(std::move(services))
    , registry_(*this, [this](const ConnectionEvent& connection) { return serverKeyOf(connection); })
{
    // The process entry put the pipes' paths there; they are empty in a
    // process that does not start through it, which keeps the defaults.
    if (processOptions.ipcRequestFifoPath[0] != '\0')
        ipcPaths.requestPipe = processOptions.ipcRequestFifoPath;
    if (processOptions.ipcResponseFifoPath[0] != '\0')
        ipcPaths.responsePipe = processOptions.ipcResponseFifoPath;
    driverServices_ = std::make_unique<LocalApplicationDriverServices>(*this);
    if (!services_.clientDriverFactory)
        services_.clientDriverFactory
            = [services = driverServices_.get()] { return std::make_unique<OSX11ClientDriver>(services); };
    if (!services_.ask)
        services_.ask = &LocalApplication::askQuestion;
    if (!services_.restartClientFunction)
        services_.restartClientFunction = [] { restartClient(); };
    eventHandler_->Bind(wxEVT_QUERY_END_SESSION, &LocalApplication::onTerminateQuery, this);
    eventHandler_->Bind(EVT_SIGTERM_CAUGHT, &LocalApplication::handlePendingSigterm, this);
    eventHandler_->Bind(EVT_EVENTS_FLOWING, &LocalApplication::handleEventsFlowing, this);
    // Its handling opens the signal thread's gate. Without an application
    // object the toolkit would drop a queued event, so the gate is then
    // open from the start.
    if (wxAppConsole::GetInstance() != nullptr) {
        eventHandler_->QueueEvent(new wxThreadEvent(EVT_EVENTS_FLOWING));
    } else {
        MutexLock lock(sigtermGateMutex_);
        eventsFlowing_ = true;
    }

    // A peer that closes its socket must not kill the process on the next
    // write; the write's error is handled where it happens.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM is taken as data, never as a handler: blocked here, before
    // any thread of ours (or of the toolkit) starts, so every thread
    // inherits the mask and the signal stays pending for the process until
    // the signal thread reads it from its descriptor. A handler runs on
    // whichever thread the kernel picks, mostly the main thread, and a
    // runtime that defers handlers to a safe point (the race detector
    // does) was seen to lose one that came while the main loop started.
    // Programs we start get SIGTERM back unblocked (ChildSignalMask).
    sigset_t sigterm;
    sigemptyset(&sigterm);
    sigaddset(&sigterm, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigterm, &maskBeforeSigterm_);
    sigtermFd_ = signalfd(-1, &sigterm, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigtermFd_ < 0)
        QV_LOG_ERROR("Cannot receive SIGTERM: error %d (%s)", errno, strerror(errno));
    // Each object stops its own reader: another application object of the
    // process (the next one made before this one is gone) has a reader of
    // its own, which a shared stop signal could wake instead.
    sigtermStopFd_ = eventfd(0, EFD_CLOEXEC);
    if (sigtermFd_ >= 0 && sigtermStopFd_ >= 0) {
        sigtermThread_ = startLoggedThread([this] {
            for (;;) {
                pollfd fds[2] = { { sigtermFd_, POLLIN, 0 }, { sigtermStopFd_, POLLIN, 0 } };
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                if (fds[1].revents != 0)
                    return;
                signalfd_siginfo info {};
                const ssize_t got = read(sigtermFd_, &info, sizeof info);
                // EAGAIN: another object's reader took this one.
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (got != static_cast<ssize_t>(sizeof info))
                    return;
                // Before the event is queued: it waits behind whatever the
                // bus holds, and the device reports ahead of it need not be
                // worked through first.
                shutdownFilter_.close();
                {
                    MutexLock lock(sigtermGateMutex_);
                    lock.wait(sigtermGateChanged_, [this]() QV_REQUIRES(sigtermGateMutex_) {
                        return eventsFlowing_ || sigtermStopping_;
                    });
                    if (!eventsFlowing_)
                        return;
                }
                eventHandler_->QueueEvent(new wxThreadEvent(EVT_SIGTERM_CAUGHT));
            }
        });
    }

    stopSleepWatcher.exchange(false);
    sleepWatcherThread = startLoggedThread(&LocalApplication::sleepDetectionThreadRoutine, this);
}

LocalApplication::~LocalApplication()
{
    // A process that ends without the shut-down still destroys this object;
    // a watcher left running would then work on freed memory.
    stopWatchers();
    joinPowerCycleThreads();
    delayedAutoUse_.stop();
    // It is bound to the application object's idle events.
    logPump_.reset();

    // Queued signal events must not reach a destroyed object; unbinding
    // makes the toolkit drop them.
    eventHandler_->Unbind(wxEVT_QUERY_END_SESSION, &LocalApplication::onTerminateQuery, this);
    eventHandler_->Unbind(EVT_SIGTERM_CAUGHT, &LocalApplication::handlePendingSigterm, this);
    eventHandler_->Unbind(EVT_EVENTS_FLOWING, &LocalApplication::handleEventsFlowing, this);
    {
        MutexLock lock(sigtermGateMutex_);
        sigtermStopping_ = true;
    }
    sigtermGateChanged_.notify_all();
    if (sigtermThread_.joinable()) {
        const std::uint64_t stop = 1;
        while (write(sigtermStopFd_, &stop, sizeof stop) < 0 && errno == EINTR) {
        }
        sigtermThread_.join();
    }
    if (sigtermStopFd_ >= 0)
        close(sigtermStopFd_);
    if (sigtermFd_ >= 0)
        close(sigtermFd_);
    pthread_sigmask(SIG_SETMASK, &maskBeforeSigterm_, nullptr);
    stopIPCServer();
    applicationBindings_.unbindAll();
    registry_.clear();
}

void LocalApplication::handlePendingSigterm(wxThreadEvent&)
{
    syslog(LOG_INFO, "Caught SIGTERM, shutting down client");
    AppExitRequestPayload request;
    request.confirm = 0; // a signal is not asked back
    Bus::post(BUS_APP_EXIT_REQUEST, request);
}

void LocalApplication::handleEventsFlowing(wxThreadEvent&)
{
    {
        MutexLock lock(sigtermGateMutex_);
        eventsFlowing_ = true;
    }
    sigtermGateChanged_.notify_all();
}

void LocalApplication::onTerminateQuery(wxCloseEvent&)
{
    // The process ends without its shut-down, so settings written without
    // a flush (window geometry) would otherwise be lost.
    if (config)
        config->flush();
    if (clientDriver)
        clientDriver->shutdownDriver();
    // Its pipes and socket would otherwise stay behind in the file system.
    stopIPCServer();
    _exit(0);
}

// Configuration ---------------------------------------------------------

void LocalApplication::openConfiguration(std::unique_ptr<ConfigurationStore> store)
{
    config = std::move(store);
    if (config)
        configPath = config->path();
}

bool LocalApplication::configWriteString(const wxString& key, const wxString& value)
{
    return config && config->writeString(key, value);
}

bool LocalApplication::configWriteBool(const wxString& key, bool value)
{
    return config && config->writeBool(key, value);
}

bool LocalApplication::configWriteInt(const wxString& key, std::int32_t value, bool flushNow)
{
    return config && config->writeInt(key, value, flushNow);
}

bool LocalApplication::configReadString(const wxString& key, wxString* value)
{
    return config && config->readString(key, value);
}

bool LocalApplication::configReadString(const wxString& key, wxString* value, const wxString& defaultValue)
{
    if (config)
        return config->readString(key, value, defaultValue);
    if (value)
        *value = defaultValue;
    return false;
}

wxString LocalApplication::configReadString(const wxString& key, const wxString& defaultValue)
{
    return config ? config->readString(key, defaultValue) : defaultValue;
}

bool LocalApplication::configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue)
{
    if (config)
        return config->readLong(key, value, defaultValue);
    if (value)
        *value = defaultValue;
    return false;
}

std::int64_t LocalApplication::configReadLong(const wxString& key, std::int64_t defaultValue)
{
    return config ? config->readLong(key, defaultValue) : defaultValue;
}

std::int32_t LocalApplication::configReadInt(const wxString& key, std::int32_t defaultValue)
{
    return config ? config->readInt(key, defaultValue) : defaultValue;
}

bool LocalApplication::configReadBool(const wxString& key, bool defaultValue)
{
    return config ? config->readBool(key, defaultValue) : defaultValue;
}

wxString LocalApplication::getConnectionIpAsString(std::uint16_t connectionId)
{
    return connectionManager ? connectionManager->getConnectionIpAsString(connectionId) : wxString();
}

wxString LocalApplication::getSSLPeerInfoString(std::uint16_t connectionId)
{
    return connectionManager ? connectionManager->getSSLPeerInfoString(connectionId) : wxString();
}

wxString LocalApplication::getLogPath()
{
    return logPath;
}

bool LocalApplication::hasCmdLineArg(const wxString&)
{
    return false;
}

// Records ---------------------------------------------------------------

wxString LocalApplication::qualifiedServerKey(
    const wxString& serverName, const wxString& serverSerial, const wxString& interfaceName) const
{
    return ServerKey::qualified(qualifyByName, qualifyByInterface, serverName, serverSerial, interfaceName);
}

void LocalApplication::bindApplicationHandlers()
{
    // In the order of the start-up's list; the saved-password handler takes
    // its place in it when it is built.
    // The question before quitting runs after the dispatch (its modal
    // run dispatches bus events); a quit that asks nothing is taken at
    // once, so that reports queued behind it are already dropped.
    applicationBindings_.bindAfterDispatch(BUS_APP_EXIT_REQUEST, &LocalApplication::handleQuitQuestion, this);
    applicationBindings_.bind(BUS_APP_EXIT_REQUEST, &LocalApplication::handleQuitRequest, this);
    applicationBindings_.bind(BUS_SHUTDOWN_APPLICATION, &LocalApplication::handleShutdown, this);
    applicationBindings_.bind(BUS_TOGGLE_AUTO_FIND, &LocalApplication::handleToggleAutoFind, this);
    applicationBindings_.bind(BUS_TOGGLE_REVERSE_LOOKUP, &LocalApplication::handleToggleReverseLookup, this);
    applicationBindings_.bind(BUS_TOGGLE_SSL_REVERSE_LOOKUP, &LocalApplication::handleToggleSSLReverseLookup, this);
    applicationBindings_.bind(
        BUS_TOGGLE_AUTO_USE_DEVICE_PORT, &LocalApplication::handleAutoUseDevicePort, this);
    applicationBindings_.bind(BUS_TOGGLE_AUTO_USE_DEVICE, &LocalApplication::handleAutoUseDevice, this);
    applicationBindings_.bind(BUS_TOGGLE_AUTO_USE_PORT, &LocalApplication::handleAutoUsePort, this);
    applicationBindings_.bind(BUS_TOGGLE_AUTO_USE_HUB, &LocalApplication::handleAutoUseHub, this);
    applicationBindings_.bind(BUS_TOGGLE_AUTO_USE_ALL, &LocalApplication::handleAutoUseAll, this);
    applicationBindings_.bind(BUS_USE_DEVICE, &LocalApplication::handleUseDevice, this);
    applicationBindings_.bind(BUS_UPDATE_PRESAVED_PASSWORD, &LocalApplication::handlePresavedPassword, this);
    applicationBindings_.bind(BUS_DISABLE_AUTO_FIND, &LocalApplication::handleDisableAutoFind, this);
    applicationBindings_.bindAfterDispatch(BUS_TOGGLE_DEBUG_MODE, &LocalApplication::handleDebugModeStart, this);
    applicationBindings_.bind(BUS_DEBUG_MODE_FINISHED, &LocalApplication::handleDebugModeFinish, this);
    applicationBindings_.bind(BUS_CONNECTION_EVENT, &LocalApplication::handleConnectionStateEvent, this);
    applicationBindings_.bind(BUS_DEVICE_EVENT, &LocalApplication::handleDeviceArrival, this);
    applicationBindings_.bind(BUS_BIND_ACK, &LocalApplication::handleBindAckEvent, this);
    applicationBindings_.bind(BUS_UNBIND_ACK, &LocalApplication::handleUnbindAck, this);
    applicationBindings_.bind(
        BUS_AUTO_USE_DEVICE_PORT_BY_ADDRESS, &LocalApplication::handleAutoUseDevicePortByAddress, this);
    applicationBindings_.bind(
        BUS_AUTO_USE_PORT_BY_ADDRESS, &LocalApplication::handleAutoUsePortByAddress, this);
    applicationBindings_.bind(BUS_AUTO_USE_HUB_BY_NAME, &LocalApplication::handleAutoUseHubByName, this);
    applicationBindings_.bind(
        BUS_AUTO_USE_DEVICE_BY_ADDRESS, &LocalApplication::handleAutoUseDeviceByAddress, this);
    applicationBindings_.bind(BUS_STOP_USING_DEVICE, &LocalApplication::handleStopUsingDevice, this);
    applicationBindings_.bind(BUS_CUSTOM_COMMAND, &LocalApplication::handleDebugCommand, this);
    applicationBindings_.bind(BUS_USE_DEVICE_PENDING, &LocalApplication::handleUseDevicePending, this);
    applicationBindings_.bind(BUS_IGNORE_DEVICE, &LocalApplication::handleIgnoreDevice, this);
    applicationBindings_.bind(BUS_USER_CUSTOM_COMMAND, &LocalApplication::handleTraceCommand, this);
    applicationBindings_.bindAfterDispatch(BUS_GET_SSL_PASSWORD, &LocalApplication::handleGetSSLPassword, this);
    applicationBindings_.bind(BUS_SET_CLIENT_EVENT, &LocalApplication::handleCustomEvent, this);
    applicationBindings_.bind(BUS_CUSTOM_EVENT, &LocalApplication::handleCustomCommand, this);
    applicationBindings_.bind(BUS_RENAME_DEVICE, &LocalApplication::handleSetNickname, this);
    applicationBindings_.bind(BUS_CLEAR_AUTO_USE, &LocalApplication::handleClearAutoUse, this);
    applicationBindings_.bind(BUS_STOP_USING_ALL, &LocalApplication::handleStopUsingAll, this);
    applicationBindings_.bind(BUS_STOP_USING_ALL_LOCAL, &LocalApplication::handleStopUsingAllLocal, this);
    applicationBindings_.bind(BUS_POWER_CYCLE_PORT, &LocalApplication::handlePortPower, this);
    applicationBindings_.bind(BUS_INSTALL_SERVICE, &LocalApplication::handleInstallService, this);
    applicationBindings_.bind(BUS_SERIAL_DEVICE_BOUND, &LocalApplication::handleSerialDeviceBound, this);
    applicationBindings_.bind(BUS_PORT_POWER_CONTROL_ACK, &LocalApplication::handlePortPowerControlAck, this);
    applicationBindings_.bind(BUS_ECHO_REQUEST, &LocalApplication::handleEchoRequest, this);
    applicationBindings_.bind(BUS_APP_NOOP, &LocalApplication::handleAppNoop, this);
}

void LocalApplication::unbindApplicationHandlers()
{
    applicationBindings_.unbindAll();
}

void LocalApplication::handleConnectionStateEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    if (!connection)
        return;
    const std::uint16_t id = connection->connectionId;
    if (connection->state & (ConnectionEvent::kStateConnected | ConnectionEvent::kStateConnecting)) {
        registry_.updateConnection(*connection);
        return;
    }
    registry_.removeConnection(id);
    pendingUseDevices.removeConnection(id);
    kickedOffDevices.removeConnection(id);
    eraseByConnection(pendingPasswords, id);
}

void LocalApplication::handleDeviceArrival(wxThreadEvent& event)
{
    event.Skip();
    const auto device = Bus::payload<DeviceEvent>(event);
    if (!device)
        return;
    if (!registry_.updateDevice(*device))
        return;
    // Whether a rule or a waiting use takes it now. The record may be read
    // again without having been held: it changes on this thread only.
    if (const auto serverKey = registry_.serverKey(device->connectionId))
        autoUseReportedDevice(*device, *serverKey);
}

void LocalApplication::handleSerialDeviceBound(wxThreadEvent& event)
{
    event.Skip();
    const auto bound = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!bound)
        return;
    registry_.addComPort(bound->connectionId, bound->address, bound->comPortName);
}

// Output ----------------------------------------------------------------

void LocalApplication::responseOutputter(const wxString& message, bool afterDispatch)
{
    if (!redirectPath.empty()) {
        wxFFile file;
        {
            // A failed open is reported below as the message itself.
            wxLogNull quiet;
            file.Open(redirectPath, "w");
        }
        if (file.IsOpened()) {
            const wxString line = message + "\n";
            const wxScopedCharBuffer utf8 = line.utf8_str();
            file.Write(utf8.data(), utf8.length());
            file.Close();
        } else {
            QV_LOG_INFO("%s", message);
        }
        return;
    }
    // The console application has no windows to show a message in: the
    // one-shot actions ("-i", "-u", "-w") run in it.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    if (serviceMode || !controlCommand.empty() || !app || !app->IsGUI()) {
        writeToStandardError(message);
        return;
    }
    auto show = [message] {
        wxMessageDialog dialog(nullptr, message, "Quorvane Client", wxOK | wxICON_INFORMATION | wxSTAY_ON_TOP);
        dialog.ShowModal();
    };
    // Inside a bus dispatch the dialog's loop would dispatch further bus
    // events under it, while the toolkit still walks the handlers' table.
    if (afterDispatch)
        wxAppConsole::GetInstance()->CallAfter(show);
    else
        show();
}
