/*
 * Runs transfers from the simulated system through the driver to a scripted server, and checks
 * both ends: the status, length and data the system gets, and the bytes the server received.
 * Without a script the server answers as a working device; a script replaces that with a chosen
 * payload or with silence. The table-driven tests set the script for their rows and clear any
 * stall, since rows share one device. The later tests hold transfers open to look at parking,
 * pausing, unbinding and the reuse of a port, where the order of steps matters.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostCIMessageType.h"
#include "Message.h"
#include "MessageType.h"
#include "RequestLayout.h"
#include "ScriptedUsbServer.h"
#include "SimulatedUsbHost.h"
#include "UsbSetupPacket.h"
#include "UsedDeviceRig.h"

namespace {

using Bytes = ScriptedUsbServer::Bytes;
using Answer = ScriptedUsbServer::Answer;

Bytes setupBytes(const UsbSetupPacket& setup)
{
    // Lowest byte first, as a setup packet travels: byte 0 is the low eight bits of the word and
    // byte 7 the top eight.
    Bytes bytes(8);
    const std::uint64_t word = setup.toWord();
    for (std::size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
    return bytes;
}

// The control requests that reached the server with this setup packet.
std::vector<Bytes> ctrlRequestsWith(const ScriptedUsbServer& server, const UsbSetupPacket& setup)
{
    const Bytes wanted = setupBytes(setup);
    std::vector<Bytes> out;
    // Compares just the eight setup bytes, so requests with the same setup but other data all
    // count. Callers therefore compare the number before and after a transfer.
    for (const Bytes& request : server.requests(MSG_CTRL_TRANSFER)) {
        if (std::equal(wanted.begin(), wanted.end(), request.begin() + kCtrlSetup))
            out.push_back(request);
    }
    return out;
}

class OSX11ClientDriverTransferTest : public UsedDeviceRig { };

TEST_F(OSX11ClientDriverTransferTest, bulkDataOfEverySizeComesBackByteExact)
{
    // The sizes run from a single byte to 1 MiB. The OUT transfer goes first because the device
    // hands back on IN what it was sent.
    for (const std::size_t size : { 1u, 512u, 4096u, 65536u, 1u << 20 }) {
        SCOPED_TRACE(size);
        Bytes out = pattern(size, static_cast<std::uint8_t>(size));
        const auto sent = host().transfer(address, kBulkOut, out);
        ASSERT_TRUE(sent.has_value());
        EXPECT_EQ(*sent,
            (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, static_cast<std::uint32_t>(size) }));
        Bytes in(size, 0);
        const auto received = host().transfer(address, kBulkIn, in);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received,
            (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, static_cast<std::uint32_t>(size) }));
        // Compared as a plain truth value, so a mismatch does not print up to a megabyte of bytes.
        EXPECT_TRUE(in == out);
    }
    const auto requests = server.requests(MSG_BULK_INT_TRANSFER);
    ASSERT_FALSE(requests.empty());
    // The first request is the one-byte OUT transfer, so its payload is 13 bytes of transfer
    // header and 1 of data.
    const Bytes& first = requests.front();
    EXPECT_EQ(wireField(first, kBulkEndpoint), kBulkOut);
    EXPECT_EQ(wireField(first, kBulkKind), 3u) << "bulk";
    EXPECT_EQ(wireField(first, kBulkLength), 1u);
    EXPECT_EQ(wireField(first, kPayloadLength), 13u + 1u);
    EXPECT_EQ(first.size(), kBulkData + 1);
}

TEST_F(OSX11ClientDriverTransferTest, transfersQueuedOnOneEndpointKeepTheirOrderAndTheirData)
{
    // Rung back to back, most doorbells find their endpoint busy with the
    // one before and wait behind it; each must still go out, and come back,
    // in the order rung.
    const std::size_t sizes[] = { 512, 7, 4096, 1, 65536, 300, 4096, 64 };
    std::vector<Bytes> outs;
    std::vector<Bytes> ins;
    for (const std::size_t size : sizes) {
        // The seed changes with the index, so equal sizes still differ in content: the 4096-byte
        // transfers at 2 and 6 get seeds 75 and 223, and a swap between them would show.
        outs.push_back(pattern(size, static_cast<std::uint8_t>(outs.size() * 37 + 1)));
        ins.emplace_back(size, 0);
    }
    // The device keeps what it is sent in one queue: the IN transfers go
    // once every OUT one is done.
    for (const std::uint8_t endpoint : { kBulkOut, kBulkIn }) {
        std::vector<Bytes>& buffers = endpoint == kBulkOut ? outs : ins;
        std::vector<std::shared_ptr<SimulatedTransfer>> transfers;
        // The buffers were all created before the first doorbell, since growing the vectors later
        // could move them under a running transfer.
        for (Bytes& buffer : buffers)
            transfers.push_back(host().submitTransfer(address, endpoint, buffer));
        for (std::size_t index = 0; index < transfers.size(); ++index) {
            SCOPED_TRACE(testing::Message() << "endpoint " << int { endpoint } << " transfer " << index);
            ASSERT_NE(transfers[index], nullptr);
            const auto size = static_cast<std::uint32_t>(sizes[index]);
            // Waiting in the order rung is enough here; whether the data kept its order is seen
            // when the buffers are compared below.
            EXPECT_EQ(wait(transfers[index]), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, size }));
        }
    }
    for (std::size_t index = 0; index < outs.size(); ++index)
        EXPECT_TRUE(ins[index] == outs[index]) << "transfer " << index;
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

// One control transfer, what the system should get from it and what the server should have seen.
// The defaults describe a request without OUT data that the device itself answers.
struct ControlCase {
    const char* name;
    UsbSetupPacket setup = {};
    Bytes outData = {};
    // What the server does instead of answering as the device.
    ScriptedUsbServer::Script script = {};
    SimulatedTransferResult expected = {};
    // Left empty, the buffer is not compared. A row that expects an untouched buffer has to name
    // its zeros.
    std::optional<Bytes> inData = std::nullopt; // what the buffer holds afterwards
    bool reachesServer = true;
    // The fixed part takes 16 bytes and OUT data is added to it, so the 64-byte OUT row expects
    // 80.
    std::uint32_t payloadLength = 16; // of the request on the wire
};

TEST_F(OSX11ClientDriverTransferTest, controlTransfersCarryTheirStagesAndStatus)
{
    const UsbSetupPacket getDevice = UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18);
    // The top bit of the first byte gives the direction: 0x40 sends to the device and 0xC0 reads
    // from it. Both carry 64 bytes.
    const UsbSetupPacket vendorOut { 0x40, 1, 0, 0, 64 };
    const UsbSetupPacket vendorIn { 0xC0, 1, 0, 0, 64 };
    // Builds a script that answers with the given status and data. With claimed set, the length
    // field is changed afterwards, so a reply can announce more than it holds.
    const auto replyWith = [](std::int32_t status, Bytes data, std::optional<std::uint32_t> claimed = {}) {
        // Copies what it captures, because the script runs after replyWith has returned.
        return [=](const Message& request) {
            Bytes bytes(request.bytes().begin(), request.bytes().end());
            Bytes payload = ScriptedUsbServer::ctrlReply(bytes, status, data);
            if (claimed) {
                // The length sits at bytes 12 to 15, lowest first: a claim of 18 writes 18, 0, 0,
                // 0 while just 4 data bytes follow.
                for (int i = 0; i < 4; ++i)
                    payload[12 + i] = static_cast<std::uint8_t>(*claimed >> (8 * i));
            }
            return Answer { .kind = Answer::Kind::Payload, .payload = payload };
        };
    };
    // The order of rows matters: the vendor IN row expects the 64 bytes that the vendor OUT row
    // before it left in the device.
    const std::vector<ControlCase> cases {
        { .name = "GET_DESCRIPTOR of the device fills 18 bytes",
            .setup = getDevice,
            .expected = { IOUSBHostCIMessageStatusSuccess, 18 },
            .inData = ScriptedUsbServer::deviceDescriptor() },
        { .name = "SET_CONFIGURATION has no data stage",
            .setup = { 0x00, UsbSetupPacket::kSetConfiguration, 1, 0, 0 },
            .expected = { IOUSBHostCIMessageStatusSuccess, 0 } },
        { .name = "an OUT request carries its 64 bytes",
            .setup = vendorOut,
            .outData = pattern(64, 9),
            .expected = { IOUSBHostCIMessageStatusSuccess, 0 },
            .payloadLength = 80 },
        { .name = "an IN request returns what the OUT one left",
            .setup = vendorIn,
            .expected = { IOUSBHostCIMessageStatusSuccess, 64 },
            .inData = pattern(64, 9) },
        { .name = "a stalled request with a data stage ends with stall",
            .setup = { 0x80, 0, 0, 0, 2 },
            .expected = { IOUSBHostCIMessageStatusStallError, 0 } },
        { .name = "a stalled request without data ends with stall",
            .setup = { 0x02, 1, 0, 0x81, 0 },
            .expected = { IOUSBHostCIMessageStatusStallError, 0 } },
        { .name = "SET_FEATURE to an interface is answered inside the client",
            .setup = { 0x01, 3, 0, 0x0100, 0 },
            .expected = { IOUSBHostCIMessageStatusSuccess, 0 },
            .reachesServer = false },
        { .name = "a stall after a short read keeps the bytes that came",
            .setup = { 0xC0, 2, 0, 0, 8 },
            .script = replyWith(-32, { 1, 2 }),
            .expected = { IOUSBHostCIMessageStatusStallError, 2 },
            .inData = Bytes { 1, 2, 0, 0, 0, 0, 0, 0 } },
        { .name = "a positive status is an error",
            .setup = { 0x00, UsbSetupPacket::kSetConfiguration, 1, 0, 0 },
            .script = replyWith(3, {}),
            .expected = { IOUSBHostCIMessageStatusError, 0 } },
        { .name = "ENODEV is offline",
            .setup = getDevice,
            .script = replyWith(-19, {}),
            .expected = { IOUSBHostCIMessageStatusOffline, 0 } },
        { .name = "ENOENT is endpoint stopped",
            .setup = getDevice,
            .script = replyWith(-2, {}),
            .expected = { IOUSBHostCIMessageStatusEndpointStopped, 0 } },
        { .name = "ESHUTDOWN is offline",
            .setup = getDevice,
            .script = replyWith(-108, {}),
            .expected = { IOUSBHostCIMessageStatusOffline, 0 } },
        { .name = "a reply longer than wLength is an error and copies nothing",
            .setup = { 0x80, 6, 0x0100, 0, 8 },
            .script = replyWith(0, pattern(12)),
            .expected = { IOUSBHostCIMessageStatusError, 0 },
            .inData = Bytes(8, 0) },
        { .name = "a reply claiming more than it carries is an error",
            .setup = getDevice,
            .script = replyWith(0, pattern(4), 18),
            .expected = { IOUSBHostCIMessageStatusError, 0 },
            .inData = Bytes(18, 0) },
    };
    for (const ControlCase& row : cases) {
        SCOPED_TRACE(row.name);
        // An empty script puts the ordinary device back, so a scripted reply does not reach into
        // the next row.
        server.setScript(row.script);
        // The same setup occurs in several rows and may have been sent at enumeration, so the
        // count is taken fresh for each row.
        const std::size_t before = ctrlRequestsWith(server, row.setup).size();
        // Without OUT data the buffer is wLength zeros: room for an IN reply, or empty when there
        // is no data stage.
        Bytes data = row.outData.empty() ? Bytes(row.setup.wLength, 0) : row.outData;
        const auto result = host().controlTransfer(address, row.setup, data);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, row.expected);
        // A stall halts the endpoint until the system clears it.
        if (result->status == IOUSBHostCIMessageStatusStallError) {
            // Without the reset the following rows would find endpoint 0 still halted.
            EXPECT_TRUE(host().resetEndpoint(address, 0x00));
        }
        if (row.inData) {
            EXPECT_TRUE(data == *row.inData);
        }
        const auto requests = ctrlRequestsWith(server, row.setup);
        // A request answered inside the client must leave the count alone, and there is no message
        // whose layout could be checked.
        if (!row.reachesServer) {
            EXPECT_EQ(requests.size(), before);
            continue;
        }
        ASSERT_EQ(requests.size(), before + 1);
        const Bytes& request = requests.back();
        EXPECT_EQ(wireField(request, kPayloadLength), row.payloadLength);
        // The message is a header of 33 bytes followed by the payload, so the offsets from 33 on
        // lie in the payload.
        ASSERT_EQ(request.size(), 33 + row.payloadLength);
        EXPECT_TRUE(std::equal(row.outData.begin(), row.outData.end(), request.begin() + kCtrlData));
        // The two fields cover bytes 33 to 40. Joined by OR, they give 0 only if all eight bytes
        // are zero.
        EXPECT_EQ(wireField(request, 33, 4) | wireField(request, 37, 4), 0u) << "reserved bytes";
    }
}

TEST_F(OSX11ClientDriverTransferTest, controlTransferWithoutReplyTimesOut)
{
    // Silences control requests alone; other types get the server's usual answer.
    server.setScript([](const Message& request) {
        return request.type() == MSG_CTRL_TRANSFER ? Answer { .kind = Answer::Kind::Silent, .payload = {} }
                                                   : Answer {};
    });
    Bytes data(18, 0);
    // Run once with a data stage and once without, since both forms must end in a timeout with a
    // length of 0.
    const auto withData = host().controlTransfer(
        address, UsbSetupPacket::getDescriptor(UsbSetupPacket::kDeviceDescriptor, 18), data);
    ASSERT_TRUE(withData.has_value());
    EXPECT_EQ(*withData, (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
    const auto withoutData
        = host().controlTransfer(address, { 0x00, UsbSetupPacket::kSetConfiguration, 1, 0, 0 }, {});
    ASSERT_TRUE(withoutData.has_value());
    EXPECT_EQ(*withoutData, (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
    // A request that timed out must take its record with it, or later ones would add to the count.
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
}

// One bulk reply and how it should end. By default it answers a 512-byte IN transfer, and no byte
// is expected in the buffer.
struct BulkReplyCase {
    const char* name;
    std::uint8_t endpoint = 0x81;
    std::size_t bufferSize = 512;
    // Starts with a four-byte result: a length when zero or positive, an error number when
    // negative. Any data follows it.
    Bytes reply = {}; // the reply's payload
    SimulatedTransferResult expected = {};
    // Stays 0 for the rejected replies that do carry data, since nothing of them may reach the
    // buffer.
    std::size_t copied = 0; // bytes of the reply's data in the buffer afterwards
};

TEST_F(OSX11ClientDriverTransferTest, bulkRepliesAreMappedAndBoundedByTheBuffer)
{
    // Unlike a control status, a positive result is a length here. It is checked against both the
    // buffer and the data that came: 20 into 16 bytes fails, and so does 100 with 10 bytes behind
    // it.
    const std::vector<BulkReplyCase> cases {
        { .name = "13 bytes into a 512-byte buffer",
            .reply = ScriptedUsbServer::bulkReply(13, pattern(13, 40)),
            .expected = { IOUSBHostCIMessageStatusSuccess, 13 },
            .copied = 13 },
        { .name = "a zero-length reply",
            .reply = ScriptedUsbServer::bulkReply(0),
            .expected = { IOUSBHostCIMessageStatusSuccess, 0 } },
        { .name = "ENODEV",
            .reply = ScriptedUsbServer::bulkReply(-19),
            .expected = { IOUSBHostCIMessageStatusOffline, 0 } },
        { .name = "ESHUTDOWN",
            .reply = ScriptedUsbServer::bulkReply(-108),
            .expected = { IOUSBHostCIMessageStatusOffline, 0 } },
        { .name = "ENOENT",
            .reply = ScriptedUsbServer::bulkReply(-2),
            .expected = { IOUSBHostCIMessageStatusEndpointStopped, 0 } },
        { .name = "EPIPE",
            .reply = ScriptedUsbServer::bulkReply(-32),
            .expected = { IOUSBHostCIMessageStatusStallError, 0 } },
        { .name = "EIO",
            .reply = ScriptedUsbServer::bulkReply(-5),
            .expected = { IOUSBHostCIMessageStatusError, 0 } },
        { .name = "an IN reply longer than the buffer",
            .bufferSize = 16,
            .reply = ScriptedUsbServer::bulkReply(20, pattern(20)),
            .expected = { IOUSBHostCIMessageStatusError, 0 } },
        { .name = "an IN reply claiming more than it carries",
            .reply = ScriptedUsbServer::bulkReply(100, pattern(10)),
            .expected = { IOUSBHostCIMessageStatusError, 0 } },
        { .name = "an OUT reply claiming more than was sent",
            .endpoint = 0x02,
            .bufferSize = 16,
            .reply = ScriptedUsbServer::bulkReply(17),
            .expected = { IOUSBHostCIMessageStatusError, 0 } },
        { .name = "an OUT reply of what was sent",
            .endpoint = 0x02,
            .bufferSize = 16,
            .reply = ScriptedUsbServer::bulkReply(16),
            .expected = { IOUSBHostCIMessageStatusSuccess, 16 } },
    };
    for (const BulkReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Refers to the row instead of copying it, which holds as long as the next round replaces
        // the script before its own transfer.
        server.setScript([&row](const Message&) {
            return Answer { .kind = Answer::Kind::Payload, .payload = row.reply };
        });
        // Filled with 0xEE so that a stray write shows, including one of zeros.
        const Bytes untouched(row.bufferSize, 0xEE);
        Bytes buffer = untouched;
        const auto result = host().transfer(address, row.endpoint, buffer);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, row.expected);
        if (result->status == IOUSBHostCIMessageStatusStallError) {
            // Clears the halt, because the rows after EPIPE use the same IN endpoint.
            EXPECT_TRUE(host().resetEndpoint(address, row.endpoint));
        }
        if (row.endpoint & 0x80) {
            Bytes wanted = untouched;
            // Skips the four result bytes. For the first row the buffer must hold 13 bytes of data
            // and then 499 of 0xEE.
            std::copy_n(row.reply.begin() + 4, row.copied, wanted.begin());
            EXPECT_TRUE(buffer == wanted);
        }
    }
}

// How one doorbell should look on the wire. The defaults are those of a plain bulk transfer
// without a stream.
struct WireCase {
    const char* name;
    std::uint8_t endpoint;
    std::uint16_t streamId = 0;
    std::uint8_t type = MSG_BULK_INT_TRANSFER;
    std::uint32_t kind = 3;
};

TEST_F(OSX11ClientDriverTransferTest, requestsNameTheirEndpointKindAndStream)
{
    // Stream 5 changes both the message type and the kind. A streamId of 0x0100 must not: that row
    // keeps the defaults and goes out as plain bulk.
    const std::vector<WireCase> cases {
        { .name = "bulk IN", .endpoint = 0x81 },
        { .name = "bulk OUT", .endpoint = 0x02 },
        { .name = "interrupt IN", .endpoint = 0x83, .kind = 1 },
        { .name = "stream 5", .endpoint = 0x81, .streamId = 5, .type = MSG_BULK_STREAM_TRANSFER, .kind = 5 },
        { .name = "stream bits above 23 only", .endpoint = 0x81, .streamId = 0x0100 },
    };
    // A result of 0 is valid for IN and OUT alike, so every row succeeds and just the request is
    // of interest.
    server.setScript([](const Message&) {
        return Answer { .kind = Answer::Kind::Payload, .payload = ScriptedUsbServer::bulkReply(0) };
    });
    for (const WireCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Counts requests of all types, so a row also fails if the driver sends something besides
        // its one transfer.
        const std::size_t before = server.requests().size();
        Bytes buffer = pattern(24);
        const auto transfer = host().submitTransfer(address, row.endpoint, buffer, row.streamId);
        ASSERT_NE(transfer, nullptr);
        const auto result = wait(transfer);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, IOUSBHostCIMessageStatusSuccess);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const Bytes& request = requests.back();
        // Bit 7 of the endpoint address marks IN, so 0x02 is OUT and 0x81 is IN.
        const bool out = (row.endpoint & 0x80) == 0;
        EXPECT_EQ(request[0], row.type);
        EXPECT_EQ(wireField(request, 25), ScriptedUsbServer::kAddress);
        EXPECT_EQ(wireField(request, kBulkEndpoint), row.endpoint);
        EXPECT_EQ(request[37], 0) << "reserved";
        EXPECT_EQ(wireField(request, kBulkKind), row.kind);
        EXPECT_EQ(wireField(request, kBulkLength), 24u);
        // An IN request names its length but carries no data: 13 bytes of payload, against 37 for
        // OUT.
        EXPECT_EQ(wireField(request, kPayloadLength), 13u + (out ? 24u : 0u));
        ASSERT_EQ(request.size(), kBulkData + (out ? 24u : 0u));
        // The data is compared for OUT alone; an IN request ends at kBulkData and has nothing
        // there to read.
        EXPECT_TRUE(!out || std::equal(buffer.begin(), buffer.end(), request.begin() + kBulkData));
    }
}

TEST_F(OSX11ClientDriverTransferTest, parkedInterruptTransferDoesNotHoldUpBulk)
{
    server.setScript(silentOn(kInterruptIn));
    Bytes report(8, 0);
    const auto interrupt = host().submitTransfer(address, kInterruptIn, report);
    ASSERT_NE(interrupt, nullptr);
    // The interrupt request must have reached the server first. Otherwise the bulk transfers might
    // finish before anything is parked.
    ASSERT_TRUE(server.waitForRequests(MSG_BULK_INT_TRANSFER, 1));

    Bytes out = pattern(4096);
    Bytes in(4096, 0);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 4096 }));
    EXPECT_EQ(host().transfer(address, kBulkIn, in),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 4096 }));
    EXPECT_TRUE(in == out);
    EXPECT_FALSE(resultNow(interrupt).has_value()) << "the interrupt transfer still waits";

    // The first request of this type is the interrupt one, because the bulk transfers were started
    // after it had arrived.
    server.answer(
        server.requests(MSG_BULK_INT_TRANSFER).front(), ScriptedUsbServer::bulkReply(3, { 1, 2, 3 }));
    EXPECT_EQ(wait(interrupt), (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 3 }));
    // The reply brings three bytes for a buffer of eight, and the other five keep their zeros.
    EXPECT_EQ(report, (Bytes { 1, 2, 3, 0, 0, 0, 0, 0 }));
}

TEST_F(OSX11ClientDriverTransferTest, pauseGivesUpAnUntimedBulkTransferBeforeItIsAnswered)
{
    server.setScript(silentOn(kBulkIn));
    Bytes in(512, 0);
    const auto transfer = host().submitTransfer(address, kBulkIn, in);
    ASSERT_NE(transfer, nullptr);
    // Makes sure the pause meets a transfer that is already waiting for its reply, not one still
    // queued.
    ASSERT_TRUE(server.waitForRequests(MSG_BULK_INT_TRANSFER, 1));
    EXPECT_TRUE(host().pauseEndpoint(address, kBulkIn));
    // The pause is answered only after the transfer ahead of it ended.
    EXPECT_EQ(resultNow(transfer), (SimulatedTransferResult { IOUSBHostCIMessageStatusTimeout, 0 }));
    // The record has to be gone before the late reply below is sent, or that reply would still
    // find its request.
    EXPECT_EQ(driver->pendingRequestCount(), 0u);
    // A reply that comes now reaches nobody.
    server.answer(
        server.requests(MSG_BULK_INT_TRANSFER).front(), ScriptedUsbServer::bulkReply(4, { 1, 2, 3, 4 }));
    EXPECT_EQ(in, Bytes(512, 0));

    // Puts the ordinary device back, or the IN endpoint would stay silent.
    server.setScript({});
    Bytes out = pattern(64);
    EXPECT_EQ(host().transfer(address, kBulkOut, out),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 64 }));
    // The buffer has room for 512 bytes, but the device holds just the 64 sent before, so that is
    // the length expected.
    EXPECT_EQ(host().transfer(address, kBulkIn, in),
        (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, 64 }))
        << "a doorbell after the pause starts the endpoint again";
}

TEST_F(OSX11ClientDriverTransferTest, transfersOnAnUnboundPortEndAtOnce)
{
    // The transfers behind a waiting one are served after the unbind has
    // been handled: the waiting one's reply is queued behind the unbind.
    server.setScript([](const Message& request) {
        const bool bulk = request.type() == MSG_BULK_INT_TRANSFER;
        // Byte 42 is the request code, the second byte of the setup packet, and 9 is
        // SET_CONFIGURATION. Other control requests are still answered.
        const bool setConfiguration
            = request.type() == MSG_CTRL_TRANSFER && request.read<std::uint8_t>(42) == 9;
        return bulk || setConfiguration ? Answer { .kind = Answer::Kind::Silent, .payload = {} } : Answer {};
    });
    // Long units keep the deadline of the waiting control transfer away, so that its reply ends it
    // and not a timeout.
    driver->setRequestSecond(std::chrono::milliseconds { 2000 });
    Bytes first(16, 0);
    Bytes second(16, 0);
    const auto waiting = host().submitTransfer(address, kBulkIn, first);
    // The first transfer has to be the one in flight before the second is rung, since the two are
    // expected to end differently.
    ASSERT_TRUE(server.waitForRequests(MSG_BULK_INT_TRANSFER, 1));
    const auto behind = host().submitTransfer(address, kBulkIn, second);
    const auto control
        = host().submitControl(address, { 0x00, UsbSetupPacket::kSetConfiguration, 1, 0, 0 }, {});
    const auto controlBehind
        = host().submitControl(address, { 0x00, UsbSetupPacket::kSetConfiguration, 1, 0, 0 }, {});
    ASSERT_TRUE(server.waitForRequests(MSG_CTRL_TRANSFER, 5)); // four at enumeration
    // Both doorbells are queued once a transfer rung after them is done.
    Bytes out = pattern(8);
    // Answers just the bulk OUT endpoint, whose number is read at byte 33. The transfer below can
    // then finish while the others stay held.
    server.setScript([](const Message& request) {
        return request.type() == MSG_BULK_INT_TRANSFER && request.read<std::uint32_t>(33) == 0x02
            ? Answer {}
            : Answer { .kind = Answer::Kind::Silent, .payload = {} };
    });
    ASSERT_TRUE(host().transfer(address, kBulkOut, out).has_value());

    auto unbind = Message::create(MSG_UNBIND_ACK, 4);
    unbind->setDeviceAddress(ScriptedUsbServer::kAddress);
    // The unbind must be queued before the two replies. The replies release the workers, which
    // should then find the port without its device.
    driver->queueDriverMsg(std::move(unbind), ScriptedUsbServer::kConnectionId);
    server.answer(server.requests(MSG_BULK_INT_TRANSFER).front(), ScriptedUsbServer::bulkReply(0));
    // The last control request is the held SET_CONFIGURATION; those from the enumeration came
    // before it.
    server.answer(server.requests(MSG_CTRL_TRANSFER).back(),
        ScriptedUsbServer::ctrlReply(server.requests(MSG_CTRL_TRANSFER).back(), 0));

    // The two kinds end differently: a bulk transfer on the port that lost its device reports a
    // stopped endpoint, a control transfer an error.
    EXPECT_EQ(wait(behind), (SimulatedTransferResult { IOUSBHostCIMessageStatusEndpointStopped, 0 }));
    EXPECT_EQ(wait(controlBehind), (SimulatedTransferResult { IOUSBHostCIMessageStatusError, 0 }));
    // The two are the transfer that waited and the OUT one. The transfer behind must end without a
    // request of its own.
    EXPECT_EQ(server.requests(MSG_BULK_INT_TRANSFER).size(), 2u) << "nothing more was sent";
    EXPECT_TRUE(host().waitForNoDevice(1));
}

TEST_F(OSX11ClientDriverTransferTest, aUseRightAfterTheSystemDestroyedTheDeviceFindsItsPortFree)
{
    // On a busy machine the thread that answers the device destroy can be
    // held up right after the system has taken the answer, while the
    // system goes on, the device is used again and the server's bind comes
    // in. Held up here for as long as the bind needs to take a port, or a
    // moment when the bind cannot take one yet.
    constexpr auto kHeldUp = std::chrono::milliseconds { 500 };
    // Atomic because the thread that answers the destroy sets it while the test thread reads it.
    std::atomic<bool> heldUp { false };
    // Installed before the unbind is queued, since it is the unbind that leads to the device
    // destroy.
    SimulatedUsbHost::instance().afterNextAnswer(IOUSBHostCIMessageTypeDeviceDestroy, [&] {
        heldUp = true;
        driver->queueDriverMsg(ScriptedUsbServer::bindAck(), ScriptedUsbServer::kConnectionId);
        // Ends early if the device turns up on port 2, the outcome the test rules out; otherwise
        // it holds the thread for the full 500 ms. The result is checked further down, so it is
        // dropped here.
        static_cast<void>(host().waitForDeviceOn(2, kHeldUp));
    });
    auto unbind = Message::create(MSG_UNBIND_ACK, 4);
    unbind->setDeviceAddress(ScriptedUsbServer::kAddress);
    driver->queueDriverMsg(std::move(unbind), ScriptedUsbServer::kConnectionId);

    // The second enumeration has begun once its port reset reaches the
    // server, on whichever port the bind gave the device.
    ASSERT_TRUE(server.waitForRequests(MSG_PORT_RESET, 2));
    const auto configured = host().waitForDevice(1);
    // Shows that the hook ran at all; without it the bind would never have been queued.
    EXPECT_TRUE(heldUp);
    EXPECT_EQ(configured, std::optional<std::uint8_t> { 1 }) << "the device came back on the port it left";
    EXPECT_FALSE(host().device(2).has_value());
}

} // namespace
