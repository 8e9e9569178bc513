/*
 * Keeps a rendezvous attempt going for each listed server that is not yet connected, and turns
 * each success into a transport. The refresh thread reads the manual list and starts the attempts,
 * which call back into this service from their own threads. Those callbacks change neither the
 * list nor any connection themselves: they post bus events, and the handlers do that work on the
 * main thread. The identity must be in place before the refresh thread starts, and a stop joins
 * the refresh thread, which in turn joins its attempts.
 */
#include "SkylaneLookupService.h"

#include <netdb.h> // for getnameinfo
#include <uuid/uuid.h> // for uuid_generate

#include <algorithm>
#include <cstdlib> // for std::rand, std::strtol
#include <cstring> // for std::memcpy
#include <optional>
#include <span>
#include <utility>

#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Application.h"
#include "Base58.h"
#include "Bus.h"
#include "ConnectionManager.h"
#include "HostPort.h"
#include "LimitedLog.h"
#include "LogFront.h"
#include "LoggedThread.h"
#include "MutexLock.h"
#include "RendezvousRequest.h"
#include "SkylaneChannel.h"
#include "SkylaneRendezvous.h"
#include "SkylaneRendezvousConnectionAvailablePayload.h"
#include "SkylaneTransport.h"
#include "StringPayload.h"

namespace {

using Identifier = RendezvousDatagram::Identifier;
using Pin = RendezvousDatagram::Pin;

const char* const kDefaultPort = "443";
// No rendezvous service comes with this client: until one is configured
// the lookup makes no attempt.
const char* const kDefaultHost = "";
// What a log line shows in place of a PIN, which is a secret.
const char* const kHiddenPin = "***";

// Gives no value for empty text or for text that does not decode into exactly N bytes, so callers
// need only one test.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> decodeFixed(const wxString& text)
{
    std::array<std::uint8_t, N> bytes {};
    if (text.empty() || !base58DecodeFixed(text.utf8_string(), bytes))
        return std::nullopt;
    return bytes;
}

wxString encode(std::span<const std::uint8_t> bytes)
{
    return wxString::FromUTF8(base58Encode(bytes));
}

// The identifier and PIN of a rendezvous address, when both halves decode.
struct DecodedAddress {
    Identifier id {};
    Pin pin {};
};

std::optional<DecodedAddress> decodeAddress(const wxString& address)
{
    if (!isSkylaneAddress(address))
        return std::nullopt;
    // The Base58 alphabet has no dash, so the first one separates the halves: "abc-xy" gives "abc"
    // for the identifier and "xy" for the PIN.
    const size_t dash = address.find('-');
    const auto id = decodeFixed<16>(address.substr(0, dash));
    const auto pin = decodeFixed<4>(address.substr(dash + 1));
    if (!id || !pin)
        return std::nullopt;
    return DecodedAddress { *id, *pin };
}

wxArrayString splitEntries(const wxString& list)
{
    // The '\0' turns off wxSplit's escape character, which is a backslash by default, so a
    // backslash in an entry stays as typed. The join in handleRemoveSkylaneHub passes the same
    // value to match.
    return wxSplit(list, ',', '\0');
}

} // namespace

SkylaneLookupService::SkylaneLookupService(Application* owner)
    : SkylaneLookupService(owner, Options {})
{
}

SkylaneLookupService::SkylaneLookupService(Application* owner, Options options)
    : LookupService(owner, "Skylane Lookup", "Finds USB servers behind firewalls by identifier and PIN")
    , options_(std::move(options))
    , rendezvousHost_(owner->configReadString(kHostKey, kDefaultHost).utf8_string())
    , rendezvousPort_(owner->configReadString(kPortKey, kDefaultPort).utf8_string())
{
    bindings_.bind(BUS_ADD_SKYLANE_HUB, &SkylaneLookupService::handleAddSkylaneHub, this);
    bindings_.bind(BUS_REMOVE_SKYLANE_HUB, &SkylaneLookupService::handleRemoveSkylaneHub, this);
    bindings_.bind(
        BUS_SKYLANE_CONNECTION_AVAILABLE, &SkylaneLookupService::handleRendezvousConnectionAvailable, this);
    // The one place the process's rendezvous generator is seeded; a
    // failure is logged there and leaves a generator that refuses draws.
    (void)random_.seed([this](const std::string& text) { skylaneRendezvous_logWriter(text); });
}

SkylaneLookupService::~SkylaneLookupService()
{
    // Harmless after unbindHandlers has already stopped the service: the thread is then no longer
    // joinable. Without a stop, destroying a running std::thread would end the process.
    stop();
}

void SkylaneLookupService::unbindHandlers()
{
    // Stopping first means that no attempt is still running, and able to post an offer, when the
    // handlers are unbound.
    stop();
    LookupService::unbindHandlers();
}

void SkylaneLookupService::start()
{
    // A second refresh thread would start a second attempt per server on
    // every pass.
    if (refreshThread_.joinable())
        return;
    // Does more than load: it also clears the stop flag and starts the refresh thread.
    loadSkylaneId();
}

void SkylaneLookupService::stop()
{
    {
        MutexLock lock(stopMutex_);
        stopRequested_ = true;
    }
    stopChanged_.notify_all();
    // After the join the thread is no longer joinable, which is what isRunning reports and what
    // lets a later start go ahead.
    if (refreshThread_.joinable())
        refreshThread_.join();
}

void SkylaneLookupService::refresh() { }

// Works in a fixed order: settle the identifier, settle the PIN, publish both, clear the stop
// flag, start the thread. A stored value that decodes is kept, so servers see the same identity
// after a restart.
void SkylaneLookupService::loadSkylaneId()
{
    std::optional<Identifier> id;
    const wxString idText = owner_->configReadString(kIdKey, wxString());
    if (!idText.empty()) {
        id = decodeFixed<16>(idText);
        if (!id)
            QV_LOG_ERROR("Cannot decode your skylaneId, regenerating...");
    }
    if (!id) {
        uuid_t fresh;
        uuid_generate(fresh);
        id.emplace();
        // The 16 raw bytes of the UUID are the identifier; its usual text form with dashes is
        // never used.
        std::memcpy(id->data(), fresh, id->size());
        // Written back at once, so that the next start finds this identifier instead of making
        // another.
        owner_->configWriteString(kIdKey, encode(*id));
    }

    std::optional<Pin> pin;
    const wxString pinText = owner_->configReadString(kPinKey, wxString());
    if (!pinText.empty()) {
        pin = decodeFixed<4>(pinText);
        if (!pin)
            QV_LOG_ERROR("Cannot decode your skylanePin, regenerating...");
    }
    if (!pin) {
        pin.emplace();
        // A new PIN of four zero bytes is drawn again: 0, 0, 0, 0 repeats the loop, while 0, 0, 0,
        // 1 ends it.
        do {
            if (random_.fill(*pin) != 0) {
                for (std::uint8_t& byte : *pin)
                    byte = static_cast<std::uint8_t>(std::rand() & 0xff);
            }
        } while (std::all_of(pin->begin(), pin->end(), [](std::uint8_t byte) { return byte == 0; }));
        owner_->configWriteString(kPinKey, encode(*pin));
    }

    {
        // Published before the thread starts, since attempts read both through ownId and ownPin.
        MutexLock lock(identityMutex_);
        ownId_ = *id;
        ownPin_ = *pin;
    }
    {
        MutexLock lock(stopMutex_);
        // A previous stop leaves the flag raised. Were it not cleared before the thread starts,
        // the first waitForStop would return true and the thread would end without a pass.
        stopRequested_ = false;
    }
    refreshThread_ = startLoggedThread(&SkylaneLookupService::refreshThreadRoutine, this);
}

Identifier SkylaneLookupService::ownId() const
{
    MutexLock lock(identityMutex_);
    return ownId_;
}

Pin SkylaneLookupService::ownPin() const
{
    MutexLock lock(identityMutex_);
    return ownPin_;
}

bool SkylaneLookupService::waitForStop(std::chrono::milliseconds time)
{
    MutexLock lock(stopMutex_);
    // The predicate is tested before sleeping too, so a stop raised before this call ends the wait
    // at once. The result is the predicate's value: false means that the time ran out.
    return lock.waitFor(stopChanged_, time, [this] { return stopRequested_.load(); });
}

void SkylaneLookupService::refreshThreadRoutine()
{
    // Local to the refresh thread, so the list of attempts needs no lock.
    std::list<Attempt> attempts;
    bool hostMissingLogged = false;
    bool stopped = waitForStop(options_.firstWait);
    while (!stopped) {
        reapFinished(attempts);
        refreshPass(attempts, hostMissingLogged);
        // With the default options this is 18 waits of 500 ms, so 9 s pass between two passes. A
        // stop during any of them ends both loops without another pass.
        for (int tick = 0; tick < options_.passTicks && !stopped; ++tick)
            stopped = waitForStop(options_.passTick);
    }
    // Each attempt has seen the flag within a tick of the engine and ends
    // within about a second; none may outlive the service it calls back.
    for (Attempt& attempt : attempts)
        attempt.thread.join();
}

void SkylaneLookupService::refreshPass(std::list<Attempt>& attempts, bool& hostMissingLogged)
{
    // Read afresh every pass: added and removed entries count from the next.
    const wxString list = owner_->configReadString(kManualHubsKey, wxString());
    const wxArrayString entries = splitEntries(list);
    if (rendezvousHost_.empty()) {
        // Said once, and only when a listed server goes untried for it: a
        // client that lists none has nothing to be told.
        if (!hostMissingLogged && std::any_of(entries.begin(), entries.end(), isSkylaneAddress)) {
            QV_LOG_INFO("No Skylane rendezvous host set (%s)", kHostKey);
            hostMissingLogged = true;
        }
        return;
    }
    for (const wxString& entry : entries) {
        // A stop in the middle of the list starts no further attempts, which keeps the number of
        // threads to join down.
        if (stopRequested_)
            return;
        // The "host:port" entries of the shared list are passed over here without a message.
        if (!isSkylaneAddress(entry))
            continue;
        const size_t dash = entry.find('-');
        const wxString idText = entry.substr(0, dash);
        const auto id = decodeFixed<16>(idText);
        // A bad entry costs only itself: it is logged and skipped on each pass, and the entries
        // after it are still tried.
        if (!id) {
            QV_LOG_INFO("Skylane failed to decode '%s'", idText);
            continue;
        }
        // Tested before the PIN is decoded, so a connected server causes neither an attempt nor a
        // message about its PIN.
        if (isConnectedThroughSkylane(*id))
            continue;
        const auto pin = decodeFixed<4>(entry.substr(dash + 1));
        if (!pin) {
            QV_LOG_INFO("Skylane failed to decode '%s'", kHiddenPin);
            continue;
        }
        startAttempt(attempts, *id, *pin);
    }
}

bool SkylaneLookupService::isConnectedThroughSkylane(const Identifier& id) const
{
    // Set by the start-up before the services start and cleared only after
    // they have been stopped at shut-down.
    ConnectionManager* manager = owner_->connectionManager;
    // Without a connection manager a server counts as not connected.
    return manager != nullptr && manager->hasSkylaneConnection(id);
}

void SkylaneLookupService::startAttempt(std::list<Attempt>& attempts, const Identifier& id, const Pin& pin)
{
    auto request = std::make_unique<RendezvousRequest>();
    // A plain pointer is enough, because the refresh thread joins each attempt before the service
    // can go.
    request->service = this;
    request->peerId = id;
    request->peerPin = pin;
    // Shared between the thread and its list entry: the thread may finish before the entry has
    // even been added below.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The request moves into the thread and on to the engine, so nothing here may touch it
    // afterwards. The lambda is mutable because moving out of a capture changes it.
    std::thread thread = startLoggedThread([this, request = std::move(request), finished]() mutable {
        skylaneRendezvous_open(std::move(request), options_.times, options_.localAddresses);
        *finished = true;
    });
    attempts.push_back({ std::move(thread), std::move(finished) });
}

void SkylaneLookupService::reapFinished(std::list<Attempt>& attempts)
{
    for (auto attempt = attempts.begin(); attempt != attempts.end();) {
        // An unfinished attempt is left for a later pass, as joining it would hold up the refresh
        // thread. A finished one is joined before it is erased, since destroying a joinable
        // std::thread ends the process.
        if (*attempt->finished) {
            attempt->thread.join();
            attempt = attempts.erase(attempt);
        } else {
            ++attempt;
        }
    }
}

void SkylaneLookupService::skylaneRendezvous_logWriter(const std::string& text)
{
    // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    QV_LOG_LIMITED_INFO("Skylane rendezvous", "%s", wxString::FromUTF8(text));
}

void SkylaneLookupService::skylaneRendezvous_wrongPin(const Identifier& id, const Pin& pin)
{
    const wxString idText = encode(id);
    QV_LOG_INFO("%s-%s is no longer a valid Skylane address, removing...", idText, kHiddenPin);
    // Called on an attempt's thread, so the list is not edited here but in handleRemoveSkylaneHub
    // on the main thread. The event carries the real PIN, which that handler needs to find the
    // right entry; only the log line hides it.
    Bus::post(BUS_REMOVE_SKYLANE_HUB, StringPayload(idText + "-" + encode(pin)));
}

void SkylaneLookupService::skylaneRendezvous_connectionAvailable(int socket, const Identifier& peerId,
    const std::string& peerRole, const RendezvousDatagram::Key& localKey, const RendezvousDatagram::Key& peerKey,
    bool clientMode, const sockaddr_storage& peerAddress, const sockaddr_storage& localAddress)
{
    SkylaneRendezvousConnectionAvailablePayload offer;
    offer.adoptSocket(socket);
    // The copy takes its length from the payload's array, so equal sizes keep it from reading past
    // the end of the address.
    static_assert(sizeof peerAddress == std::tuple_size_v<decltype(offer.peerAddress)>);
    std::memcpy(offer.peerAddress.data(), &peerAddress, offer.peerAddress.size());
    std::memcpy(offer.localAddress.data(), &localAddress, offer.localAddress.size());
    offer.peerId = peerId;
    offer.localKey = localKey;
    offer.peerKey = peerKey;
    offer.peerRole = wxString::FromUTF8(peerRole);
    offer.clientMode = clientMode;
    Bus::post(BUS_SKYLANE_CONNECTION_AVAILABLE, offer);
}

void SkylaneLookupService::handleAddSkylaneHub(wxThreadEvent& event)
{
    event.Skip();
    wxASSERT(wxIsMainThread());
    const auto address = Bus::payload<StringPayload>(event);
    if (!address || address->string.empty())
        return;
    // The comma separates entries, so such an address would come back from the list as two.
    if (address->string.find(',') != wxString::npos) {
        QV_LOG_INFO("Skylane address \"%s\" not added: it contains \",\"", address->string);
        return;
    }
    wxString list = owner_->configReadString(kManualHubsKey, wxString());
    // Whole entries: an address that is only part of a longer entry is
    // another server.
    for (const wxString& entry : splitEntries(list)) {
        // Only exact duplicates and empty or comma-holding addresses are refused; the form is not
        // checked, so a "host:port" entry is accepted as well.
        if (entry == address->string)
            return;
    }
    if (!list.empty())
        list += ",";
    list += address->string;
    owner_->configWriteString(kManualHubsKey, list);
}

void SkylaneLookupService::handleRemoveSkylaneHub(wxThreadEvent& event)
{
    event.Skip();
    wxASSERT(wxIsMainThread());
    const auto address = Bus::payload<StringPayload>(event);
    if (!address || address->string.empty())
        return;
    // A rejected PIN comes back in the encoder's spelling; an entry typed
    // without its leading "1"s names the same server and goes too.
    const std::optional<DecodedAddress> removed = decodeAddress(address->string);
    const wxString list = owner_->configReadString(kManualHubsKey, wxString());
    wxArrayString kept;
    bool matched = false;
    for (const wxString& entry : splitEntries(list)) {
        bool same = entry == address->string;
        if (!same && removed) {
            const std::optional<DecodedAddress> decoded = decodeAddress(entry);
            // Both halves must agree: an entry with the same identifier but a new PIN survives the
            // removal of the old one.
            same = decoded && decoded->id == removed->id && decoded->pin == removed->pin;
        }
        if (same)
            matched = true;
        else if (!entry.empty())
            kept.push_back(entry);
    }
    // Without a match the setting is not written at all, so its empty entries stay too.
    if (!matched)
        return;
    owner_->configWriteString(kManualHubsKey, wxJoin(kept, ',', '\0'));
}

void SkylaneLookupService::handleRendezvousConnectionAvailable(wxThreadEvent& event)
{
    event.Skip();
    wxASSERT(wxIsMainThread());
    auto offer = Bus::payload<SkylaneRendezvousConnectionAvailablePayload>(event);
    if (!offer)
        return;
    // Takes the descriptor out of the offer, so this handler must now see that it gets closed on
    // each path.
    const int socket = offer->takeSocket();
    if (socket < 0)
        return; // another handler has it

    auto channel = std::make_unique<SkylaneChannel>();
    // From here the channel owns the descriptor, and an early return closes it through the
    // channel's destructor.
    channel->socket = socket;
    std::memcpy(&channel->peerAddress, offer->peerAddress.data(), sizeof channel->peerAddress);
    std::memcpy(&channel->localAddress, offer->localAddress.data(), sizeof channel->localAddress);
    channel->peerId = offer->peerId;
    channel->clientMode = offer->clientMode;

    char host[1025] = {};
    char port[32] = {};
    // The numeric flags avoid a name lookup, which could block the main thread, and guarantee a
    // port made of digits for the strtol below.
    const int named = getnameinfo(reinterpret_cast<const sockaddr*>(&channel->peerAddress),
        sizeof channel->peerAddress, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    if (named != 0) {
        // The channel closes the socket as it goes.
        QV_LOG_LIMITED_INFO("Skylane peer " + encode(offer->peerId).utf8_string(),
            "Skylane connection to %s dropped: its address cannot be read (%s)", encode(offer->peerId),
            gai_strerror(named));
        return;
    }

    // Read for each offer, so a changed setting applies from the next connection on. An empty
    // value makes the transport a plain one.
    const wxString caFile = owner_->configReadString("/General/SSLCAFile", wxString());
    // The channel's identifier becomes the connection's transport id.
    auto transport = std::make_unique<SkylaneTransport>(owner_, wxString::FromUTF8(host),
        static_cast<std::int32_t>(std::strtol(port, nullptr, 10)), !caFile.empty(), std::move(channel));
    postLookupStateChange(std::move(transport), offer->peerRole);
}
