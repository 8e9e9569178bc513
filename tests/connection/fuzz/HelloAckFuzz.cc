// Fuzz target: the reading of a server's hello reply, which any server (or
// anything between it and a plain connection) can make as short, as long
// and as odd as it likes. The input is the reply's payload; the message is
// exactly that long, so reading past it is an overread the sanitizer sees.
// Fields must appear only when the reply reaches the end of their group.

#include <algorithm> // for std::copy_n
#include <cstdint>
#include <cstdlib> // for std::abort

#include "HelloAckPayload.h"
#include "Message.h"

namespace {

// A field present in a reply shorter than its group, or a text longer than
// its field, means the reader looked where it must not.
void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0; // nothing past the longest known reply is read
    const auto length = static_cast<std::uint32_t>(size);
    auto message = Message::create(MSG_HELLO_ACK, length);
    if (!message)
        return 0;
    std::copy_n(data, size, message->payload().begin());

    const HelloAckPayload reply = HelloAckPayload::read(*message);
    check(length >= 1 || reply.protocolVersion == 0);
    check(!reply.serverName || (length >= 129 && reply.serverName->length() <= 128));
    check(!reply.serverSerial || (length >= 166 && reply.serverSerial->length() <= 37));
    check(!reply.uuid || length >= 184);
    check(!reply.serverRevision || length >= 187);
    check(!reply.remoteAdmin || length >= 188);
    check(!reply.hostname || (length >= 444 && reply.hostname->length() <= 256));
    check(!reply.interfaceName || (length >= 700 && reply.interfaceName->length() <= 256));
    check(!reply.skylaneAvailable || length >= 718);
    check(!reply.skylanePin || length >= 723);
    check(!reply.uasp || length >= 724);
    return 0;
}
