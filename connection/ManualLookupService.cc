/*
 * Keeps the configured list of "host:port" servers and posts a transport for each usable item. The
 * constructor binds three bus handlers and starts a thread that, after a delay, posts the request
 * for the first connect unless it is cancelled. That request, start() and refresh() all end in
 * connectManualHubs(), which reads the list from the configuration afresh. Adding a server stores
 * it and posts its transport at once, while removing one only rewrites the list. The thread shares
 * just the cancel flag and its own handle with the rest, both under initialLookupMutex_.
 */
#include "ManualLookupService.h"

#include <limits>
#include <thread>

#include <wx/log.h>
#include <wx/tokenzr.h>

#include "Application.h"
#include "Bus.h"
#include "HostPort.h"
#include "HostPortPayload.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "TCPTransport.h"

namespace {

const char* const kManualHubsKey = "/Settings/ManualHubs";
const char* const kSslPortKey = "/General/SSLPort";
const char* const kDefaultSslPorts = "7574";

constexpr long kLowestPort = 1;
constexpr long kHighestPort = 65535;

// The items of a comma-separated list, empty ones included, unchanged.
wxArrayString splitItems(const wxString& list)
{
    // The '\0' turns off the toolkit's escape character, so a backslash in an item stays as it is;
    // the wxJoin in handleRemoveManualHub() must do the same.
    return wxSplit(list, ',', '\0');
}

// A whole decimal number, as the toolkit converts text to long: optional
// leading blanks, an optional sign, digits, nothing after them.
bool toWholeNumber(const wxString& text, long* value)
{
    return !text.empty() && text.ToLong(value, 10);
}

// Why a host cannot go into the list, or nullptr. A "," would split the
// item when the list is read back, and white space would never match the
// server's name.
const char* hostFault(const wxString& host)
{
    if (host.empty())
        return "it is empty";
    if (host.find(',') != wxString::npos)
        return "it contains \",\"";
    for (const wxUniChar c : host) {
        if (wxIsspace(c))
            return "it contains white space";
    }
    return nullptr;
}

bool isValidPort(long port)
{
    return port >= kLowestPort && port <= kHighestPort;
}

} // namespace

ManualLookupService::ManualLookupService(Application* owner, std::chrono::milliseconds initialDelay)
    : LookupService(owner, "Manual", "Manually specify servers")
{
    bindings_.bind(BUS_ADD_MANUAL_HUB, &ManualLookupService::handleAddManualHub, this);
    bindings_.bind(BUS_CONNECT_MANUAL_HUBS, &ManualLookupService::handleConnectManualHubs, this);
    bindings_.bind(BUS_REMOVE_MANUAL_HUB, &ManualLookupService::handleRemoveManualHub, this);
    // The new thread takes this mutex first, so it cannot get past its start until
    // initialLookupThread_ has been assigned.
    MutexLock lock(initialLookupMutex_);
    initialLookupThread_ = startLoggedThread(&ManualLookupService::initialLookupThreadRoutine, this, initialDelay);
}

ManualLookupService::~ManualLookupService()
{
    // A std::thread destroyed while joinable ends the process, and the routine uses members of
    // this object, so it must be over before they go.
    cancelInitialLookup();
}

void ManualLookupService::cancelInitialLookup()
{
    std::thread thread;
    {
        MutexLock lock(initialLookupMutex_);
        initialLookupCancelled_ = true;
        // Taking the thread out under the lock means only one caller gets to join it; a later call
        // finds an empty thread and returns.
        thread.swap(initialLookupThread_);
    }
    initialLookupChanged_.notify_all();
    // Joined without the lock, which the thread takes to see the flag.
    if (thread.joinable())
        thread.join();
}

void ManualLookupService::initialLookupThreadRoutine(std::chrono::milliseconds delay)
{
    {
        MutexLock lock(initialLookupMutex_);
        // The application has finished starting when the delay is over;
        // a service that ends before then connects nothing.
        if (lock.waitFor(initialLookupChanged_, delay,
                [this]() QV_REQUIRES(initialLookupMutex_) { return initialLookupCancelled_; }))
            return;
    }
    Bus::post(BUS_CONNECT_MANUAL_HUBS);
}

// Leaves the waiting thread alone: cancelInitialLookup() ends it, at the latest from the
// destructor.
void ManualLookupService::unbindHandlers()
{
    LookupService::unbindHandlers();
}

void ManualLookupService::start()
{
    connectManualHubs();
}

void ManualLookupService::stop() { }

void ManualLookupService::refresh()
{
    connectManualHubs();
}

bool ManualLookupService::isSSLPort(std::int32_t port, const wxString& sslPorts)
{
    // Items that are no number are passed over. With "7574, 8443" port 8443 matches, as a leading
    // blank is allowed, but in "7574 ,8443" the blank after 7574 spoils that item.
    for (const wxString& item : splitItems(sslPorts)) {
        long value = 0;
        if (toWholeNumber(item, &value) && value == port)
            return true;
    }
    return false;
}

void ManualLookupService::postTransport(const wxString& host, std::int32_t port, const wxString& item)
{
    // The port alone decides on TLS: with the default list 7574 gets it and 7575 is connected
    // plain.
    const bool secure = isSSLPort(port, owner_->configReadString(kSslPortKey, kDefaultSslPorts));
    postLookupStateChange(std::make_unique<TCPTransport>(-1, owner_, host, port, secure), item);
}

void ManualLookupService::connectManualHubs()
{
    const wxString list = owner_->configReadString(kManualHubsKey, wxString());
    if (list.empty())
        return;
    for (const wxString& item : splitItems(list)) {
        if (item.empty() || isSkylaneAddress(item))
            continue;
        // The last colon separates the port, so "nas:7575" gives host "nas" and port 7575, and
        // earlier colons stay in the host.
        const size_t colon = item.rfind(':');
        long port = 0;
        if (colon == wxString::npos || !toWholeNumber(item.substr(colon + 1), &port)) {
            QV_LOG_INFO("Manual server \"%s\" skipped: it is not host:port", item);
            continue;
        }
        // Checked while still a long: narrowed first, 4294967297 could turn into port 1 and pass.
        if (!isValidPort(port)) {
            QV_LOG_INFO("Manual server \"%s\" skipped: its port is not between 1 and 65535", item);
            continue;
        }
        postTransport(item.substr(0, colon), static_cast<std::int32_t>(port), item);
    }
}

void ManualLookupService::handleConnectManualHubs(wxThreadEvent& /*event*/)
{
    start();
}

void ManualLookupService::handleAddManualHub(wxThreadEvent& event)
{
    event.Skip();
    const auto server = Bus::payload<HostPortPayload>(event);
    if (!server)
        return;
    // Both checks come before the configuration is touched, so a refused server leaves the list as
    // it was.
    if (const char* fault = hostFault(server->host)) {
        QV_LOG_INFO("Manual server \"%s\" not added: %s", server->host, fault);
        return;
    }
    if (!isValidPort(server->port)) {
        QV_LOG_INFO("Manual server \"%s:%d\" not added: the port is not between 1 and 65535", server->host,
            server->port);
        return;
    }
    const wxString entry = wxString::Format("%s:%d", server->host, server->port).Lower();
    wxString list = owner_->configReadString(kManualHubsKey, wxString());
    // Whole items, without regard to case: "host:757" is a server of its
    // own even when "host:7575" is listed.
    for (const wxString& item : splitItems(list)) {
        // A server already listed is neither stored again nor given a new transport.
        if (item.Lower() == entry)
            return;
    }
    if (!list.empty())
        list += ",";
    list += entry;
    owner_->configWriteString(kManualHubsKey, list);
    // The transport gets the host as it was entered, while the text posted with it is the
    // lower-case entry just stored.
    postTransport(server->host, server->port, entry);
}

void ManualLookupService::handleRemoveManualHub(wxThreadEvent& event)
{
    event.Skip();
    const auto server = Bus::payload<HostPortPayload>(event);
    if (!server)
        return;
    const wxString entry = wxString::Format("%s:%d", server->host, server->port).Lower();
    const wxString list = owner_->configReadString(kManualHubsKey, wxString());
    wxArrayString kept;
    bool removed = false;
    for (const wxString& item : splitItems(list)) {
        if (item == entry)
            removed = true;
        else if (!item.empty())
            kept.push_back(item);
    }
    // Without a match the stored text stays untouched, empty items included.
    if (!removed)
        return;
    // The remaining items keep their order and empty ones vanish: taking "b:2" out of "a:1,,b:2"
    // leaves "a:1". Removing the last server stores an empty list, which connectManualHubs() takes
    // as nothing to do.
    owner_->configWriteString(kManualHubsKey, wxJoin(kept, ',', '\0'));
}
