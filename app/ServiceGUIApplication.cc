#include "ServiceGUIApplication.h"

#include <unistd.h> // for _exit

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib> // for atoi
#include <cstring> // for strerror
#include <optional>
#include <string>

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/tokenzr.h>

#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "Controller.h"
#include "HostPortPayload.h"
#include "IgnoreDevicePayload.h"
#include "Language.h"
#include "ListReverseClientsAckPayload.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "PrivilegedRunner.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerPayload.h"
#include "ReversePayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "ToggleAutoUsePayload.h"

namespace {

const char* const kCaption = "Quorvane Client";

// The oldest service whose commands the front end knows.
constexpr std::array<int, 3> kOldestService { 3, 9, 7 };

// Where a service refuses a command to a user outside its administrators.
const char* const kNotPermittedMark = "is not permitted for this user";

// The C library's reading of a leading decimal number, on a wide text.
int leadingInt(const wxString& text)
{
    return std::atoi(text.utf8_string().c_str());
}

long long leadingLongLong(const wxString& text)
{
    return std::strtoll(text.utf8_string().c_str(), nullptr, 10);
}

// Major, minor and revision of a "VERSION" reply: its first three pieces
// between dots, each read as atoi reads it; a missing piece is 0.
std::array<int, 3> versionPieces(const wxString& reply)
{
    std::array<int, 3> pieces {};
    wxStringTokenizer tokens(reply, ".", wxTOKEN_RET_EMPTY_ALL);
    for (int& piece : pieces) {
        if (!tokens.HasMoreTokens())
            break;
        piece = leadingInt(tokens.GetNextToken());
    }
    return pieces;
}

// The switches the service flips by itself when sent their word alone.
struct ToggleWord {
    BusEventId id;
    const char* command;
};
constexpr ToggleWord kToggleWords[] = {
    { BUS_TOGGLE_AUTO_FIND, "AUTOFIND" },
    { BUS_TOGGLE_AUTO_USE_ALL, "AUTO USE ALL" },
    { BUS_TOGGLE_REVERSE_LOOKUP, "REVERSE" },
    { BUS_TOGGLE_SSL_REVERSE_LOOKUP, "SSLREVERSE" },
};

// SIGTERM is how this system asks a program to terminate: the front end
// answers it as it answers the termination query.
void endOnSigterm(int)
{
    _exit(0);
}

} // namespace

ServiceGUIApplication::ServiceGUIApplication()
    : startPrivileged(&PrivilegedRunner::start)
    , poll_(ClientStatePoll::Receivers {
          .connection = [](const ConnectionEvent& event) { Bus::post(BUS_CONNECTION_EVENT, event); },
          .device = [](const DeviceEvent& event) { Bus::post(BUS_DEVICE_EVENT, event); },
          .serialBound =
              [](const OsDeviceBoundEventPayload& payload) { Bus::post(BUS_SERIAL_DEVICE_BOUND, payload); },
      })
{
    serviceFrontEnd = true;
    // The front end reads no command line, so automatic finding keeps its
    // default; the service's own setting is read where it is used.
    autoFind = true;
    // Bound on this object directly: the toolkit makes it the application
    // instance only after construction.
    Bind(wxEVT_QUERY_END_SESSION, &ServiceGUIApplication::onQueryEndSession, this);
}

ServiceGUIApplication::~ServiceGUIApplication()
{
    Unbind(wxEVT_QUERY_END_SESSION, &ServiceGUIApplication::onQueryEndSession, this);
    // Only reached when the process did not end through exitServiceGui (a
    // failed start, a test): the poller must not outlive its application.
    stopPoller();
}

void ServiceGUIApplication::stopPoller()
{
    {
        MutexLock lock(stopMutex_);
        stopPolling_ = true;
    }
    stopChanged_.notify_all();
    if (poller_.joinable())
        poller_.join();
}

IPCClientOptions ServiceGUIApplication::exchangeOptions() const
{
    return exchangeOptionsFor(ipcPaths, replyLimit);
}

IPCClientOptions ServiceGUIApplication::exchangeOptionsFor(const IPCPaths& paths, std::chrono::milliseconds limit)
{
    // The service's own folder first: nobody but root can have put a
    // socket there. The shared folder's listener must prove to be root or
    // this user before it is told anything.
    IPCClientOptions options;
    options.socketPath = paths.serviceSocketPath();
    options.fallbackSocketPath = paths.socketPath();
    options.trustedFolder = paths.serviceDirectory;
    options.connectTimeout = limit;
    options.sendTimeout = limit;
    options.replyTimeout = limit;
    return options;
}

bool ServiceGUIApplication::exchange(const wxString& command, wxString& reply, wxString& error)
{
    if (!sendIPCCommand(command, reply, error, exchangeOptions()))
        return false;
    if (reply.StartsWith("ERROR:") && reply.Contains(kNotPermittedMark))
        showNotPermittedOnce();
    return true;
}

bool ServiceGUIApplication::exchange(const wxString& command, wxString& reply)
{
    wxString error;
    return exchange(command, reply, error);
}

void ServiceGUIApplication::showNotPermittedOnce()
{
    if (notPermittedShown_ || !wxIsMainThread())
        return;
    notPermittedShown_ = true;
    // Shown after the handler that asked has returned: a box in the middle
    // of a size or paint handler would run a loop inside it.
    CallAfter([this] {
        showBox(wxString::Format(translate("SERVICE_COMMAND_NOT_PERMITTED"), "/General/IPCAdminGroup"),
            wxICON_WARNING);
    });
}

void ServiceGUIApplication::showBox(const wxString& text, long icon)
{
    wxMessageDialog box(nullptr, text, kCaption, wxOK | icon);
    box.ShowModal();
}

bool ServiceGUIApplication::acceptService()
{
    wxString reply;
    wxString error;
    if (!exchange("IS SERVICE", reply, error)) {
        showBox("The Quorvane Client service is not currently running.\n\nPlease install/start the service first",
            wxICON_WARNING);
        return false;
    }
    if (reply != "TRUE") {
        // A windowed client answers: show its window instead of a second.
        wxString ignored;
        (void)exchange("SHOW", ignored, error);
        return false;
    }
    if (!exchange("VERSION", reply, error)) {
        showBox(wxString::Format(
                    "There was an error communicating with the service, please restart the service (%s)", error),
            wxICON_WARNING);
        return false;
    }
    if (reply.StartsWith("ERROR:")) {
        showBox(wxString::Format(
                    "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI (%s)",
                    reply),
            wxICON_ERROR);
        return false;
    }
    const std::array<int, 3> version = versionPieces(reply);
    if (version < kOldestService) {
        showBox(wxString::Format("You need to upgrade your client/service to at least version 3.9.7 to use the "
                                 "service GUI. The service is running %d.%d.%d",
                    version[0], version[1], version[2]),
            wxICON_ERROR);
        return false;
    }
    return true;
}

bool ServiceGUIApplication::OnInit()
{
    wxASSERT(wxIsMainThread());
    // The toolkit's default target would turn every logged error into a
    // box; the front end's own lines go to standard error.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    struct sigaction action { };
    action.sa_handler = &endOnSigterm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    if (!acceptService())
        return false;

    bindForwarders();
    bindings_.bind(BUS_APP_EXIT_REQUEST, &ServiceGUIApplication::exitServiceGui, this);
    bindings_.bind(BUS_INSTALL_SERVICE, &ServiceGUIApplication::handleInstallService, this);

    setCurrentLanguage(configReadString("/General/Language", "EN-US"));
    qualifyByName = configReadBool("/General/QualifyByName", false);
    qualifyByInterface = configReadBool("/General/QualifyByInterface", false);
    // The settings dialog's switch writes the opposite of this flag, so it
    // must hold the service's value.
    rdpMode = configReadBool("/General/RDPMode", false);

    wxString logPath;
    if (!exchange("GET LOG PATH", logPath))
        logPath = "service";

    if (!makeController) {
        QV_LOG_ERROR("The service front end has no main window to show");
        return false;
    }
    controller = makeController(logPath, this, true);
    {
        MutexLock lock(stopMutex_);
        stopPolling_ = false;
    }
    pollingFailureShown_ = false;
    // Nothing is known of the service yet: its first report is posted whole.
    poll_.forget();
    // A thread that cannot be made throws the standard system error.
    poller_ = startLoggedThread(
        &ServiceGUIApplication::pollClientStateThreadRoutine, this, exchangeOptions(), pollInterval);
    controller->start();
    return true;
}

void ServiceGUIApplication::exitServiceGui(wxThreadEvent&)
{
    wxASSERT(wxIsMainThread());
    // Nothing is asked and nothing is sent: the devices stay in use by the
    // service.
    if (controller) {
        controller->stop();
        delete controller;
        controller = nullptr;
    }
    bindings_.unbindAll();
    stopPoller();

    const char* option = uninstallOnExit_ ? "-u" : (restartAfterExit ? "-w" : nullptr);
    if (option) {
        const CommandResult started = startPrivileged({ executablePath().utf8_string(), option });
        if (!started.started) {
            std::fprintf(stderr, "Error %d restarting service, then restarting client, %s\n", started.error,
                std::strerror(started.error));
        }
    }
    endProcess(0);
}

void ServiceGUIApplication::bindForwarders()
{
    for (BusEventId id : { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_PERFORM_STOP_USING_DEVICE })
        bindings_.bind(id, &ServiceGUIApplication::forwardPayload<QualifiedAddressPayload>, this);
    for (BusEventId id : { BUS_USE_DEVICE_WITH_PASSWORD, BUS_UPDATE_PRESAVED_PASSWORD, BUS_CUSTOM_EVENT })
        bindings_.bind(id, &ServiceGUIApplication::forwardPayload<AddressConnIdStringPayload>, this);
    for (BusEventId id : { BUS_CUSTOM_COMMAND, BUS_ADD_SKYLANE_HUB, BUS_REMOVE_SKYLANE_HUB })
        bindings_.bind(id, &ServiceGUIApplication::forwardPayload<StringPayload>, this);
    bindings_.bind(BUS_IGNORE_DEVICE, &ServiceGUIApplication::forwardPayload<IgnoreDevicePayload>, this);
    bindings_.bind(BUS_SET_DEVICE_NICKNAME, &ServiceGUIApplication::forwardPayload<SetDeviceNicknamePayload>, this);
    for (BusEventId id : { BUS_TOGGLE_AUTO_USE_HUB, BUS_TOGGLE_AUTO_USE_PORT, BUS_TOGGLE_AUTO_USE_DEVICE,
             BUS_TOGGLE_AUTO_USE_DEVICE_PORT })
        bindings_.bind(id, &ServiceGUIApplication::forwardPayload<ToggleAutoUsePayload>, this);
    bindings_.bind(BUS_RENAME_SERVER, &ServiceGUIApplication::forwardPayload<RenameServerPayload>, this);
    for (BusEventId id : { BUS_ADD_MANUAL_HUB, BUS_REMOVE_MANUAL_HUB })
        bindings_.bind(id, &ServiceGUIApplication::forwardPayload<HostPortPayload>, this);
    for (BusEventId id : { BUS_ADD_REVERSE_CLIENT, BUS_REMOVE_REVERSE_CLIENT })
        bindings_.bind(id, &ServiceGUIApplication::forwardPayload<ReversePayload>, this);
    for (const ToggleWord& toggle : kToggleWords)
        bindings_.bind(toggle.id, &ServiceGUIApplication::forwardToggle, this);
    bindings_.bind(BUS_LIST_REVERSE_CLIENTS, &ServiceGUIApplication::forwardListReverseClients, this);
}

template <class Payload> void ServiceGUIApplication::forwardPayload(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    // Whether it arrives is not looked at: the next report shows the
    // service's real state.
    const std::optional<Payload> payload = Bus::payload<Payload>(event);
    if (!payload)
        return;
    wxString reply;
    (void)exchange("EVT," + payload->toXML(event.GetId()), reply);
}

void ServiceGUIApplication::forwardToggle(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    for (const ToggleWord& toggle : kToggleWords) {
        if (toggle.id == event.GetId()) {
            wxString reply;
            (void)exchange(toggle.command, reply);
            return;
        }
    }
}

void ServiceGUIApplication::forwardListReverseClients(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    const std::optional<StringPayload> request = Bus::payload<StringPayload>(event);
    if (!request)
        return;
    wxString reply;
    if (!exchange("LIST REVERSE," + request->string, reply))
        return; // the dialog keeps the list it has
    ListReverseClientsAckPayload ack;
    ack.serverSerial = request->string;
    ack.list = reply;
    Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, ack);
}

bool ServiceGUIApplication::waitForNextPoll(std::chrono::milliseconds interval)
{
    MutexLock lock(stopMutex_);
    return lock.waitFor(stopChanged_, interval, [this] {
        stopMutex_.assertHeld();
        return stopPolling_;
    });
}

void ServiceGUIApplication::pollClientStateThreadRoutine(
    ServiceGUIApplication* frontEnd, IPCClientOptions options, std::chrono::milliseconds interval)
{
    int emptyReplies = 0;
    // The pause is a wait on the stop flag, so a stop ends it at once.
    while (!frontEnd->waitForNextPoll(interval)) {
        wxString reply;
        wxString error;
        if (!sendIPCCommand("GET CLIENT STATE", reply, error, options)) {
            frontEnd->reportPollingFailure(wxString::Format("Polling service failed (%s)", error));
            return;
        }
        if (reply.empty()) {
            // A service busy with a long request may answer nothing now and
            // then; only a run of such answers means it is gone.
            if (emptyReplies >= kEmptyRepliesTolerated) {
                frontEnd->reportPollingFailure("Lost contact with service, shutting down the GUI now");
                return;
            }
            ++emptyReplies;
            continue;
        }
        if (const int xmlError = frontEnd->poll_.compare(reply.utf8_string()); xmlError != 0)
            frontEnd->reportPollingFailure(
                wxString::Format("Error %d parsing polling xml failed (%s)", xmlError, reply));
        emptyReplies = 0;
    }
}

void ServiceGUIApplication::reportPollingFailure(const wxString& text)
{
    if (pollingFailureShown_.exchange(true))
        return;
    // The poller never touches a window: the main thread shows the box, and
    // only once the user has read it does the front end quit.
    CallAfter([text] {
        wxMessageDialog box(nullptr, text, kCaption, wxOK | wxICON_ERROR);
        box.ShowModal();
        Bus::post(BUS_APP_EXIT_REQUEST, AppExitRequestPayload {});
    });
}

void ServiceGUIApplication::handleInstallService(wxThreadEvent&)
{
    uninstallOnExit_ = true;
    Bus::post(BUS_APP_EXIT_REQUEST, AppExitRequestPayload {});
}

void ServiceGUIApplication::onQueryEndSession(wxCloseEvent&)
{
    endProcess(0);
}

wxString ServiceGUIApplication::executablePath() const
{
    return !executablePathOverride.empty() ? executablePathOverride : wxStandardPaths::Get().GetExecutablePath();
}

void ServiceGUIApplication::endProcessNow(int status)
{
    // What was written so far must reach its reader; nothing else of the
    // toolkit's clean-up runs.
    std::fflush(nullptr);
    _exit(status);
}

// The operations: one command each; a failed exchange gives the row's
// failure value and is neither shown nor logged.

bool ServiceGUIApplication::configWriteString(const wxString& key, const wxString& value)
{
    wxString reply;
    return exchange(wxString::Format("CONFIG_WRITE_STRING,%s,%s", key, value), reply);
}

bool ServiceGUIApplication::configWriteBool(const wxString& key, bool value)
{
    wxString reply;
    return exchange(wxString::Format("CONFIG_WRITE_BOOL,%s,%d", key, value ? 1 : 0), reply);
}

bool ServiceGUIApplication::configWriteInt(const wxString& key, std::int32_t value, bool flushNow)
{
    wxString reply;
    return exchange(
        wxString::Format("CONFIG_WRITE_INT,%s,%d,%d", key, static_cast<int>(value), flushNow ? 1 : 0), reply);
}

bool ServiceGUIApplication::configReadString(const wxString& key, wxString* value)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_STRING,%s", key), reply))
        return false;
    if (value)
        *value = reply;
    return true;
}

bool ServiceGUIApplication::configReadString(const wxString& key, wxString* value, const wxString& defaultValue)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_STRING,%s,%s", key, defaultValue), reply))
        return false;
    if (value)
        *value = reply;
    return true;
}

wxString ServiceGUIApplication::configReadString(const wxString& key, const wxString& defaultValue)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_STRING,%s,%s", key, defaultValue), reply))
        return {};
    return reply;
}

bool ServiceGUIApplication::configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_LONG,%s,%lld", key, static_cast<long long>(defaultValue)), reply))
        return false;
    const std::string text = reply.utf8_string();
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (value)
        *value = number;
    return end != text.c_str() && *end == '\0';
}

std::int64_t ServiceGUIApplication::configReadLong(const wxString& key, std::int64_t defaultValue)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_LONG,%s,%lld", key, static_cast<long long>(defaultValue)), reply))
        return 0;
    return leadingLongLong(reply);
}

std::int32_t ServiceGUIApplication::configReadInt(const wxString& key, std::int32_t defaultValue)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_INT,%s,%d", key, static_cast<int>(defaultValue)), reply))
        return 0;
    return leadingInt(reply);
}

bool ServiceGUIApplication::configReadBool(const wxString& key, bool defaultValue)
{
    wxString reply;
    if (!exchange(wxString::Format("CONFIG_READ_BOOL,%s,%d", key, defaultValue ? 1 : 0), reply))
        return false;
    return reply == "1" || reply.IsSameAs("TRUE", false);
}

wxString ServiceGUIApplication::getConnectionIpAsString(std::uint16_t connectionId)
{
    wxString reply;
    if (!exchange(wxString::Format("GET_CONNECTION_IP_AS_STRING,%u", static_cast<unsigned>(connectionId)), reply))
        return {};
    return reply;
}

wxString ServiceGUIApplication::getSSLPeerInfoString(std::uint16_t connectionId)
{
    wxString reply;
    if (!exchange(wxString::Format("GET_SSL_PEER_INFO_STRING,%u", static_cast<unsigned>(connectionId)), reply))
        return {};
    return reply;
}

wxString ServiceGUIApplication::getLogPath()
{
    wxString reply;
    if (!exchange("GET LOG PATH", reply))
        return {};
    return reply;
}

bool ServiceGUIApplication::hasCmdLineArg(const wxString& name)
{
    wxString reply;
    return exchange(wxString::Format("HAS CMDLINE ARG,%s", name), reply) && reply == "TRUE";
}
