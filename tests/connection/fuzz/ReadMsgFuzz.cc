// Fuzz target: readMsg over an untrusted byte stream, as any server (or
// anything between it and a plain connection) can send. Reads come in the
// pieces the input chooses, with EAGAIN between them if it asks. Every
// message readMsg hands out must frame again with sendMsg and read back to
// the same bytes: all of them are framed onto one stream, as the send
// thread writes a queue, and read back from it in order.
//
// Everything runs on this thread over byte spans in memory: the
// connections around the transports are only constructed, never started.
// The reading transport takes messages of at most 128 KiB, the largest
// block the sanitizer's allocator serves from its pools: the decoder
// allocates a frame's declared size as soon as its prefix is in, and any
// larger block is mapped, poisoned and unmapped again for each frame, which
// took most of the run. A larger frame takes the same path as one over the
// protocol's limit.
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

#include "Application.h"
#include "Connection.h"
#include "FakeApplication.h"
#include "FuzzToolkit.h"
#include "Message.h"
#include "Transport.h"

namespace {

constexpr std::uint32_t kMaxMessageSize = 128 * 1024; // bytes

// Reads come from a byte span in the pieces the input chose; nothing is
// written to it.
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

    std::int32_t send(const void*, std::uint32_t length, bool) override { return static_cast<std::int32_t>(length); }

private:
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
    std::size_t chunk_;
    bool eagain_;
    bool againDue_ = false;
};

constexpr std::uint32_t kLimits[] = { 384, 0, UINT32_MAX, 64 };

// Reads back what was written to it, as a loopback socket would.
class LoopbackTransport : public Transport {
public:
    explicit LoopbackTransport(Application& application)
        : Transport(&application, "loopback", 0, false)
    {
    }

    // Empties the stream for the next round trip; the compression buffer
    // stays, as it does on a real connection.
    void restart(std::uint32_t limit)
    {
        compressionLimit = limit;
        stream_.clear();
        position_ = 0;
    }

    wxString getName() override { return "loopback"; }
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
        const std::size_t count = std::min(std::size_t { length }, stream_.size() - position_);
        if (count == 0)
            return 0;
        std::memcpy(buffer, stream_.data() + position_, count);
        position_ += count;
        return static_cast<std::int32_t>(count);
    }

    std::int32_t send(const void* buffer, std::uint32_t length, bool) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        stream_.insert(stream_.end(), bytes, bytes + length);
        return static_cast<std::int32_t>(length);
    }

private:
    std::vector<std::uint8_t> stream_;
    std::size_t position_ = 0;
};

// Frames every message onto one stream, then reads them back from it.
void checkRoundTrip(Connection& loopback, const std::vector<std::unique_ptr<Message>>& messages,
    std::uint32_t limit)
{
    auto& transport = static_cast<LoopbackTransport&>(loopback.transport());
    transport.restart(limit);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!transport.sendMsg(*messages[i], i + 1 < messages.size()))
            std::abort();
    }
    for (const auto& message : messages) {
        const auto back = transport.readMsg();
        if (!back || !std::ranges::equal(back->bytes(), message->bytes()))
            std::abort();
    }
    if (transport.readMsg())
        std::abort(); // as many messages read as were framed
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzToolkit::start();
    static FakeApplication application(FakeApplication::Writes::Ignored);
    // Made once; each round trip starts it on an empty stream.
    static Connection loopback(2, "", std::make_unique<LoopbackTransport>(application), nullptr, application);

    if (size < 2)
        return 0;
    const std::size_t chunk = data[0] == 0 ? SIZE_MAX : data[0];
    const bool eagain = (data[1] & 1) != 0;
    const std::uint32_t limit = kLimits[(data[1] >> 1) & 3];

    auto transport = std::make_unique<StreamTransport>(application, std::span(data + 2, size - 2), chunk, eagain);
    transport->maxMessageSize = kMaxMessageSize;
    Connection connection(1, "", std::move(transport), nullptr, application);
    std::vector<std::unique_ptr<Message>> messages;
    while (auto message = connection.transport().readMsg()) {
        if (message->size() != Message::kHeaderSize + message->payloadLength())
            std::abort();
        messages.push_back(std::move(message));
    }
    if (!messages.empty())
        checkRoundTrip(loopback, messages, limit);
    return 0;
}
