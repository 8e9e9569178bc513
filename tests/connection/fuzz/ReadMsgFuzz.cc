// Fuzz target: readMsg over an untrusted byte stream, as any server (or
// anything between it and a plain connection) can send. Reads come in the
// pieces the input chooses, with EAGAIN between them if it asks. Every
// message readMsg hands out must frame again with sendMsg and read back to
// the same bytes.
//
// Input: byte 0 is the most a read returns (0: no limit), byte 1 chooses
// EAGAIN between reads (bit 0) and the compression limit (bits 1-2) for the
// round trip; the stream follows.

#include <algorithm> // for std::min, std::equal
#include <cerrno>
#include <cstdint>
#include <cstdlib> // for std::abort
#include <cstring> // for std::memcpy
#include <memory>
#include <span>
#include <vector>

#include <wx/log.h>

#include "Application.h"
#include "Connection.h"
#include "FakeApplication.h"
#include "Message.h"
#include "Transport.h"

namespace {

// Reads come from a byte span; writes collect in `written`.
class StreamTransport : public Transport {
public:
    StreamTransport(Application& application, std::span<const std::uint8_t> input, std::size_t chunk, bool eagain)
        : Transport(&application, "fuzz", 0, false)
        , input_(input)
        , chunk_(chunk)
        , eagain_(eagain)
    {
    }

    wxString getName() override { return "fuzz"; }
    bool isClosed() override { return false; }
    wxString connect() override { return {}; }
    void close() override { }
    wxString getPeerCertificateDetails() override { return {}; }
    void freeSSL() override { }
    std::int32_t getLastError(std::int32_t result) override { return result; }
    std::int32_t sslRead(void* buffer, std::uint32_t length) override { return recv(buffer, length); }
    std::int32_t sslWrite(const void* buffer, std::uint32_t length) override { return send(buffer, length, false); }
    std::int32_t getPeerName(sockaddr*, socklen_t*) override { return -1; }

    std::int32_t recv(void* buffer, std::uint32_t length) override
    {
        if (eagain_ && (againDue_ = !againDue_)) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t count = std::min({ std::size_t { length }, chunk_, input_.size() - position_ });
        if (count == 0)
            return 0;
        std::memcpy(buffer, input_.data() + position_, count);
        position_ += count;
        return static_cast<std::int32_t>(count);
    }

    std::int32_t send(const void* buffer, std::uint32_t length, bool) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        written.insert(written.end(), bytes, bytes + length);
        return static_cast<std::int32_t>(length);
    }

    std::vector<std::uint8_t> written;

private:
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
    std::size_t chunk_;
    bool eagain_;
    bool againDue_ = false;
};

// Formats every record, as the product does, and keeps none.
class DiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }
};

constexpr std::uint32_t kLimits[] = { 384, 0, UINT32_MAX, 64 };

void checkRoundTrip(Application& application, const Message& message, std::uint32_t limit)
{
    auto sender = std::make_unique<StreamTransport>(application, std::span<const std::uint8_t>(), 1, false);
    sender->compressionLimit = limit;
    StreamTransport& out = *sender;
    Connection sending(2, "", std::move(sender), nullptr, application);
    if (!out.sendMsg(message, false))
        std::abort();

    Connection reading(
        3, "", std::make_unique<StreamTransport>(application, out.written, SIZE_MAX, false), nullptr, application);
    const auto back = reading.transport().readMsg();
    if (!back || !std::ranges::equal(back->bytes(), message.bytes()))
        std::abort();
    if (reading.transport().readMsg())
        std::abort(); // one message framed, one read
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FakeApplication application(FakeApplication::Writes::Ignored);
    static const bool quiet = [] {
        delete wxLog::SetActiveTarget(new DiscardingLog);
        return true;
    }();
    (void)quiet;

    if (size < 2)
        return 0;
    const std::size_t chunk = data[0] == 0 ? SIZE_MAX : data[0];
    const bool eagain = (data[1] & 1) != 0;
    const std::uint32_t limit = kLimits[(data[1] >> 1) & 3];

    Connection connection(1, "",
        std::make_unique<StreamTransport>(application, std::span(data + 2, size - 2), chunk, eagain), nullptr,
        application);
    while (auto message = connection.transport().readMsg()) {
        if (message->size() != Message::kHeaderSize + message->payloadLength())
            std::abort();
        checkRoundTrip(application, *message, limit);
    }
    return 0;
}
