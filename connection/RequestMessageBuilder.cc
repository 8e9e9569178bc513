/*
 * Builds the requests this client sends, each as a newly allocated Message that the caller owns. A
 * builder first settles the payload length, then creates a message of exactly that size, and only
 * then writes into it, because the helpers here never grow a message. Fields left unwritten keep
 * the zeros of the allocation, and several builders rely on that for terminators and unset
 * options. A null result means the content exceeded the payload limit or the message could not be
 * created, so callers have to test for it. No state is kept between calls.
 */
#include "RequestMessageBuilder.h"

#include <algorithm> // for std::copy
#include <string>
#include <string_view>

#include "IgnoreDevicePayload.h"
#include "MessageLayout.h"
#include "PasswordDigest.h"
#include "SetDeviceNicknamePayload.h"
#include "Utf8Cut.h"

namespace {

// The length is passed explicitly, so the copy does not stop at a NUL inside the text, and the
// result outlives the temporary conversion buffer.
std::string utf8Of(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return { utf8.data(), utf8.length() };
}

// The offset counts from the start of the message, not of the payload. The range must already fit,
// since nothing here checks it.
void putBytes(Message& message, std::size_t offset, std::string_view bytes)
{
    auto* to = message.bytes().subspan(offset, bytes.size()).data();
    std::copy(bytes.begin(), bytes.end(), to);
}

// A text in a fixed field that the server reads up to its first NUL: the
// text is cut to leave room for one, at a character boundary, and the rest
// of the field stays 0 from the allocation.
void putFixedText(Message& message, std::size_t offset, std::size_t width, const wxString& text)
{
    const std::string utf8 = utf8Of(text);
    // The width must be at least 1, or the subtraction wraps round. With a width of 8, at most 7
    // bytes are kept: six ASCII letters followed by a two-byte character make 8 bytes, so only the
    // six letters are written.
    putBytes(message, offset, cutUtf8(utf8, width - 1));
}

} // namespace

std::unique_ptr<Message> RequestMessageBuilder::headerOnly(MessageType type, std::uint32_t address)
{
    auto message = Message::create(type, 0);
    if (message)
        message->setDeviceAddress(address);
    return message;
}

std::unique_ptr<Message> RequestMessageBuilder::text(
    MessageType type, const wxString& text, Termination termination)
{
    const std::string utf8 = utf8Of(text);
    // The terminator counts towards the limit: "abc" takes 3 bytes without it and 4 with it.
    const std::size_t length = utf8.size() + (termination == Termination::Nul ? 1 : 0);
    // Tested before the cast to 32 bits, which could otherwise shorten the length and leave the
    // message too small for the copy.
    if (length > Message::kMaxPayloadLength)
        return nullptr;
    auto message = Message::create(type, static_cast<std::uint32_t>(length));
    if (message)
        putBytes(*message, MessageLayout::kPayload, utf8); // the NUL is the allocation's
    return message;
}

std::unique_ptr<Message> RequestMessageBuilder::opaque(MessageType type, std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > Message::kMaxPayloadLength)
        return nullptr;
    auto message = Message::create(type, static_cast<std::uint32_t>(bytes.size()));
    if (message)
        std::copy(bytes.begin(), bytes.end(), message->payload().begin());
    return message;
}

// Here the device address travels as a field among the others and not through setDeviceAddress,
// unlike in the builders that act on one device.
std::unique_ptr<Message> RequestMessageBuilder::setDeviceNickname(const SetDeviceNicknamePayload& request)
{
    namespace L = MessageLayout::SetDeviceNickname;
    auto message = Message::create(MSG_SET_DEVICE_NICKNAME, L::kPayloadLength);
    if (!message)
        return nullptr;
    // The fields all lie within the fixed length, so the writes cannot fail.
    static_cast<void>(message->write(L::kIdVendor, request.idVendor));
    static_cast<void>(message->write(L::kIdProduct, request.idProduct));
    static_cast<void>(message->write(L::kAddress, request.address));
    putFixedText(*message, L::kNickname, L::kNicknameWidth, request.nickname);
    putFixedText(*message, L::kSerial, L::kSerialWidth, request.deviceSerial);
    return message;
}

std::unique_ptr<Message> RequestMessageBuilder::ignoreDevice(const IgnoreDevicePayload& request)
{
    namespace L = MessageLayout::IgnoreDevice;
    auto message = Message::create(MSG_IGNORE_DEVICE, L::kPayloadLength);
    if (!message)
        return nullptr;
    static_cast<void>(message->write(L::kIdVendor, request.idVendor));
    static_cast<void>(message->write(L::kIdProduct, request.idProduct));
    // An unqualified rule covers every device of that vendor and product;
    // a serial sent with it would read to the server as a qualification.
    if (request.qualifyBySerial) {
        // Without this branch both the flag and the serial stay 0 from the allocation.
        static_cast<void>(message->write(L::kQualifyBySerial, std::uint8_t { 1 }));
        putFixedText(*message, L::kSerial, L::kSerialWidth, request.deviceSerial);
    }
    return message;
}

std::unique_ptr<Message> RequestMessageBuilder::useDeviceWithPassword(
    std::uint32_t address, const wxString& userAndPassword)
{
    namespace L = MessageLayout::UseDeviceWithPassword;
    // A password the client saved is already in digest form.
    const DevicePasswordDigest password = devicePasswordDigest(userAndPassword);
    const std::string& digest = password.digest;
    const std::string user = utf8Of(password.userName);
    // Subtracting the digest length from the limit, instead of adding it to the name's size, keeps
    // the comparison free of overflow.
    if (user.size() > Message::kMaxPayloadLength - L::kDigestLength)
        return nullptr;
    // The user name is neither padded nor terminated, so its end is the end of the payload: a name
    // of 5 bytes makes a payload of kDigestLength + 5.
    auto message = Message::create(
        MSG_USE_DEVICE_WITH_PASSWORD, static_cast<std::uint32_t>(L::kDigestLength + user.size()));
    if (!message)
        return nullptr;
    message->setDeviceAddress(address);
    // The cut keeps a longer digest out of the user name's space, and out of the memory past the
    // message when the name is empty. A shorter digest leaves zeros behind it.
    putBytes(*message, L::kDigest, std::string_view(digest).substr(0, L::kDigestLength));
    putBytes(*message, L::kUserName, user);
    return message;
}

std::unique_ptr<Message> RequestMessageBuilder::portPowerControl(std::uint32_t address, std::uint32_t on)
{
    namespace L = MessageLayout::PortPowerControl;
    auto message = Message::create(MSG_PORT_POWER_CONTROL, L::kPayloadLength);
    if (!message)
        return nullptr;
    message->setDeviceAddress(address);
    // The value is sent as a full 32-bit field just as the caller gave it, not reduced to 0 or 1.
    static_cast<void>(message->write(L::kSwitch, on));
    return message;
}

std::unique_ptr<Message> RequestMessageBuilder::toggleSkylane(bool on)
{
    namespace L = MessageLayout::ToggleSkylane;
    auto message = Message::create(MSG_TOGGLE_SKYLANE, L::kPayloadLength);
    if (message)
        static_cast<void>(message->write(L::kOn, static_cast<std::uint8_t>(on ? 1 : 0)));
    return message;
}

// The message names two things: the device through its address, and in the payload the connection
// that is to receive it.
std::unique_ptr<Message> RequestMessageBuilder::sendToGadget(
    std::uint32_t address, std::uint16_t targetConnectionId)
{
    namespace L = MessageLayout::SendToGadget;
    auto message = Message::create(MSG_SEND_TO_GADGET, L::kPayloadLength);
    if (!message)
        return nullptr;
    message->setDeviceAddress(address);
    static_cast<void>(message->write(L::kTargetConnectionId, targetConnectionId));
    return message;
}
