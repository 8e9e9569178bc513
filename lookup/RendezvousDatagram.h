#pragma once

#include <array>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "RendezvousType.h"

// The twelve 90-byte datagrams of the rendezvous: one record per type, each
// packed and read here and nowhere else. Numbers, ports and IPv4 addresses
// travel in network byte order; the records hold them as host numbers.
// Bytes a layout does not name are zero when packed and not read. No
// socket and no cipher here: packing gives the plain datagram.
class RendezvousDatagram {
public:
    static constexpr std::size_t kSize = 90;
    static constexpr std::size_t kRoleTextSize = 37;

    using Bytes = std::array<std::uint8_t, kSize>;
    using Key = std::array<std::uint8_t, 32>; // a big-endian number
    using Identifier = std::array<std::uint8_t, 16>;
    using Pin = std::array<std::uint8_t, 4>;
    using Token = std::array<std::uint8_t, 4>;
    using RoleText = std::array<std::uint8_t, kRoleTextSize>; // NUL-padded

    struct Endpoint {
        std::uint32_t address = 0; // IPv4, host order
        std::uint16_t port = 0; // host order
        bool operator==(const Endpoint&) const = default;
    };

    struct KeyOffer {
        Key publicKey {};
    };
    struct KeyAnswer {
        std::uint32_t attemptNumber = 0;
        Key publicKey {};
    };
    struct Register {
        std::uint32_t attemptNumber = 0;
        Identifier id {};
        Pin pin {};
        Token token {};
        std::uint8_t role = 0;
        Endpoint local;
    };
    struct RegisterAnswer {
        Token token {};
        bool accepted = false; // any non-zero byte accepts
    };
    struct KeepAlive {
        std::uint32_t attemptNumber = 0;
    };
    struct ConnectRequest {
        std::uint32_t attemptNumber = 0;
        Identifier id {};
        Pin pin {};
    };
    struct PeerEndpoints {
        Key serverKey {};
        Endpoint first;
        Endpoint second;
    };
    struct Punch {
        std::uint32_t attemptNumber = 0;
        Identifier id {};
        Key key {};
        RoleText role {};
    };
    struct PunchAnswer {
        std::uint32_t attemptNumber = 0;
        Identifier id {};
        RoleText role {};
        Key key {};
    };
    struct KeepAliveAnswer { };
    struct PunchConfirm {
        std::uint32_t attemptNumber = 0;
    };
    struct WrongPin {
        Identifier id {};
        Pin pin {};
    };

    [[nodiscard]] static Bytes pack(const KeyOffer& record);
    [[nodiscard]] static Bytes pack(const KeyAnswer& record);
    [[nodiscard]] static Bytes pack(const Register& record);
    [[nodiscard]] static Bytes pack(const RegisterAnswer& record);
    [[nodiscard]] static Bytes pack(const KeepAlive& record);
    [[nodiscard]] static Bytes pack(const ConnectRequest& record);
    [[nodiscard]] static Bytes pack(const PeerEndpoints& record);
    [[nodiscard]] static Bytes pack(const Punch& record);
    [[nodiscard]] static Bytes pack(const PunchAnswer& record);
    [[nodiscard]] static Bytes pack(const KeepAliveAnswer& record);
    [[nodiscard]] static Bytes pack(const PunchConfirm& record);
    [[nodiscard]] static Bytes pack(const WrongPin& record);

    // Each read accepts exactly 90 bytes whose byte 0 is its type, and
    // fills the record; anything else leaves the record alone.
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, KeyOffer& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, KeyAnswer& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, Register& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, RegisterAnswer& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, KeepAlive& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, ConnectRequest& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, PeerEndpoints& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, Punch& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, PunchAnswer& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, KeepAliveAnswer& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, PunchConfirm& record);
    [[nodiscard]] static bool read(std::span<const std::uint8_t> in, WrongPin& record);

    // Byte 0 of a datagram of the full size; nothing for any other size.
    [[nodiscard]] static std::optional<std::uint8_t> typeOf(std::span<const std::uint8_t> in);

    // The text of a role field: its bytes before the first NUL.
    [[nodiscard]] static std::string roleText(const RoleText& role);
    // A text as a role field, cut to leave at least one NUL.
    [[nodiscard]] static RoleText roleField(std::string_view text);
};
