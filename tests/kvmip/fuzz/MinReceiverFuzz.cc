// Fuzz target: the MIN receiver and transport that face the KVM dongles'
// serial lines. A dongle, or noise on its line, can send any bytes at any
// pace, the output may have no room for a while, and the host's 32-bit
// millisecond clock wraps after seven weeks.
//
// Two contexts, A and B, are joined back to back: after each chunk of the
// input, what A wrote is read by B and then what B wrote is read by A, so
// acknowledgements, resends and resets go round as they do with a dongle.
// The input is a series of chunks, each an operation byte (its kind in the
// low three bits, a parameter in the other five) and its arguments:
//   0, 7  line bytes into A (0) or B (7): a count (0: the rest of the input)
//         and that many bytes, fed to minPoll in lumps whose sizes the
//         parameter varies (0: all in one)
//   1     the clock moves on by a 16-bit step shifted left by the parameter,
//         so steps reach past 2^32 and times wrap
//   2, 3  minQueueFrame on A (2) or B (3): id, length and the payload, read
//         in place from the input; done parameter + 1 times
//   4, 5  the output room of A (4) or B (5): 16 bits, little-endian
//   6     loss on the line: an offset and a count of the bytes A wrote that
//         B never sees; with parameter bit 0 the next bytes B writes back
//         lose as many
// Multi-byte arguments that the input cuts short end the run.
//
// Beside each context runs a model written here from the wire format and
// the transport's rules, sharing no code with the core: a reader that
// unstuffs and checks the CRC its own way, and the transport's queue,
// window, sequence numbers and timers. The model reads each poll's bytes
// before the context does and lists, in order, the frames the context must
// write and deliver; the shim compares each one as it happens. Besides,
// after every call the context's own counters must agree with each other,
// every frame written must decode on its own to one valid frame with bit 7
// set, and nothing is written or delivered outside minPoll.

#include <algorithm> // for std::equal, std::min
#include <cstddef> // for std::size_t
#include <cstdint>
#include <cstdio> // for std::fprintf
#include <cstdlib> // for std::abort
#include <deque>
#include <vector>

#include "Min.h"

// A broken invariant ends the run; the message says which one.
#define MIN_FUZZ_CHECK(condition)                                                                            \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace {

constexpr std::uint8_t kHeaderByte = 0xAA;
constexpr std::uint8_t kStuffByte = 0x55;
constexpr std::uint8_t kEndByte = 0x55;
constexpr std::uint8_t kAckId = 0xFF;
constexpr std::uint8_t kResetId = 0xFE;
constexpr std::uint8_t kTransportBit = 0x80;
constexpr std::uint8_t kIdMask = 0x3F;
// Header, id/control, sequence, length, CRC and end byte around a payload.
constexpr std::size_t kFrameOverhead = 11;
constexpr std::size_t kWindowFrames = 16;
constexpr std::uint32_t kResendAfterMs = 50;
constexpr std::uint32_t kAckEveryMs = 25;
constexpr std::uint32_t kIdleAfterMs = 1000;
constexpr std::size_t kSlots = MinContext::kMaxFrames;
constexpr std::size_t kRingBytes = MinContext::kRingBytes;

std::uint8_t low8(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value);
}

// CRC-32 of IEEE 802.3, a bit at a time rather than the core's table.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct WireFrame {
    std::uint8_t idControl = 0; // for a delivery, the application id
    std::uint8_t seq = 0;
    std::vector<std::uint8_t> payload;

    bool operator==(const WireFrame&) const = default;
};

// The line as a reader sees it. After two 0xAA in a row, a third starts a
// frame wherever the reader was, 0x55 is stuffing and anything else breaks
// the frame; every other byte is data. A frame's data is collected whole
// and checked once its length says all of it is in.
class ReferenceReader {
public:
    // True when the byte ends a valid frame, which frame() then holds.
    bool take(std::uint8_t byte)
    {
        if (headersInRow_ == 2) {
            headersInRow_ = 0;
            if (byte == kHeaderByte) {
                collecting_ = true;
                data_.clear();
            } else if (byte != kStuffByte) {
                collecting_ = false;
            }
            return false;
        }
        headersInRow_ = byte == kHeaderByte ? headersInRow_ + 1 : 0;
        if (!collecting_)
            return false;
        data_.push_back(byte);
        const std::size_t head = (data_[0] & kTransportBit) ? 3 : 2;
        if (data_.size() < head)
            return false;
        const std::size_t covered = head + data_[head - 1];
        if (data_.size() < covered + 5)
            return false;
        collecting_ = false;
        const std::uint32_t sent = std::uint32_t { data_[covered] } << 24
            | std::uint32_t { data_[covered + 1] } << 16 | std::uint32_t { data_[covered + 2] } << 8
            | data_[covered + 3];
        if (sent != crc32(data_.data(), covered) || data_[covered + 4] != kEndByte)
            return false;
        frame_.idControl = data_[0];
        frame_.seq = head == 3 ? data_[1] : 0;
        frame_.payload.assign(data_.begin() + static_cast<std::ptrdiff_t>(head),
            data_.begin() + static_cast<std::ptrdiff_t>(covered));
        return true;
    }

    const WireFrame& frame() const { return frame_; }

private:
    std::vector<std::uint8_t> data_;
    WireFrame frame_;
    int headersInRow_ = 0;
    bool collecting_ = false;
};

// What a context must do next inside a poll.
struct Expected {
    bool delivery = false; // else a frame written
    WireFrame frame;
};

struct QueuedFrame {
    std::uint8_t id = 0;
    std::vector<std::uint8_t> payload;
    std::uint32_t sentAtMs = 0;
};

// One context, its shim and its model.
class Side final : public MinShim {
public:
    explicit Side(const std::uint32_t& clockMs)
        : clockMs_(clockMs)
    {
        minInitContext(context_, 0, this);
        nowMs_ = clockMs_;
        lastAckMs_ = clockMs_;
        lastValidMs_ = clockMs_;
        checkState();
    }

    void poll(const std::uint8_t* bytes, std::uint32_t count)
    {
        // The model reads first, so that it knows what the context has to
        // do while it reads.
        for (std::uint32_t n = 0; n < count; ++n) {
            if (reader_.take(bytes[n]))
                handleFrame(reader_.frame());
        }
        polling_ = true;
        timeTaken_ = false;
        minPoll(context_, bytes, count);
        polling_ = false;
        MIN_FUZZ_CHECK(timeTaken_);
        MIN_FUZZ_CHECK(expected_.empty());
        MIN_FUZZ_CHECK(!writing_);
        checkState();
    }

    void queue(std::uint8_t id, const std::uint8_t* payload, std::uint8_t length)
    {
        std::size_t used = 0;
        for (const QueuedFrame& frame : queued_)
            used += frame.payload.size();
        const bool room = queued_.size() < kSlots && used + length <= kRingBytes;
        const bool accepted = minQueueFrame(context_, id, payload, length);
        MIN_FUZZ_CHECK(accepted == room);
        if (room)
            queued_.push_back(QueuedFrame { static_cast<std::uint8_t>(id & kIdMask),
                std::vector<std::uint8_t>(payload, payload + length) });
        else
            ++refused_;
        checkState();
        checkRing();
    }

    void setTxSpace(std::uint16_t bytes) { txSpace_ = bytes; }

    std::vector<std::uint8_t> takeWritten()
    {
        std::vector<std::uint8_t> bytes;
        bytes.swap(written_);
        return bytes;
    }

    // The line loses bytes the peer has not read yet.
    void loseWritten(std::size_t offset, std::size_t count)
    {
        offset = std::min(offset, written_.size());
        count = std::min(count, written_.size() - offset);
        const auto first = written_.begin() + static_cast<std::ptrdiff_t>(offset);
        written_.erase(first, first + static_cast<std::ptrdiff_t>(count));
    }

    // Every queued payload is in the ring where its slot says.
    void checkRing() const
    {
        for (std::size_t n = 0; n < queued_.size(); ++n) {
            const MinTransportFrame& slot = context_.transportFrames[(context_.head + n) % kSlots];
            const std::vector<std::uint8_t>& payload = queued_[n].payload;
            for (std::size_t i = 0; i < payload.size(); ++i)
                MIN_FUZZ_CHECK(context_.ring[(slot.payloadOffset + i) % kRingBytes] == payload[i]);
        }
    }

    void minApplicationHandler(
        std::uint8_t id, const std::uint8_t* payload, std::uint8_t length, std::uint8_t port) override
    {
        MIN_FUZZ_CHECK(polling_);
        MIN_FUZZ_CHECK(port == context_.port);
        // The payload is the context's own receive buffer, all of it inside.
        const auto buffer = reinterpret_cast<std::uintptr_t>(context_.rxPayload.data());
        const auto start = reinterpret_cast<std::uintptr_t>(payload);
        MIN_FUZZ_CHECK(length <= MinContext::kMaxPayload);
        MIN_FUZZ_CHECK(start >= buffer && start + length <= buffer + context_.rxPayload.size());
        MIN_FUZZ_CHECK(!expected_.empty() && expected_.front().delivery);
        const WireFrame& frame = expected_.front().frame;
        MIN_FUZZ_CHECK(id == frame.idControl && length == frame.payload.size()
            && std::equal(payload, payload + length, frame.payload.begin()));
        expected_.pop_front();
    }

    std::uint32_t minTimeMs() override
    {
        // The context reads the clock once it has read the poll's bytes,
        // and sends after that.
        if (polling_ && !timeTaken_) {
            timeTaken_ = true;
            expectSending();
        }
        return clockMs_;
    }

    std::uint16_t minTxSpace(std::uint8_t) override { return txSpace_; }

    void minTxStart(std::uint8_t) override
    {
        MIN_FUZZ_CHECK(polling_ && !writing_);
        writing_ = true;
        frameBytes_.clear();
    }

    void minTxByte(std::uint8_t, std::uint8_t byte) override
    {
        MIN_FUZZ_CHECK(polling_ && writing_);
        frameBytes_.push_back(byte);
    }

    void minTxFinished(std::uint8_t) override
    {
        MIN_FUZZ_CHECK(polling_ && writing_);
        writing_ = false;
        checkWritten();
        written_.insert(written_.end(), frameBytes_.begin(), frameBytes_.end());
    }

private:
    // The model's handling of a valid frame, at the time of the previous
    // poll as the context's.
    void handleFrame(const WireFrame& frame)
    {
        lastValidMs_ = nowMs_;
        if (frame.idControl == kAckId) {
            const std::uint8_t acknowledged = low8(frame.seq - windowStart_);
            if (acknowledged > low8(windowEnd_ - windowStart_)) {
                ++spuriousAcks_;
                // With nothing unacknowledged the number is the peer's
                // next expected one, which the next frame takes.
                if (windowEnd_ == windowStart_) {
                    windowStart_ = frame.seq;
                    windowEnd_ = frame.seq;
                }
                return;
            }
            windowStart_ = frame.seq;
            queued_.erase(queued_.begin(), queued_.begin() + acknowledged);
            // The payload names the frames after the acknowledged ones the
            // peer wants at once. Only frames sent already have a sequence
            // number to be sent again with, and an empty payload names none.
            if (frame.payload.empty())
                return;
            const std::size_t requested
                = std::min(low8(frame.payload[0] - frame.seq), low8(windowEnd_ - windowStart_));
            for (std::size_t n = 0; n < requested; ++n)
                expectQueued(n);
            return;
        }
        if (frame.idControl == kResetId) {
            ++resets_;
            queued_.clear();
            windowStart_ = 0;
            windowEnd_ = 0;
            nextExpected_ = 0;
            lastAckMs_ = nowMs_;
            lastFrameMs_ = 0;
            return;
        }
        if (frame.idControl & kTransportBit) {
            lastFrameMs_ = nowMs_;
            if (frame.seq != nextExpected_) {
                ++mismatches_;
                return;
            }
            ++nextExpected_;
            // Acknowledged before the application sees it.
            if (txSpace_ >= kFrameOverhead)
                expectAck();
        }
        expected_.push_back(Expected {
            true, WireFrame { static_cast<std::uint8_t>(frame.idControl & kIdMask), 0, frame.payload } });
    }

    // What the poll sends once it has read its bytes and the clock.
    void expectSending()
    {
        MIN_FUZZ_CHECK(expected_.empty());
        nowMs_ = clockMs_;
        const bool connected = nowMs_ - lastValidMs_ < kIdleAfterMs;
        const bool active = nowMs_ - lastFrameMs_ < kIdleAfterMs;
        const std::size_t window = low8(windowEnd_ - windowStart_);
        if (window < kWindowFrames && queued_.size() > window) {
            if (queued_[window].payload.size() + kFrameOverhead <= txSpace_) {
                expectQueued(window);
                ++windowEnd_;
            }
        } else if (window > 0 && connected) {
            std::size_t oldest = 0;
            for (std::size_t n = 1; n < window; ++n) {
                if (nowMs_ - queued_[n].sentAtMs > nowMs_ - queued_[oldest].sentAtMs)
                    oldest = n;
            }
            if (nowMs_ - queued_[oldest].sentAtMs >= kResendAfterMs
                && queued_[oldest].payload.size() + kFrameOverhead <= txSpace_)
                expectQueued(oldest);
        }
        if (nowMs_ - lastAckMs_ > kAckEveryMs && active && txSpace_ >= kFrameOverhead)
            expectAck();
    }

    void expectQueued(std::size_t n)
    {
        QueuedFrame& frame = queued_[n];
        expected_.push_back(Expected { false,
            WireFrame { static_cast<std::uint8_t>(frame.id | kTransportBit), low8(windowStart_ + n),
                frame.payload } });
        frame.sentAtMs = nowMs_;
    }

    void expectAck()
    {
        expected_.push_back(Expected { false, WireFrame { kAckId, nextExpected_, { nextExpected_ } } });
        lastAckMs_ = nowMs_;
    }

    // The frame just written decodes on its own, whole, to a valid frame
    // with bit 7 set, and is the one the model expects next.
    void checkWritten()
    {
        const std::vector<std::uint8_t>& bytes = frameBytes_;
        MIN_FUZZ_CHECK(bytes.size() >= kFrameOverhead);
        MIN_FUZZ_CHECK(bytes[0] == kHeaderByte && bytes[1] == kHeaderByte && bytes[2] == kHeaderByte);
        ReferenceReader reader;
        std::size_t endsAt = bytes.size();
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            if (reader.take(bytes[n])) {
                MIN_FUZZ_CHECK(endsAt == bytes.size());
                endsAt = n;
            }
        }
        MIN_FUZZ_CHECK(endsAt == bytes.size() - 1);
        const WireFrame& frame = reader.frame();
        MIN_FUZZ_CHECK(frame.idControl & kTransportBit);
        // This side never resets its peer.
        MIN_FUZZ_CHECK(frame.idControl != kResetId);
        if (frame.idControl == kAckId)
            MIN_FUZZ_CHECK(frame.payload.size() == 1 && frame.payload[0] == frame.seq);
        MIN_FUZZ_CHECK(!expected_.empty() && !expected_.front().delivery);
        MIN_FUZZ_CHECK(expected_.front().frame == frame);
        expected_.pop_front();
    }

    // The context's counters agree with each other and with the model.
    void checkState() const
    {
        const MinContext& c = context_;
        MIN_FUZZ_CHECK(c.framesQueued <= kSlots);
        MIN_FUZZ_CHECK(c.ringBytesUsed <= kRingBytes);
        const std::uint8_t window = low8(c.windowEnd - c.windowStart);
        MIN_FUZZ_CHECK(window <= kWindowFrames && window <= c.framesQueued);
        MIN_FUZZ_CHECK(c.head < kSlots && c.tail < kSlots && c.ringTail < kRingBytes);
        MIN_FUZZ_CHECK(c.tail == (c.head + c.framesQueued) % kSlots);
        MIN_FUZZ_CHECK(c.framesQueuedHighWater >= c.framesQueued);
        MIN_FUZZ_CHECK(c.ringBytesUsedHighWater >= c.ringBytesUsed);
        MIN_FUZZ_CHECK(c.rxAaSeen <= 2);
        MIN_FUZZ_CHECK(c.framesQueued == queued_.size());
        // The queued payloads lie one after the other in the ring, the
        // window's slots carry consecutive sequence numbers from its start.
        std::size_t bytes = 0;
        std::size_t offset = c.transportFrames[c.head].payloadOffset;
        for (std::size_t n = 0; n < c.framesQueued; ++n) {
            const MinTransportFrame& slot = c.transportFrames[(c.head + n) % kSlots];
            MIN_FUZZ_CHECK(slot.payloadOffset == offset);
            MIN_FUZZ_CHECK(slot.minId == queued_[n].id && slot.payloadLength == queued_[n].payload.size());
            if (n < window)
                MIN_FUZZ_CHECK(
                    slot.seq == low8(c.windowStart + n) && slot.lastSentTimeMs == queued_[n].sentAtMs);
            bytes += slot.payloadLength;
            offset = (offset + slot.payloadLength) % kRingBytes;
        }
        MIN_FUZZ_CHECK(bytes == c.ringBytesUsed);
        if (c.framesQueued > 0)
            MIN_FUZZ_CHECK(c.ringTail == offset);
        MIN_FUZZ_CHECK(c.windowStart == windowStart_ && c.windowEnd == windowEnd_);
        MIN_FUZZ_CHECK(c.nextExpected == nextExpected_);
        MIN_FUZZ_CHECK(c.nowMs == nowMs_);
        MIN_FUZZ_CHECK(c.lastAckSentTimeMs == lastAckMs_);
        MIN_FUZZ_CHECK(c.lastReceivedAnythingMs == lastValidMs_);
        MIN_FUZZ_CHECK(c.lastReceivedFrameMs == lastFrameMs_);
        MIN_FUZZ_CHECK(c.framesRefused == refused_ && c.spuriousAcks == spuriousAcks_);
        MIN_FUZZ_CHECK(c.sequenceMismatchDrops == mismatches_ && c.resetsReceived == resets_);
    }

    MinContext context_;
    const std::uint32_t& clockMs_;
    std::uint16_t txSpace_ = 512;
    bool polling_ = false;
    bool timeTaken_ = false;
    bool writing_ = false;
    std::vector<std::uint8_t> frameBytes_;
    std::vector<std::uint8_t> written_; // whole frames the peer has not read yet

    // The model.
    ReferenceReader reader_;
    std::deque<Expected> expected_;
    std::deque<QueuedFrame> queued_;
    std::uint32_t nowMs_ = 0;
    std::uint32_t lastAckMs_ = 0;
    std::uint32_t lastValidMs_ = 0;
    std::uint32_t lastFrameMs_ = 0;
    std::uint32_t refused_ = 0;
    std::uint32_t spuriousAcks_ = 0;
    std::uint32_t mismatches_ = 0;
    std::uint32_t resets_ = 0;
    std::uint8_t windowStart_ = 0;
    std::uint8_t windowEnd_ = 0;
    std::uint8_t nextExpected_ = 0;
};

// The input read front to back; a read past its end fails.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    bool empty() const { return position_ == size_; }
    std::size_t left() const { return size_ - position_; }

    bool byte(std::uint8_t& value)
    {
        if (empty())
            return false;
        value = data_[position_++];
        return true;
    }

    bool u16(std::uint16_t& value)
    {
        if (left() < 2)
            return false;
        value = static_cast<std::uint16_t>(data_[position_] | data_[position_ + 1] << 8);
        position_ += 2;
        return true;
    }

    // Up to count bytes, in place.
    const std::uint8_t* take(std::size_t& count)
    {
        count = std::min(count, left());
        const std::uint8_t* bytes = data_ + position_;
        position_ += count;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The line hands bytes over in whatever lumps its reads return: lump
// sizes from a small generator the parameter seeds.
void feedInLumps(Side& side, const std::uint8_t* bytes, std::size_t count, std::uint8_t parameter)
{
    std::uint32_t state = parameter;
    while (count > 0) {
        std::size_t lump = count;
        if (parameter != 0) {
            state = state * 1103515245u + 12345u;
            lump = std::min<std::size_t>(count, 1 + (state >> 16) % (4u * parameter));
        }
        side.poll(bytes, static_cast<std::uint32_t>(lump));
        bytes += lump;
        count -= lump;
    }
}

// A's bytes to B, then B's to A; each polls even with nothing to read.
void exchange(Side& a, Side& b, std::size_t& lossToA)
{
    const std::vector<std::uint8_t> toB = a.takeWritten();
    b.poll(toB.data(), static_cast<std::uint32_t>(toB.size()));
    std::vector<std::uint8_t> toA = b.takeWritten();
    const std::size_t lost = std::min(lossToA, toA.size());
    toA.erase(toA.begin(), toA.begin() + static_cast<std::ptrdiff_t>(lost));
    lossToA -= lost;
    a.poll(toA.data(), static_cast<std::uint32_t>(toA.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t clockMs = 0;
    Side a(clockMs);
    Side b(clockMs);
    std::size_t lossToA = 0;
    Input input(data, size);
    std::uint8_t op = 0;
    while (input.byte(op)) {
        const auto parameter = static_cast<std::uint8_t>(op >> 3);
        const int kind = op & 7;
        if (kind == 0 || kind == 7) {
            std::uint8_t count = 0;
            if (!input.byte(count))
                break;
            std::size_t taken = count == 0 ? input.left() : count;
            const std::uint8_t* bytes = input.take(taken);
            feedInLumps(kind == 0 ? a : b, bytes, taken, parameter);
        } else if (kind == 1) {
            std::uint16_t step = 0;
            if (!input.u16(step))
                break;
            clockMs += static_cast<std::uint32_t>(std::uint64_t { step } << parameter);
        } else if (kind == 2 || kind == 3) {
            std::uint8_t id = 0;
            std::uint8_t length = 0;
            if (!input.byte(id) || !input.byte(length))
                break;
            std::size_t taken = length;
            const std::uint8_t* payload = input.take(taken);
            for (int n = 0; n <= parameter; ++n)
                (kind == 2 ? a : b).queue(id, payload, static_cast<std::uint8_t>(taken));
        } else if (kind == 4 || kind == 5) {
            std::uint16_t space = 0;
            if (!input.u16(space))
                break;
            (kind == 4 ? a : b).setTxSpace(space);
        } else {
            std::uint8_t offset = 0;
            std::uint8_t count = 0;
            if (!input.byte(offset) || !input.byte(count))
                break;
            a.loseWritten(offset, count);
            if (parameter & 1)
                lossToA += count;
        }
        exchange(a, b, lossToA);
    }
    a.checkRing();
    b.checkRing();
    return 0;
}
