// A used device's bulk data over the Skylane channel, plain and under TLS:
// the application's use request, the connection over the ENet channel,
// the client driver and the simulated host that puts the test's transfers
// on the device's endpoints. The server side is the stand-in server behind
// an ENet peer (with TLS, an OpenSSL server) that relays its stream; the
// device echoes what it is sent.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "ChildProcess.h"
#include "DriverWireFixture.h"
#include "IOUSBHostCIMessageStatus.h"
#include "IOUSBHostControllerInterface.h"
#include "MessageType.h"
#include "SimulatedHostController.h"
#include "SkylaneTransport.h"
#include "TempDir.h"
#include "TestPki.h"
#include "UdpEndpoint.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSkylaneDeviceAddress = 7;
constexpr std::uint8_t kSkylaneBulkOut = 0x02;
constexpr std::uint8_t kSkylaneBulkIn = 0x81;
constexpr std::array<std::uint8_t, 16> kPeerId { 0x5e, 0x5e, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 };

struct Row {
    std::string name;
    bool tls = false;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class UsedDeviceSkylaneWireTest : public DriverWireFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        DriverWireFixture::SetUp();
        startServer();
        ASSERT_NE(server->port(), 0);
        const bool tls = GetParam().tls;
        std::vector<std::string> peer { "/usr/bin/python3", QV_SKYLANE_TLS_PEER_SCRIPT, "--listen",
            "--bridge", std::to_string(server->port()) };
        if (tls) {
            pki_ = std::make_unique<TestPki>(dir_.path());
            setKey("/General/SSLCAFile", wxString::FromUTF8(pki_->caFile.string()));
            peer.insert(
                peer.end(), { "--cert", pki_->serverCert.string(), "--key", pki_->serverKey.string() });
        } else {
            peer.push_back("--plain");
        }
        peer_ = std::make_unique<ChildProcess>(peer);
        const std::string peerPort = peer_->waitForLine("PORT ");
        ASSERT_FALSE(peerPort.empty()) << peer_->output();
        UdpEndpoint socket;
        connectThrough(new SkylaneTransport(app.get(), "127.0.0.1", server->port(), tls,
                           socket.handOver(false, static_cast<std::uint16_t>(std::stoi(peerPort)), kPeerId)),
            "skylane");
        if (tls) {
            ASSERT_TRUE(peer_->waitForOutput("HANDSHAKE OK")) << peer_->output();
        }

        ASSERT_TRUE(server->command("usb-device " + std::to_string(kSkylaneDeviceAddress) + " echo"));
        reportDevice({ .address = kSkylaneDeviceAddress });
        createDriver();
        Bus::post(BUS_USE_DEVICE, at(kSkylaneDeviceAddress, kConnectionId));
        ASSERT_TRUE(pumpUntil([&] { return server->findFrame(MSG_USE_DEVICE).has_value(); }));
        controller_ = driver->hostController(0);
        const auto configured = controller_->host().waitForDevice(1);
        ASSERT_TRUE(configured.has_value()) << "the device was not enumerated";
        address_ = *configured;
    }

    void TearDown() override
    {
        if (driver)
            driver->shutdownDriver();
        controller_.reset();
        DriverWireFixture::TearDown();
    }

    TempDir dir_;
    std::unique_ptr<TestPki> pki_;
    std::unique_ptr<ChildProcess> peer_;
    std::shared_ptr<IOUSBHostControllerInterface> controller_;
    std::uint8_t address_ = 0;
};

TEST_P(UsedDeviceSkylaneWireTest, bulkEchoRoundTripsByteExact)
{
    // Past an ENet packet, a TLS record and the framing's compression
    // threshold, up to many of each.
    for (const std::size_t size : { 1u, 512u, 20000u, 300000u }) {
        SCOPED_TRACE(size);
        Bytes out(size);
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
        EXPECT_EQ(controller_->host().transfer(address_, kSkylaneBulkOut, out),
            (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, static_cast<std::uint32_t>(size) }));
        Bytes in(size, 0);
        EXPECT_EQ(controller_->host().transfer(address_, kSkylaneBulkIn, in),
            (SimulatedTransferResult { IOUSBHostCIMessageStatusSuccess, static_cast<std::uint32_t>(size) }));
        EXPECT_TRUE(in == out);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, UsedDeviceSkylaneWireTest,
    ::testing::Values(Row { .name = "plain" }, Row { .name = "tls", .tls = true }),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
