#include "LocalApplication.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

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
#include "OsDeviceBoundEventPayload.h"
#include "PosixIPCServer.h"

namespace {

// The signal handler may only touch async-signal-safe things, so it writes
// one byte into this pipe; a thread waits on the other end and hands the
// work to the main thread. One pipe per process: there is one handler.
int sigtermPipe[2] = { -1, -1 };
constexpr char kSigtermByte = 'T';
constexpr char kStopByte = 'S';

wxDEFINE_EVENT(EVT_SIGTERM_CAUGHT, wxThreadEvent);

bool openSigtermPipe()
{
    if (sigtermPipe[0] >= 0)
        return true;
    if (pipe2(sigtermPipe, O_CLOEXEC) != 0) {
        wxLogError("Cannot create the signal pipe: error %d (%s)", errno, strerror(errno));
        return false;
    }
    // A full pipe must never block the signal handler; one pending byte
    // is enough to say that the signal came.
    fcntl(sigtermPipe[1], F_SETFL, O_NONBLOCK);
    return true;
}

// The characters of a server-supplied name that would turn a configuration
// key into another one: path separators of the file's groups, parent-group
// steps, control characters, and the escape character itself so that the
// encoding stays unambiguous.
bool mustEncode(const wxString& text, std::size_t index)
{
    const wxUniChar c = text[index];
    if (c == '/' || c == '\\' || c == '%' || c.GetValue() < 0x20 || c.GetValue() == 0x7f)
        return true;
    if (c == '.') {
        const bool dotBefore = index > 0 && text[index - 1] == '.';
        const bool dotAfter = index + 1 < text.length() && text[index + 1] == '.';
        return dotBefore || dotAfter;
    }
    return false;
}

wxString encodeKeyPart(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (mustEncode(text, i))
            out += wxString::Format("%%%02X", static_cast<unsigned>(text[i].GetValue()));
        else
            out += text[i];
    }
    return out;
}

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

LocalApplication::LocalApplication(wxEvtHandler* eventHandler)
    : eventHandler_(eventHandler)
{
    eventHandler_->Bind(wxEVT_QUERY_END_SESSION, &LocalApplication::onTerminateQuery, this);
    eventHandler_->Bind(EVT_SIGTERM_CAUGHT, &LocalApplication::handlePendingSigterm, this);

    // A peer that closes its socket must not kill the process on the next
    // write; the write's error is handled where it happens.
    std::signal(SIGPIPE, SIG_IGN);
    if (openSigtermPipe()) {
        struct sigaction action {};
        action.sa_handler = &LocalApplication::onSigterm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigtermThread_ = std::thread([this] {
            for (;;) {
                char byte = 0;
                const ssize_t got = read(sigtermPipe[0], &byte, 1);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got != 1 || byte == kStopByte)
                    return;
                eventHandler_->QueueEvent(new wxThreadEvent(EVT_SIGTERM_CAUGHT));
            }
        });
    }
}

LocalApplication::~LocalApplication()
{
    // Queued signal events must not reach a destroyed object; unbinding
    // makes the toolkit drop them.
    eventHandler_->Unbind(wxEVT_QUERY_END_SESSION, &LocalApplication::onTerminateQuery, this);
    eventHandler_->Unbind(EVT_SIGTERM_CAUGHT, &LocalApplication::handlePendingSigterm, this);
    if (sigtermThread_.joinable()) {
        const char stop = kStopByte;
        while (write(sigtermPipe[1], &stop, 1) < 0 && errno == EINTR) {
        }
        sigtermThread_.join();
    }
    stopIPCServer();
    applicationBindings_.unbindAll();
    std::lock_guard lock(connectionStatesMutex);
    connectionStates.clear();
}

void LocalApplication::onSigterm(int)
{
    const int savedErrno = errno;
    const char byte = kSigtermByte;
    [[maybe_unused]] const ssize_t written = write(sigtermPipe[1], &byte, 1);
    errno = savedErrno;
}

void LocalApplication::handlePendingSigterm(wxThreadEvent&)
{
    syslog(LOG_INFO, "Caught SIGTERM, shutting down client");
    AppExitRequestPayload request;
    request.confirm = 0; // a signal is not asked back
    Bus::post(BUS_APP_EXIT_REQUEST, request);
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

// Local interface ---------------------------------------------------------

bool LocalApplication::startIPCServer()
{
    PosixIPCServer::Options options;
    options.paths = ipcPaths;
    auto server = std::make_unique<PosixIPCServer>(this, serviceMode, std::move(options));
    if (server->start()) {
        wxLogInfo("IPC available at %s", ipcPaths.requestPipe);
        ipcServer = server.release();
        return true;
    }
    // Why it failed was logged where it happened.
    server->stop();
    server.reset();
    if (!serviceMode)
        return true;
    responseOutputter(wxString::Format("%s cannot be started", "Quorvane Client"));
    return false;
}

void LocalApplication::stopIPCServer()
{
    if (!ipcServer)
        return;
    ipcServer->stop();
    delete ipcServer;
    ipcServer = nullptr;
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
    wxString key = encodeKeyPart(qualifyByName ? serverName : serverSerial);
    if (qualifyByInterface && !interfaceName.empty())
        key << "|" << encodeKeyPart(interfaceName);
    return key;
}

void LocalApplication::bindApplicationHandlers()
{
    // In the order of the start-up's list; the handlers of the use flow,
    // auto-use, passwords, custom commands and the shut-down take their
    // places in it as they are built.
    applicationBindings_.bind(BUS_CONNECTION_EVENT, &LocalApplication::handleConnectionStateEvent, this);
    applicationBindings_.bind(BUS_DEVICE_EVENT, &LocalApplication::handleDeviceArrival, this);
    applicationBindings_.bind(BUS_GET_SSL_PASSWORD, &LocalApplication::handleGetSSLPassword, this);
    applicationBindings_.bind(BUS_SERIAL_DEVICE_BOUND, &LocalApplication::handleSerialDeviceBound, this);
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
    std::lock_guard lock(connectionStatesMutex);
    const std::uint16_t id = connection->connectionId;
    if (connection->state & (ConnectionEvent::kStateConnected | ConnectionEvent::kStateConnecting)) {
        auto& record = connectionStates[id];
        if (!record)
            record = std::make_unique<ConnectionState>();
        record->connectionEvent = *connection;
        return;
    }
    connectionStates.erase(id);
    eraseByConnection(pendingUseDevices, id);
    eraseByConnection(kickedOffDevices, id);
    eraseByConnection(pendingPasswords, id);
}

void LocalApplication::handleDeviceArrival(wxThreadEvent& event)
{
    event.Skip();
    const auto device = Bus::payload<DeviceEvent>(event);
    if (!device)
        return;
    std::lock_guard lock(connectionStatesMutex);
    const auto found = connectionStates.find(device->connectionId);
    if (found == connectionStates.end())
        return;
    ConnectionState& record = *found->second;
    auto known = std::find_if(record.devices.begin(), record.devices.end(), [&](const DeviceEvent& entry) {
        return entry.address == device->address && entry.connectionId == device->connectionId;
    });
    if (known != record.devices.end()) {
        if (device->state != 0) {
            *known = *device;
        } else {
            record.devices.erase(known);
            record.comPortNames.erase(device->address);
        }
    } else if (device->state != 0) {
        record.devices.push_front(*device);
    }
    // Auto-use decides here, still under the lock, once it is built.
}

void LocalApplication::handleSerialDeviceBound(wxThreadEvent& event)
{
    event.Skip();
    const auto bound = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!bound)
        return;
    std::lock_guard lock(connectionStatesMutex);
    const auto found = connectionStates.find(bound->connectionId);
    if (found == connectionStates.end())
        return;
    auto [entry, inserted] = found->second->comPortNames.try_emplace(bound->address, bound->comPortName);
    if (!inserted)
        entry->second << "," << bound->comPortName;
}

// Output ----------------------------------------------------------------

void LocalApplication::responseOutputter(const wxString& message)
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
            wxLogInfo("%s", message);
        }
        return;
    }
    if (serviceMode || !controlCommand.empty()) {
        writeToStandardError(message);
        return;
    }
    wxMessageDialog dialog(nullptr, message, "Quorvane Client", wxOK | wxICON_INFORMATION | wxSTAY_ON_TOP);
    dialog.ShowModal();
}
