#pragma once

#include <concepts>
#include <cstddef> // for std::size_t
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "LittleEndian.h"
#include "MessageHeader.h"
#include "MessageType.h"

// One message: a single heap block holding the 33-byte header followed
// directly by payloadLength payload bytes, and nothing else, so a message of
// payloadLength N is exactly 33 + N bytes in one allocation. It travels by
// std::unique_ptr from queue to queue (send queue, receive queue, protocol
// handler, client driver) and is freed by its last holder; no one copies it.
//
// Offsets given to read() and write() count from the start of the header, as
// the message layouts do: 33 is the first payload byte.
class Message {
public:
    static constexpr std::uint32_t kHeaderSize = sizeof(MessageHeader);
    // Keeps 33 + payloadLength within 32 bits, the width of the frame sizes.
    static constexpr std::uint32_t kMaxPayloadLength = UINT32_MAX - kHeaderSize;

    // A new zero-filled message: every byte the builder does not set is 0,
    // which the server relies on for reserved and padding bytes. Null when
    // payloadLength is above kMaxPayloadLength or memory is short.
    [[nodiscard]] static std::unique_ptr<Message> create(MessageType type, std::uint32_t payloadLength);

    // As create, but only the bytes before dataOffset (counted from the
    // start of the header, at least the header) are zero-filled: the rest
    // is left for the caller, who must write every byte of it before
    // anyone reads the message. For a request that carries a data block
    // copied in right away, so its bytes are written once, not zeroed
    // first. Null as for create, and when dataOffset lies outside.
    [[nodiscard]] static std::unique_ptr<Message> createForOverwrite(
        MessageType type, std::uint32_t payloadLength, std::size_t dataOffset);

    // The same message with room for payloadLength payload bytes: the
    // block is reallocated, so its bytes stay and only the end moves; new
    // bytes are 0. Null when payloadLength is above kMaxPayloadLength or
    // memory is short; the message is freed then.
    [[nodiscard]] static std::unique_ptr<Message> resize(std::unique_ptr<Message> message, std::uint32_t payloadLength);

    ~Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    Message(Message&&) = delete;
    Message& operator=(Message&&) = delete;

    // The block comes from the C allocator (see allocate()).
    static void operator delete(void* storage) noexcept;

    [[nodiscard]] MessageType type() const { return static_cast<MessageType>(bytes_[0]); }
    void setType(MessageType type) { bytes_[0] = type; }
    [[nodiscard]] std::uint64_t requestTag() const { return field<std::uint64_t>(kRequestTagOffset); }
    void setRequestTag(std::uint64_t tag) { storeLittleEndian(data() + kRequestTagOffset, tag); }
    [[nodiscard]] std::uint32_t deviceAddress() const { return field<std::uint32_t>(kDeviceAddressOffset); }
    void setDeviceAddress(std::uint32_t address) { storeLittleEndian(data() + kDeviceAddressOffset, address); }
    // Set when the message is made or resized; size() follows from it.
    [[nodiscard]] std::uint32_t payloadLength() const { return field<std::uint32_t>(kPayloadLengthOffset); }

    [[nodiscard]] std::uint32_t size() const { return kHeaderSize + payloadLength(); }
    [[nodiscard]] std::span<std::uint8_t> bytes() { return { data(), size() }; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return { data(), size() }; }
    [[nodiscard]] std::span<std::uint8_t> payload() { return bytes().subspan(kHeaderSize); }
    [[nodiscard]] std::span<const std::uint8_t> payload() const { return bytes().subspan(kHeaderSize); }

    // A little-endian number at an offset; nothing when it would reach past
    // the message, so a reader of a short server message never reads beyond
    // what arrived.
    template <std::integral T> [[nodiscard]] std::optional<T> read(std::size_t offset) const
    {
        if (!fits(offset, sizeof(T)))
            return std::nullopt;
        return loadLittleEndian<T>(data() + offset);
    }

    // Writes a little-endian number at an offset; false, writing nothing,
    // when it would reach past the message.
    template <std::integral T> [[nodiscard]] bool write(std::size_t offset, T value)
    {
        if (!fits(offset, sizeof(T)))
            return false;
        storeLittleEndian(data() + offset, value);
        return true;
    }

private:
    friend class FrameDecoder;

    static constexpr std::size_t kRequestTagOffset = offsetof(MessageHeader, requestTag);
    static constexpr std::size_t kDeviceAddressOffset = offsetof(MessageHeader, deviceAddress);
    static constexpr std::size_t kPayloadLengthOffset = offsetof(MessageHeader, payloadLength);

    Message() = default;

    // A block of size bytes (at least a header) holding a message. The
    // reader of the stream asks for it uninitialised, since it overwrites
    // every byte before anyone looks at the header.
    [[nodiscard]] static std::unique_ptr<Message> allocate(std::uint32_t size, bool zeroFilled);

    // The payload lies beyond bytes_, inside the same block, so every access
    // goes through the block's start rather than by indexing bytes_.
    [[nodiscard]] std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this); }
    [[nodiscard]] const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this); }

    template <std::integral T> [[nodiscard]] T field(std::size_t offset) const
    {
        return loadLittleEndian<T>(data() + offset);
    }

    [[nodiscard]] bool fits(std::size_t offset, std::size_t width) const
    {
        return offset <= size() && size() - offset >= width;
    }

    std::uint8_t bytes_[kHeaderSize];
};

static_assert(sizeof(Message) == Message::kHeaderSize, "a message object is its header, nothing more");
