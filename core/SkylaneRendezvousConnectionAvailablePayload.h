#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <wx/object.h>
#include <wx/string.h>

// A completed rendezvous: the UDP socket it succeeded on, both ends'
// addresses and keys. The socket's ownership travels with the payload to
// the one handler that takes it; the event carries copies of the record,
// which share the socket, and when the last copy goes with nobody having
// taken it the socket is closed, so an offer no handler wanted leaks
// nothing.
class SkylaneRendezvousConnectionAvailablePayload : public wxObject {
public:
    SkylaneRendezvousConnectionAvailablePayload() = default;

    // Makes the payload the socket's owner.
    void adoptSocket(std::int32_t socket);
    // The socket, the caller's from now on; -1 when there is none or
    // another handler has taken it.
    [[nodiscard]] std::int32_t takeSocket();
    // The socket while nobody has taken it, else -1; still the payload's.
    [[nodiscard]] std::int32_t socket() const;

    std::array<std::uint8_t, 128> peerAddress {}; // a socket address: source of the server's punch
    std::array<std::uint8_t, 128> localAddress {}; // a socket address: the local name of the socket
    std::array<std::uint8_t, 16> peerId {}; // the server's identifier as it sent it
    std::array<std::uint8_t, 32> localKey {};
    std::array<std::uint8_t, 32> peerKey {};
    wxString peerRole;
    bool clientMode = false; // true: wait for the server to open the reliable channel

private:
    // Shared by every copy; closes what is left in it when the last goes.
    std::shared_ptr<std::atomic<std::int32_t>> socket_;
};
