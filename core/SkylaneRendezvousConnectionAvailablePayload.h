#pragma once

#include <array>
#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

// A completed rendezvous: the UDP socket it succeeded on, both ends'
// addresses and keys. The socket's ownership travels with the payload to
// the one handler that builds the transport from it.
class SkylaneRendezvousConnectionAvailablePayload : public wxObject {
public:
    SkylaneRendezvousConnectionAvailablePayload() = default;

    std::int32_t socket = -1; // no socket
    std::array<std::uint8_t, 128> peerAddress {}; // a socket address: source of the server's punch
    std::array<std::uint8_t, 128> localAddress {}; // a socket address: the local name of the socket
    std::array<std::uint8_t, 16> peerId {}; // the server's identifier as it sent it
    std::array<std::uint8_t, 32> localKey {};
    std::array<std::uint8_t, 32> peerKey {};
    wxString peerRole;
    bool clientMode = false; // true: wait for the server to open the reliable channel
};
