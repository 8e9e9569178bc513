/*
 * Checks how messages turn into frames and back: an 8-byte prefix holding two sizes, then either
 * the raw message or one LZ4 block. On the sending side, tests look at when a message is
 * compressed and how the caller's buffer grows. On the receiving side, a helper copies a byte
 * stream into whatever room the decoder offers, tells it how much arrived, and stops at the first
 * status other than a request for more. Expected bytes and deliberately bad frames come from
 * PeerSocket. Each decoder handles a single frame, so no state passes between cases.
 */
#include <algorithm> // for std::copy_n, std::min
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>

#include "FrameDecoder.h"
#include "FrameEncoder.h"
#include "FramePrefix.h"
#include "PeerSocket.h"
#include "TestPayloads.h"

namespace {

constexpr std::uint32_t kDefaultLimit = 384;

// A message of `size` bytes in all: header plus `size` - 33 payload bytes.
std::vector<std::uint8_t> messageOfSize(std::size_t size, bool compressible, std::uint32_t seed = 1)
{
    // The size must be at least 33, since the subtraction is unsigned and would wrap to a huge
    // length. 33 itself gives an empty payload.
    const std::size_t payloadLength = size - 33;
    const auto payload = compressible ? compressibleBytes(payloadLength, seed) : randomBytes(payloadLength, seed);
    // The decoding test expects this tag and address back, so change them in both places.
    return PeerSocket::message(16, payload, 0x1122334455667788u, 0x99u);
}

// Returns an empty vector on failure, which can't equal a message because one has at least its 33
// header bytes.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> block, std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    // LZ4 returns the number of bytes written, or a negative number for bad input, so one
    // comparison with the size catches both an error and a short result.
    const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
        reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()), static_cast<int>(size));
    if (result != static_cast<int>(size))
        return {};
    return out;
}

// Feeds bytes to the decoder in chunks of at most `chunk`, as reads deliver
// them; the status after the last byte fed, and how many were taken.
struct FeedResult {
    FrameStatus status = FrameStatus::NeedMoreBytes;
    std::size_t consumed = 0;
};

// The chunk must be at least 1, otherwise nothing is consumed and the loop can't progress. An
// empty stream returns the defaults: NeedMoreBytes and 0 consumed.
FeedResult feed(FrameDecoder& decoder, std::span<const std::uint8_t> stream, std::size_t chunk)
{
    FeedResult result;
    while (result.consumed < stream.size()) {
        // Asked for again on each round, because the room on offer changes as the decoder moves
        // from prefix to body. Empty room ends the loop, as a count of 0 would repeat without end.
        const std::span<std::uint8_t> want = decoder.pending();
        if (want.empty())
            break;
        // The smallest of three bounds: with room for 2 bytes, a chunk of 3 and 40 bytes left, 2
        // are copied.
        const std::size_t count = std::min({ want.size(), chunk, stream.size() - result.consumed });
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(result.consumed), count, want.begin());
        result.consumed += count;
        // The bytes must already be in the pending span when advance is told their count.
        result.status = decoder.advance(count);
        if (result.status != FrameStatus::NeedMoreBytes)
            break;
    }
    return result;
}

TEST(FrameCodecTest, thePrefixIsTwoLittleEndianWordsCompressedSizeFirst)
{
    std::array<std::uint8_t, 8> bytes {};
    // Each byte differs, so a swapped byte or word order shows up: the first word is laid out as
    // 04 03 02 01, the second as 0D 0C 0B 0A.
    FramePrefix { .compressedSize = 0x01020304, .uncompressedSize = 0x0A0B0C0D }.encode(bytes);
    // Compared with bytes built elsewhere, because a round trip alone would still pass if encode
    // and decode shared the same mistake.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), PeerSocket::prefix(0x01020304, 0x0A0B0C0D));
    const FramePrefix back = FramePrefix::decode(bytes);
    EXPECT_EQ(back.compressedSize, 0x01020304u);
    EXPECT_EQ(back.uncompressedSize, 0x0A0B0C0Du);
}

TEST(FrameCodecTest, theCompressionLimitAndTheBlockSizeDecideHowAMessageGoes)
{
    struct Row {
        std::string name;
        std::uint32_t limit = kDefaultLimit;
        std::size_t size = 0;
        bool compressible = true;
        bool compressed = false;
    };
    // Rows name only what differs from the defaults. The limit is exclusive: 384 > 384 is false,
    // so that message stays raw, while 385 may be compressed. Going over it isn't enough, as the
    // incompressible rows show, since the block must also be no larger than the message.
    const std::vector<Row> rows {
        { .name = "a message of exactly the limit goes as it is", .size = 384, .compressed = false },
        { .name = "one byte over the limit is compressed when it fits", .size = 385, .compressed = true },
        { .name = "incompressible over the limit goes as it is", .size = 4096, .compressible = false },
        { .name = "incompressible and large goes as it is", .size = 65536, .compressible = false },
        { .name = "large and compressible is compressed", .size = 1 << 20, .compressed = true },
        { .name = "a limit of 0 offers even a bare header", .limit = 0, .size = 33, .compressed = true },
        { .name = "the largest limit compresses nothing", .limit = UINT32_MAX, .size = 1 << 20 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto message = messageOfSize(row.size, row.compressible);
        std::vector<std::uint8_t> buffer;
        const FramePrefix prefix = FrameEncoder::encode(message, row.limit, buffer);
        EXPECT_EQ(prefix.uncompressedSize, row.size);
        // A compressed size of 0 marks a raw body.
        EXPECT_EQ(prefix.compressedSize != 0, row.compressed);
        if (prefix.compressedSize != 0) {
            EXPECT_LE(prefix.compressedSize, row.size);
            // The buffer can be longer than the block, so only its first compressedSize bytes are
            // handed to LZ4.
            EXPECT_EQ(decompress(std::span(buffer).first(prefix.compressedSize), row.size), message);
        }
    }
}

TEST(FrameCodecTest, theCompressionBufferGrowsToTheLongestMessageAndNeverShrinks)
{
    std::vector<std::uint8_t> buffer;
    (void)FrameEncoder::encode(messageOfSize(300, true), kDefaultLimit, buffer);
    EXPECT_EQ(buffer.size(), 0u) << "a message under the limit never reaches the compressor";

    // The same buffer is passed throughout: 1000 grows it, 500 leaves it at 1000, 2000 grows it
    // again and 1500 leaves it at 2000.
    const std::size_t sizes[] = { 1000, 500, 2000, 1500 };
    const std::size_t expected[] = { 1000, 1000, 2000, 2000 };
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        (void)FrameEncoder::encode(messageOfSize(sizes[i], true), kDefaultLimit, buffer);
        EXPECT_EQ(buffer.size(), expected[i]) << "after a message of " << sizes[i];
    }
}

TEST(FrameCodecTest, framesDecodeWhateverTheReadsChunkThem)
{
    const auto message = messageOfSize(5000, true);
    for (const bool compressed : { false, true }) {
        // Chunks of 1 and 7 split the 8-byte prefix, 4096 splits the raw 5000-byte body, and
        // SIZE_MAX leaves only the decoder's own room as a bound.
        for (const std::size_t chunk : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 4096 }, SIZE_MAX }) {
            SCOPED_TRACE(std::string(compressed ? "compressed" : "raw") + ", chunk " + std::to_string(chunk));
            const auto stream = PeerSocket::frame(message, compressed);
            FrameDecoder decoder;
            const FeedResult result = feed(decoder, stream, chunk);
            ASSERT_EQ(result.status, FrameStatus::MessageReady);
            EXPECT_EQ(result.consumed, stream.size());
            EXPECT_TRUE(decoder.pending().empty());
            const auto decoded = decoder.takeMessage();
            // Has to be an ASSERT, because the lines after it dereference the result.
            ASSERT_TRUE(decoded);
            EXPECT_EQ(std::vector<std::uint8_t>(decoded->bytes().begin(), decoded->bytes().end()), message);
            EXPECT_EQ(decoded->requestTag(), 0x1122334455667788u);
            EXPECT_EQ(decoded->deviceAddress(), 0x99u);
        }
    }
}

TEST(FrameCodecTest, aRawBodyIsReadStraightIntoTheMessageItHandsOut)
{
    const auto stream = PeerSocket::frame(messageOfSize(100, false), false);
    FrameDecoder decoder;
    ASSERT_EQ(feed(decoder, std::span(stream).first(8), SIZE_MAX).status, FrameStatus::NeedMoreBytes);
    // Noted before the body is fed, since a finished frame leaves nothing pending to take an
    // address from.
    const std::uint8_t* bodyPlace = decoder.pending().data();
    EXPECT_EQ(decoder.pending().size(), 100u);
    ASSERT_EQ(feed(decoder, std::span(stream).subspan(8), SIZE_MAX).status, FrameStatus::MessageReady);
    // The temporary message lives until the end of this statement, so its address is compared
    // while its bytes still exist.
    EXPECT_EQ(decoder.takeMessage()->bytes().data(), bodyPlace) << "the body was copied on its way out";
}

TEST(FrameCodecTest, aSizeOfExactlyTheLimitIsAccepted)
{
    // With 0 the pending body is the raw message, otherwise it is the block. Both are the maximum
    // size here, so both cases expect the same room.
    for (const std::uint32_t compressedSize : { 0u, FramePrefix::kMaxMessageSize }) {
        SCOPED_TRACE(compressedSize);
        FrameDecoder decoder;
        const auto prefix = PeerSocket::prefix(compressedSize, FramePrefix::kMaxMessageSize);
        EXPECT_EQ(feed(decoder, prefix, SIZE_MAX).status, FrameStatus::NeedMoreBytes);
        EXPECT_EQ(decoder.pending().size(), FramePrefix::kMaxMessageSize);
    }
}

TEST(FrameCodecTest, aLowerLimitRefusesWhatItExceedsAndAcceptsWhatItDoesNot)
{
    constexpr std::uint32_t kLimit = 1000;
    struct Row {
        const char* name;
        std::uint32_t compressedSize = 0;
        std::uint32_t uncompressedSize = 0;
        FrameStatus expected = FrameStatus::NeedMoreBytes;
    };
    // The limit applies to each size separately: a block of 100 bytes is still refused when it
    // claims to decompress to 1001. Rows without an expected status are accepted, and the decoder
    // then waits for a body.
    const Row rows[] = {
        { .name = "raw at the limit", .uncompressedSize = kLimit },
        { .name = "raw over it", .uncompressedSize = kLimit + 1, .expected = FrameStatus::SizeTooLarge },
        { .name = "block over it", .compressedSize = kLimit + 1, .uncompressedSize = 100,
            .expected = FrameStatus::SizeTooLarge },
        { .name = "decompressing to over it", .compressedSize = 100, .uncompressedSize = kLimit + 1,
            .expected = FrameStatus::SizeTooLarge },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameDecoder decoder(kLimit);
        EXPECT_EQ(feed(decoder, PeerSocket::prefix(row.compressedSize, row.uncompressedSize), SIZE_MAX).status,
            row.expected);
    }
}

TEST(FrameCodecTest, malformedFramesAreRefusedWithTheirFault)
{
    // 100 payload bytes and the 33-byte header make the 133 used as the true size in the rows
    // below.
    const auto payload = compressibleBytes(100);
    const auto good = PeerSocket::message(16, payload);
    auto concat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto corruptBlock = PeerSocket::lz4Block(good);
    // The upper four bits of an LZ4 block's first byte give its literal count, and 15 there means
    // further length bytes follow.
    corruptBlock[0] = 0xF0; // a literal run longer than the block
    const auto shortBlock = PeerSocket::lz4Block(good);
    auto trailingBlock = PeerSocket::lz4Block(good);
    trailingBlock.push_back(0);
    // The last argument is the payload length the header claims: 101 here and 99 below, while 100
    // bytes really follow.
    const auto tooLong = PeerSocket::message(16, payload, 0, 0, 101);
    const auto tooShort = PeerSocket::message(16, payload, 0, 0, 99);

    struct Row {
        std::string name;
        std::vector<std::uint8_t> stream;
        FrameStatus status;
        int decompressionResult = 0; // checked when not 0
    };
    // The oversized values are written out rather than derived from kMaxMessageSize, so raising
    // that constant means changing these rows too. In the short-block row the block is intact but
    // its prefix claims 134, so LZ4 succeeds with 133 and the mismatch is the fault.
    const std::vector<Row> rows {
        { "a compressed size over the limit", PeerSocket::prefix(52'428'801, 100), FrameStatus::SizeTooLarge },
        { "an uncompressed size over the limit", PeerSocket::prefix(0, 52'428'801), FrameStatus::SizeTooLarge },
        { "both sizes at their largest", PeerSocket::prefix(UINT32_MAX, UINT32_MAX), FrameStatus::SizeTooLarge },
        { "an uncompressed size of 0", PeerSocket::prefix(0, 0), FrameStatus::MessageTooShort },
        { "an uncompressed size one short of a header", PeerSocket::prefix(0, 32), FrameStatus::MessageTooShort },
        { "a compressed frame shorter than a header", PeerSocket::prefix(10, 20), FrameStatus::MessageTooShort },
        { "a raw payloadLength longer than the frame", PeerSocket::frame(tooLong, false), FrameStatus::LengthMismatch },
        { "a raw payloadLength shorter than the frame", PeerSocket::frame(tooShort, false),
            FrameStatus::LengthMismatch },
        { "a compressed payloadLength longer than the frame", PeerSocket::frame(tooLong, true),
            FrameStatus::LengthMismatch },
        { "a corrupt block",
            concat(PeerSocket::prefix(static_cast<std::uint32_t>(corruptBlock.size()), 133), corruptBlock),
            FrameStatus::DecompressionFailed },
        { "a block that decompresses short",
            concat(PeerSocket::prefix(static_cast<std::uint32_t>(shortBlock.size()), 134), shortBlock),
            FrameStatus::DecompressionFailed, 133 },
        { "a block with bytes after its end",
            concat(PeerSocket::prefix(static_cast<std::uint32_t>(trailingBlock.size()), 133), trailingBlock),
            FrameStatus::DecompressionFailed },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameDecoder decoder;
        // Chunks of 3 cut the 8-byte prefix, so faults must be found when the data arrives in
        // pieces too.
        const FeedResult result = feed(decoder, row.stream, 3);
        EXPECT_EQ(result.status, row.status);
        EXPECT_TRUE(decoder.pending().empty()) << "a refused frame must not ask for more";
        EXPECT_FALSE(decoder.takeMessage());
        // Separates two failures under one status: LZ4 rejecting the block leaves a negative
        // result, while a block that decodes short leaves its positive byte count.
        if (row.status == FrameStatus::DecompressionFailed && row.decompressionResult == 0) {
            EXPECT_LT(decoder.decompressionResult(), 0);
        }
        if (row.decompressionResult != 0) {
            EXPECT_EQ(decoder.decompressionResult(), row.decompressionResult);
        }
    }
}

TEST(FrameCodecTest, aRefusedPrefixAllocatesNothingAndReadsNoFurther)
{
    auto stream = PeerSocket::prefix(0, 52'428'801);
    // Bytes after the prefix stand for a body already on its way. Consuming exactly 8 shows none
    // of them were taken.
    stream.insert(stream.end(), 50, 0xAB);
    FrameDecoder decoder;
    const FeedResult result = feed(decoder, stream, SIZE_MAX);
    EXPECT_EQ(result.status, FrameStatus::SizeTooLarge);
    EXPECT_EQ(result.consumed, 8u);
    // The refused prefix stays readable, so a caller can still report the size that was claimed.
    EXPECT_EQ(decoder.prefix().uncompressedSize, 52'428'801u);
}

} // namespace
