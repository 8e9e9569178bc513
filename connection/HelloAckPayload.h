#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <wx/string.h>

class Message;

// What a server's hello reply (MSG_HELLO_ACK) says. Servers of older
// versions send shorter replies, so every field is optional: it is read only
// when the reply's payloadLength reaches it, and nothing is read beyond the
// message. A field left empty here keeps the connection's current value.
// A codec only: no socket, no thread.
class HelloAckPayload {
public:
    // The protocol this client speaks; a reply with another version is
    // refused.
    static constexpr std::uint8_t kProtocolVersion = 8;

    [[nodiscard]] static HelloAckPayload read(const Message& message);

    // 0 when the reply is too short to carry it.
    std::uint8_t protocolVersion = 0;
    // Empty also when the reply's name begins with a NUL: a server without
    // a name of its own leaves the current one.
    std::optional<wxString> serverName;
    std::optional<wxString> serverSerial;
    std::optional<std::array<std::uint8_t, 16>> uuid;
    std::optional<std::uint8_t> serverMajor;
    std::optional<std::uint8_t> serverMinor;
    std::optional<std::uint8_t> serverRevision;
    std::optional<bool> remoteAdmin;
    std::optional<wxString> hostname;
    std::optional<wxString> interfaceName;
    std::optional<bool> skylaneAvailable;
    std::optional<bool> skylaneEnabled;
    std::optional<std::array<std::uint8_t, 16>> skylaneId;
    std::optional<std::array<std::uint8_t, 4>> skylanePin;
    std::optional<std::uint8_t> skylaneAuthorized;
    std::optional<bool> uasp;
};
