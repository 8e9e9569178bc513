// The service front end in this test process, with the real main window,
// against the client running as a service in a child process, which is
// connected to two stand-in servers: the service's state reaches the tree,
// and the window's requests reach the service and its servers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusHandlers.h"
#include "ChildProcess.h"
#include "ClientProgram.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "FakeServerProcess.h"
#include "FrontEndApplication.h"
#include "GUIController.h"
#include "ListReverseClientsAckPayload.h"
#include "OsDeviceBoundEventPayload.h"
#include "PrivateRoot.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "ReadFile.h"
#include "RenameServerPayload.h"
#include "ServiceGUIApplication.h"
#include "StandInDeviceRecord.h"
#include "StringPayload.h"
#include "TreeDump.h"
#include "WxLoopTest.h"

namespace fs = std::filesystem;

namespace {

// Message types as the stand-in server prints them.
constexpr int kDeviceEvent = 16;
constexpr int kRenameServer = 40;
constexpr int kListReverseClients = 64;
constexpr int kListReverseClientsAck = 65;

constexpr std::uint8_t kAlphaUuid = 0x40;
constexpr std::uint8_t kBetaUuid = 0x50;

constexpr auto kPollInterval = std::chrono::milliseconds { 100 };

std::string uuidHex(std::uint8_t first)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t i = 0; i < 16; ++i)
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    return hex(bytes);
}

FakeServerProcess::Options standIn(const std::string& name, const std::string& serial, std::uint8_t uuid)
{
    return { .hello = { "server_name=" + name, "hostname=" + name, "server_serial=" + serial,
                 "uuid=" + uuidHex(uuid), "skylane_available=0" } };
}

bool report(FakeServerProcess& server, const StandInDevice& device)
{
    return server.command("send " + std::to_string(kDeviceEvent) + " " + hex(deviceRecord(device))
        + " address=" + std::to_string(device.address));
}

std::string control(const std::string& command)
{
    ChildProcess client({ kClient, "-t", command });
    // Whatever the reply, "-t" ends with 0, 1 or 2; anything else is a
    // crash or a thread of the program still running at its exit.
    const int status = client.wait();
    EXPECT_TRUE(status >= 0 && status <= 2) << command << " ended with " << status << ": " << client.output();
    return client.output();
}

// Asks until the reply holds part; each ask is one round trip through the
// service's main thread, which spaces the asks.
bool askUntil(const std::string& command, const std::string& part, std::string& reply)
{
    const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    for (;;) {
        reply = control(command);
        if (reply.find(part) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What the poller posted, in order, and the latest record of each
// connection and device.
class PostRecorder : public wxEvtHandler {
public:
    PostRecorder()
    {
        for (BusEventId id : kIds)
            BusHandlers::of(frontEnd()).Bind(wxEVT_THREAD, &PostRecorder::record, this, id);
    }
    ~PostRecorder() override
    {
        for (BusEventId id : kIds)
            BusHandlers::instance().Unbind(wxEVT_THREAD, &PostRecorder::record, this, id);
    }
    PostRecorder(const PostRecorder&) = delete;
    PostRecorder& operator=(const PostRecorder&) = delete;

    void record(wxThreadEvent& event)
    {
        event.Skip();
        if (const auto connection = event.GetId() == BUS_CONNECTION_EVENT
                ? Bus::payload<ConnectionEvent>(event)
                : std::nullopt) {
            order.push_back("connection " + connection->serverSerial.utf8_string());
            connections[connection->serverSerial.utf8_string()] = *connection;
        } else if (const auto device
                   = event.GetId() == BUS_DEVICE_EVENT ? Bus::payload<DeviceEvent>(event) : std::nullopt) {
            const std::string key = device->serverSerial.utf8_string() + "." + std::to_string(device->address);
            order.push_back("device " + key);
            devices[key] = *device;
        } else if (const auto port = event.GetId() == BUS_SERIAL_DEVICE_BOUND
                       ? Bus::payload<OsDeviceBoundEventPayload>(event)
                       : std::nullopt) {
            order.push_back("serial " + port->serverSerial.utf8_string() + "." + std::to_string(port->address));
            serialPorts.push_back(*port);
        } else if (const auto ack = event.GetId() == BUS_LIST_REVERSE_CLIENTS_ACK
                       ? Bus::payload<ListReverseClientsAckPayload>(event)
                       : std::nullopt) {
            acks.push_back(ack->serverSerial.utf8_string() + "=" + ack->list.utf8_string());
        }
    }

    std::vector<std::string> order;
    std::map<std::string, ConnectionEvent> connections;
    std::map<std::string, DeviceEvent> devices;
    std::vector<OsDeviceBoundEventPayload> serialPorts;
    std::vector<std::string> acks;

private:
    static constexpr BusEventId kIds[] = { BUS_CONNECTION_EVENT, BUS_DEVICE_EVENT, BUS_SERIAL_DEVICE_BOUND,
        BUS_LIST_REVERSE_CLIENTS_ACK };
};

class ServiceFrontEndWireTest : public WxLoopTest {
protected:
    // The front end is the application object, with its own main loop.
    void setMainLoop(wxEventLoopBase*) override { }

    [[nodiscard]] std::string tree() const
    {
        auto* window = dynamic_cast<GUIController*>(frontEnd().controller);
        return window && window->tree() ? dumpTree(*window->tree()) : std::string();
    }
};

// The whole story against one service: starting it and its servers is the
// costly part.
TEST_F(ServiceFrontEndWireTest, theTreeFollowsTheServiceAndTheWindowsRequestsReachIt)
{
    PrivateRoot root;
    FakeServerProcess alpha(standIn("alpha", "ALPHA-0001", kAlphaUuid));
    std::optional<FakeServerProcess> beta(std::in_place, standIn("beta", "BETA-0002", kBetaUuid));
    ASSERT_NE(alpha.port(), 0);
    ASSERT_NE(beta->port(), 0);
    ASSERT_TRUE(alpha.command("usb-device 5 storage"));
    ASSERT_TRUE(alpha.command("usb-device 7 serial"));
    ASSERT_TRUE(beta->command("usb-device 9 echo"));

    const fs::path config = root.dir / "qvui.ini";
    const fs::path log = root.dir / "service.log";
    std::ofstream(config) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=127.0.0.1:" << alpha.port()
                          << ",127.0.0.1:" << beta->port() << "\n";
    ChildProcess service({ kClient, "-n", "-l", log.string(), "-c", config.string() });
    ASSERT_TRUE(alpha.waitUntil([&] { return alpha.findFrame(kClientReady).has_value(); }, kStepLimit)
        && beta->waitUntil([&] { return beta->findFrame(kClientReady).has_value(); }, kStepLimit))
        << readFile(log);
    const StandInDevice disk { .address = 5, .product = "Disk", .serial = "SN-5" };
    const StandInDevice modem { .address = 7, .product = "Modem", .serial = "SN-7", .interfaceClass = 2 };
    const StandInDevice echo { .address = 9, .product = "Echo", .interfaceClass = 0xFF };
    ASSERT_TRUE(report(alpha, disk));
    ASSERT_TRUE(report(alpha, modem));
    ASSERT_TRUE(report(*beta, echo));
    std::string reply;
    ASSERT_TRUE(askUntil("LIST", "Echo (beta.9)", reply)) << reply;
    ASSERT_TRUE(contains(reply, "Disk (alpha.5)") && contains(reply, "Modem (alpha.7)")) << reply;

    // The front end, as the program without arguments starts it.
    ServiceGUIApplication& app = frontEnd();
    app.ipcPaths.socketDirectory = (root.dir / "tmp" / "qvclient_ipc").string();
    app.ipcPaths.serviceDirectory = (root.dir / "run" / "qvclient").string();
    app.pollInterval = kPollInterval;
    app.makeController = &GUIController::create;
    std::optional<int> endedWith;
    app.endProcess = [&](int status) { endedWith = status; };
    PostRecorder posted;
    ASSERT_TRUE(app.OnInit());

    // The first poll brings both servers and their three devices.
    ASSERT_TRUE(pumpUntil([&] { return posted.devices.size() == 3; }, kStepLimit)) << tree();
    // Each server's connection comes before its devices.
    ASSERT_EQ(posted.order.size(), 5U);
    const auto at = [&](const std::string& item) {
        return std::find(posted.order.begin(), posted.order.end(), item) - posted.order.begin();
    };
    EXPECT_LT(at("connection ALPHA-0001"), at("device ALPHA-0001.5"));
    EXPECT_LT(at("connection ALPHA-0001"), at("device ALPHA-0001.7"));
    EXPECT_LT(at("connection BETA-0002"), at("device BETA-0002.9"));
    EXPECT_TRUE(posted.serialPorts.empty());
    ASSERT_TRUE(pumpUntil([&] {
        const std::string shown = tree();
        return contains(shown, "alpha") && contains(shown, "beta") && contains(shown, "Disk")
            && contains(shown, "Modem") && contains(shown, "Echo");
    })) << tree();
    const std::uint16_t alphaId = posted.connections.at("ALPHA-0001").connectionId;
    // Unchanged polls post nothing.
    pumpFor(kPollInterval * 4);
    EXPECT_EQ(posted.order.size(), 5U);

    // A nickname the server now reports is one device event.
    StandInDevice named = disk;
    named.nickname = "Backup";
    ASSERT_TRUE(report(alpha, named));
    ASSERT_TRUE(pumpUntil([&] { return posted.order.size() == 6; }, kStepLimit));
    EXPECT_EQ(posted.order.back(), "device ALPHA-0001.5");
    EXPECT_EQ(posted.devices.at("ALPHA-0001.5").nickname, "Backup");
    EXPECT_TRUE(pumpUntil([&] { return contains(tree(), "Backup"); })) << tree();

    // Used from the window: the serial port the service gives it comes
    // right after the device.
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(7, alphaId));
    ASSERT_TRUE(pumpUntil([&] { return contains(alpha.output(), "USB 7 BOUND"); }, kStepLimit)) << alpha.output();
    StandInDevice usedModem = modem;
    usedModem.state = kDeviceInUse;
    usedModem.boundUuidFirst = kAlphaUuid;
    usedModem.clientId = "me";
    ASSERT_TRUE(report(alpha, usedModem));
    // The port may come before the server's report of the use or after
    // it; each change of the device brings its port again.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return posted.devices.at("ALPHA-0001.7").state == kDeviceInUse
                && posted.order.back() == "serial ALPHA-0001.7";
        },
        kStepLimit))
        << readFile(log);
    EXPECT_EQ(posted.order[posted.order.size() - 2], "device ALPHA-0001.7");
    EXPECT_EQ(posted.serialPorts.back().connectionId, alphaId);
    EXPECT_EQ(posted.serialPorts.back().address, 7U);
    EXPECT_EQ(posted.serialPorts.back().serverSerial, "ALPHA-0001");
    EXPECT_FALSE(posted.serialPorts.back().comPortName.empty());
    EXPECT_TRUE(contains(control("LIST"), "Modem (alpha.7) (In-use by you)"));
    const std::size_t afterUse = posted.order.size();
    const std::size_t portsAfterUse = posted.serialPorts.size();
    pumpFor(kPollInterval * 4);
    EXPECT_EQ(posted.serialPorts.size(), portsAfterUse);
    EXPECT_EQ(posted.order.size(), afterUse);


    Bus::post(BUS_STOP_USING_DEVICE, QualifiedAddressPayload(7, alphaId));
    ASSERT_TRUE(pumpUntil([&] { return contains(alpha.output(), "USB 7 UNBOUND"); }, kStepLimit))
        << alpha.output();
    ASSERT_TRUE(report(alpha, modem));
    ASSERT_TRUE(askUntil("LIST", "Modem (alpha.7) \n", reply)) << reply;

    // A password saved for a device is kept once its use succeeds.
    EXPECT_TRUE(contains(control("CONFIG_READ_STRING,/General/PresavedPasswords,none"), "none"));
    Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(5, alphaId, "disk-password"));
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(5, alphaId));
    ASSERT_TRUE(pumpUntil([&] { return contains(alpha.output(), "USB 5 BOUND"); }, kStepLimit)) << alpha.output();
    StandInDevice usedDisk = named;
    usedDisk.state = kDeviceInUse;
    usedDisk.boundUuidFirst = kAlphaUuid;
    usedDisk.clientId = "me";
    ASSERT_TRUE(report(alpha, usedDisk));
    std::string stored;
    const auto passwordDeadline = std::chrono::steady_clock::now() + kStepLimit;
    do {
        pumpFor(kPollInterval);
        stored = control("CONFIG_READ_STRING,/General/PresavedPasswords,none");
    } while (contains(stored, "none") && std::chrono::steady_clock::now() < passwordDeadline);
    EXPECT_FALSE(contains(stored, "none")) << stored;

    // The server's properties rename it on the server.
    RenameServerPayload rename;
    rename.serverSerial = "BETA-0002";
    rename.serverName = "gamma";
    Bus::post(BUS_RENAME_SERVER, rename);
    EXPECT_TRUE(pumpUntil([&] { return beta->findFrame(kRenameServer).has_value(); }, kStepLimit))
        << beta->output();

    // The menu's auto-find switch flips the service's setting.
    EXPECT_EQ(control("CONFIG_READ_BOOL,/General/AutoFind,1"), "FALSE\n");
    Bus::post(BUS_TOGGLE_AUTO_FIND);
    pumpFor(kPollInterval);
    EXPECT_TRUE(askUntil("CONFIG_READ_BOOL,/General/AutoFind,0", "TRUE", reply)) << reply;

    // The reverse-clients list: the service asks the server, whose answer
    // comes back as the dialog's acknowledgement. The forwarder waits on
    // this thread, so the server answers from another.
    std::thread server([&] {
        if (alpha.waitUntil([&] { return alpha.findFrame(kListReverseClients).has_value(); }, kStepLimit))
            alpha.command("send " + std::to_string(kListReverseClientsAck) + " "
                + hex({ '1', '0', '.', '0', '.', '0', '.', '1', ',', '1', '0', '.', '0', '.', '0', '.', '2', 0 }));
    });
    Bus::post(BUS_LIST_REVERSE_CLIENTS, StringPayload("ALPHA-0001"));
    const bool acknowledged = pumpUntil([&] { return !posted.acks.empty(); }, kStepLimit);
    server.join();
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ(posted.acks.front(), "ALPHA-0001=10.0.0.1,10.0.0.2");

    // A device that leaves its server is posted once, without state or
    // binding.
    StandInDevice gone = echo;
    gone.state = 0;
    ASSERT_TRUE(report(*beta, gone));
    ASSERT_TRUE(pumpUntil([&] { return posted.devices.at("BETA-0002.9").state == 0; }, kStepLimit));
    EXPECT_TRUE(pumpUntil([&] { return !contains(tree(), "Echo"); })) << tree();
    ASSERT_TRUE(report(*beta, echo));
    ASSERT_TRUE(pumpUntil([&] { return posted.devices.at("BETA-0002.9").state != 0; }, kStepLimit));

    // A server that stops: closed, and its devices gone with it.
    beta.reset();
    // The service may report the closing connection once before it drops
    // it; the drop is what takes the devices.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return posted.connections.at("BETA-0002").state == ConnectionEvent::kStateClosed
                && posted.devices.at("BETA-0002.9").state == 0;
        },
        kStepLimit))
        << control("GET CLIENT STATE");
    EXPECT_TRUE(pumpUntil([&] { return !contains(tree(), "Echo"); })) << tree();

    // Quitting leaves the service running with the disk in use.
    Bus::post(BUS_APP_EXIT_REQUEST, AppExitRequestPayload {});
    ASSERT_TRUE(pumpUntil([&] { return endedWith.has_value(); }));
    EXPECT_EQ(endedWith, 0);
    EXPECT_TRUE(contains(control("LIST"), "(alpha.5) (In-use by you)"));
    EXPECT_TRUE(contains(control("EXIT"), "OK"));
    EXPECT_EQ(service.wait(kStepLimit), 0) << readFile(log);
}

} // namespace
