#include "ConnectionFixture.h"

#include <csignal>
#include <filesystem>

#include <wx/app.h>

#include "Bus.h"
#include "TCPTransport.h"

void ConnectionFixture::SetUp()
{
    WxLoopTest::SetUp();
    // As the application does at start-up: a write to a closed stream must
    // come back as an error, also through the TLS library's own writes.
    std::signal(SIGPIPE, SIG_IGN);
    application.set("/General/ClientId", kClientId);
}

// Reads keepAliveUnit at the time of the call, so a test has to change it before it makes the
// connection.
Connection::Options ConnectionFixture::options()
{
    Connection::Options result;
    result.createMessageHandler = handlers.factory();
    result.delayedDisconnectDelay = kShortDelay;
    result.keepAliveUnit = keepAliveUnit;
    return result;
}

std::unique_ptr<Connection> ConnectionFixture::make(
    std::uint16_t connectionId, std::unique_ptr<Transport> transport, const wxString& lookupText)
{
    return std::make_unique<Connection>(
        connectionId, lookupText, std::move(transport), &driverSink, application, options());
}

std::unique_ptr<Connection> ConnectionFixture::connectTo(std::uint16_t connectionId, std::int32_t port, bool secure)
{
    // The -1 stands where an accepted socket's descriptor would go; the connect thread has to open
    // the stream.
    auto transport = std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", port, secure);
    auto connection = make(connectionId, std::move(transport), wxString::Format("127.0.0.1:%d", port));
    connection->startConnectThread();
    return connection;
}

bool ConnectionFixture::waitForState(std::uint16_t connectionId, std::int32_t state, std::chrono::milliseconds limit)
{
    return pumpUntil(
        [&] {
            // Searches the whole history and compares the full value: with events 4, 1, 3 a wait
            // for 1 succeeds even after 3 has come, but 3 alone does not satisfy a wait for 1.
            for (const std::int32_t seen : bus.states(connectionId)) {
                if (seen == state)
                    return true;
            }
            return false;
        },
        limit);
}

bool ConnectionFixture::closeOverBus(std::uint16_t connectionId)
{
    Bus::postInt(BUS_DISCONNECT_CONNECTION, connectionId);
    return pumpUntil([&] { return bus.closed(connectionId); });
}

std::optional<FakeServerProcess::Frame> ConnectionFixture::waitForFrame(
    const FakeServerProcess& server, int type, std::size_t index)
{
    std::optional<FakeServerProcess::Frame> found;
    // The result of pumpUntil() is not needed, since a wait that runs out leaves found empty.
    pumpUntil([&] { return (found = server.findFrame(type, index)).has_value(); });
    return found;
}

void ConnectionFixture::drainEvents()
{
    pumpUntil([] { return !wxAppConsole::GetInstance()->HasPendingEvents(); });
}

std::size_t ConnectionFixture::threadCount()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The count includes that one extra descriptor in each call, so compare two counts rather than
// reading one alone.
std::size_t ConnectionFixture::descriptorCount()
{
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    // The iterator holds one descriptor of its own while it reads.
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}
