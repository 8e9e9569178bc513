// Fuzz target: the protocol handler's handling of what a server sends once
// the hello exchange is done, which a server (or anything between it and a
// plain connection) can make as short, long and odd as it likes.
//
// Input: messages back to back, each a 33-byte header and its payload. The
// header's payloadLength says how many payload bytes follow; a last message
// that claims more than is left gets what is left, since the framing below
// the handler never hands out a message whose length disagrees with its
// bytes. Each message is allocated at exactly its size, so reading past it
// is an overread the sanitizer sees.
//
// Each message is handed to the handler's dispatch on this thread, as its
// worker does with every message it takes, with no worker, queue or network
// under it. After each one the bus events it posted are handled here, as the
// main loop would, before the next is dispatched, so a device event's
// mass-storage tracking is in place for the control transfer replies after
// it.

#include <algorithm> // for std::copy_n, std::min
#include <cstddef> // for std::size_t, offsetof
#include <cstdint>
#include <cstdlib> // for std::abort
#include <memory>

#include <wx/app.h>

#include "Application.h"
#include "Connection.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "FuzzToolkit.h"
#include "LittleEndian.h"
#include "Message.h"
#include "MessageHeader.h"
#include "ProtocolHandler.h"
#include "Transport.h"

namespace {

constexpr std::uint16_t kConnectionId = 1;

// A transport that is connected to nothing: the handler reads its host and
// port, and nothing here sends or reads.
class IdleTransport : public Transport {
public:
    explicit IdleTransport(Application& application)
        : Transport(&application, "fuzz.example", 7575, false)
    {
    }

    wxString getName() override { return "fuzz"; }
    bool isClosed() override { return false; }
    wxString connect() override { return {}; }
    void close() override { }
    wxString getPeerCertificateDetails() override { return {}; }
    void freeSSL() override { }
    std::int32_t getLastError(std::int32_t result) override { return result; }
    std::int32_t recv(void*, std::uint32_t) override { return 0; }
    std::int32_t sslRead(void*, std::uint32_t) override { return 0; }
    std::int32_t send(const void*, std::uint32_t length, bool) override
    {
        return static_cast<std::int32_t>(length);
    }
    std::int32_t sslWrite(const void*, std::uint32_t length) override
    {
        return static_cast<std::int32_t>(length);
    }
    std::int32_t getPeerName(sockaddr*, socklen_t*) override { return -1; }
};

// The next message of the input, or null when no whole header is left.
std::unique_ptr<Message> nextMessage(const std::uint8_t* data, std::size_t size, std::size_t& position)
{
    if (size - position < Message::kHeaderSize)
        return nullptr;
    const std::uint8_t* header = data + position;
    constexpr std::size_t kLengthOffset = offsetof(MessageHeader, payloadLength);
    const std::size_t left = size - position - Message::kHeaderSize;
    const auto length = static_cast<std::uint32_t>(
        std::min<std::size_t>(loadLittleEndian<std::uint32_t>(header + kLengthOffset), left));
    auto message = Message::create(static_cast<MessageType>(header[0]), length);
    if (!message)
        std::abort();
    // Everything of the header but its length, then the payload.
    std::copy_n(header, kLengthOffset, message->bytes().begin());
    std::copy_n(header + Message::kHeaderSize, length, message->payload().begin());
    position += Message::kHeaderSize + length;
    return message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzToolkit::start();
    static FakeApplication application(FakeApplication::Writes::Ignored);
    // Made once: the handler reads only the connection's id and server
    // fields, and a server's configuration change is all that writes them.
    // The handler is made for each input, so no device tracking carries
    // over from one input to the next.
    static DriverSinkSlot driverSink; // freed, not forwarded: the application has no driver yet
    static Connection connection(kConnectionId, "fuzz.example:7575", std::make_unique<IdleTransport>(application),
        &driverSink, application);

    ProtocolHandler handler(connection, &driverSink);
    handler.bindHandlers();

    std::size_t position = 0;
    while (auto message = nextMessage(data, size, position)) {
        handler.dispatch(std::move(message));
        // Including what the handlers of these events post in turn.
        while (wxTheApp->HasPendingEvents())
            wxTheApp->ProcessPendingEvents();
    }

    handler.unbindHandlers();
    return 0;
}
