/*
 * Starts a server process, hands it the pong delay, and only if both worked opens a TCP connection
 * to its port on the local machine.
 */
#include "StandInLink.h"

#include <wx/string.h>

#include "Connection.h"
#include "FakeServerProcess.h"
#include "ProtocolHandler.h"
#include "TCPTransport.h"

StandInLink::StandInLink(Application& application, DriverSinkSlot& driverSink, const Options& options)
{
    FakeServerProcess::Options serverOptions;
    serverOptions.hello.push_back("server_name=" + options.serverName);
    server_ = std::make_unique<FakeServerProcess>(serverOptions);
    const std::int32_t port = server_->port();
    ok_ = port != 0 && server_->command("pong-delay " + std::to_string(options.pongDelayMs));
    // After a failure connection_ stays null while server_ is set, so server() still works and
    // there is nothing to disconnect.
    if (!ok_)
        return;

    Connection::Options connectionOptions;
    connectionOptions.createMessageHandler = ProtocolHandler::factory();
    connectionOptions.keepAliveUnit = options.keepAliveUnit;
    auto transport = std::make_unique<TCPTransport>(-1, &application, "127.0.0.1", port, false);
    connection_ = std::make_unique<Connection>(options.connectionId, wxString::Format("127.0.0.1:%d", port),
        std::move(transport), &driverSink, application, connectionOptions);
    connection_->startConnectThread();
}

StandInLink::~StandInLink()
{
    disconnect();
}

void StandInLink::disconnect()
{
    // Resetting an empty pointer does nothing, so the destructor may follow an explicit
    // disconnect().
    connection_.reset();
}
