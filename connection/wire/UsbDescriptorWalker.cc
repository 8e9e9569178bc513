/*
 * Checks each bLength against the bytes left before using it to advance. After construction next()
 * is the one place where position_ and status_ change, and nextOfType() repeats it until a type
 * matches. Once status_ leaves Walking it never returns, so a caller loops until an empty span and
 * then reads status().
 */
#include "UsbDescriptorWalker.h"

#include "UsbDescriptors.h"

UsbDescriptorWalker::UsbDescriptorWalker(std::span<const std::uint8_t> block, std::size_t start)
    : block_(block)
    , position_(start)
    , offset_(start)
{
    if (start >= block.size())
        status_ = UsbDescriptorWalkStatus::End;
}

std::span<const std::uint8_t> UsbDescriptorWalker::next()
{
    if (status_ != UsbDescriptorWalkStatus::Walking)
        return {};
    // Cannot wrap: a start at or past the end has already set End, and position_ grows by at most
    // what remained.
    const std::size_t remaining = block_.size() - position_;
    if (remaining == 0) {
        status_ = UsbDescriptorWalkStatus::End;
        return {};
    }
    if (remaining < UsbDescriptor::kHeaderLength) {
        status_ = UsbDescriptorWalkStatus::TruncatedHeader;
        return {};
    }
    const std::size_t length = block_[position_];
    if (length == 0) {
        status_ = UsbDescriptorWalkStatus::ZeroLength;
        return {};
    }
    if (length < UsbDescriptor::kHeaderLength) {
        status_ = UsbDescriptorWalkStatus::LengthBelowHeader;
        return {};
    }
    if (remaining < length) {
        status_ = UsbDescriptorWalkStatus::LengthPastEnd;
        return {};
    }
    offset_ = position_;
    position_ += length;
    return block_.subspan(offset_, length);
}

std::span<const std::uint8_t> UsbDescriptorWalker::nextOfType(std::uint8_t type)
{
    for (;;) {
        const std::span<const std::uint8_t> descriptor = next();
        // A span from next() holds at least two bytes or none, so index 1 is valid after the
        // empty() test.
        if (descriptor.empty() || descriptor[1] == type)
            return descriptor;
    }
}
