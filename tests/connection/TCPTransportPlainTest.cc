/*
 * Runs TCPTransport without TLS over real loopback sockets: connecting, moving bytes both ways,
 * naming the peer, taking over an accepted socket, closing under a blocked call, and the texts of
 * failed connects. Outgoing transports start with descriptor -1 and need connect() before they
 * carry data, while an accepted descriptor makes a transport that is connected from the start.
 * Calls expected to block run on a second thread that hands its result back through a promise, so
 * the main thread can wait with a limit. Peer names depend on the state of the Connection that
 * owns the transport.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring> // for std::strerror
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Connection.h"
#include "FakeApplication.h"
#include "LoopbackListener.h"
#include "RefusingPort.h"
#include "TCPTransport.h"
#include "WaitUntilStalled.h"
#include "WxLoopTest.h"

namespace {

using namespace std::chrono_literals;

// Bounds the waits for helper threads and for the reset further down. It is a limit and not a
// delay: a passing test goes on as soon as the result is there.
constexpr auto kThreadLimit = 10s;

// Longer than one DNS label may be, so the resolver refuses the name
// without asking any server.
const std::string kUnresolvableLabel(70, 'q');

// GoogleTest builds a new fixture object for each test, so the application starts fresh every
// time. The signal disposition set in SetUp() belongs to the whole process and stays in force
// afterwards.
class TCPTransportPlainTest : public WxLoopTest {
protected:
    void SetUp() override
    {
        WxLoopTest::SetUp();
        // As the application does at start-up: a write to a closed stream
        // must come back as an error.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // The descriptor -1 makes a transport that is still to be connected, and the final false
    // leaves TLS out. The transport gets a pointer to the fixture's application; a transport local
    // to a test body is gone before the fixture is.
    std::unique_ptr<TCPTransport> outgoing(const wxString& host, std::int32_t port)
    {
        return std::make_unique<TCPTransport>(-1, &application, host, port, false);
    }

    FakeApplication application;
};

// Collects length bytes however the stream splits them. At the end of the stream or on an error it
// returns the shorter text it has, so the caller's comparison fails and shows what did arrive.
std::string receiveExactly(int fd, std::size_t length)
{
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t part = ::recv(fd, bytes.data() + got, length - got, 0);
        if (part <= 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    // Cuts off the zero bytes that were not filled: if 5 of 12 bytes came, the result has size 5.
    bytes.resize(got);
    return bytes;
}

TEST_F(TCPTransportPlainTest, connectsToALoopbackListenerAndMovesBytesBothWays)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    auto transport = outgoing("127.0.0.1", listener.port());
    ASSERT_TRUE(transport->isClosed()) << "an outgoing transport must still be connected";

    ASSERT_EQ(transport->connect(), "");
    EXPECT_FALSE(transport->isClosed());
    // The system completes the connection from the listener's backlog, so connect() could return
    // before this accept, all on one thread.
    ScopedFd server = listener.accept();
    ASSERT_NE(server.get(), -1);

    const std::string upstream = "hello server";
    ASSERT_EQ(transport->send(upstream.data(), static_cast<std::uint32_t>(upstream.size()), false),
        static_cast<std::int32_t>(upstream.size()));
    EXPECT_EQ(receiveExactly(server.get(), upstream.size()), upstream);

    // The server's answer arrives in two pieces; one receive waits for the
    // whole length.
    ASSERT_EQ(::send(server.get(), "hello ", 6, 0), 6);
    std::promise<std::string> received;
    // The two pieces of 6 bytes fill the buffer of 12 exactly. A recv that returned after the
    // first piece would give "hello " and fail the comparison below.
    std::thread reader([&] {
        char buffer[12] = {};
        const std::int32_t got = transport->recv(buffer, sizeof buffer);
        // A result of zero or less becomes an empty string; a negative count cast to size_t would
        // ask for a huge one.
        received.set_value(got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string());
    });
    ASSERT_EQ(::send(server.get(), "client", 6, 0), 6);
    auto answer = received.get_future();
    ASSERT_EQ(answer.wait_for(kThreadLimit), std::future_status::ready);
    reader.join();
    EXPECT_EQ(answer.get(), "hello client");
}

TEST_F(TCPTransportPlainTest, recvReportsTheEndOfTheStreamAsZero)
{
    LoopbackListener listener;
    auto transport = outgoing("127.0.0.1", listener.port());
    ASSERT_EQ(transport->connect(), "");
    // The accepted descriptor is closed at once with no unread data in it, so the system sends an
    // orderly end of the stream and not a reset.
    listener.accept().reset();

    char buffer[4];
    EXPECT_EQ(transport->recv(buffer, sizeof buffer), 0);
}

TEST_F(TCPTransportPlainTest, peerNameIsKnownOnlyWhileTheConnectionIsStarted)
{
    LoopbackListener listener;
    auto owned = outgoing("127.0.0.1", listener.port());
    // Ownership moves into the Connection below, so the test keeps this pointer to go on asking
    // the transport.
    TCPTransport* transport = owned.get();
    ASSERT_EQ(transport->connect(), "");

    sockaddr_storage address {};
    socklen_t length = sizeof address;
    // The error code is the return value itself, not -1 with the cause in errno.
    EXPECT_EQ(transport->getPeerName(reinterpret_cast<sockaddr*>(&address), &length), ENOTCONN)
        << "a transport without a connection is not started";

    Connection connection(1, "", std::move(owned), nullptr, application);
    struct Row {
        const char* name;
        std::int32_t state;
        bool known;
    };
    // The socket is connected before the first row; what a row changes is the state of the one
    // Connection they share. They run in order, so each sees what the states before it left
    // behind.
    for (const Row& row : {
             Row { .name = "constructed", .state = -2, .known = false },
             Row { .name = "connecting", .state = 4, .known = false },
             Row { .name = "connected", .state = 1, .known = true },
             Row { .name = "hello handled", .state = 3, .known = true },
             Row { .name = "closed", .state = 8, .known = false },
         }) {
        SCOPED_TRACE(row.name);
        connection.setState(row.state);
        // Without this, the "closed" row would still find the AF_INET that "hello handled" left,
        // and family 0 could not show that nothing was written. The length is reset because such
        // calls overwrite it with the size they used.
        address = {};
        length = sizeof address;
        const std::int32_t result = transport->getPeerName(reinterpret_cast<sockaddr*>(&address), &length);
        if (row.known) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(address.ss_family, AF_INET);
            EXPECT_EQ(reinterpret_cast<sockaddr_in&>(address).sin_port, htons(listener.port()));
            EXPECT_EQ(Transport::formatPeerAddress(*transport), "127.0.0.1");
        } else {
            EXPECT_EQ(result, ENOTCONN);
            EXPECT_EQ(address.ss_family, 0) << "the socket must not be asked";
            EXPECT_EQ(Transport::formatPeerAddress(*transport), "");
        }
    }
}

TEST_F(TCPTransportPlainTest, anAcceptedSocketNeedsNoConnectAndNamesItsPeerInItsFamily)
{
    for (const int family : { AF_INET, AF_INET6 }) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        // A machine without IPv6 still runs the IPv4 part.
        if (!LoopbackListener::familyAvailable(family))
            continue;
        // This side accepts; the peer connects, as a server does when it
        // reaches a client that waits for it.
        LoopbackListener listener(family);
        ScopedFd peer(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // sockaddr_storage has room for either family; targetLength tells connect() which of the
        // two address types is in it.
        sockaddr_storage target {};
        socklen_t targetLength = 0;
        if (family == AF_INET6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = htons(listener.port());
            targetLength = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(target);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4.sin_port = htons(listener.port());
            targetLength = sizeof v4;
        }
        ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&target), targetLength), 0);
        ScopedFd accepted = listener.accept();
        ASSERT_NE(accepted.get(), -1);

        // release() gives up the ScopedFd's ownership, so the descriptor is not closed twice.
        // "peer" and 1 are not the real address, so the name checked below must come from the
        // socket.
        auto owned = std::make_unique<TCPTransport>(accepted.release(), &application, "peer", 1, false);
        TCPTransport* transport = owned.get();
        EXPECT_FALSE(transport->isClosed()) << "an accepted socket is connected already";
        EXPECT_TRUE(transport->setupSucceeded());
        Connection connection(2, "", std::move(owned), nullptr, application);
        // State 1 is the "connected" row of the previous test, one in which the peer's name may be
        // asked for.
        connection.setState(1);
        EXPECT_EQ(Transport::formatPeerAddress(*transport), family == AF_INET ? "127.0.0.1" : "::1");
    }
}

TEST_F(TCPTransportPlainTest, closeEndsARecvBlockedInAnotherThread)
{
    LoopbackListener listener;
    auto transport = outgoing("127.0.0.1", listener.port());
    ASSERT_EQ(transport->connect(), "");
    ScopedFd server = listener.accept();

    std::promise<std::int32_t> result;
    std::thread reader([&] {
        char buffer[16];
        result.set_value(transport->recv(buffer, sizeof buffer));
    });
    // The reader may or may not have reached recv by now. The test holds in either order, since
    // recv must come back in both.
    transport->close();
    auto received = result.get_future();
    const bool ended = received.wait_for(kThreadLimit) == std::future_status::ready;
    if (!ended)
        server.reset(); // releases the reader, so the failure does not hang
    reader.join();
    ASSERT_TRUE(ended) << "close left the reader blocked";
    EXPECT_LE(received.get(), 0);
    EXPECT_TRUE(transport->isClosed());
}

// The server may still be answering (a pong to our last ping) when we close.
// Data that meets a socket whose reading side is shut down makes the system
// reset the stream; the reader, woken by the close but not yet run, would
// then find that reset and blame the server for our own close.
TEST_F(TCPTransportPlainTest, aReadAfterCloseEndsTheStreamEvenWhenAnswersArriveInTheMeantime)
{
    LoopbackListener listener;
    auto transport = outgoing("127.0.0.1", listener.port());
    ASSERT_EQ(transport->connect(), "");
    ScopedFd server = listener.accept();
    ASSERT_NE(server.get(), -1);

    transport->close();
    // The server reads our end of the stream, then its answer goes out.
    char end[1];
    // A result of 0 means the server has seen our end of the stream, so the close is in effect
    // before the answer is sent.
    ASSERT_EQ(::recv(server.get(), end, sizeof end, 0), 0);
    ASSERT_EQ(::send(server.get(), "pong", 4, MSG_NOSIGNAL), 4);
    // Only the reset ends the connection on the server's side (our end of
    // the stream came before), so a wait for "hung up or failed" is a wait
    // for the reset to be in place on ours, too.
    pollfd reset { .fd = server.get(), .events = 0, .revents = 0 };
    ASSERT_EQ(::poll(&reset, 1, static_cast<int>(std::chrono::milliseconds(kThreadLimit).count())), 1)
        << "the system kept the stream although its reading side was shut down";

    char buffer[16];
    EXPECT_EQ(transport->recvAvailable(buffer, sizeof buffer), 0) << std::strerror(errno);
    EXPECT_EQ(transport->recv(buffer, sizeof buffer), 0) << std::strerror(errno);
}

TEST_F(TCPTransportPlainTest, closeEndsASendThatWaitsForAPeerThatReadsNothing)
{
    LoopbackListener listener;
    auto transport = outgoing("127.0.0.1", listener.port());
    ASSERT_EQ(transport->connect(), "");
    ScopedFd server = listener.accept();

    // Counts the bytes the transport has accepted; the main thread watches it to learn when the
    // writer is stuck.
    std::atomic<std::uint64_t> sent { 0 };
    std::promise<std::int32_t> last;
    std::thread writer([&] {
        const std::vector<char> chunk(64 * 1024, 'x');
        std::int32_t result = 0;
        // The server reads nothing, so the socket buffers fill up and a send then waits. Zero or a
        // negative result ends the loop and becomes the value handed to the main thread.
        while ((result = transport->send(chunk.data(), static_cast<std::uint32_t>(chunk.size()), false)) > 0)
            sent += static_cast<std::uint64_t>(result);
        last.set_value(result);
    });
    ASSERT_TRUE(pumpUntil([&] { return sent > 0; }));
    waitUntilStalled(*this, sent);
    transport->close();
    auto ended = last.get_future();
    const bool returned = ended.wait_for(kThreadLimit) == std::future_status::ready;
    // Closing the server's end makes a waiting send fail, so that the join returns and the failure
    // can be reported.
    if (!returned)
        server.reset();
    writer.join();
    ASSERT_TRUE(returned) << "close left the writer blocked";
    // A plain send reports the close as -1, whereas sslWrite reports it as 0 in the TLS tests.
    EXPECT_EQ(ended.get(), -1);
}

TEST_F(TCPTransportPlainTest, aFailedConnectNamesTheCauseAndLeavesNoSocket)
{
    RefusingPort refusing;
    const wxString unresolvable = "no-such-server." + kUnresolvableLabel + ".invalid";
    const wxString withPercent = "bad%host." + kUnresolvableLabel + ".invalid";
    // The resolver's wording differs between C libraries, so it is asked for here and not written
    // out.
    const wxString resolverText = gai_strerror(EAI_NONAME);
    struct Row {
        const char* name;
        wxString host;
        // Rows that name no port use this one, which is why 7575 shows up in their expected texts.
        std::int32_t port = 7575;
        wxString expected;
    };
    for (const Row& row : {
             Row { .name = "refused port",
                   .host = "127.0.0.1",
                   .port = refusing.port(),
                   .expected = wxString::Format("Could not connect to 127.0.0.1:%d", refusing.port()) },
             Row { .name = "unresolvable name",
                   .host = unresolvable,
                   .expected
                 = "Error '" + resolverText + "' getaddrinfo failed for " + unresolvable + ":7575" },
             Row { .name = "percent in the host is doubled",
                   .host = withPercent,
                   .expected = "Error '" + resolverText + "' getaddrinfo failed for bad%%host."
                     + kUnresolvableLabel + ".invalid:7575" },
             Row { .name = "Ethernet address is not looked up",
                   .host = "00:1a:2b:3c:4d:5e",
                   .expected = "Error 'MAC error' getaddrinfo failed for 00:1a:2b:3c:4d:5e:7575" },
         }) {
        SCOPED_TRACE(row.name);
        auto transport = outgoing(row.host, row.port);
        // Success would be an empty text. The expected text does not pass through Format here, so
        // the doubled percent sign is really part of the message.
        EXPECT_EQ(transport->connect(), row.expected);
        EXPECT_TRUE(transport->isClosed());
    }
}

TEST_F(TCPTransportPlainTest, aConnectThatIsNeitherAcceptedNorRefusedGivesUpAfterItsLimit)
{
    LoopbackListener listener(AF_INET, 0);
    // Once the backlog is full, Linux leaves a further connection request unanswered, so just the
    // transport's own limit can end the connect.
    listener.fillBacklog();
    auto transport = outgoing("127.0.0.1", listener.port());
    transport->connectTimeout = 100ms;

    // The text is the same as for a refused port: the message does not tell the two causes apart.
    EXPECT_EQ(transport->connect(), wxString::Format("Could not connect to 127.0.0.1:%d", listener.port()));
    EXPECT_TRUE(transport->isClosed());
}

TEST_F(TCPTransportPlainTest, aPlainTransportHasNoCertificateAndFreeSSLLeavesItWorking)
{
    LoopbackListener listener;
    auto transport = outgoing("127.0.0.1", listener.port());
    ASSERT_EQ(transport->connect(), "");
    ScopedFd server = listener.accept();

    EXPECT_EQ(transport->getPeerCertificateDetails(), "");
    EXPECT_EQ(transport->getName(), "TCPTransport");
    // There is no TLS state to free here, and the socket must survive the call, as the send after
    // it shows.
    transport->freeSSL();
    EXPECT_EQ(transport->send("x", 1, false), 1);
}

} // namespace
