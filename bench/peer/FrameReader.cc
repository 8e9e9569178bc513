#include "FrameReader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring> // for std::memmove, std::memcpy

#include <lz4.h>

#include "FramePrefix.h"
#include "LittleEndian.h"
#include "Message.h"
#include "MessageHeader.h"

namespace {

// Large enough that every request of the benchmark up to 64 KiB arrives in
// one recv, and small, because the start of a longer body that a recv
// brought here is copied out to the body's own buffer: a 1 MiB request
// pays for at most this much copying, which the bare echo does not.
constexpr std::size_t kStagingSize = std::size_t { 80 } << 10;

void growTo(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    if (buffer.size() < size)
        buffer.resize(size);
}

} // namespace

FrameReader::FrameReader(int fd)
    : fd_(fd)
    , staging_(kStagingSize)
{
}

FrameReader::Status FrameReader::next(View& view)
{
    begin_ += consumeOnNext_;
    consumeOnNext_ = 0;
    if (begin_ == end_)
        begin_ = end_ = 0;

    if (const Status status = stage(FramePrefix::kSize, true); status != Status::Message)
        return status;
    const FramePrefix prefix = FramePrefix::decode(
        std::span<const std::uint8_t, FramePrefix::kSize>(staging_.data() + begin_, FramePrefix::kSize));
    if (prefix.compressedSize > FramePrefix::kMaxMessageSize || prefix.uncompressedSize > FramePrefix::kMaxMessageSize
        || prefix.uncompressedSize < Message::kHeaderSize)
        return Status::Failed;
    const std::size_t bodySize = prefix.compressedSize != 0 ? prefix.compressedSize : prefix.uncompressedSize;

    const std::uint8_t* body = nullptr;
    std::vector<std::uint8_t>* bodyOwner = nullptr;
    if (FramePrefix::kSize + bodySize <= staging_.size()) {
        if (const Status status = stage(FramePrefix::kSize + bodySize, false); status != Status::Message)
            return status;
        body = staging_.data() + begin_ + FramePrefix::kSize;
        consumeOnNext_ = FramePrefix::kSize + bodySize;
    } else {
        // What the staging buffer already holds is the body's start; it
        // cannot hold more than that, as the body is longer than it.
        const std::size_t staged = end_ - begin_ - FramePrefix::kSize;
        growTo(body_, bodySize);
        std::memcpy(body_.data(), staging_.data() + begin_ + FramePrefix::kSize, staged);
        begin_ = end_ = 0;
        if (const Status status = readInto(body_.data() + staged, bodySize - staged); status != Status::Message)
            return status;
        body = body_.data();
        bodyOwner = &body_;
    }

    if (prefix.compressedSize != 0) {
        growTo(inflated_, prefix.uncompressedSize);
        const int inflated = LZ4_decompress_safe(reinterpret_cast<const char*>(body),
            reinterpret_cast<char*>(inflated_.data()), static_cast<int>(prefix.compressedSize),
            static_cast<int>(prefix.uncompressedSize));
        if (inflated != static_cast<int>(prefix.uncompressedSize))
            return Status::Failed;
        body = inflated_.data();
        bodyOwner = &inflated_;
    }

    const auto payloadLength = loadLittleEndian<std::uint32_t>(body + offsetof(MessageHeader, payloadLength));
    if (payloadLength != prefix.uncompressedSize - Message::kHeaderSize)
        return Status::Failed;
    view.bytes = { body, prefix.uncompressedSize };
    view.owner = bodyOwner;
    return Status::Message;
}

FrameReader::Status FrameReader::stage(std::size_t count, bool atMessageStart)
{
    if (staging_.size() - begin_ < count) {
        std::memmove(staging_.data(), staging_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ - begin_ < count) {
        const ssize_t got = ::recv(fd_, staging_.data() + end_, staging_.size() - end_, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 && atMessageStart && end_ == begin_ ? Status::Closed : Status::Failed;
        end_ += static_cast<std::size_t>(got);
    }
    return Status::Message;
}

FrameReader::Status FrameReader::readInto(std::uint8_t* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = ::recv(fd_, data, count, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Status::Failed;
        data += got;
        count -= static_cast<std::size_t>(got);
    }
    return Status::Message;
}
