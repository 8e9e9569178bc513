#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "Message.h"

// The client's hello (MSG_HELLO): who is asking, from which machine, with
// which client version. A codec only: it builds the message and leaves
// sending it to the connection.
class HelloPayload {
public:
    HelloPayload() = delete;

    // The message, or null when memory is short. Both texts are UTF-8 bytes.
    // A text that does not fit its 64-byte field together with its NUL is
    // cut after the last whole character that does, so the server finds a
    // terminated text of whole characters and nothing is written beyond the
    // field.
    [[nodiscard]] static std::unique_ptr<Message> build(
        std::string_view clientId, std::string_view hostName, const std::array<std::uint8_t, 3>& version);

    // The longest prefix of text that fits in limit bytes without splitting
    // a UTF-8 sequence.
    [[nodiscard]] static std::string_view cutToWholeCharacters(std::string_view text, std::size_t limit);
};
