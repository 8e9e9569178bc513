/*
 * Runs a Python echo server as a child process and lets a Connection exchange messages with it
 * over a loopback socket, so that each side checks the other's framing. The peer's first line
 * gives the port; after that the test queues every row before it reads anything back. For each row
 * it then expects one FRAME line on the peer's output and two echoes in the receive queue, both in
 * sending order. At the end it closes the socket, expects the peer to exit with 0 and looks
 * through the captured log.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring> // for std::strlen
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Connection.h"
#include "FakeApplication.h"
#include "LogCapture.h"
#include "Message.h"
#include "PeerSocket.h"
#include "PythonPeer.h"
#include "TestPayloads.h"
#include "TestSocketTransport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bounds each single wait, not the whole test: a silent peer fails the step that waits for it.
constexpr auto kLimit = std::chrono::seconds { 20 };

struct Sent {
    std::string name;
    MessageType type;
    // Must be at least 33, because the payload length is computed as size - 33 in unsigned
    // arithmetic.
    std::uint32_t size; // in all, header included
    bool compressible;
    bool compressed; // how the client should frame it at the default limit
};

// The peer decodes what the client framed and reports each message's fields
// and framing; it sends each one back raw and compressed, and the client must
// read both back byte for byte.
TEST(FramingPeerTest, aPeerWrittenFromTheWireDescriptionAndTheClientUnderstandEachOther)
{
    // The limit counts the header: 384 bytes in all (351 of payload) go raw although they would
    // compress, 385 are compressed. Random bytes are far above the limit and still expected raw.
    const std::vector<Sent> rows {
        { "a bare header", MSG_PING, 33, true, false },
        { "exactly the limit", MSG_CUSTOM_COMMAND, 384, true, false },
        { "one byte over the limit", MSG_CUSTOM_COMMAND, 385, true, true },
        { "4 KiB of random bytes", MSG_REMOTE_EXEC, 4096, false, false },
        { "64 KiB of text", MSG_DEVICE_EVENT, 65536, true, true },
        { "1 MiB of random bytes", MSG_BULK_INT_TRANSFER, 1 << 20, false, false },
        { "1 MiB of text", MSG_BULK_INT_TRANSFER, 1 << 20, true, true },
    };

    LogCapture log;
    PythonPeer peer(QV_PEER_DIR "/fake_server.py", { "--echo", "both" });
    ASSERT_TRUE(peer.started());
    const auto portLine = peer.readLine(kLimit);
    ASSERT_TRUE(portLine) << "the peer did not start; is python3-lz4 installed?";
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(portLine->c_str(), "PORT %u", &port), 1) << *portLine;
    const int fd = PeerSocket::connectToLoopback(static_cast<std::uint16_t>(port));
    ASSERT_GE(fd, 0);

    FakeApplication application;
    auto transport = std::make_unique<TestSocketTransport>(application, fd);
    // Taken before ownership moves into the connection, since the test closes the socket through
    // it at the end.
    TestSocketTransport& socket = *transport;
    Connection connection(12, "", std::move(transport), nullptr, application);
    connection.startTransferThreads();

    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Sent& row = rows[i];
        auto message = Message::create(row.type, row.size - 33);
        // Tag and address have their top bit set, so a peer that read them as signed or narrower
        // would print another number. Adding the row index tells the messages apart if their order
        // changes.
        message->setRequestTag(0xF00D000000000000u + i);
        message->setDeviceAddress(0xFFFFFF00u + static_cast<std::uint32_t>(i));
        const Bytes payload = row.compressible ? compressibleBytes(row.size - 33, static_cast<std::uint32_t>(i))
                                               : randomBytes(row.size - 33, static_cast<std::uint32_t>(i));
        std::copy(payload.begin(), payload.end(), message->payload().begin());
        // The copy has to be made here, because queueMessage takes the message away.
        sent.emplace_back(message->bytes().begin(), message->bytes().end());
        connection.queueMessage(std::move(message));
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto line = peer.readLine(kLimit);
        ASSERT_TRUE(line);
        char expected[256];
        std::snprintf(expected, sizeof expected,
            "FRAME type=%d requestTag=%" PRIu64 " deviceAddress=%u payloadLength=%u compressedSize=", rows[i].type,
            0xF00D000000000000u + i, 0xFFFFFF00u + static_cast<unsigned>(i), rows[i].size - 33);
        // The line must begin with the expected text. That text stops at "compressedSize=", whose
        // value the test can't predict, so the two sizes are scanned from there.
        ASSERT_EQ(line->rfind(expected, 0), 0u) << *line;
        unsigned compressedSize = 0;
        unsigned uncompressedSize = 0;
        ASSERT_EQ(std::sscanf(line->c_str() + std::strlen(expected), "%u uncompressedSize=%u", &compressedSize,
                      &uncompressedSize),
            2)
            << *line;
        // A compressedSize of 0 marks a raw frame; uncompressedSize is the whole message with its
        // header, so 385 and not 352 for the third row.
        EXPECT_EQ(compressedSize != 0, rows[i].compressed) << *line;
        EXPECT_EQ(uncompressedSize, rows[i].size);

        for (const char* echo : { "raw echo", "compressed echo" }) {
            SCOPED_TRACE(echo);
            auto taken = connection.receiveQueue().popFor(kLimit);
            // Fatal on a time-out and on an entry without a message, as the next line dereferences
            // both.
            ASSERT_TRUE(taken && taken->item);
            const Message& back = *taken->item;
            EXPECT_TRUE(Bytes(back.bytes().begin(), back.bytes().end()) == sent[i]);
        }
    }

    // Closing our end is a clean end of the stream for the peer.
    socket.close();
    connection.stopReceiveThread();
    connection.stopSendThread();
    EXPECT_EQ(peer.waitExit(kLimit), 0);
    // At most the receive thread's report of our own close.
    const auto texts = log.texts();
    // No line at all passes too, but any other text fails, so an error logged during the exchange
    // also shows up here.
    EXPECT_LE(texts.size(), 1u);
    for (const std::string& text : texts)
        EXPECT_EQ(text, "Connection 12 remotely disconnected gracefully (rx)");
}

} // namespace
