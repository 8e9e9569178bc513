/*
 * Carries one rendezvous request from registration to a punched UDP socket, with all state in a
 * RendezvousContext that its threads share. The caller's thread starts a registering thread and
 * watches the time limit; the registering thread repeats registerOnce until the service accepts a
 * socket, then calls runAttempt. That starts a sending, a receiving and a keep-alive thread.
 * Outgoing datagrams wait unenciphered in a queue which the sending thread empties, while the
 * receiving thread turns incoming ones into flags and replies. The attempt succeeds when both
 * answerSent and peerAnswered are set.
 */
#include "SkylaneRendezvous.h"

#include <arpa/inet.h> // for inet_ntop
#include <netdb.h> // for getaddrinfo
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h> // for close

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio> // for std::vsnprintf
#include <cstring> // for std::memcpy
#include <memory>
#include <thread>
#include <vector>

#include <mbedtls/platform_util.h> // for mbedtls_platform_zeroize

#include "LoggedThread.h"
#include "RendezvousCipher.h"
#include "RendezvousContext.h"
#include "RendezvousDatagram.h"
#include "RendezvousKeyPair.h"
#include "RendezvousLookup.h"
#include "RendezvousRequest.h"

namespace {

using Datagram = RendezvousDatagram;
using Clock = RendezvousContext::Clock;

// The longest host and port texts a rendezvous takes; longer configured
// values are refused rather than cut, since a cut name would reach some
// other host.
constexpr std::size_t kMaxHostBytes = 254;
constexpr std::size_t kMaxPortBytes = 8;
// The local addresses tried for one registration; further ones are
// ignored, as a machine with more is rare and each costs a time-out.
constexpr std::size_t kMaxLocalAddresses = 8;
constexpr const char* kClientRoleText = "client";
// One byte more than a datagram, so a key answer longer than 90 bytes is
// told apart from one of exactly 90.
constexpr std::size_t kKeyAnswerBufferSize = Datagram::kSize + 1;

// NoAnswer lets the next resolved service address be tried from the same socket. Refused ends the
// tries for that local address, and registerOnce moves on to the next one. Accepted leaves the
// socket open for the attempt.
enum class Registration { NoAnswer, Refused, Accepted };

void skylaneRendezvous_registerThreadRoutine(RendezvousContext& context);
void skylaneRendezvous_txThreadRoutine(RendezvousContext& context);
void skylaneRendezvous_rxThreadRoutine(RendezvousContext& context);
void skylaneRendezvous_keepAliveThreadRoutine(RendezvousContext& context);

// The time as a bare tick count, the form in which lastHeard is kept; the keep-alive thread wraps
// the difference of two such counts in Clock::duration again before comparing it.
Clock::rep now()
{
    return Clock::now().time_since_epoch().count();
}

sockaddr_storage storageOf(const Datagram::Endpoint& endpoint)
{
    sockaddr_storage storage {};
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return storage;
}

const sockaddr_in& asIPv4(const sockaddr_storage& storage)
{
    return reinterpret_cast<const sockaddr_in&>(storage);
}

// False unless both are IPv4, so a zeroed storage, whose family is AF_UNSPEC, matches nothing, not
// even another zeroed one.
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b)
{
    return a.ss_family == AF_INET && b.ss_family == AF_INET && asIPv4(a).sin_addr.s_addr == asIPv4(b).sin_addr.s_addr
        && asIPv4(a).sin_port == asIPv4(b).sin_port;
}

std::string describe(const sockaddr_storage& storage)
{
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &asIPv4(storage).sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(asIPv4(storage).sin_port));
}

sockaddr_storage localNameOf(int socket)
{
    sockaddr_storage name {};
    socklen_t length = sizeof name;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&name), &length) != 0)
        name = {};
    return name;
}

// Stores the datagram as plain bytes together with the key to use. The sending thread enciphers it
// later, since it must first read the type byte. The key travels with the item because datagrams
// to the service use localKey, while those to the peer use the key the peer gave.
void queueDatagram(
    RendezvousContext& context, const Datagram::Bytes& datagram, const sockaddr_storage& to, const Datagram::Key& key)
{
    auto item = std::make_unique<RendezvousOutgoing>();
    item->datagram = datagram;
    item->destination = to;
    item->key = key;
    context.outgoing.push(std::move(item));
}

// The user pointer of the context is the request itself, set in skylaneRendezvous_open, and the
// request's engine field leads back to the context.
RendezvousRequest& requestOf(void* user)
{
    return *static_cast<RendezvousRequest*>(user);
}

// The callbacks the engine installs for itself.

void skylaneRendezvous_attemptStarted(void* user)
{
    // Called by runAttempt before the sending thread exists, so the connect request waits in the
    // queue and goes out ahead of the first keep-alive. It uses the attempt number, key and
    // address that registerAt stored on acceptance.
    RendezvousRequest& request = requestOf(user);
    RendezvousContext& context = *request.engine;
    const Datagram::ConnectRequest connect {
        .attemptNumber = context.attemptNumber, .id = request.peerId, .pin = request.peerPin };
    queueDatagram(context, Datagram::pack(connect), context.serviceAddress, context.localKey);
}

void skylaneRendezvous_attemptEnded(void* user)
{
    // Called as the last step of runAttempt, whether or not a connection came about. Setting
    // stopping is what keeps the registering thread from registering again, and done with the
    // signal ends the wait of the thread in skylaneRendezvous_open.
    RendezvousRequest& request = requestOf(user);
    RendezvousContext& context = *request.engine;
    request.done = true;
    context.stopping = true;
    context.outgoing.pushStopMarker();
    context.signal();
}

std::string skylaneRendezvous_roleText()
{
    return kClientRoleText;
}

void skylaneRendezvous_registered(void*, const Datagram::Token&, bool)
{
    // A client has nothing to do with the token beyond keeping it.
}

// Registration.

std::vector<in_addr> usableLocalAddresses(const RendezvousContext& context)
{
    std::vector<in_addr> usable;
    for (const in_addr& address : context.localAddresses()) {
        // The service cannot reach the client at the loopback address.
        if (address.s_addr == htonl(INADDR_LOOPBACK))
            continue;
        // Counted after the loopback check, so a skipped loopback address takes no place: with
        // loopback and nine others, the first eight of the nine are used.
        if (usable.size() == kMaxLocalAddresses)
            break;
        usable.push_back(address);
    }
    return usable;
}

// Waits up to the receive time-out for one datagram from the given source
// on the socket; others are dropped. Its length, or -1.
ssize_t receiveFrom(RendezvousContext& context, int socket, const sockaddr_storage& source, Datagram::Bytes& in)
{
    // The deadline is fixed once, before the loop. Were the time-out restarted for each datagram,
    // a stream of strays could keep this waiting without end.
    const auto deadline = Clock::now() + context.times.receiveTimeout;
    for (;;) {
        // Rounded up, because poll takes whole milliseconds: 0.4 ms left becomes a wait of 1 ms,
        // where rounding down would give 0 and end the wait early.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return -1;
        pollfd readable { .fd = socket, .events = POLLIN, .revents = 0 };
        const int ready = poll(&readable, 1, static_cast<int>(remaining.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        sockaddr_storage from {};
        socklen_t length = sizeof from;
        // MSG_DONTWAIT because poll can report a datagram that the kernel then discards, for
        // instance for a bad checksum. A blocking read would then sit past the deadline; this one
        // goes back to poll.
        const ssize_t received = recvfrom(
            socket, in.data(), in.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return -1;
        }
        // Anyone can send to the socket; only the service that answered
        // the key offer may answer the registration.
        if (sameEndpoint(from, source))
            return received;
    }
}

// Two exchanges on one socket: the key offer goes out unenciphered and the answer yields the
// shared key, then the registration and its answer travel enciphered with that key. A failed send,
// a time-out or an unreadable answer at either stage counts as NoAnswer, so the caller tries the
// next address.
Registration registerAt(RendezvousContext& context, int socket, const sockaddr_in& resolved,
    const Datagram::Bytes& offer, const RendezvousKeyPair& keys)
{
    if (sendto(socket, offer.data(), offer.size(), 0, reinterpret_cast<const sockaddr*>(&resolved), sizeof resolved)
        != static_cast<ssize_t>(offer.size()))
        return Registration::NoAnswer;
    // A timeval wants seconds and microseconds apart: a time-out of 1500 ms is 1500000
    // microseconds, which splits into 1 second and 500000 microseconds.
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(context.times.receiveTimeout);
    const timeval receiveTimeout { .tv_sec = static_cast<time_t>(timeout.count() / 1000000),
        .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000000) };
    // Bounds the blocking recvfrom below. UDP reports no loss, so without it a lost offer or
    // answer would hold the registering thread for good.
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);

    std::array<std::uint8_t, kKeyAnswerBufferSize> buffer {};
    sockaddr_storage service {};
    socklen_t serviceLength = sizeof service;
    const ssize_t received
        = recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&service), &serviceLength);
    Datagram::KeyAnswer answer;
    // The sign is tested first, so the cast to size_t in the last condition does not see -1.
    if (received < 0 || service.ss_family != AF_INET
        || !Datagram::read(std::span(buffer.data(), static_cast<std::size_t>(received)), answer))
        return Registration::NoAnswer;

    Datagram::Key key {};
    if (keys.agree(answer.publicKey, *context.random, key) != 0)
        return Registration::NoAnswer;
    // The number comes from the service and marks the datagrams packed later in this attempt. A
    // further key answer, from another address or pass, replaces it.
    context.attemptNumber = answer.attemptNumber;

    // registerOnce binds with port 0, so the port is the system's choice and has to be read back
    // before it can be reported to the service.
    const sockaddr_storage localName = localNameOf(socket);
    const sockaddr_in& local = asIPv4(localName);
    const Datagram::Register registration { .attemptNumber = answer.attemptNumber,
        .id = context.ownId,
        .pin = context.ownPin,
        .token = context.registrationToken,
        .role = context.localRole,
        .local = { .address = ntohl(local.sin_addr.s_addr), .port = ntohs(local.sin_port) } };
    Datagram::Bytes out = Datagram::pack(registration);
    Registration outcome = Registration::NoAnswer;
    Datagram::Bytes in {};
    // The order of the conditions matters: nothing is sent unless enciphering worked, and decipher
    // runs only on a complete datagram. The sizes are cast to ssize_t so that a result of -1
    // compares as smaller; against an unsigned size it would turn into a huge number and pass.
    if (RendezvousCipher::encipher(key, out) == 0
        && sendto(socket, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&service), sizeof(sockaddr_in))
            == static_cast<ssize_t>(out.size())
        && receiveFrom(context, socket, service, in) >= static_cast<ssize_t>(in.size())
        && RendezvousCipher::decipher(key, in) == 0) {
        Datagram::RegisterAnswer registered;
        if (Datagram::read(in, registered)) {
            // Called for a refusal as well, with accepted false, so a callback must look at that
            // argument before using the token.
            context.onRegistered(context.user, registered.token, registered.accepted);
            outcome = registered.accepted ? Registration::Accepted : Registration::Refused;
            // The context changes only on acceptance. From here on localKey enciphers what goes to
            // the service and deciphers all that arrives, and serviceAddress is the exact source
            // that service datagrams must come from.
            if (registered.accepted) {
                context.registrationToken = registered.token;
                context.localKey = key;
                context.serviceAddress = service;
            }
        }
    }
    // Wipes the working copy on the stack, which a plain assignment might not do, as the compiler
    // may drop a write to a variable that is no longer read. On acceptance the context keeps its
    // own copy until runAttempt wipes it.
    mbedtls_platform_zeroize(key.data(), key.size());
    return outcome;
}

// One pass over the local addresses with a fresh key pair; true with a
// registered socket in the context.
bool registerOnce(RendezvousContext& context)
{
    // One key pair and one packed offer serve all addresses of this pass; the next pass after a
    // retry wait generates new ones.
    RendezvousKeyPair keys;
    if (const int error = keys.loadGroup(); error != 0) {
        logToCallback(context.onLog, "Error %d loading 22219 group", error);
        return false;
    }
    if (const int error = keys.generate(*context.random); error != 0) {
        logToCallback(context.onLog, "Error %d generating public key", error);
        return false;
    }
    Datagram::KeyOffer offer;
    if (const int error = keys.writePublicKey(offer.publicKey); error != 0) {
        logToCallback(context.onLog, "Error %d writing public key", error);
        return false;
    }
    const Datagram::Bytes offerBytes = Datagram::pack(offer);

    for (const in_addr& address : usableLocalAddresses(context)) {
        // Checked between addresses because each can cost two receive time-outs per resolved
        // service address, and a stop should not have to wait for the rest of the list.
        if (context.stopping)
            return false;
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
            continue;
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays 0 from the initialisation, so the system picks a free one. Binding to a
        // particular address makes the datagrams leave with that address as their source.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            close(socket);
            continue;
        }
        addrinfo hints {};
        hints.ai_family = AF_INET;
        // Only the addresses in the result are used. Naming one socket type keeps getaddrinfo from
        // listing the same address once per type, which would repeat the time-outs.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* resolved = nullptr;
        Registration outcome = Registration::NoAnswer;
        if (getaddrinfo(context.host.c_str(), context.port.c_str(), &hints, &resolved) == 0) {
            // A refusal ends the loop just as acceptance does; only silence leads on to the next
            // address.
            for (const addrinfo* entry = resolved;
                 entry != nullptr && outcome == Registration::NoAnswer && !context.stopping; entry = entry->ai_next) {
                sockaddr_in to {};
                // The AF_INET hint guarantees that ai_addr holds a sockaddr_in, so the copy stays
                // within it.
                std::memcpy(&to, entry->ai_addr, sizeof to);
                outcome = registerAt(context, socket, to, offerBytes, keys);
            }
            freeaddrinfo(resolved);
        }
        if (outcome == Registration::Accepted) {
            // The context owns the socket from here, and runAttempt hands it over or closes it. On
            // the other paths it is closed in this function.
            context.socket = socket;
            return true;
        }
        close(socket);
    }
    return false;
}

// The attempt.

void dropStray(RendezvousContext& context, std::uint8_t type, const sockaddr_storage& source)
{
    // One log line per attempt, however many strays arrive; runAttempt resets the flag. Only the
    // receiving thread comes here.
    if (context.droppedLogged)
        return;
    context.droppedLogged = true;
    logToCallback(context.onLog, "Skylane rendezvous ignored a datagram of type %u from %s", unsigned { type },
        describe(source).c_str());
}

// Peer datagrams are matched against the endpoints the service announced, so a punch that
// overtakes that announcement is dropped, and the connection then depends on a later punch or on
// the answer to ours.
bool fromAnnouncedPeer(const RendezvousContext& context, const sockaddr_storage& source)
{
    // The address alone: a server behind an address translation that
    // changes ports still gets through.
    if (!context.endpointsKnown)
        return false;
    const std::uint32_t address = ntohl(asIPv4(source).sin_addr.s_addr);
    return address == context.firstEndpoint.address || address == context.secondEndpoint.address;
}

// Punches towards both announced endpoints, as the reply may come from either. The punch is
// enciphered with the server's key and carries localKey, which the server needs for its replies. A
// repeated announcement replaces the endpoints and punches again.
void handlePeerEndpoints(RendezvousContext& context, const Datagram::Bytes& in)
{
    Datagram::PeerEndpoints endpoints;
    if (!Datagram::read(in, endpoints))
        return;
    context.endpointsKnown = true;
    context.firstEndpoint = endpoints.first;
    context.secondEndpoint = endpoints.second;
    const Datagram::Punch punch { .attemptNumber = context.attemptNumber,
        .id = context.ownId,
        .key = context.localKey,
        .role = Datagram::roleField(context.getRoleText()) };
    const Datagram::Bytes out = Datagram::pack(punch);
    queueDatagram(context, out, storageOf(endpoints.second), endpoints.serverKey);
    queueDatagram(context, out, storageOf(endpoints.first), endpoints.serverKey);
}

// Answers the first readable punch and ignores later ones, so the peer's address, key and role
// stay those of that punch. With two endpoints on each side several punches may arrive, and a
// second answer could mix the values of two paths.
void handlePunch(RendezvousContext& context, const Datagram::Bytes& in, const sockaddr_storage& source)
{
    Datagram::Punch punch;
    if (context.punchAnswered || !Datagram::read(in, punch))
        return;
    context.peerAddress = source;
    context.localAddress = localNameOf(context.socket);
    context.peerId = punch.id;
    context.peerRole = punch.role;
    context.peerKey = punch.key;
    const Datagram::PunchAnswer answer {
        .attemptNumber = context.attemptNumber, .id = context.ownId, .role = punch.role, .key = context.localKey };
    queueDatagram(context, Datagram::pack(answer), source, context.peerKey);
    // Set when the answer is queued, on the receiving thread. answerSent is a different step: the
    // sending thread sets it when the datagram goes out, and that one counts towards success.
    context.punchAnswered = true;
}

// The peer has received our punch. What follows depends on whether this side's own answer has gone
// out: if not, a confirm is sent and completes this side's part; if so, both conditions for
// success are met.
void handlePunchAnswer(RendezvousContext& context, const Datagram::Bytes& in, const sockaddr_storage& source)
{
    Datagram::PunchAnswer answer;
    if (!Datagram::read(in, answer))
        return;
    context.peerAnswered = true;
    if (!context.answerSent) {
        // Our punch was answered before we answered theirs: we confirm,
        // and the server opens the reliable channel.
        context.peerAddress = source;
        context.localAddress = localNameOf(context.socket);
        context.peerId = answer.id;
        context.peerRole = answer.role;
        context.peerKey = answer.key;
        // Keeps a punch that arrives later from being answered and from replacing the peer data
        // just stored.
        context.punchAnswered = true;
        context.clientMode = false;
        queueDatagram(context, Datagram::pack(Datagram::PunchConfirm { .attemptNumber = context.attemptNumber }),
            source, context.peerKey);
    } else {
        // Both sides answered each other's punch: the role decides.
        context.clientMode = context.localRole == 0;
        context.outgoing.pushStopMarker();
    }
    context.signal();
}

// The peer confirms our answer to its punch, the mirror of the first branch in handlePunchAnswer:
// there the confirming side sets clientMode to false, here the confirmed side sets it to true, so
// exactly one of them opens the channel.
void handlePunchConfirm(RendezvousContext& context, const Datagram::Bytes& in)
{
    Datagram::PunchConfirm confirm;
    if (!Datagram::read(in, confirm))
        return;
    context.clientMode = true;
    context.peerAnswered = true;
    // The marker ends the sending thread, so it is held back while answerSent is still unset; the
    // attempt cannot succeed before that thread has set it.
    if (context.answerSent)
        context.outgoing.pushStopMarker();
    context.signal();
}

// The first switch checks the source, the second acts on the content. Service types must match the
// service's address and port exactly, while peer types need only an announced address. Unknown
// types are dropped without a log line. A new type needs a case in both switches.
void handleDatagram(RendezvousContext& context, const Datagram::Bytes& in, const sockaddr_storage& source)
{
    const std::uint8_t type = in[0];
    switch (type) {
    case RDV_REGISTER_ANSWER:
    case RDV_PEER_ENDPOINTS:
    case RDV_KEEP_ALIVE_ANSWER:
    case RDV_WRONG_PIN:
        if (!sameEndpoint(source, context.serviceAddress)) {
            dropStray(context, type, source);
            return;
        }
        break;
    case RDV_PUNCH:
    case RDV_PUNCH_ANSWER:
    case RDV_PUNCH_CONFIRM:
        if (!fromAnnouncedPeer(context, source)) {
            dropStray(context, type, source);
            return;
        }
        break;
    default:
        return;
    }
    switch (type) {
    case RDV_PEER_ENDPOINTS:
        handlePeerEndpoints(context, in);
        break;
    case RDV_PUNCH:
        handlePunch(context, in, source);
        break;
    case RDV_PUNCH_ANSWER:
        handlePunchAnswer(context, in, source);
        break;
    case RDV_KEEP_ALIVE_ANSWER:
        // Only a keep-alive answer counts as a sign of life; other datagrams from the service do
        // not postpone the silence limit.
        context.lastHeard = now();
        break;
    case RDV_PUNCH_CONFIRM:
        handlePunchConfirm(context, in);
        break;
    // Passes the report on and sets no flag here, so the mismatch by itself does not end the
    // attempt.
    case RDV_WRONG_PIN: {
        Datagram::WrongPin wrongPin;
        if (Datagram::read(in, wrongPin))
            context.onWrongPin(wrongPin.id, wrongPin.pin, context.user);
        break;
    }
    default:
        break; // a late register answer: the registration is over
    }
}

void skylaneRendezvous_txThreadRoutine(RendezvousContext& context)
{
    while (!context.attemptOver()) {
        std::unique_ptr<RendezvousOutgoing> item;
        // A false result means that a tick passed with nothing to send; the loop then looks at
        // attemptOver again, so this thread notices the end even without a stop marker.
        if (!context.outgoing.pop(context.times.tick, item))
            continue;
        if (!item)
            return; // stop marker
        // The type is read before enciphering, which works in place on this copy and leaves the
        // queued datagram as it was.
        Datagram::Bytes out = item->datagram;
        const std::uint8_t type = out[0];
        const bool answer = type == RDV_PUNCH_ANSWER || type == RDV_PUNCH_CONFIRM;
        if (RendezvousCipher::encipher(item->key, out) != 0) {
            context.failed = true;
            context.signal();
            return;
        }
        // Marked before the send: once the datagram is out, the peer's
        // reply can arrive at any moment, and the receiving thread must
        // then already know that this side has answered.
        if (answer)
            context.answerSent = true;
        // A failed or partial send ends the whole attempt rather than being retried, and the early
        // mark is taken back so that runAttempt does not take the attempt for a success.
        const ssize_t sent = sendto(context.socket, out.data(), out.size(), 0,
            reinterpret_cast<const sockaddr*>(&item->destination), sizeof(sockaddr_in));
        if (sent != static_cast<ssize_t>(out.size())) {
            if (answer)
                context.answerSent = false;
            context.failed = true;
            context.signal();
            return;
        }
        // answerSent may be the last condition that was missing, so the waiting threads are woken
        // to look at it.
        if (answer)
            context.signal();
    }
}

void skylaneRendezvous_rxThreadRoutine(RendezvousContext& context)
{
    const int tickMilliseconds = static_cast<int>(context.times.tick.count());
    while (!context.attemptOver()) {
        // Wait a tick at a time rather than the socket's receive time-out,
        // so a stop ends this thread as quickly as the others.
        pollfd readable { .fd = context.socket, .events = POLLIN, .revents = 0 };
        const int ready = poll(&readable, 1, tickMilliseconds);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0) {
            context.failed = true;
            context.signal();
            return;
        }
        // A longer datagram is cut to the size of the protocol's.
        Datagram::Bytes in {};
        sockaddr_storage source {};
        socklen_t length = sizeof source;
        const ssize_t received = recvfrom(
            context.socket, in.data(), in.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &length);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            context.failed = true;
            context.signal();
            return;
        }
        // Protocol datagrams have one fixed size, so a shorter one is dropped before deciphering,
        // which would otherwise work on the zero bytes left at the end.
        if (static_cast<std::size_t>(received) < in.size() || source.ss_family != AF_INET)
            continue;
        // Both the service and the peer encipher with localKey: the service agreed it during
        // registration and the peer got it in our punch or answer. A datagram that does not
        // decipher is skipped without failing the attempt, since stray traffic can reach the port.
        if (RendezvousCipher::decipher(context.localKey, in) != 0)
            continue;
        handleDatagram(context, in, source);
    }
}

void skylaneRendezvous_keepAliveThreadRoutine(RendezvousContext& context)
{
    // The interval in whole ticks: 5 s with a tick of 100 ms gives 50. At least 1, since 0 would
    // skip the wait and send keep-alives in a tight loop.
    const auto ticks = std::max<std::int64_t>(1, context.times.keepAlive / context.times.tick);
    const auto attemptOver = [&context] { return context.attemptOver(); };
    while (!context.attemptOver()) {
        for (std::int64_t tick = 0; tick < ticks; ++tick) {
            if (context.waitTick(attemptOver))
                return;
        }
        queueDatagram(context, Datagram::pack(Datagram::KeepAlive { .attemptNumber = context.attemptNumber }),
            context.serviceAddress, context.localKey);
        // Silence is measured once per interval, right after sending, so it can be noticed up to
        // one interval late. With an interval of 10 s and a limit of 15 s, the check at 10 s
        // passes and the one at 20 s fails the attempt.
        const auto silent = Clock::duration(now() - context.lastHeard);
        if (silent >= context.times.silence) {
            context.failed = true;
            context.signal();
        }
    }
}

// Expects a registered socket, localKey and serviceAddress in the context. The flags are reset
// before the threads start, so that none of them sees a value from an earlier attempt.
void runAttempt(RendezvousContext& context)
{
    context.failed = false;
    context.answerSent = false;
    context.peerAnswered = false;
    context.punchAnswered = false;
    context.clientMode = false;
    context.peerKey = {};
    context.endpointsKnown = false;
    context.droppedLogged = false;
    // Starts the silence clock at the beginning of the attempt; otherwise the first check would
    // measure from an old or unset time.
    context.lastHeard = now();
    context.onAttemptStarted(context.user);

    std::thread sending = startLoggedThread(skylaneRendezvous_txThreadRoutine, std::ref(context));
    std::thread receiving = startLoggedThread(skylaneRendezvous_rxThreadRoutine, std::ref(context));
    std::thread keepAlive = startLoggedThread(skylaneRendezvous_keepAliveThreadRoutine, std::ref(context));
    // The receiving and keep-alive threads both put datagrams in the queue, so they are joined
    // first. The stop marker then wakes a sending thread that is still waiting, and clearing is
    // left until no thread uses the queue.
    receiving.join();
    keepAlive.join();
    context.outgoing.pushStopMarker();
    sending.join();
    context.outgoing.clear();

    // On success the callback receives the open socket, and this function does not close it. The
    // keys are passed before the wiping below. If either condition is missing, the socket is
    // closed here.
    if (context.answerSent && context.peerAnswered) {
        context.onConnectionAvailable(context.socket, context.peerId, Datagram::roleText(context.peerRole),
            context.localKey, context.peerKey, context.clientMode, context.peerAddress, context.localAddress,
            context.user);
    } else {
        shutdown(context.socket, SHUT_RDWR);
        close(context.socket);
    }
    // Cleared in both cases, as the context no longer owns the socket whether it was handed over
    // or closed.
    context.socket = -1;
    context.failed = false;
    context.answerSent = false;
    context.peerAnswered = false;
    context.punchAnswered = false;
    context.clientMode = false;
    mbedtls_platform_zeroize(context.peerKey.data(), context.peerKey.size());
    mbedtls_platform_zeroize(context.localKey.data(), context.localKey.size());
    context.onAttemptEnded(context.user);
}

void skylaneRendezvous_registerThreadRoutine(RendezvousContext& context)
{
    context.socket = -1;
    // As with keep-alives, the wait is counted in ticks, at least 1, so that a failed pass is
    // followed by a pause even if retryWait is shorter than a tick.
    const auto retryTicks = std::max<std::int64_t>(1, context.times.retryWait / context.times.tick);
    const auto stopOrFailed = [&context] { return context.stopping || context.failed; };
    while (!context.stopping) {
        if (registerOnce(context)) {
            runAttempt(context); // ends by setting stopping
            continue;
        }
        for (std::int64_t tick = 0; tick < retryTicks; ++tick) {
            // The wait is cut into ticks so that a stop ends it early; the outer loop then sees
            // stopping and the thread returns.
            if (context.waitTick(stopOrFailed))
                break;
        }
    }
}

} // namespace

// The calling thread owns both the request and the context, and the other threads merely refer to
// them. This holds because the registering thread joins the three it starts and is itself joined
// here before the context goes out of scope.
void skylaneRendezvous_open(
    std::unique_ptr<RendezvousRequest> request, const RendezvousTimes& times, LocalAddressSource localAddresses)
{
    RendezvousLookup& service = *request->service;
    const auto log = [&service](const std::string& text) { service.skylaneRendezvous_logWriter(text); };
    const std::string host = service.rendezvousHost();
    const std::string port = service.rendezvousPort();
    if (host.size() > kMaxHostBytes) {
        logToCallback(log, "Skylane rendezvous host of %zu bytes refused: at most %zu", host.size(), kMaxHostBytes);
        // Nothing has been started at this point, so marking the request done and returning is
        // enough.
        request->done = true;
        return;
    }
    if (port.size() > kMaxPortBytes) {
        logToCallback(log, "Skylane rendezvous port of %zu bytes refused: at most %zu", port.size(), kMaxPortBytes);
        request->done = true;
        return;
    }

    auto context = std::make_unique<RendezvousContext>();
    context->times = times;
    context->localAddresses = std::move(localAddresses);
    context->random = &service.rendezvousRandom();
    context->user = request.get();
    context->onWrongPin = [&service](const Datagram::Identifier& id, const Datagram::Pin& pin, void*) {
        service.skylaneRendezvous_wrongPin(id, pin);
    };
    context->onLog = log;
    context->onAttemptStarted = skylaneRendezvous_attemptStarted;
    context->onAttemptEnded = skylaneRendezvous_attemptEnded;
    context->onConnectionAvailable
        = [&service](int socket, const Datagram::Identifier& peerId, const std::string& peerRole,
              const Datagram::Key& localKey, const Datagram::Key& peerKey, bool clientMode,
              const sockaddr_storage& peerAddress, const sockaddr_storage& localAddress, void*) {
              service.skylaneRendezvous_connectionAvailable(
                  socket, peerId, peerRole, localKey, peerKey, clientMode, peerAddress, localAddress);
          };
    context->getRoleText = skylaneRendezvous_roleText;
    context->onRegistered = skylaneRendezvous_registered;
    context->ownId = service.ownId();
    context->ownPin = service.ownPin();
    context->registrationToken = service.registrationToken();
    context->host = host;
    context->port = port;
    // Must be set before the thread starts, because the attempt callbacks get the request and
    // reach the context through this pointer.
    request->engine = context.get();

    std::thread registering = startLoggedThread(skylaneRendezvous_registerThreadRoutine, std::ref(*context));
    // The limit covers registration, retries and punching together: 60 s with a tick of 100 ms is
    // 600 rounds. A finished request or a stop request ends the loop sooner.
    const auto limitTicks = std::max<std::int64_t>(1, times.attemptLimit / times.tick);
    RendezvousRequest& watched = *request;
    for (std::int64_t tick = 0; tick < limitTicks; ++tick) {
        if (watched.done || service.isStopRequested())
            break;
        (void)context->waitTick([&watched] { return watched.done.load(); });
    }
    // Reached undone when the limit ran out or a stop was requested. The flag stops the loops, the
    // marker wakes a waiting sending thread and the signal wakes the tick waits. A request that is
    // already done has had the same from skylaneRendezvous_attemptEnded.
    if (!watched.done) {
        context->stopping = true;
        context->outgoing.pushStopMarker();
        context->signal();
    }
    registering.join();
    // Stop markers pushed after runAttempt cleared the queue may still be in it; with the thread
    // joined, nothing else touches it.
    context->outgoing.clear();
    // The context is destroyed on return, before the request, so the request must not keep
    // pointing to it.
    request->engine = nullptr;
}

void logToCallback(const std::function<void(const std::string&)>& callback, const char* format, ...)
{
    // Calling an empty std::function would throw, so without a callback the text is not even
    // formatted.
    if (!callback)
        return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf counts the closing zero within the size it is given, so a longer text is cut and
    // still terminated.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    callback(text);
}
