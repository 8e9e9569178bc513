/*
 * Checks net_connect_timeout() against real loopback sockets: one listener that accepts, one port
 * that refuses and one whose queue is full. Success must leave a connected, blocking descriptor in
 * the context; failure must leave -1 there and return the matching mbedtls code.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <mbedtls/net_sockets.h>

#include "LoopbackListener.h"
#include "NetConnectTimeout.h"
#include "RefusingPort.h"

namespace {

// Longer than one DNS label may be, so the resolver refuses the name
// without asking any server.
const std::string kUnresolvableHost = std::string(70, 'q') + ".invalid";

// Ties the context to a scope: the constructor sets its descriptor to -1, and the destructor
// closes whatever a connect left in it, also when an assertion ends the test early.
class NetContext {
public:
    NetContext() { mbedtls_net_init(&context); }
    ~NetContext() { mbedtls_net_free(&context); }

    NetContext(const NetContext&) = delete;
    NetContext& operator=(const NetContext&) = delete;

    mbedtls_net_context context;
};

TEST(NetConnectTimeoutTest, connectsToAnAcceptingListenerWithABlockingDescriptor)
{
    LoopbackListener listener;
    NetContext net;
    const std::string port = std::to_string(listener.port());

    ASSERT_EQ(net_connect_timeout(&net.context, "127.0.0.1", port.c_str(), MBEDTLS_NET_PROTO_TCP, 5000), 0);
    ASSERT_NE(net.context.fd, -1);
    EXPECT_EQ(fcntl(net.context.fd, F_GETFL) & O_NONBLOCK, 0)
        << "reads and writes expect a blocking descriptor";
    // The listener's own view of it: a connection really arrived at this port.
    EXPECT_NE(listener.accept().get(), -1);
}

TEST(NetConnectTimeoutTest, failuresLeaveNoDescriptorAndAnswerWithTheSocketLayersCodes)
{
    RefusingPort refusing;
    // The backlog of 0 is what lets fillBacklog() fill the queue; it must run before the time-out
    // row connects.
    LoopbackListener full(AF_INET, 0);
    full.fillBacklog();
    struct Row {
        const char* name;
        std::string host = "127.0.0.1";
        // Without a default, unlike host and time-out, so the rows name their port themselves.
        std::int32_t port;
        std::uint32_t timeoutMs = 5000;
        int expected;
    };
    for (const Row& row : {
             Row { .name = "refused", .port = refusing.port(), .expected = MBEDTLS_ERR_NET_CONNECT_FAILED },
             Row { .name = "unknown host",
                   .host = kUnresolvableHost,
                   .port = 7574,
                   .expected = MBEDTLS_ERR_NET_UNKNOWN_HOST },
             // The listener drops the request, so only the limit ends the
             // wait.
             Row { .name = "time-out",
                   .port = full.port(),
                   .timeoutMs = 100,
                   .expected = MBEDTLS_ERR_NET_CONNECT_FAILED },
         }) {
        SCOPED_TRACE(row.name);
        // A fresh context for each row, so a descriptor found below can only come from this row's
        // connect.
        NetContext net;
        const std::string port = std::to_string(row.port);
        EXPECT_EQ(net_connect_timeout(
                      &net.context, row.host.c_str(), port.c_str(), MBEDTLS_NET_PROTO_TCP, row.timeoutMs),
            row.expected);
        EXPECT_EQ(net.context.fd, -1);
    }
}

} // namespace
