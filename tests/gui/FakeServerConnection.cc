#include "FakeServerConnection.h"

#include <wx/string.h>

#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "MessageType.h"
#include "ProtocolHandler.h"
#include "TCPTransport.h"

namespace {

FakeServerProcess::Options optionsWith(std::vector<std::string> hello)
{
    FakeServerProcess::Options options;
    options.hello = std::move(hello);
    return options;
}

} // namespace

FakeServerConnection::FakeServerConnection(std::vector<std::string> hello)
    : server_(optionsWith(std::move(hello)))
{
}

// The connection goes first: it unbinds its handlers and joins its threads
// while the server still answers.
FakeServerConnection::~FakeServerConnection()
{
    connection_.reset();
}

bool FakeServerConnection::open(GuiLoopTest& test, Application& application, std::uint16_t connectionId)
{
    if (server_.port() == 0)
        return false;
    Connection::Options options;
    options.createMessageHandler = ProtocolHandler::factory();
    auto transport = std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", server_.port(), false);
    connection_ = std::make_unique<Connection>(connectionId, wxString::Format("127.0.0.1:%d", server_.port()),
        std::move(transport), &driverSink_, application, options);
    // The server hears the client is ready before the connection's thread
    // posts the event with the server's version, and on a loaded machine
    // that event can come well after: windows that look at the version
    // would see none.
    connectionEvents_ = std::make_unique<BusSpy>(std::initializer_list<BusEventId> { BUS_CONNECTION_EVENT });
    connection_->startConnectThread();
    const auto helloHandled = [&] {
        for (std::size_t n = 0; n < connectionEvents_->count(BUS_CONNECTION_EVENT); ++n) {
            const auto event = connectionEvents_->payload<ConnectionEvent>(BUS_CONNECTION_EVENT, n);
            if (event && event->connectionId == connectionId && (event->state & ConnectionEvent::kStateHelloHandled))
                return true;
        }
        return false;
    };
    return test.pumpUntil([&] { return helloHandled() && !received(MSG_CLIENT_READY).empty(); });
}

std::vector<FakeServerProcess::Frame> FakeServerConnection::received(int type) const
{
    std::vector<FakeServerProcess::Frame> found;
    for (FakeServerProcess::Frame& frame : server_.frames()) {
        if (frame.type == type)
            found.push_back(std::move(frame));
    }
    return found;
}
