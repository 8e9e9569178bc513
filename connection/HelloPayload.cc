#include "HelloPayload.h"

#include <algorithm> // for std::copy

#include "MessageLayout.h"

namespace {

namespace Hello = MessageLayout::Hello;

// Writes the text and leaves at least one NUL behind it; the message is
// zero-filled, so the rest of the field is NUL already.
void writeText(Message& message, std::size_t offset, std::string_view text)
{
    const std::string_view fitting = HelloPayload::cutToWholeCharacters(text, Hello::kTextWidth - 1);
    std::copy(fitting.begin(), fitting.end(), message.bytes().begin() + static_cast<std::ptrdiff_t>(offset));
}

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::unique_ptr<Message> HelloPayload::build(
    std::string_view clientId, std::string_view hostName, const std::array<std::uint8_t, 3>& version)
{
    auto message = Message::create(MSG_HELLO, Hello::kPayloadLength);
    if (!message)
        return nullptr;
    writeText(*message, Hello::kClientId, clientId);
    writeText(*message, Hello::kHostName, hostName);
    // Byte 164 stays 0.
    (void)message->write<std::uint8_t>(Hello::kVersionMajor, version[0]);
    (void)message->write<std::uint8_t>(Hello::kVersionMinor, version[1]);
    (void)message->write<std::uint8_t>(Hello::kVersionRevision, version[2]);
    return message;
}

std::string_view HelloPayload::cutToWholeCharacters(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // The byte at end starts the first character left out; back off while
    // it is the middle of one that began inside the limit.
    while (end > 0 && isContinuationByte(text[end]))
        --end;
    return text.substr(0, end);
}
