#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeServerProcess.h"
#include "MessageType.h"
#include "PeerSocket.h"

// The stand-in server's USB devices, driven over loopback with messages
// built by hand, as the client driver's transfers will reach it: the driver
// tests rely on these devices answering exactly as described here.
namespace {

using Bytes = std::vector<std::uint8_t>;

// The address SetUp gives the echo device; replyTo insists on it, so requests to other addresses
// are read with read().
constexpr std::uint32_t kAddress = 7;
// Failures come back as negative Linux error numbers: 19 is ENODEV, and 32 is EPIPE, which Linux
// uses for a stalled endpoint.
constexpr std::int32_t kNoDevice = -19;
constexpr std::int32_t kStall = -32;

// Begins with the highest byte and shifts it up as lower ones follow: 0x2C, 0x01 with width 2
// gives 0x012C, or 300. Width may be at most 8, and at() throws when the bytes run out.
std::uint64_t littleEndian(const Bytes& bytes, std::size_t offset, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | bytes.at(offset + static_cast<std::size_t>(i));
    return value;
}

// Goes through the unsigned 32 bit value so that the top bit becomes the sign: E0 FF FF FF is read
// as 0xFFFFFFE0 and returned as -32.
std::int32_t signed32(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(littleEndian(bytes, offset, 4)));
}

// Appends the lowest byte first, whatever the byte order of the host: 300 becomes 2C 01 00 00.
void put32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Test data that differs from block to block. Multiplying by 31 alone would repeat after 256
// bytes; the i / 251 term breaks that, so byte 0 is the seed while byte 256 is the seed plus 1.
// Data returned from a wrong offset therefore shows up.
Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 251);
    return bytes;
}

// Adds a zero high byte to each character, which is right for ASCII text only: "QV" becomes 51 00
// 56 00.
Bytes utf16(const std::string& text)
{
    Bytes bytes;
    for (const char c : text)
        bytes.insert(bytes.end(), { static_cast<std::uint8_t>(c), 0 });
    return bytes;
}

// The eight bytes that open a USB control transfer. Fields default to zero, so the test rows name
// only those that matter for a request.
struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    // Splits the 16 bit fields by hand, low byte first, as USB sends them: a length of 255 becomes
    // FF 00.
    [[nodiscard]] Bytes bytes() const
    {
        return { requestType, request, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8) };
    }
};

// The descriptor type goes in the high byte of the value and the index in the low byte, so string
// 9 (type 3) is asked for as 0x0309. The packet's own index field stays 0.
SetupPacket getDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length)
{
    return { .requestType = 0x80, .request = 6, .value = static_cast<std::uint16_t>(type << 8 | index),
        .length = length };
}

// Serves as the usual probe: its reply shows that the server has dealt with the messages sent
// before it.
constexpr SetupPacket kGetDeviceStatus { .requestType = 0x80, .request = 0, .length = 2 };

// A reply as it came off the stream.
struct Reply {
    // A type of -1 with an empty payload is what replyTo hands back when no reply came.
    int type = -1;
    std::uint64_t requestTag = 0;
    std::uint32_t deviceAddress = 0;
    Bytes payload;

    // The control reply's fields.
    [[nodiscard]] Bytes setup() const { return { payload.begin(), payload.begin() + 8 }; }
    // A control reply holds the setup packet in bytes 0 to 7, the status at 8, the actual length
    // at 12 and the data from 16 on.
    [[nodiscard]] std::int32_t controlStatus() const { return signed32(payload, 8); }
    [[nodiscard]] std::uint32_t actualLength() const { return static_cast<std::uint32_t>(littleEndian(payload, 12, 4)); }
    [[nodiscard]] Bytes controlData() const { return { payload.begin() + 16, payload.end() }; }
    // The first word of bulk, reset and bind replies: a length or a status.
    [[nodiscard]] std::int32_t word() const { return signed32(payload, 0); }
    // Whatever follows the four byte word; empty in the reply to an OUT transfer, which consists
    // of the word alone.
    [[nodiscard]] Bytes bulkData() const { return { payload.begin() + 4, payload.end() }; }
};

// Gives each test its own server process, echo device and connection, so a halt or a silenced
// request cannot leak into another test. The socket is declared after the server and is therefore
// closed before the server object goes.
class FakeUsbDevicePeerTest : public ::testing::Test {
protected:
    explicit FakeUsbDevicePeerTest(FakeServerProcess::Options options = {})
        : server(options)
    {
    }

    void SetUp() override
    {
        // These checks sit in SetUp because a fatal assertion needs a function returning void,
        // which a constructor is not. When one fails, the test body is not run.
        ASSERT_NE(server.port(), 0) << "the stand-in server did not start; is python3-lz4 installed?";
        ASSERT_TRUE(server.command("usb-device 7 echo"));
        socket = std::make_unique<PeerSocket>(PeerSocket::connectToLoopback(static_cast<std::uint16_t>(server.port())));
        ASSERT_GE(socket->fd(), 0);
    }

    // Sends one message and returns its request tag.
    std::uint64_t send(MessageType type, const Bytes& payload = {}, std::uint32_t address = kAddress,
        bool compress = false)
    {
        // Tags rise by one per message, so a later request has the greater tag. They start above
        // 32 bits, so a server that cut a tag to 32 bits would be caught.
        const std::uint64_t tag = nextTag++;
        const Bytes message = PeerSocket::message(type, payload, tag, address);
        EXPECT_TRUE(socket->write(PeerSocket::frame(message, compress)));
        return tag;
    }

    // In the request the setup packet comes after eight zero bytes and the OUT data begins at 16.
    // In the reply the packet stands at the very beginning, so the two layouts must not be mixed
    // up.
    std::uint64_t sendControl(const SetupPacket& setup, const Bytes& outData = {}, std::uint32_t address = kAddress)
    {
        Bytes payload(8, 0);
        const Bytes packet = setup.bytes();
        payload.insert(payload.end(), packet.begin(), packet.end());
        payload.insert(payload.end(), outData.begin(), outData.end());
        return send(MSG_CTRL_TRANSFER, payload, address);
    }

    // Lays out the endpoint (4 bytes), a zero byte, the kind (4) and the length (4), with OUT data
    // from byte 13. For an IN endpoint the length is the most the device may return and outData
    // stays empty; for OUT the caller passes the size of the data.
    std::uint64_t sendBulk(std::uint8_t endpoint, std::uint32_t length, const Bytes& outData = {},
        MessageType type = MSG_BULK_INT_TRANSFER, std::uint32_t kind = 3, bool compress = false)
    {
        Bytes payload;
        put32(payload, endpoint);
        payload.push_back(0);
        put32(payload, kind);
        put32(payload, length);
        payload.insert(payload.end(), outData.begin(), outData.end());
        return send(type, payload, kAddress, compress);
    }

    // The payload is only the endpoint as a 32 bit number, the same for both reset message types.
    std::uint64_t sendEndpointReset(std::uint8_t endpoint, MessageType type = MSG_ENDPOINT_RESET)
    {
        Bytes payload;
        put32(payload, endpoint);
        return send(type, payload);
    }

    // Takes the next reply whatever its tag or address. The header is 33 bytes: type at 0, an
    // eight byte tag at 17, a four byte address at 25; the rest is payload. A closed stream or a
    // shorter message gives nullopt.
    std::optional<Reply> read()
    {
        const auto frame = socket->readFrame();
        if (!frame || frame->message.size() < 33)
            return std::nullopt;
        const Bytes& m = frame->message;
        return Reply { m[0], littleEndian(m, 17, 8), static_cast<std::uint32_t>(littleEndian(m, 25, 4)),
            Bytes(m.begin() + 33, m.end()) };
    }

    // The next reply, which must answer the request with this tag.
    Reply replyTo(std::uint64_t tag)
    {
        // EXPECT is used because a function that returns a value cannot contain a fatal assertion.
        // A reply with the wrong tag is reported and still returned, so the caller's own checks go
        // on and show more of what went wrong.
        auto reply = read();
        EXPECT_TRUE(reply) << "no reply for request " << tag;
        if (!reply)
            return {};
        EXPECT_EQ(reply->requestTag, tag);
        EXPECT_EQ(reply->deviceAddress, kAddress);
        return *reply;
    }

    // Sends and waits in one step. An earlier request may stay open meanwhile, but only if it is
    // not answered first, since its tag would fail the check.
    Reply control(const SetupPacket& setup, const Bytes& outData = {}) { return replyTo(sendControl(setup, outData)); }

    FakeServerProcess server;
    std::unique_ptr<PeerSocket> socket;
    std::uint64_t nextTag = 0x1'0000'0100;
};

// What one preset must show when it is bound. The defaults describe a device with one interface
// and no class of its own, so the rows list only what differs.
struct PresetRow {
    std::string name;
    std::string preset;
    std::string setting = "";
    std::uint8_t speed = 2;
    Bytes deviceClass = { 0, 0, 0 };
    std::uint8_t interfaces = 1;
    std::uint8_t firstInterfaceClass = 0;
    bool plainMassStorage = false;
};

// The client picks out plain mass-storage devices from these same bytes:
// class 0/0/0, one configuration with one interface, of class 8.
bool looksLikePlainMassStorage(const Bytes& device, const Bytes& configuration)
{
    // In the device descriptor bytes 4 to 6 are class, subclass and protocol, and byte 17 is the
    // number of configurations. Byte 4 of the configuration is its number of interfaces.
    if (device[4] != 0 || device[5] != 0 || device[6] != 0 || device[17] != 1 || configuration[4] != 1)
        return false;
    // Each descriptor starts with its length, which leads to the next one. A length of 0 ends the
    // walk, as it would otherwise never advance, and the bound of six bytes covers the class read
    // at offset 5. The first interface descriptor, type 4, decides.
    for (std::size_t at = 0; at + 6 <= configuration.size() && configuration[at] != 0; at += configuration[at]) {
        if (configuration[at + 1] == 4)
            return configuration[at + 5] == 8;
    }
    return false;
}

TEST_F(FakeUsbDevicePeerTest, everyPresetBindsWithDescriptorsThatParseAndServesThemAgain)
{
    const std::vector<PresetRow> rows {
        { .name = "echo", .preset = "echo", .firstInterfaceClass = 0xFF },
        { .name = "storage", .preset = "storage", .firstInterfaceClass = 8, .plainMassStorage = true },
        { .name = "storage at full speed", .preset = "storage", .setting = "speed=1", .speed = 1,
            .firstInterfaceClass = 8, .plainMassStorage = true },
        { .name = "serial", .preset = "serial", .deviceClass = { 2, 0, 0 }, .interfaces = 2,
            .firstInterfaceClass = 2 },
        { .name = "video", .preset = "video", .deviceClass = { 0xEF, 2, 1 }, .interfaces = 2,
            .firstInterfaceClass = 0x0E },
        { .name = "keyboard", .preset = "keyboard", .speed = 1, .firstInterfaceClass = 3 },
        { .name = "composite", .preset = "composite", .interfaces = 2, .firstInterfaceClass = 8 },
        { .name = "hub", .preset = "hub", .deviceClass = { 9, 0, 1 }, .firstInterfaceClass = 9 },
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PresetRow& row = rows[i];
        SCOPED_TRACE(row.name);
        // Eight rows take addresses 20 to 27, so every preset gets a device of its own on the same
        // server.
        const std::uint32_t address = 20 + static_cast<std::uint32_t>(i);
        const std::string line = "usb-device " + std::to_string(address) + " " + row.preset;
        ASSERT_TRUE(server.command(row.setting.empty() ? line : line + " " + row.setting));

        const std::uint64_t useTag = send(MSG_USE_DEVICE, {}, address);
        // read() is used instead of replyTo, which would demand address 7.
        const auto bind = read();
        ASSERT_TRUE(bind);
        EXPECT_EQ(bind->type, MSG_BIND_ACK);
        EXPECT_EQ(bind->requestTag, useTag);
        EXPECT_EQ(bind->deviceAddress, address);
        // Four bytes of status and one of speed come before the device descriptor of 18 bytes and
        // a configuration of at least 9, so 32 bytes are the least that can be cut apart below.
        ASSERT_GE(bind->payload.size(), 5u + 18u + 9u);
        EXPECT_EQ(bind->word(), 1);
        EXPECT_EQ(bind->payload[4], row.speed);
        const Bytes device(bind->payload.begin() + 5, bind->payload.begin() + 23);
        const Bytes configuration(bind->payload.begin() + 23, bind->payload.end());
        EXPECT_EQ(device[0], 18);
        EXPECT_EQ(device[1], 1);
        EXPECT_EQ(Bytes(device.begin() + 4, device.begin() + 7), row.deviceClass);
        EXPECT_EQ(device[17], 1) << "one configuration";
        EXPECT_EQ(configuration[1], 2);
        // Bytes 2 and 3 of a configuration descriptor hold the length of the whole block,
        // including the interfaces and endpoints behind it.
        EXPECT_EQ(littleEndian(configuration, 2, 2), configuration.size()) << "the block is the whole configuration";
        EXPECT_EQ(configuration[4], row.interfaces);

        // Every descriptor fits the block exactly; the first interface has
        // the preset's class.
        std::size_t at = 0;
        // Stays empty until an interface is found, so a missing interface is not confused with one
        // of class 0.
        std::optional<std::uint8_t> firstClass;
        while (at < configuration.size()) {
            // Two bytes are needed for length and type, and a length of 0 would keep the loop from
            // ending.
            ASSERT_GE(configuration[at], 2) << "at " << at;
            if (configuration[at + 1] == 4 && !firstClass)
                firstClass = configuration.at(at + 5);
            at += configuration[at];
        }
        EXPECT_EQ(at, configuration.size());
        EXPECT_EQ(firstClass, row.firstInterfaceClass);
        EXPECT_EQ(looksLikePlainMassStorage(device, configuration), row.plainMassStorage);

        // The same descriptors on request, never longer than asked.
        const auto descriptor = [&](std::uint8_t type, std::uint8_t index, std::uint16_t length) {
            // Does the work of control() for another address, checking tag and address itself.
            // Being a lambda with a result it can only use EXPECT, and it returns no bytes when
            // the reply is missing.
            const std::uint64_t tag = sendControl(getDescriptor(type, index, length), {}, address);
            const auto reply = read();
            EXPECT_TRUE(reply && reply->type == MSG_CTRL_TRANSFER_ACK && reply->requestTag == tag
                && reply->deviceAddress == address);
            if (!reply)
                return Bytes {};
            EXPECT_EQ(reply->setup(), getDescriptor(type, index, length).bytes());
            EXPECT_EQ(reply->controlStatus(), 0);
            EXPECT_EQ(reply->actualLength(), reply->controlData().size());
            return reply->controlData();
        };
        EXPECT_EQ(descriptor(1, 0, 18), device);
        // Asking for 8 of 18 bytes, or 9 of a longer configuration, must give just the beginning,
        // while 0xFFFF must give what exists and no padding.
        EXPECT_EQ(descriptor(1, 0, 8), Bytes(device.begin(), device.begin() + 8));
        EXPECT_EQ(descriptor(2, 0, 9), Bytes(configuration.begin(), configuration.begin() + 9));
        EXPECT_EQ(descriptor(2, 0, 0xFFFF), configuration);
        // String 0 lists the languages: 4 bytes long, type 3, and then 0x0409, US English, low
        // byte first.
        EXPECT_EQ(descriptor(3, 0, 255), (Bytes { 4, 3, 0x09, 0x04 }));
        Bytes serial { 0, 3 };
        // For address 20 the text is "QV20", which takes 8 bytes, so with length and type the
        // descriptor is 10 bytes long.
        const Bytes text = utf16("QV" + std::to_string(address));
        serial.insert(serial.end(), text.begin(), text.end());
        serial[0] = static_cast<std::uint8_t>(serial.size());
        // Byte 16 of the device descriptor is the index of its serial number string.
        EXPECT_EQ(descriptor(3, device[16], 255), serial);
    }
    // The last row, the hub, has address 27.
    EXPECT_TRUE(server.waitForLine("USB 27 BOUND"));
}

// One request with the reply it must get. Status defaults to success and both data parts to empty,
// so a stall row needs only its status and expects no data.
struct ControlRow {
    std::string name;
    SetupPacket setup;
    Bytes outData = {};
    std::int32_t status = 0;
    Bytes inData = {};
};

// One device through a sequence of requests; later rows see what earlier
// ones left (stored vendor data, the configuration chosen).
TEST_F(FakeUsbDevicePeerTest, controlRequestsCarryBothDataStagesAndStallWhatTheDeviceDoesNotKnow)
{
    const Bytes stored = pattern(40, 3);
    const std::vector<ControlRow> rows {
        { .name = "vendor OUT stores its data", .setup = { .requestType = 0x40, .request = 1, .length = 40 },
            .outData = stored },
        { .name = "vendor IN returns it byte for byte",
            .setup = { .requestType = 0xC0, .request = 1, .length = 64 }, .inData = stored },
        { .name = "vendor IN shorter than the data gets wLength bytes",
            .setup = { .requestType = 0xC0, .request = 1, .length = 7 },
            .inData = Bytes(stored.begin(), stored.begin() + 7) },
        { .name = "set address is accepted", .setup = { .requestType = 0x00, .request = 5, .value = 3 } },
        { .name = "unconfigured at first", .setup = { .requestType = 0x80, .request = 8, .length = 1 },
            .inData = { 0 } },
        { .name = "set configuration 1", .setup = { .requestType = 0x00, .request = 9, .value = 1 } },
        { .name = "get configuration says 1", .setup = { .requestType = 0x80, .request = 8, .length = 1 },
            .inData = { 1 } },
        { .name = "a configuration that does not exist stalls",
            .setup = { .requestType = 0x00, .request = 9, .value = 2 }, .status = kStall },
        { .name = "set interface 0 to its only setting", .setup = { .requestType = 0x01, .request = 11 } },
        { .name = "an alternate setting that does not exist stalls",
            .setup = { .requestType = 0x01, .request = 11, .value = 1 }, .status = kStall },
        { .name = "get interface", .setup = { .requestType = 0x81, .request = 10, .length = 1 }, .inData = { 0 } },
        { .name = "device status", .setup = kGetDeviceStatus, .inData = { 0, 0 } },
        { .name = "halt an endpoint", .setup = { .requestType = 0x02, .request = 3, .index = 0x81 } },
        { .name = "endpoint status shows the halt",
            .setup = { .requestType = 0x82, .request = 0, .index = 0x81, .length = 2 }, .inData = { 1, 0 } },
        { .name = "clear the halt", .setup = { .requestType = 0x02, .request = 1, .index = 0x81 } },
        { .name = "endpoint status shows it cleared",
            .setup = { .requestType = 0x82, .request = 0, .index = 0x81, .length = 2 }, .inData = { 0, 0 } },
        { .name = "an unknown standard request stalls", .setup = { .requestType = 0x80, .request = 0x33, .length = 4 },
            .status = kStall },
        { .name = "an unknown vendor request stalls", .setup = { .requestType = 0xC0, .request = 2, .length = 4 },
            .status = kStall },
        { .name = "a string the device lacks stalls", .setup = getDescriptor(3, 9, 255), .status = kStall },
        { .name = "the control endpoint works on after a stall", .setup = kGetDeviceStatus, .inData = { 0, 0 } },
    };
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Reply reply = control(row.setup, row.outData);
        EXPECT_EQ(reply.type, MSG_CTRL_TRANSFER_ACK);
        ASSERT_GE(reply.payload.size(), 16u);
        EXPECT_EQ(reply.setup(), row.setup.bytes());
        EXPECT_EQ(reply.controlStatus(), row.status);
        // The top bit of the request type means that data flows from the device to the host.
        const bool in = (row.setup.requestType & 0x80) != 0;
        // For IN the length counts the bytes returned: 40 when 64 are asked for but 40 are stored.
        // For OUT it counts the bytes taken, 40 for the vendor write, and a stalled request counts
        // 0.
        EXPECT_EQ(reply.actualLength(), in ? row.inData.size() : (row.status == 0 ? row.outData.size() : 0));
        EXPECT_EQ(reply.controlData(), row.inData);
    }
}

// One block of data to send out and the requests that fetch it back. Type, kind and compression
// apply to the trip out; the reads use the same type and kind but are not compressed.
struct BulkRow {
    std::string name;
    std::size_t size;
    std::vector<std::uint32_t> reads; // the IN lengths asked for, in turn
    MessageType type = MSG_BULK_INT_TRANSFER;
    std::uint32_t kind = 3;
    bool compress = false;
};

TEST_F(FakeUsbDevicePeerTest, bulkOutDataComesBackOnBulkInByteForByte)
{
    // The row read in pieces asks for 300, 300 and 1024 of 1000 bytes, so the last read returns
    // the remaining 400 instead of waiting for more.
    const std::vector<BulkRow> rows {
        { .name = "512 bytes", .size = 512, .reads = { 512 } },
        { .name = "64 KiB", .size = 64 << 10, .reads = { 64 << 10 } },
        { .name = "1 MiB, compressed on the way out", .size = 1 << 20, .reads = { 1 << 20 }, .compress = true },
        { .name = "asked for in pieces", .size = 1000, .reads = { 300, 300, 1024 } },
        { .name = "on a stream", .size = 4096, .reads = { 4096 }, .type = MSG_BULK_STREAM_TRANSFER, .kind = 5 },
    };
    for (const BulkRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the low byte of the size becomes the seed: 1000 gives 232, and the sizes that are
        // multiples of 256 give 0.
        const Bytes data = pattern(row.size, static_cast<std::uint8_t>(row.size));
        const Reply taken
            = replyTo(sendBulk(0x02, static_cast<std::uint32_t>(data.size()), data, row.type, row.kind, row.compress));
        EXPECT_EQ(taken.type, MSG_BULK_INT_TRANSFER_ACK);
        // An OUT transfer is answered with the count alone, not with its data.
        EXPECT_EQ(taken.payload.size(), 4u);
        EXPECT_EQ(taken.word(), static_cast<std::int32_t>(data.size()));

        Bytes back;
        for (const std::uint32_t length : row.reads) {
            const Reply reply = replyTo(sendBulk(0x81, length, {}, row.type, row.kind));
            EXPECT_EQ(reply.type, MSG_BULK_INT_TRANSFER_ACK);
            const Bytes piece = reply.bulkData();
            // The word must agree with the bytes that came, and a device must not return more than
            // was asked for.
            EXPECT_EQ(reply.word(), static_cast<std::int32_t>(piece.size()));
            EXPECT_LE(piece.size(), length);
            back.insert(back.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(back, data);
    }
}

// A transfer the device does not answer yet is shown by a later request
// being answered first; no clock is involved.
TEST_F(FakeUsbDevicePeerTest, inTransfersWaitForTheirDataAsOnARealDevice)
{
    // Bulk IN with nothing queued waits for OUT data.
    const std::uint64_t bulkIn = sendBulk(0x81, 512);
    // Had the bulk IN been answered already, its tag would arrive here instead and replyTo would
    // report it.
    EXPECT_EQ(control(kGetDeviceStatus).controlStatus(), 0);
    const Bytes data = pattern(100, 9);
    const std::uint64_t out = sendBulk(0x02, 100, data);
    std::map<std::uint64_t, Reply> replies;
    // The OUT data completes the waiting IN as well. The two replies are collected by tag because
    // this test leaves their order open.
    for (int i = 0; i < 2; ++i) {
        auto reply = read();
        ASSERT_TRUE(reply);
        replies[reply->requestTag] = *reply;
    }
    // Checked before the lookups below, because operator[] on a missing tag would quietly insert
    // an empty reply.
    ASSERT_TRUE(replies.contains(out) && replies.contains(bulkIn));
    EXPECT_EQ(replies[out].word(), 100);
    EXPECT_EQ(replies[bulkIn].word(), 100);
    EXPECT_EQ(replies[bulkIn].bulkData(), data);

    // Interrupt IN takes a queued report, cut to the length asked for...
    ASSERT_TRUE(server.command("usb-interrupt 7 0102030405"));
    Reply report = replyTo(sendBulk(0x83, 3, {}, MSG_BULK_INT_TRANSFER, 1));
    EXPECT_EQ(report.word(), 3);
    EXPECT_EQ(report.bulkData(), (Bytes { 1, 2, 3 }));

    // ...or waits for the next one.
    const std::uint64_t interruptIn = sendBulk(0x83, 64, {}, MSG_BULK_INT_TRANSFER, 1);
    // The status reply comes first, so the interrupt transfer is still waiting. This also shows
    // that the two bytes cut from the last report were dropped and not kept for the next request.
    EXPECT_EQ(control(kGetDeviceStatus).controlStatus(), 0);
    ASSERT_TRUE(server.command("usb-interrupt 7 a0a1"));
    report = replyTo(interruptIn);
    EXPECT_EQ(report.word(), 2);
    EXPECT_EQ(report.bulkData(), (Bytes { 0xA0, 0xA1 }));
}

// One endpoint to halt and one way to free it; resetType matters only when the halt is cleared by
// a reset message.
struct StallRow {
    std::string name;
    std::uint8_t endpoint;
    bool clearedByRequest; // CLEAR_FEATURE(ENDPOINT_HALT) rather than an endpoint reset
    MessageType resetType = MSG_ENDPOINT_RESET;
};

TEST_F(FakeUsbDevicePeerTest, aStalledEndpointFailsEveryTransferUntilItsHaltIsCleared)
{
    const std::vector<StallRow> rows {
        { .name = "bulk IN, endpoint reset", .endpoint = 0x81, .clearedByRequest = false },
        { .name = "bulk OUT, clear feature", .endpoint = 0x02, .clearedByRequest = true },
        { .name = "interrupt IN, newer endpoint reset", .endpoint = 0x83, .clearedByRequest = false,
            .resetType = MSG_ENDPOINT_RESET_V2 },
        { .name = "control endpoint, endpoint reset", .endpoint = 0x00, .clearedByRequest = false },
        { .name = "control endpoint, clear feature", .endpoint = 0x00, .clearedByRequest = true },
    };
    const Bytes data = pattern(16, 1);
    // One transfer on the endpoint, with something to read back for IN.
    const auto transfer = [&](std::uint8_t endpoint) {
        // A control transfer yields its status and the others their word, which is a byte count or
        // an error. Either way -32 means stalled and nothing below 0 counts as success.
        if (endpoint == 0)
            return control(kGetDeviceStatus).controlStatus();
        // An interrupt endpoint gets its data from a report pushed by the server, here one zero
        // byte. The bulk IN endpoint returns what was written to 0x02, so 16 bytes are sent there
        // first.
        if (endpoint == 0x83) {
            EXPECT_TRUE(server.command("usb-interrupt 7 00"));
        } else if (endpoint & 0x80) {
            EXPECT_EQ(replyTo(sendBulk(0x02, 16, data)).word(), 16);
        }
        // A stalled IN leaves its data queued; the next IN finds it, so none
        // of these waits.
        return replyTo(sendBulk(endpoint, 16, endpoint & 0x80 ? Bytes {} : data)).word();
    };
    for (const StallRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(server.command("usb-stall 7 " + std::to_string(row.endpoint)));
        EXPECT_EQ(transfer(row.endpoint), kStall);
        // A second try must fail too, because reporting a stall does not clear it.
        EXPECT_EQ(transfer(row.endpoint), kStall) << "the halt stays";
        if (row.clearedByRequest) {
            // This covers endpoint 0 as well, where the request that clears the halt must get
            // through although other control requests stall.
            EXPECT_EQ(control({ .requestType = 0x02, .request = 1, .index = row.endpoint }).controlStatus(), 0);
        } else {
            const Reply reset = replyTo(sendEndpointReset(row.endpoint, row.resetType));
            EXPECT_EQ(reset.type, MSG_ENDPOINT_RESET_ACK);
            EXPECT_EQ(reset.word(), 0);
        }
        // Success is 0 for the control endpoint and a byte count for the others, so the test
        // accepts whatever is not negative.
        EXPECT_GE(transfer(row.endpoint), 0);
    }
    // The server prints the endpoint in hex, although the stall command above passes it in
    // decimal.
    EXPECT_TRUE(server.waitForLine("USB 7 ENDPOINT-RESET 0x83"));
}

// Pairs a request that is to be ignored with one that is still answered. The probe has to use
// something the row does not silence: bulk OUT when control is silent, a control request
// otherwise.
struct SilentRow {
    std::string name;
    std::string what;
    std::function<std::uint64_t()> silenced; // sends the request that gets no answer
    std::function<std::uint64_t()> probe; // sends one that is answered
};

TEST_F(FakeUsbDevicePeerTest, silencedRequestsAreRecordedButNeverAnswered)
{
    const auto status = [this] { return sendControl(kGetDeviceStatus); };
    const auto bulkOut = [this] { return sendBulk(0x02, 4, { 1, 2, 3, 4 }); };
    const std::vector<SilentRow> rows {
        { .name = "control", .what = "ctrl", .silenced = status, .probe = bulkOut },
        { .name = "control as endpoint 0", .what = "0", .silenced = status, .probe = bulkOut },
        { .name = "port reset", .what = "reset", .silenced = [this] { return send(MSG_PORT_RESET); },
            .probe = status },
        { .name = "endpoint reset", .what = "ep-reset", .silenced = [this] { return sendEndpointReset(0x81); },
            .probe = status },
        { .name = "one bulk endpoint", .what = "0x02", .silenced = bulkOut, .probe = status },
    };
    for (const SilentRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(server.command("usb-silent 7 " + row.what + " on"));
        const std::uint64_t silenced = row.silenced();
        const std::uint64_t probe = row.probe();
        // Both requests went out in order on one stream, so an answer to the silenced one would
        // come first and fail the tag check.
        EXPECT_EQ(replyTo(probe).requestTag, probe) << "the silenced request was answered";
        ASSERT_TRUE(server.command("usb-silent 7 " + row.what + " off"));
        const std::uint64_t again = row.silenced();
        EXPECT_GT(again, silenced);
        // The repeated request must be the next one answered. That shows the device replies again
        // and that the ignored request is not answered late.
        replyTo(again);
    }

    // Messages for an address that no device has stay unanswered too, and
    // every request is still printed as a FRAME line.
    const std::uint64_t elsewhere = sendControl(kGetDeviceStatus, {}, kAddress + 1);
    // Address 8 has no device. The reply to this request, sent second, must be the first to
    // arrive.
    const std::uint64_t here = sendControl(kGetDeviceStatus);
    EXPECT_GT(here, elsewhere);
    replyTo(here);
    EXPECT_TRUE(server.findFrame(MSG_PORT_RESET));
    EXPECT_TRUE(server.findFrame(MSG_CTRL_TRANSFER));
}

TEST_F(FakeUsbDevicePeerTest, aVanishedDeviceFailsWaitingAndNewTransfersWithNoSuchDevice)
{
    // Left waiting on purpose: the echo device has no data yet, and the status reply on the next
    // line confirms that the transfer is still open.
    const std::uint64_t waiting = sendBulk(0x81, 512);
    EXPECT_EQ(control(kGetDeviceStatus).controlStatus(), 0);
    ASSERT_TRUE(server.command("usb-gone 7"));
    // The removal itself completes the open transfer; the client sends nothing more to get this
    // reply.
    const Reply failed = replyTo(waiting);
    EXPECT_EQ(failed.type, MSG_BULK_INT_TRANSFER_ACK);
    EXPECT_EQ(failed.word(), kNoDevice);

    // Once the device is gone, each kind of request tried here is answered with an error instead
    // of being ignored, so a client is not left waiting.
    EXPECT_EQ(control(kGetDeviceStatus).controlStatus(), kNoDevice);
    EXPECT_EQ(control(kGetDeviceStatus).actualLength(), 0u);
    EXPECT_EQ(replyTo(sendBulk(0x02, 4, { 1, 2, 3, 4 })).word(), kNoDevice);
    EXPECT_EQ(replyTo(sendBulk(0x81, 4, {}, MSG_BULK_STREAM_TRANSFER, 2)).word(), kNoDevice);
    EXPECT_EQ(replyTo(send(MSG_PORT_RESET)).word(), kNoDevice);
}

TEST_F(FakeUsbDevicePeerTest, useResetAndStopUsingFollowTheDeviceLifecycle)
{
    // The echo device was set up without a password, and a use request that carries 32 bytes is
    // bound all the same.
    const Bytes password(32, 'a');
    Reply bind = replyTo(send(MSG_USE_DEVICE_WITH_PASSWORD, password));
    EXPECT_EQ(bind.type, MSG_BIND_ACK);
    EXPECT_EQ(bind.word(), 1);
    bind = replyTo(send(MSG_USE_DEVICE));
    EXPECT_EQ(bind.word(), 1) << "a second use while bound is answered as bound again";
    EXPECT_TRUE(server.waitForLine("USB 7 BOUND"));

    Reply reset = replyTo(send(MSG_PORT_RESET));
    EXPECT_EQ(reset.type, MSG_PORT_RESET_ACK);
    EXPECT_EQ(reset.word(), 0);
    // Sets the status that the next port reset reports. The newer reset message is acknowledged
    // with the same reply type as the older one.
    ASSERT_TRUE(server.command("usb-reset-status 7 -71"));
    reset = replyTo(send(MSG_PORT_RESET_V2));
    EXPECT_EQ(reset.type, MSG_PORT_RESET_ACK);
    EXPECT_EQ(reset.word(), -71);
    EXPECT_TRUE(server.waitForLine("USB 7 PORT-RESET"));

    // Data queued, a halt and a waiting transfer end with the binding.
    EXPECT_EQ(replyTo(sendBulk(0x02, 4, { 1, 2, 3, 4 })).word(), 4);
    const std::uint64_t waiting = sendBulk(0x83, 8, {}, MSG_BULK_INT_TRANSFER, 1);
    ASSERT_TRUE(server.command("usb-stall 7 0x02"));
    // The interrupt transfer above is still open. Its reply would arrive ahead of the unbind
    // acknowledgement if unbinding completed it, so this line shows it is dropped silently.
    const Reply unbind = replyTo(send(MSG_STOP_USING_DEVICE));
    EXPECT_EQ(unbind.type, MSG_UNBIND_ACK);
    EXPECT_EQ(unbind.word(), 0);
    EXPECT_TRUE(server.waitForLine("USB 7 UNBOUND"));

    EXPECT_EQ(replyTo(send(MSG_USE_DEVICE)).word(), 1);
    // Sent after the new bind to see whether the four bytes written before it survived; if so,
    // this transfer would be answered at once.
    const std::uint64_t bulkIn = sendBulk(0x81, 4);
    ASSERT_TRUE(server.command("usb-interrupt 7 55"));
    // Neither the dropped interrupt transfer nor the emptied FIFO answers;
    // the report waits for the next interrupt transfer, and OUT works again.
    const std::uint64_t out = sendBulk(0x02, 2, { 9, 8 });
    // This reply must come before any other. Bytes left from the first binding would have answered
    // bulkIn earlier, a surviving interrupt transfer would have taken the report, and a surviving
    // halt would give -32 instead of 2.
    EXPECT_EQ(replyTo(out).word(), 2);
    // Only the two new bytes arrive, with nothing of 1, 2, 3, 4 in front of them.
    const Reply data = replyTo(bulkIn);
    EXPECT_EQ(data.bulkData(), (Bytes { 9, 8 }));
    const Reply report = replyTo(sendBulk(0x83, 8, {}, MSG_BULK_INT_TRANSFER, 1));
    EXPECT_NE(report.requestTag, waiting);
    EXPECT_EQ(report.bulkData(), (Bytes { 0x55 }));
}

// Benchmarks push many thousands of transfers: with the option the server
// prints and keeps none of them, while the rest of its traffic is recorded
// as before.
class FakeUsbDeviceQuietPeerTest : public FakeUsbDevicePeerTest {
protected:
    // Only the server's command line differs; the echo device, the socket and the helpers come
    // from the base fixture.
    FakeUsbDeviceQuietPeerTest()
        : FakeUsbDevicePeerTest({ .extraArguments = { "--quiet-transfers" } })
    {
    }
};

TEST_F(FakeUsbDeviceQuietPeerTest, transfersLeaveNoFrameLinesWhenTheServerIsToldToBeQuiet)
{
    EXPECT_EQ(replyTo(send(MSG_USE_DEVICE)).word(), 1);
    // Fifty rounds of bulk OUT, bulk IN and control make 150 transfers that are answered in full
    // but must not show up in the output.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(replyTo(sendBulk(0x02, 64, pattern(64, 7))).word(), 64);
        EXPECT_EQ(replyTo(sendBulk(0x81, 64)).word(), 64);
        EXPECT_EQ(control(kGetDeviceStatus).controlStatus(), 0);
    }
    EXPECT_EQ(replyTo(send(MSG_STOP_USING_DEVICE)).word(), 0);
    // command() returns only after the server has confirmed it, so the dumped lines are in the
    // output when frames() parses it.
    ASSERT_TRUE(server.command("dump-received"));
    const auto frames = server.frames();
    // Two messages remain, and each appears twice: once printed on arrival and once in the dump.
    ASSERT_EQ(frames.size(), 4u) << "use and stop using, printed on arrival and dumped";
    for (const auto& frame : frames)
        EXPECT_TRUE(frame.type == MSG_USE_DEVICE || frame.type == MSG_STOP_USING_DEVICE) << frame.type;
}

} // namespace
