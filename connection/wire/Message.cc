#include "Message.h"

#include <cstdlib> // for std::calloc, std::malloc, std::realloc, std::free
#include <cstring> // for std::memset
#include <type_traits>

// A Message has a trivial constructor and destructor, which makes it an
// implicit-lifetime type: the C allocator's block holds a Message without a
// constructor call, and calloc's zeros are its bytes. (A placement new with
// a trivial constructor would leave the bytes formally indeterminate, and the
// optimiser may act on that.)
static_assert(std::is_trivially_destructible_v<Message>);

std::unique_ptr<Message> Message::create(MessageType type, std::uint32_t payloadLength)
{
    if (payloadLength > kMaxPayloadLength)
        return nullptr;
    auto message = allocate(kHeaderSize + payloadLength, /*zeroFilled=*/true);
    if (!message)
        return nullptr;
    message->setType(type);
    storeLittleEndian(message->data() + kPayloadLengthOffset, payloadLength);
    return message;
}

std::unique_ptr<Message> Message::createForOverwrite(
    MessageType type, std::uint32_t payloadLength, std::size_t dataOffset)
{
    if (payloadLength > kMaxPayloadLength || dataOffset < kHeaderSize || dataOffset > kHeaderSize + payloadLength)
        return nullptr;
    auto message = allocate(kHeaderSize + payloadLength, /*zeroFilled=*/false);
    if (!message)
        return nullptr;
    // The header and the fields before the data are what the builder may
    // leave unset; the server relies on those being 0.
    std::memset(message->data(), 0, dataOffset);
    message->setType(type);
    storeLittleEndian(message->data() + kPayloadLengthOffset, payloadLength);
    return message;
}

std::unique_ptr<Message> Message::resize(std::unique_ptr<Message> message, std::uint32_t payloadLength)
{
    if (!message || payloadLength > kMaxPayloadLength)
        return nullptr;
    const std::uint32_t oldSize = message->size();
    const std::uint32_t newSize = kHeaderSize + payloadLength;
    void* storage = std::realloc(message.get(), newSize);
    if (!storage)
        return nullptr; // message still owns the old block and frees it
    static_cast<void>(message.release());
    std::unique_ptr<Message> resized(static_cast<Message*>(storage));
    if (newSize > oldSize)
        std::memset(resized->data() + oldSize, 0, newSize - oldSize);
    storeLittleEndian(resized->data() + kPayloadLengthOffset, payloadLength);
    return resized;
}

std::unique_ptr<Message> Message::allocate(std::uint32_t size, bool zeroFilled)
{
    if (size < kHeaderSize)
        return nullptr;
    void* storage = zeroFilled ? std::calloc(1, size) : std::malloc(size);
    return std::unique_ptr<Message>(static_cast<Message*>(storage));
}

void Message::operator delete(void* storage) noexcept
{
    std::free(storage);
}
