/*
 * Sets up the connection manager for each test and probes the local network with short-lived
 * blocking sockets. SetUp and TearDown nest inside those of ConnectionFixture, because the manager
 * points at objects the base class owns. The socket probes keep no state between calls: they open
 * what they need, report the outcome as a plain value and let ScopedFd close it on return. The two
 * wait methods pump events on the calling thread, so the manager and the log keep moving while a
 * test waits.
 */
#include "ReverseLookupFixture.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ScopedFd.h"

namespace {

using namespace std::chrono_literals;

} // namespace

void ReverseLookupFixture::SetUp()
{
    // The base goes first: options(), the application and the sink used below all come from it.
    ConnectionFixture::SetUp();
    ConnectionManager::Options managerOptions;
    managerOptions.connection = options();
    managerOptions.shutdownPoll = 10ms;
    manager = std::make_unique<ConnectionManager>(&application, &driverSink, managerOptions);
}

void ReverseLookupFixture::TearDown()
{
    // A transport still on its way to the manager is its to free.
    drainEvents();
    // The manager holds pointers into the base, so it has to go before the base is torn down.
    manager.reset();
    ConnectionFixture::TearDown();
}

std::int32_t ReverseLookupFixture::freePort()
{
    // The listener binds the wildcard address; a port free there is free
    // for it.
    const ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    // Zeroed, this is the wildcard address with port 0, which lets the kernel pick a port;
    // getsockname then writes the choice back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool ReverseLookupFixture::hasIPv6Loopback()
{
    const ScopedFd listener(::socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener.get(), 1) != 0
        || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // No accept is needed, as the kernel completes the handshake into the listen backlog and the
    // blocking connect returns.
    const ScopedFd client(::socket(AF_INET6, SOCK_STREAM, 0));
    return client.get() >= 0 && ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool ReverseLookupFixture::offersIPv6Listener()
{
    // With a null host, AI_PASSIVE yields wildcard addresses, and AI_ADDRCONFIG leaves out
    // families the system has no address for. Only the families in the list matter, not the port.
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(nullptr, "7573", &hints, &list) != 0)
        return false;
    bool found = false;
    for (const addrinfo* address = list; address; address = address->ai_next)
        found = found || address->ai_family == AF_INET6;
    freeaddrinfo(list);
    return found;
}

bool ReverseLookupFixture::accepts(std::int32_t port)
{
    const ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::unique_ptr<ChildProcess> ReverseLookupFixture::startPeer(
    const std::string& mode, const std::string& host, std::int32_t port)
{
    auto peer = std::make_unique<ChildProcess>(std::vector<std::string> {
        "/usr/bin/python3", QV_REVERSE_PEER_SCRIPT, host, std::to_string(port), mode });
    if (!peer->waitForOutput("CONNECTED\n"))
        return nullptr;
    return peer;
}

bool ReverseLookupFixture::waitForHello(std::uint16_t connectionId, std::chrono::milliseconds limit)
{
    // 3 is the connected and hello-handled flags together. It is compared for equality, so a
    // connection that has since closed does not count.
    return pumpUntil([&] { return bus.last(connectionId).state == 3; }, limit);
}

bool ReverseLookupFixture::waitForLog(const std::string& text, std::chrono::milliseconds limit)
{
    return pumpUntil([&] { return log.contains(wxString::FromUTF8(text)); }, limit);
}
