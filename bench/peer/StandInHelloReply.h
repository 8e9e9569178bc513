#pragma once

#include <cstdint>
#include <span>

// The hello reply the tests' stand-in server sends by default, in full
// (payloadLength 724): protocol version 8, its name, serial, connection
// UUID, version 7.3.1, remote administration, host and interface names,
// the rendezvous fields and the UASP flag.
class StandInHelloReply {
public:
    StandInHelloReply() = delete;

    // Built once, on first use; the caller must not change it.
    [[nodiscard]] static std::span<const std::uint8_t> payload();
};
