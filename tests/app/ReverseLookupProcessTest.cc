// The reverse listeners in the running program: switched off by default,
// switched on and off again by "-t REVERSE" from another process, the way
// scripts drive a headless client.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ClientProgram.h"
#include "FakeServerProcess.h"
#include "PrivateRoot.h"
#include "ScopedFd.h"

namespace {

// A port nobody listens on just now, for the configuration.
std::int32_t freePort()
{
    // Binding with port 0 lets the system choose an unused port, which getsockname then reports.
    // The socket must not outlive this function, because the client has to bind the same port
    // itself. A result of 0 means that no port was found.
    const ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Tells whether something listens on the port by making a real connection over IPv4 loopback. A
// dual-stack IPv6 listener counts too, since it also takes IPv4 connections.
bool accepts(std::int32_t port)
{
    const ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Whether the system offers an IPv6 address for a passive socket, which a
// listener needs to go dual-stack.
bool offersIPv6Listener()
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out IPv6 results where the machine has no IPv6 address configured,
    // which is the question here. The port given does not affect the answer.
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (getaddrinfo(nullptr, "7572", &hints, &list) != 0)
        return false;
    bool found = false;
    for (const addrinfo* address = list; address; address = address->ai_next)
        found = found || address->ai_family == AF_INET6;
    freeaddrinfo(list);
    return found;
}

// Runs the client once with "-t" and joins exit status and output, so that one comparison checks
// both: status 0 and the reply OK give "0 OK\n". The caller's PrivateRoot must still exist, as its
// environment leads this process to the service under test.
std::string controlStatusAndOutput(const std::string& command)
{
    ChildProcess client(withClient({ "-t", command }));
    const int status = client.wait();
    return std::to_string(status) + " " + client.output();
}

TEST(ReverseLookupProcessTest, controlReverseOpensThePortForServersAndASecondOneClosesIt)
{
    // Comes before the children, which inherit its environment variables and so meet in the same
    // private folder.
    PrivateRoot root;
    const std::int32_t plainPort = freePort();
    const std::int32_t tlsPort = freePort();
    ASSERT_NE(plainPort, 0);
    ASSERT_NE(tlsPort, 0);
    const std::filesystem::path config = root.dir / "qvui.ini";
    std::ofstream(config) << "[General]\nAutoFind=0\nReverseLookupPort=" << plainPort
                          << "\nSSLReverseLookupPort=" << tlsPort << "\n";
    ChildProcess service(withClient({ "-n", "-l", "/dev/stderr", "-c", config.string() }));
    // A refused connection proves nothing while the service is still starting, so the port checks
    // wait for this line. The log goes to /dev/stderr to make it visible here.
    ASSERT_TRUE(service.waitForOutput("Quorvane Client is running as a service\n", kStepLimit)) << service.output();

    // The default configuration: neither listener runs.
    EXPECT_FALSE(accepts(plainPort));
    EXPECT_FALSE(accepts(tlsPort));

    EXPECT_EQ(controlStatusAndOutput("REVERSE"), "0 OK\n");
    const std::string listening = "ReverseLookupService listening on port " + std::to_string(plainPort) + " \n";
    ASSERT_TRUE(service.waitForOutput(listening, kStepLimit)) << service.output();
    // A server that connects in becomes a connection of the program.
    FakeServerProcess server;
    ASSERT_TRUE(server.command("connect 127.0.0.1 " + std::to_string(plainPort))) << server.output();
    // The kernel can complete a connect before the program accepts it. Only a frame from the
    // client shows that it took the connection up.
    EXPECT_TRUE(server.waitForLine("FRAME type=" + std::to_string(kClientReady) + " ", kStepLimit))
        << server.output() << service.output();
    // REVERSE switches the plain listener alone; the TLS port stays closed.
    EXPECT_FALSE(accepts(tlsPort));

    EXPECT_EQ(controlStatusAndOutput("REVERSE"), "0 OK\n");
    // Waiting for the line keeps the next check from probing a listener that is still closing.
    ASSERT_TRUE(service.waitForOutput("ReverseLookupService stopped\n", kStepLimit)) << service.output();
    EXPECT_FALSE(accepts(plainPort));

    EXPECT_EQ(controlStatusAndOutput("EXIT"), "0 OK\n");
    EXPECT_EQ(service.wait(kStepLimit), 0) << service.output();
}

TEST(ReverseLookupProcessTest, theStartUpStartsTheListenersThatAreSwitchedOnAndHandsThemPreferIpv6)
{
    if (!offersIPv6Listener())
        GTEST_SKIP() << "no IPv6 here: the system offers no IPv6 listening address";
    PrivateRoot root;
    const std::int32_t plainPort = freePort();
    const std::int32_t tlsPort = freePort();
    const std::filesystem::path config = root.dir / "qvui.ini";
    std::ofstream(config) << "[General]\nAutoFind=0\nSSLReverseLookup=1\nReverseLookupPort=" << plainPort
                          << "\nSSLReverseLookupPort=" << tlsPort << "\n";
    // SSLReverseLookup=1 starts the TLS listener without any REVERSE command, and "-p" must make
    // its line end in "(IPv6 dual-stack)". The plain listener is not switched on and stays off.
    ChildProcess service(withClient({ "-n", "-p", "-l", "/dev/stderr", "-c", config.string() }));
    const std::string listening
        = "SSLReverseLookupService listening on port " + std::to_string(tlsPort) + " (IPv6 dual-stack)\n";
    ASSERT_TRUE(service.waitForOutput(listening, kStepLimit)) << service.output();
    // The probe connects over IPv4, so this also shows that the IPv6 socket serves both families.
    EXPECT_TRUE(accepts(tlsPort));
    EXPECT_FALSE(accepts(plainPort));

    EXPECT_EQ(controlStatusAndOutput("EXIT"), "0 OK\n");
    EXPECT_EQ(service.wait(kStepLimit), 0) << service.output();
    // Searched only after the exit, because the listener stops during the shutdown and the output
    // is complete by then.
    EXPECT_NE(service.output().find("SSLReverseLookupService stopped\n"), std::string::npos) << service.output();
}

} // namespace
