/*
 * Turns the bytes of a server's hello reply into optional values, so that a short reply leaves
 * what it did not reach empty and the connection keeps what it had. Each value is fetched through
 * a reader with its offset in the whole message and the payload length that must have arrived
 * first. Fields of the first block are tested against their own end, later ones against the length
 * of their block. The results are copies and do not depend on the message afterwards.
 */
#include "HelloAckPayload.h"

#include <algorithm> // for std::copy_n, std::find

#include "Message.h"
#include "MessageLayout.h"

namespace {

namespace Ack = MessageLayout::HelloAck;

// The payload length up to the end of a field: a field of the always-read
// block is taken only when the whole of it arrived.
constexpr std::uint32_t endOf(std::size_t offset, std::size_t width)
{
    // Offsets count from the start of the message, lengths from the start of the payload: a
    // 16-byte field at kPayload + 4 ends at length 20.
    return static_cast<std::uint32_t>(offset + width - MessageLayout::kPayload);
}

// Each later block's length covers every field of its group, so a reply
// that reaches it holds the whole group.
static_assert(endOf(Ack::kServerRevision, 1) == Ack::kBaseLength);
static_assert(endOf(Ack::kRemoteAdmin, 1) <= Ack::kRemoteAdminLength);
static_assert(endOf(Ack::kHostname, Ack::kHostnameWidth) <= Ack::kHostnameLength);
static_assert(endOf(Ack::kInterfaceName, Ack::kInterfaceNameWidth) <= Ack::kInterfaceNameLength);
static_assert(endOf(Ack::kSkylaneId, 16) <= Ack::kSkylaneLength);
static_assert(endOf(Ack::kSkylaneAuthorized, 1) <= Ack::kSkylanePinLength);
static_assert(endOf(Ack::kUasp, 1) <= Ack::kUaspLength);

class Reader {
public:
    explicit Reader(const Message& message)
        : bytes_(message.bytes())
        , payloadLength_(message.payloadLength())
    {
    }

    // Whether the reply's payload reaches the length, and the message
    // really holds those bytes.
    [[nodiscard]] bool reaches(std::uint32_t length) const
    {
        // Both tests are needed: a stated length of 40 with only 20 bytes after the header fails a
        // request for 30.
        return payloadLength_ >= length && bytes_.size() - MessageLayout::kPayload >= length;
    }

    [[nodiscard]] std::optional<std::uint8_t> byte(std::size_t offset, std::uint32_t from) const
    {
        // Must come before the access, since a span does not check its index; from has to cover
        // the offset.
        if (!reaches(from))
            return std::nullopt;
        return bytes_[offset];
    }

    // A NUL-terminated text within its width; one without a NUL takes the
    // whole width.
    [[nodiscard]] std::optional<wxString> text(std::size_t offset, std::size_t width, std::uint32_t from) const
    {
        if (!reaches(from))
            return std::nullopt;
        const auto field = bytes_.subspan(offset, width);
        const auto end = std::find(field.begin(), field.end(), std::uint8_t { 0 });
        // Bytes that are not valid UTF-8 give an empty string, not nullopt, so the field still
        // counts as received.
        return wxString::FromUTF8(reinterpret_cast<const char*>(field.data()),
            static_cast<std::size_t>(end - field.begin()));
    }

    template <std::size_t N>
    [[nodiscard]] std::optional<std::array<std::uint8_t, N>> block(std::size_t offset, std::uint32_t from) const
    {
        if (!reaches(from))
            return std::nullopt;
        std::array<std::uint8_t, N> copy;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), N, copy.begin());
        return copy;
    }

private:
    // A view, so the message must outlive the reader.
    std::span<const std::uint8_t> bytes_;
    std::uint32_t payloadLength_;
};

std::optional<bool> flag(std::optional<std::uint8_t> byte, bool (*meaning)(std::uint8_t))
{
    // A missing byte must not become false, which would overwrite the connection's earlier value.
    if (!byte)
        return std::nullopt;
    return meaning(*byte);
}

} // namespace

HelloAckPayload HelloAckPayload::read(const Message& message)
{
    const Reader in(message);
    HelloAckPayload reply;
    reply.protocolVersion = in.byte(Ack::kProtocolVersion, endOf(Ack::kProtocolVersion, 1)).value_or(0);

    // A name that starts with NUL is left unset, so applyHelloReply keeps the earlier one.
    const auto nameStart = in.byte(Ack::kServerName, endOf(Ack::kServerName, Ack::kServerNameWidth));
    if (nameStart && *nameStart != 0)
        reply.serverName = in.text(Ack::kServerName, Ack::kServerNameWidth, endOf(Ack::kServerName, Ack::kServerNameWidth));
    // An empty serial, unlike an empty name, is still set.
    reply.serverSerial = in.text(
        Ack::kServerSerial, Ack::kServerSerialWidth, endOf(Ack::kServerSerial, Ack::kServerSerialWidth));
    reply.uuid = in.block<16>(Ack::kUuid, endOf(Ack::kUuid, 16));
    reply.serverMajor = in.byte(Ack::kServerMajor, endOf(Ack::kServerMajor, 1));
    reply.serverMinor = in.byte(Ack::kServerMinor, endOf(Ack::kServerMinor, 1));
    reply.serverRevision = in.byte(Ack::kServerRevision, endOf(Ack::kServerRevision, 1));

    // Only the value 1 grants remote administration.
    reply.remoteAdmin
        = flag(in.byte(Ack::kRemoteAdmin, Ack::kRemoteAdminLength), [](std::uint8_t b) { return b == 1; });
    reply.hostname = in.text(Ack::kHostname, Ack::kHostnameWidth, Ack::kHostnameLength);
    reply.interfaceName = in.text(Ack::kInterfaceName, Ack::kInterfaceNameWidth, Ack::kInterfaceNameLength);

    constexpr auto notZero = [](std::uint8_t b) { return b != 0; };
    // Tested against the whole block: a reply ending inside it sets none of its fields.
    reply.skylaneAvailable = flag(in.byte(Ack::kSkylaneAvailable, Ack::kSkylaneLength), notZero);
    reply.skylaneEnabled = flag(in.byte(Ack::kSkylaneEnabled, Ack::kSkylaneLength), notZero);
    reply.skylaneId = in.block<16>(Ack::kSkylaneId, Ack::kSkylaneLength);
    reply.skylanePin = in.block<4>(Ack::kSkylanePin, Ack::kSkylanePinLength);
    // Kept as the raw byte; it arrives together with the PIN or not at all.
    reply.skylaneAuthorized = in.byte(Ack::kSkylaneAuthorized, Ack::kSkylanePinLength);
    reply.uasp = flag(in.byte(Ack::kUasp, Ack::kUaspLength), notZero);
    return reply;
}
