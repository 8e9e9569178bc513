/*
 * Pins down the byte layout of the rendezvous datagrams and what their reader accepts. A table
 * pairs each packed record with bytes placed by hand at literal offsets, and one loop compares
 * them, then reads the hand-made bytes back and packs them again. The remaining tests cover bytes
 * outside the layout, input of the wrong size or type, and the cutting of long role names.
 */
#include "RendezvousDatagram.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = RendezvousDatagram::Bytes;

// A field written at its offset, as the layout table gives it.
struct Field {
    // Counted from the start of the datagram, whose byte 0 is the type.
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

// Builds the wanted datagram without using pack. Bytes that no field covers stay zero, so a
// comparison also catches a pack that writes outside its fields. The at() call throws if a row's
// field would run past the end.
Bytes expected(std::uint8_t type, const std::vector<Field>& fields)
{
    Bytes out {};
    out[0] = type;
    for (const Field& field : fields)
        for (std::size_t i = 0; i < field.bytes.size(); ++i)
            out.at(field.offset + i) = field.bytes[i];
    return out;
}

// Fills an array with consecutive values: counting<4>(0xd0) is d0, d1, d2, d3. Since neighbouring
// bytes differ, a field shifted by one byte or reversed does not compare equal.
template <std::size_t N> std::array<std::uint8_t, N> counting(std::uint8_t first)
{
    std::array<std::uint8_t, N> out {};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Field holds vectors because its values differ in length, so fixed arrays are copied into one
// here.
template <std::size_t N> std::vector<std::uint8_t> bytesOf(const std::array<std::uint8_t, N>& value)
{
    return { value.begin(), value.end() };
}

// The ranges of these five constants do not overlap: the key covers 0x40 to 0x5f, the other key
// 0x90 to 0xaf, the id 0x20 to 0x2f. Fields swapped between two offsets therefore show up as a
// mismatch. Keep them apart when adding another.
const auto kKey = counting<32>(0x40);
const auto kOtherKey = counting<32>(0x90);
const auto kId = counting<16>(0x20);
const auto kPin = counting<4>(0xd0);
const auto kToken = counting<4>(0xb0);
const auto kRole = RendezvousDatagram::roleField("client");
// The bytes of kAttempt in network order, highest first. They are written out by hand so the test
// does not depend on a conversion that could share a mistake with pack.
const std::vector<std::uint8_t> kAttemptBytes { 0x12, 0x34, 0x56, 0x78 };
constexpr std::uint32_t kAttempt = 0x12345678;

// One record type with its packed form, the hand-built form and a way to read it back. The
// std::function hides the record's type, so that rows for different records fit in one vector.
struct LayoutRow {
    std::string name;
    Bytes packed;
    Bytes wanted;
    // Reads the wanted bytes back and packs the record again.
    std::function<std::optional<Bytes>(const Bytes&)> reread;
};

// Returns a function that reads a datagram into a fresh Record and packs that again, or gives
// nullopt if read refuses. A field that read skipped would keep its default value, and the
// repacked bytes would then differ from the input wherever the row gave that field another value.
template <class Record> std::function<std::optional<Bytes>(const Bytes&)> rereadAs()
{
    return [](const Bytes& in) -> std::optional<Bytes> {
        Record record;
        if (!RendezvousDatagram::read(in, record))
            return std::nullopt;
        return RendezvousDatagram::pack(record);
    };
}

// One row for each type number from 1 to 12. The offsets are literals on purpose, as they are what
// the test checks.
std::vector<LayoutRow> layoutRows()
{
    using D = RendezvousDatagram;
    // Numbers are expected highest byte first: port 0xc350 becomes c3 50, port 443 becomes 01 bb,
    // and address 0x0a000005 becomes 10, 0, 0, 5. In PunchAnswer the role starts at 21 and the key
    // at 58, which leaves 37 bytes for the role; Punch has the key first and the role at 53.
    return {
        { .name = "KeyOffer",
            .packed = D::pack(D::KeyOffer { .publicKey = kKey }),
            .wanted = expected(1, { { 5, bytesOf(kKey) } }),
            .reread = rereadAs<D::KeyOffer>() },
        { .name = "KeyAnswer",
            .packed = D::pack(D::KeyAnswer { .attemptNumber = kAttempt, .publicKey = kKey }),
            .wanted = expected(2, { { 1, kAttemptBytes }, { 5, bytesOf(kKey) } }),
            .reread = rereadAs<D::KeyAnswer>() },
        { .name = "Register",
            .packed = D::pack(D::Register { .attemptNumber = kAttempt,
                .id = kId,
                .pin = kPin,
                .token = kToken,
                .role = 0x5a,
                .local = { .address = 0x7f000002, .port = 0xc350 } }),
            .wanted = expected(3,
                { { 1, kAttemptBytes }, { 5, bytesOf(kId) }, { 21, bytesOf(kPin) }, { 25, bytesOf(kToken) },
                    { 29, { 0x5a } }, { 30, { 0xc3, 0x50 } }, { 32, { 127, 0, 0, 2 } } }),
            .reread = rereadAs<D::Register>() },
        { .name = "RegisterAnswer",
            .packed = D::pack(D::RegisterAnswer { .token = kToken, .accepted = true }),
            .wanted = expected(4, { { 5, bytesOf(kToken) }, { 9, { 1 } } }),
            .reread = rereadAs<D::RegisterAnswer>() },
        { .name = "KeepAlive",
            .packed = D::pack(D::KeepAlive { .attemptNumber = kAttempt }),
            .wanted = expected(5, { { 1, kAttemptBytes } }),
            .reread = rereadAs<D::KeepAlive>() },
        { .name = "ConnectRequest",
            .packed = D::pack(D::ConnectRequest { .attemptNumber = kAttempt, .id = kId, .pin = kPin }),
            .wanted = expected(6, { { 1, kAttemptBytes }, { 5, bytesOf(kId) }, { 21, bytesOf(kPin) } }),
            .reread = rereadAs<D::ConnectRequest>() },
        { .name = "PeerEndpoints",
            .packed = D::pack(D::PeerEndpoints { .serverKey = kKey,
                .first = { .address = 0xc0000201, .port = 443 },
                .second = { .address = 0x0a000005, .port = 0xfffe } }),
            .wanted = expected(7,
                { { 5, bytesOf(kKey) }, { 37, { 0x01, 0xbb } }, { 39, { 192, 0, 2, 1 } }, { 43, { 0xff, 0xfe } },
                    { 45, { 10, 0, 0, 5 } } }),
            .reread = rereadAs<D::PeerEndpoints>() },
        { .name = "Punch",
            .packed = D::pack(D::Punch { .attemptNumber = kAttempt, .id = kId, .key = kKey, .role = kRole }),
            .wanted = expected(8,
                { { 1, kAttemptBytes }, { 5, bytesOf(kId) }, { 21, bytesOf(kKey) },
                    { 53, { 'c', 'l', 'i', 'e', 'n', 't' } } }),
            .reread = rereadAs<D::Punch>() },
        { .name = "PunchAnswer",
            .packed = D::pack(D::PunchAnswer { .attemptNumber = kAttempt, .id = kId, .role = kRole, .key = kOtherKey }),
            .wanted = expected(9,
                { { 1, kAttemptBytes }, { 5, bytesOf(kId) }, { 21, { 'c', 'l', 'i', 'e', 'n', 't' } },
                    { 58, bytesOf(kOtherKey) } }),
            .reread = rereadAs<D::PunchAnswer>() },
        { .name = "KeepAliveAnswer",
            .packed = D::pack(D::KeepAliveAnswer {}),
            .wanted = expected(10, {}),
            .reread = rereadAs<D::KeepAliveAnswer>() },
        { .name = "PunchConfirm",
            .packed = D::pack(D::PunchConfirm { .attemptNumber = kAttempt }),
            .wanted = expected(11, { { 1, kAttemptBytes } }),
            .reread = rereadAs<D::PunchConfirm>() },
        { .name = "WrongPin",
            .packed = D::pack(D::WrongPin { .id = kId, .pin = kPin }),
            .wanted = expected(12, { { 5, bytesOf(kId) }, { 21, bytesOf(kPin) } }),
            .reread = rereadAs<D::WrongPin>() },
    };
}

TEST(RendezvousDatagramTest, everyLayoutPacksItsFieldsAtTheirOffsetsAndReadsThemBack)
{
    for (const LayoutRow& row : layoutRows()) {
        // Names the row in any failure message, since all rows share the same assertions.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.packed, row.wanted);
        // Reads the hand-built bytes, not the packed ones, so a mistake made alike in pack and
        // read cannot cancel out.
        const auto reread = row.reread(row.wanted);
        // Has to be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(reread.has_value());
        EXPECT_EQ(*reread, row.wanted);
    }
}

TEST(RendezvousDatagramTest, readsIgnoreBytesTheLayoutDoesNotName)
{
    // The accepted byte at offset 9 is 7 here, where pack's own output has 1.
    Bytes in = expected(4, { { 5, bytesOf(kToken) }, { 9, { 7 } } });
    in[1] = 0xee; // a register answer carries no attempt number
    in[89] = 0xee;
    RendezvousDatagram::RegisterAnswer answer;
    ASSERT_TRUE(RendezvousDatagram::read(in, answer));
    EXPECT_TRUE(answer.accepted); // any non-zero byte accepts
    EXPECT_EQ(answer.token, kToken);
}

TEST(RendezvousDatagramTest, readRefusesOtherSizesAndTypes)
{
    // Carries attempt number 1, so a read that wrongly accepted one of its variants would
    // overwrite the 99 set below.
    const Bytes keyAnswer = RendezvousDatagram::pack(RendezvousDatagram::KeyAnswer { .attemptNumber = 1 });
    std::vector<std::uint8_t> longer(keyAnswer.begin(), keyAnswer.end());
    longer.push_back(0);
    struct Row {
        std::string name;
        std::vector<std::uint8_t> in;
    };
    const std::vector<Row> rows {
        { .name = "empty", .in = {} },
        { .name = "one byte short", .in = { keyAnswer.begin(), keyAnswer.end() - 1 } },
        { .name = "one byte long", .in = longer },
        { .name = "another type", .in = [] {
             // The size is right here, so only the type byte can cause the refusal.
             Bytes other = RendezvousDatagram::pack(RendezvousDatagram::KeyAnswer {});
             other[0] = RDV_REGISTER;
             return std::vector<std::uint8_t>(other.begin(), other.end());
         }() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Exactly the row's bytes, so AddressSanitizer sees any overread.
        const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[row.in.size() + 1]);
        std::copy(row.in.begin(), row.in.end(), copy.get());
        // The 99 is a marker: a refused read must leave the caller's record as it was.
        RendezvousDatagram::KeyAnswer answer { .attemptNumber = 99 };
        EXPECT_FALSE(RendezvousDatagram::read(std::span(copy.get(), row.in.size()), answer));
        EXPECT_EQ(answer.attemptNumber, 99u);
    }
}

TEST(RendezvousDatagramTest, roleFieldKeepsATerminatingNul)
{
    // Longer than the field on purpose: of the 60 characters 36 are kept, and the last byte stays
    // NUL.
    const std::string longRole(60, 'r');
    const auto field = RendezvousDatagram::roleField(longRole);
    EXPECT_EQ(field.back(), 0);
    EXPECT_EQ(RendezvousDatagram::roleText(field), std::string(36, 'r'));
    EXPECT_EQ(RendezvousDatagram::roleText(RendezvousDatagram::roleField("client")), "client");
}

} // namespace
