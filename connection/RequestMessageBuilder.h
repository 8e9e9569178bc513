#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <wx/string.h>

#include "Message.h"

class IgnoreDevicePayload;
class SetDeviceNicknamePayload;

// Builds the requests the client sends to a server, with no connection and
// no bus: each message is allocated zero-filled at its full length, so
// every byte not set here (the reserved header bytes, requestTag, padding)
// is 0, and deviceAddress is set only for the requests that carry it in
// their header. Texts go out as UTF-8.
//
// Each builder returns null only when the message cannot be allocated.
class RequestMessageBuilder {
public:
    RequestMessageBuilder() = delete;

    // A request without payload; address 0 for the server-level ones.
    [[nodiscard]] static std::unique_ptr<Message> headerOnly(MessageType type, std::uint32_t address = 0);

    // The text's UTF-8 bytes from the first payload byte, with one NUL
    // after them when the server reads it as a C string.
    enum class Termination { None, Nul };
    [[nodiscard]] static std::unique_ptr<Message> text(
        MessageType type, const wxString& text, Termination termination);

    // Bytes the client passes through without reading them.
    [[nodiscard]] static std::unique_ptr<Message> opaque(
        MessageType type, std::span<const std::uint8_t> bytes);

    [[nodiscard]] static std::unique_ptr<Message> setDeviceNickname(const SetDeviceNicknamePayload& request);
    [[nodiscard]] static std::unique_ptr<Message> ignoreDevice(const IgnoreDevicePayload& request);

    // userAndPassword is the password alone, or a user name, a backslash
    // and the password, as the device password dialog joins them for
    // servers that ask for a user name.
    [[nodiscard]] static std::unique_ptr<Message> useDeviceWithPassword(
        std::uint32_t address, const wxString& userAndPassword);

    [[nodiscard]] static std::unique_ptr<Message> portPowerControl(std::uint32_t address, std::uint32_t on);
    [[nodiscard]] static std::unique_ptr<Message> toggleSkylane(bool on);
    [[nodiscard]] static std::unique_ptr<Message> sendToGadget(
        std::uint32_t address, std::uint16_t targetConnectionId);
};
