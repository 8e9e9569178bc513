#include "Min.h"

#include <array>
#include <cstddef> // for std::size_t

namespace {

// The wire's fixed bytes.
constexpr std::uint8_t kHeaderByte = 0xAA;
constexpr std::uint8_t kStuffByte = 0x55;
constexpr std::uint8_t kEndByte = 0x55;
constexpr std::uint8_t kTransportBit = 0x80;
constexpr std::uint8_t kIdMask = 0x3F;
// What a frame adds to its payload on the wire at most, before stuffing:
// three header bytes, id/control, sequence, length, four CRC bytes, end.
constexpr std::uint16_t kFrameOverhead = 11;

constexpr std::uint8_t kWindowSize = 16;
constexpr std::uint32_t kResendAfterMs = 50;
constexpr std::uint32_t kAckEveryMs = 25;
// A peer heard within this is taken to be there: only then are frames sent
// again, and only while its frames come is it acknowledged periodically.
constexpr std::uint32_t kIdleAfterMs = 1000;

constexpr std::uint16_t kRingMask = MinContext::kRingBytes - 1;
constexpr std::uint16_t kAckPayloadMask = 0xFF;

static_assert((MinContext::kRingBytes & kRingMask) == 0, "the ring's offsets wrap by a mask");

enum RxState : std::uint8_t {
    kSearch,
    kIdControl,
    kSeq,
    kLength,
    kPayload,
    kCrc3,
    kCrc2,
    kCrc1,
    kCrc0,
    kEnd,
};

// CRC-32 of IEEE 802.3, reflected, one byte a step through a table.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t crc = n;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[n] = crc;
    }
    return table;
}();
constexpr std::uint32_t kCrcInitial = 0xFFFFFFFFu;

inline std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte)
{
    return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

inline std::uint8_t slotIndex(std::uint32_t index)
{
    return static_cast<std::uint8_t>(index % MinContext::kMaxFrames);
}

void sendQueued(MinContext& context, MinTransportFrame& frame)
{
    minSendWireFrame(context, frame.minId | kTransportBit, frame.seq, context.ring.data(),
        frame.payloadOffset, kRingMask, frame.payloadLength);
    frame.lastSentTimeMs = context.nowMs;
}

void sendAck(MinContext& context)
{
    // Sequence and payload are both the number expected next: this side
    // never asks for frames again, it only leaves them unacknowledged.
    const std::uint8_t expected = context.nextExpected;
    minSendWireFrame(context, MIN_ID_TRANSPORT_ACK, expected, &expected, 0, kAckPayloadMask, 1);
    context.lastAckSentTimeMs = context.nowMs;
}

void popHead(MinContext& context)
{
    const MinTransportFrame& frame = context.transportFrames[context.head];
    context.framesQueued--;
    context.head = slotIndex(context.head + 1u);
    context.ringBytesUsed = static_cast<std::uint16_t>(context.ringBytesUsed - frame.payloadLength);
}

void handleAck(MinContext& context)
{
    const auto acknowledged = static_cast<std::uint8_t>(context.rxSeq - context.windowStart);
    const auto inWindow = static_cast<std::uint8_t>(context.windowEnd - context.windowStart);
    if (acknowledged > inWindow) {
        context.spuriousAcks++;
        // With nothing of this side's unacknowledged, the number is simply
        // the one the peer expects next. It differs from this side's when
        // the peer took, after a reset, copies of frames sent before it
        // (they were on their way) as new ones: this side's next frames
        // take the peer's numbers, rather than being stale to it while its
        // acknowledgements of the copies pass for theirs.
        if (inWindow == 0) {
            context.windowStart = context.rxSeq;
            context.windowEnd = context.rxSeq;
        }
        return;
    }
    context.windowStart = context.rxSeq;
    for (std::uint8_t n = 0; n < acknowledged; ++n)
        popHead(context);
    // The payload says how far the peer has seen frames beyond the gap; it
    // wants those before it again. Only frames already sent (inside the
    // window) are sent again: a slot beyond it has no sequence number yet.
    if (context.rxLength == 0)
        return;
    auto requested = static_cast<std::uint8_t>(context.rxPayload[0] - context.rxSeq);
    const auto left = static_cast<std::uint8_t>(context.windowEnd - context.windowStart);
    if (requested > left)
        requested = left;
    for (std::uint8_t n = 0; n < requested; ++n)
        sendQueued(context, context.transportFrames[slotIndex(context.head + n)]);
}

// Both ends at sequence 0 with nothing queued, as on a new link.
void startOver(MinContext& context)
{
    context.framesQueued = 0;
    context.head = 0;
    context.tail = 0;
    context.ringBytesUsed = 0;
    context.ringTail = 0;
    context.windowStart = 0;
    context.windowEnd = 0;
    context.nextExpected = 0;
}

void handleReset(MinContext& context)
{
    context.resetsReceived++;
    startOver(context);
    context.lastAckSentTimeMs = context.nowMs;
    context.lastReceivedAnythingMs = context.nowMs;
    context.lastReceivedFrameMs = 0;
}

void handleValidFrame(MinContext& context)
{
    context.lastReceivedAnythingMs = context.nowMs;
    const std::uint8_t idControl = context.rxIdControl;
    if (idControl == MIN_ID_TRANSPORT_ACK) {
        handleAck(context);
        return;
    }
    if (idControl == MIN_ID_TRANSPORT_RESET) {
        handleReset(context);
        return;
    }
    if (idControl & kTransportBit) {
        context.lastReceivedFrameMs = context.nowMs;
        if (context.rxSeq != context.nextExpected) {
            // A duplicate or a frame after a gap: the peer sends it again.
            context.sequenceMismatchDrops++;
            return;
        }
        context.nextExpected++;
        if (context.shim->minTxSpace(context.port) >= kFrameOverhead)
            sendAck(context);
    }
    context.shim->minApplicationHandler(
        idControl & kIdMask, context.rxPayload.data(), context.rxLength, context.port);
}

void receiveByte(MinContext& context, std::uint8_t byte)
{
    if (context.rxAaSeen == 2) {
        // After two 0xAA: a third starts a frame whatever came before, 0x55
        // was stuffed in by the sender, anything else breaks the frame.
        context.rxAaSeen = 0;
        if (byte == kHeaderByte)
            context.rxState = kIdControl;
        else if (byte != kStuffByte)
            context.rxState = kSearch;
        return;
    }
    context.rxAaSeen = byte == kHeaderByte ? context.rxAaSeen + 1 : 0;

    switch (context.rxState) {
    case kSearch:
        break;
    case kIdControl:
        context.rxIdControl = byte;
        context.rxPayloadReceived = 0;
        context.rxCrc = crcStep(kCrcInitial, byte);
        if (byte & kTransportBit) {
            context.rxState = kSeq;
        } else {
            context.rxSeq = 0;
            context.rxState = kLength;
        }
        break;
    case kSeq:
        context.rxSeq = byte;
        context.rxCrc = crcStep(context.rxCrc, byte);
        context.rxState = kLength;
        break;
    case kLength:
        context.rxLength = byte;
        context.rxBytesToCome = byte;
        context.rxCrc = crcStep(context.rxCrc, byte);
        context.rxState = byte == 0 ? kCrc3 : kPayload;
        break;
    case kPayload:
        // At most 255 bytes follow a length byte: the buffer holds them all.
        context.rxPayload[context.rxPayloadReceived++] = byte;
        context.rxCrc = crcStep(context.rxCrc, byte);
        if (--context.rxBytesToCome == 0)
            context.rxState = kCrc3;
        break;
    case kCrc3:
        context.rxFrameCrc = std::uint32_t { byte } << 24;
        context.rxState = kCrc2;
        break;
    case kCrc2:
        context.rxFrameCrc |= std::uint32_t { byte } << 16;
        context.rxState = kCrc1;
        break;
    case kCrc1:
        context.rxFrameCrc |= std::uint32_t { byte } << 8;
        context.rxState = kCrc0;
        break;
    case kCrc0:
        context.rxFrameCrc |= byte;
        context.rxState = context.rxFrameCrc == ~context.rxCrc ? kEnd : kSearch;
        break;
    case kEnd:
        if (byte == kEndByte)
            handleValidFrame(context);
        context.rxState = kSearch;
        break;
    default:
        context.rxState = kSearch;
        break;
    }
}

// The window's slot that waited longest since it was sent; the earlier one
// wins a tie.
MinTransportFrame& longestWaiting(MinContext& context, std::uint8_t window)
{
    MinTransportFrame* oldest = &context.transportFrames[context.head];
    std::uint32_t oldestWait = context.nowMs - oldest->lastSentTimeMs;
    for (std::uint8_t n = 1; n < window; ++n) {
        MinTransportFrame& frame = context.transportFrames[slotIndex(context.head + n)];
        const std::uint32_t wait = context.nowMs - frame.lastSentTimeMs;
        if (wait > oldestWait) {
            oldest = &frame;
            oldestWait = wait;
        }
    }
    return *oldest;
}

} // namespace

void minInitContext(MinContext& context, std::uint8_t port, MinShim* shim)
{
    context.rxState = kSearch;
    context.rxAaSeen = 0;
    context.port = port;
    context.framesRefused = 0;
    context.spuriousAcks = 0;
    context.sequenceMismatchDrops = 0;
    context.resetsReceived = 0;
    context.ringBytesUsedHighWater = 0;
    context.framesQueuedHighWater = 0;
    startOver(context);
    context.shim = shim;
    context.nowMs = shim->minTimeMs();
    context.lastAckSentTimeMs = context.nowMs;
    context.lastReceivedAnythingMs = context.nowMs;
    context.lastReceivedFrameMs = 0;
}

bool minQueueFrame(MinContext& context, std::uint8_t id, const std::uint8_t* payload, std::uint8_t length)
{
    if (context.framesQueued >= MinContext::kMaxFrames
        || context.ringBytesUsed > MinContext::kRingBytes - length) {
        context.framesRefused++;
        return false;
    }
    MinTransportFrame& frame = context.transportFrames[context.tail];
    frame.payloadOffset = context.ringTail;
    context.ringBytesUsed = static_cast<std::uint16_t>(context.ringBytesUsed + length);
    if (context.ringBytesUsed > context.ringBytesUsedHighWater)
        context.ringBytesUsedHighWater = context.ringBytesUsed;
    context.ringTail = static_cast<std::uint16_t>((context.ringTail + length) & kRingMask);
    context.tail = slotIndex(context.tail + 1u);
    context.framesQueued++;
    if (context.framesQueued > context.framesQueuedHighWater)
        context.framesQueuedHighWater = context.framesQueued;
    frame.minId = id & kIdMask;
    frame.payloadLength = length;
    for (std::uint16_t n = 0; n < length; ++n)
        context.ring[(frame.payloadOffset + n) & kRingMask] = payload[n];
    return true;
}

void minPoll(MinContext& context, const std::uint8_t* bytes, std::uint32_t count)
{
    for (std::uint32_t n = 0; n < count; ++n)
        receiveByte(context, bytes[n]);

    const std::uint32_t now = context.shim->minTimeMs();
    context.nowMs = now;
    const bool connected = now - context.lastReceivedAnythingMs < kIdleAfterMs;
    const bool active = now - context.lastReceivedFrameMs < kIdleAfterMs;

    const auto window = static_cast<std::uint8_t>(context.windowEnd - context.windowStart);
    if (window < kWindowSize && context.framesQueued > window) {
        MinTransportFrame& frame = context.transportFrames[slotIndex(context.head + window)];
        if (frame.payloadLength + kFrameOverhead <= context.shim->minTxSpace(context.port)) {
            frame.seq = context.windowEnd;
            sendQueued(context, frame);
            context.windowEnd++;
        }
    } else if (window > 0 && connected) {
        MinTransportFrame& frame = longestWaiting(context, window);
        if (now - frame.lastSentTimeMs >= kResendAfterMs
            && frame.payloadLength + kFrameOverhead <= context.shim->minTxSpace(context.port))
            sendQueued(context, frame);
    }

    if (now - context.lastAckSentTimeMs > kAckEveryMs && active
        && context.shim->minTxSpace(context.port) >= kFrameOverhead)
        sendAck(context);
}

void minSendWireFrame(MinContext& context, std::uint8_t idControl, std::uint8_t seq, const std::uint8_t* base,
    std::uint16_t offset, std::uint16_t mask, std::uint8_t length)
{
    MinShim& shim = *context.shim;
    context.txAaCountdown = 2;
    context.txCrc = kCrcInitial;
    shim.minTxStart(context.port);
    shim.minTxByte(context.port, kHeaderByte);
    shim.minTxByte(context.port, kHeaderByte);
    shim.minTxByte(context.port, kHeaderByte);
    minStuffedTxByte(context, idControl);
    minStuffedTxByte(context, seq);
    minStuffedTxByte(context, length);
    for (std::uint16_t n = 0; n < length; ++n)
        minStuffedTxByte(context, base[(offset + n) & mask]);
    const std::uint32_t crc = ~context.txCrc;
    minStuffedTxByte(context, static_cast<std::uint8_t>(crc >> 24), false);
    minStuffedTxByte(context, static_cast<std::uint8_t>(crc >> 16), false);
    minStuffedTxByte(context, static_cast<std::uint8_t>(crc >> 8), false);
    minStuffedTxByte(context, static_cast<std::uint8_t>(crc), false);
    shim.minTxByte(context.port, kEndByte);
    shim.minTxFinished(context.port);
}

void minStuffedTxByte(MinContext& context, std::uint8_t byte, bool updateCrc)
{
    context.shim->minTxByte(context.port, byte);
    if (updateCrc)
        context.txCrc = crcStep(context.txCrc, byte);
    if (byte != kHeaderByte) {
        context.txAaCountdown = 2;
        return;
    }
    if (--context.txAaCountdown == 0) {
        context.shim->minTxByte(context.port, kStuffByte);
        context.txAaCountdown = 2;
    }
}
