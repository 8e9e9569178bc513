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
// The messages go through the handler's queue to its worker, as the
// connection's dispatch thread hands them over. After each one the bus
// events it posted are handled on this thread, as the main loop would,
// before the next is queued, so a device event's mass-storage tracking is
// in place for the control transfer replies after it. The connection is a
// test rig with no network under it.

#include <algorithm> // for std::copy_n, std::min
#include <cstddef> // for std::size_t, offsetof
#include <cstdint>
#include <cstdlib> // for std::abort
#include <memory>
#include <thread> // for std::this_thread::yield

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Application.h"
#include "Bus.h"
#include "BusBindings.h"
#include "Connection.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "LittleEndian.h"
#include "Message.h"
#include "MessageHeader.h"
#include "ProtocolHandler.h"
#include "QualifiedAddressPayload.h"
#include "Transport.h"

namespace {

constexpr std::uint16_t kConnectionId = 1;
// The device of the marker that follows each message.
constexpr std::uint32_t kMarkerAddress = 0xFFFFFFFF;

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

// Formats every record, as the product does, and keeps none.
class DiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }
};

// A failed toolkit assertion (a bus binding off the main thread, say) is a
// finding, not a line on the console.
void abortOnAssertion(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    std::abort();
}

// The toolkit started once, with an application object to queue the bus
// events to, as in the program.
bool startToolkit()
{
    wxApp::SetInstance(new wxAppConsole);
    if (!wxInitialize())
        std::abort();
    wxSetAssertHandler(&abortOnAssertion);
    delete wxLog::SetActiveTarget(new DiscardingLog);
    return true;
}

// Notices the use request that the marker message becomes on the bus.
class MarkerWatcher : public wxEvtHandler {
public:
    MarkerWatcher() { bindings_.bind(BUS_USE_DEVICE, &MarkerWatcher::handleUseDevice, this); }

    bool seen = false;

private:
    void handleUseDevice(wxThreadEvent& event)
    {
        event.Skip();
        const auto use = Bus::payload<QualifiedAddressPayload>(event);
        if (use && use->address == kMarkerAddress)
            seen = true;
    }

    BusBindings bindings_;
};

// Queues the message and behind it a server's use request for the marker
// address, then handles bus events here until the marker's comes out: the
// worker takes messages in order and the bus keeps the order of posts, so
// by then the message has been handled and so has all it posted. (An input
// that sends the marker itself only ends a wait early.)
void dispatchAndSettle(ProtocolHandler& handler, std::unique_ptr<Message> message, MarkerWatcher& watcher)
{
    auto marker = Message::create(MSG_REQUEST_USE_DEVICE, 0);
    if (!marker)
        std::abort();
    marker->setDeviceAddress(kMarkerAddress);
    watcher.seen = false;
    handler.queueMessage(std::move(message));
    handler.queueMessage(std::move(marker));
    for (;;) {
        // What the worker logged waits for the main thread.
        wxLog::FlushActive();
        wxTheApp->ProcessPendingEvents();
        if (watcher.seen)
            return;
        std::this_thread::yield();
    }
}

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
    static const bool started = startToolkit();
    static FakeApplication application(FakeApplication::Writes::Ignored);
    static MarkerWatcher watcher;
    (void)started;

    DriverSinkSlot driverSink; // freed, not forwarded: the application has no driver yet
    Connection connection(kConnectionId, "fuzz.example:7575", std::make_unique<IdleTransport>(application),
        &driverSink, application);
    ProtocolHandler handler(connection, &driverSink);
    handler.bindHandlers();
    handler.startWorker();

    std::size_t position = 0;
    while (auto message = nextMessage(data, size, position))
        dispatchAndSettle(handler, std::move(message), watcher);

    handler.stopWorker();
    handler.unbindHandlers();
    wxLog::FlushActive();
    return 0;
}
