// The local interface's commands against a running client: a real
// LocalApplication with its connection manager, connected over loopback to
// two stand-in servers that report devices in several states. The replies
// of the query commands are compared with reviewed texts under
// tests/ipc/golden (QV_UPDATE_GOLDEN=1 rewrites them), and "USE" and "STOP
// USING" are followed to the server and back.

#include <unistd.h> // for geteuid

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "Bus.h"
#include "ChildProcess.h"
#include "CommandContext.h"
#include "ConnectionManager.h"
#include "FakeServerProcess.h"
#include "LookupStateChangePayload.h"
#include "MessageType.h"
#include "OsDeviceBoundEventPayload.h"
#include "PosixIPCServer.h"
#include "ProtocolHandler.h"
#include "ReadFile.h"
#include "RequestThread.h"
#include "StandInDeviceRecord.h"
#include "TCPTransport.h"
#include "UseFlowFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each stand-in names our connection with its own uuid: 16 bytes counting
// up from this first byte.
constexpr std::uint8_t kDeskUuid = 0x40;
constexpr std::uint8_t kLabUuid = 0x50;
constexpr std::uint8_t kOtherClientUuid = 0x90;
constexpr std::uint16_t kDesk = 1; // connection ids in the order of connecting
constexpr std::uint16_t kLab = 2;

// Desk reports no host name, so its devices are named by number; the lab
// server's host name holds a dot and its name characters XML escapes.
const std::vector<StandInDevice> kDeskDevices = {
    { .address = 114, .product = "Disk", .serial = "SN-114" },
    { .address = 7,
        .state = 3,
        .product = "Stick",
        .nickname = "My Stick",
        .boundUuidFirst = kDeskUuid,
        .clientId = "me" },
    { .address = 2, .product = "Hub", .interfaceClass = 9 },
};
const std::vector<StandInDevice> kLabDevices = {
    { .address = 5,
        .state = 3,
        .product = "Printer",
        .boundUuidFirst = kOtherClientUuid,
        .clientId = "alice",
        .ip = { 192, 168, 1, 9 },
        .boundHostname = "alice-pc" },
    { .address = 6,
        .state = 3,
        .product = "Scanner",
        .boundUuidFirst = kOtherClientUuid,
        .clientId = "bob",
        .hideClientInfo = true },
    { .address = 8,
        .state = 3,
        .product = "Camera",
        .boundUuidFirst = kOtherClientUuid,
        .clientId = "carol",
        .ip6 = { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 } },
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every value of the attribute replaced by the mark.
std::string maskAttribute(std::string text, const std::string& name, const std::string& mark)
{
    const std::string start = name + "=\"";
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        const std::size_t value = at + start.size();
        const std::size_t end = text.find('"', value);
        if (end == std::string::npos)
            break;
        text.replace(value, end - value, mark);
    }
    return text;
}

class IPCCommandsWireTest : public UseFlowFixture {
protected:
    void SetUp() override
    {
        UseFlowFixture::SetUp();
        desk = std::make_unique<FakeServerProcess>(FakeServerProcess::Options {
            .hello = { "server_name=Desk", "hostname=", "server_serial=DESK-0001",
                "uuid=404142434445464748494a4b4c4d4e4f", "skylane_available=0" } });
        lab = std::make_unique<FakeServerProcess>(FakeServerProcess::Options {
            .hello = { "server_name=Lab & <Co>", "hostname=pi.lab", "server_serial=LAB-0002",
                "uuid=505152535455565758595a5b5c5d5e5f", "server_version=4.10.2" } });
        ASSERT_NE(desk->port(), 0);
        ASSERT_NE(lab->port(), 0);
        ConnectionManager::Options options;
        options.connection.createMessageHandler = ProtocolHandler::factory();
        manager = std::make_unique<ConnectionManager>(app.get(), &app->driverSink, options);
        // The peer addresses of the report and of "SERVER INFO" come from it.
        app->connectionManager = manager.get();
        connectTo(*desk, kDesk);
        connectTo(*lab, kLab);
        for (const StandInDevice& device : kDeskDevices)
            report(*desk, kDesk, device);
        for (const StandInDevice& device : kLabDevices)
            report(*lab, kLab, device);

        // A serial port that the Desk stick became locally, and the rules
        // set once every device is known, so none is used automatically.
        Bus::post(BUS_SERIAL_DEVICE_BOUND,
            OsDeviceBoundEventPayload(
                kDesk, 7, 0x0781, 0x5567, "", "cu.usbserial1", "DESK-0001", 0, {}, 0, 0));
        settle();
        setKey("/AutoShare/DESK-0001.114", "1");
        setKey("/AutoShare/LAB-0002", "1");

        PosixIPCServer::Options serverOptions;
        serverOptions.paths.socketDirectory = (dir / "ipc").string();
        ipc = std::make_unique<PosixIPCServer>(app.get(), false, serverOptions);
        ipc->setClientRegistry(app.get(), "qvclient");
    }

    void TearDown() override
    {
        requests.clear();
        if (ipc)
            ipc->stop();
        ipc.reset();
        if (manager) {
            Bus::post(BUS_DISCONNECT_ALL);
            EXPECT_TRUE(pumpUntil([&] { return manager->connectionCount() == 0; }));
            app->connectionManager = nullptr;
            manager.reset();
        }
        desk.reset();
        lab.reset();
        UseFlowFixture::TearDown();
    }

    void connectTo(FakeServerProcess& server, std::uint16_t connectionId)
    {
        LookupStateChangePayload change;
        change.transport = std::make_shared<TCPTransport>(-1, app.get(), "127.0.0.1", server.port(), false);
        change.text = wxString::Format("127.0.0.1:%d", server.port());
        Bus::post(BUS_LOOKUP_STATE_CHANGE, change);
        ASSERT_TRUE(pumpUntil([&] {
            const auto found = app->registry().findConnection(connectionId);
            return found && found->connectionEvent
                && (found->connectionEvent->state & ConnectionEvent::kStateHelloHandled) != 0;
        }));
        ASSERT_TRUE(pumpUntil([&] { return server.findFrame(MSG_CLIENT_READY).has_value(); }));
    }

    void report(FakeServerProcess& server, std::uint16_t connectionId, const StandInDevice& device)
    {
        ASSERT_TRUE(server.command("send " + std::to_string(MSG_DEVICE_EVENT) + " "
            + hex(deviceRecord(device)) + " address=" + std::to_string(device.address)));
        ASSERT_TRUE(pumpUntil([&] {
            const auto found = app->registry().findConnection(connectionId);
            if (!found)
                return false;
            for (const DeviceEvent& known : found->devices) {
                if (known.address == device.address && known.state == device.state)
                    return true;
            }
            return false;
        }));
    }

    // The reply to one request sent as a serving thread sends it.
    std::string ask(const wxString& request)
    {
        // As the client's own user asks over the socket, who sees the PINs.
        requests.push_back(
            std::make_unique<RequestThread>(*ipc, request, PeerCredentials(geteuid(), getegid(), getpid())));
        RequestThread& thread = *requests.back();
        EXPECT_TRUE(pumpUntil([&] { return thread.done(); }));
        return thread.done() ? thread.reply() : std::string("<no reply>");
    }

    // What varies between runs, the stand-ins' ports and the times of
    // connecting, replaced by names.
    std::string stable(std::string text) const
    {
        for (const auto& [port, mark] :
            { std::pair { desk->port(), "<desk port>" }, { lab->port(), "<lab port>" } }) {
            // Only where a port stands, not inside a longer number.
            for (const char* before : { ":", "\"", "PORT: " })
                text = replaceAll(text, before + std::to_string(port), before + std::string(mark));
        }
        return maskAttribute(text, "connectedTime", "<time>");
    }

    void expectGolden(const std::string& name, const std::string& actual) const
    {
        const std::string path = std::string(QV_GOLDEN_DIR) + "/" + name;
        if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
            std::ofstream(path) << actual;
            return;
        }
        EXPECT_EQ(actual, readFile(path)) << "golden file " << path;
    }

    std::int64_t connectedTime(std::uint16_t connectionId) const
    {
        return app->registry().findConnection(connectionId).value().connectionEvent->connectedTime;
    }

    std::unique_ptr<FakeServerProcess> desk;
    std::unique_ptr<FakeServerProcess> lab;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<PosixIPCServer> ipc;
    std::vector<std::unique_ptr<RequestThread>> requests;
};

TEST_F(IPCCommandsWireTest, listShowsBothServersTheirDevicesAndTheSwitches)
{
    expectGolden("list.txt", stable(ask("LIST")));
}

TEST_F(IPCCommandsWireTest, helpOffersTheSwitchesTheSettingsDoNotHaveNow)
{
    setKey("/General/ReverseLookup", "1");
    expectGolden("help.txt", ask("HELP"));
}

TEST_F(IPCCommandsWireTest, deviceInfoDescribesEachKindOfUser)
{
    std::string replies;
    for (const char* reference : { "4294967410", "4294967303", "pi.lab.5", "pi.lab.6", "pi.lab.8" })
        replies += std::string("== ") + reference + "\n" + ask(wxString("DEVICE INFO,") + reference) + "\n";
    expectGolden("device-info.txt", replies);
    EXPECT_EQ(ask("DEVICE INFO,pi.lab.99"), "");
    EXPECT_EQ(ask("DEVICE INFO,nohost.5"), "ERROR: invalid address");
}

TEST_F(IPCCommandsWireTest, serverInfoFindsTheServerByItsTrimmedName)
{
    const std::int64_t deskTime = connectedTime(kDesk);
    ipc->commandContext().now = [deskTime] {
        return deskTime + 42;
    };
    const std::string deskInfo = ask("SERVER INFO, Desk ");
    ipc->commandContext().now = [labTime = connectedTime(kLab)] {
        return labTime + 7;
    };
    expectGolden("server-info.txt", stable(deskInfo + "\n==\n" + ask("SERVER INFO,Lab & <Co>")));
    EXPECT_EQ(ask("SERVER INFO,desk"), "") << "names are compared with their case";
}

TEST_F(IPCCommandsWireTest, clientStateReadsBackInPythonAndInOurOwnReaders)
{
    const std::string report = ask("GET CLIENT STATE");
    expectGolden("client-state.xml", stable(report));

    // Python's own parser sees the same tree and the same texts.
    const std::string path = (dir / "state.xml").string();
    std::ofstream(path) << report;
    ChildProcess python({ "/usr/bin/python3", "-c",
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "for server in root:\n"
        "    print(server[0].get('serverName'), server[0].get('ip'),\n"
        "          [(d.get('product'), d.get('autoUse'), d.get('comPortName')) for d in server[1:]])\n",
        path });
    ASSERT_EQ(python.wait(std::chrono::seconds { 30 }), 0) << python.output();
    // In the registry's own order: the map's, and each server's latest
    // device first.
    EXPECT_EQ(python.output(),
        "Lab & <Co> 127.0.0.1 [('Camera', 'server', None), ('Scanner', 'server', None), ('Printer', "
        "'server', None)]\n"
        "Desk 127.0.0.1 [('Stick', 'not-set', 'cu.usbserial1'), ('Disk', 'port', None)]\n");

    // Our readers rebuild every record the client holds, hubs left out.
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(report.c_str(), report.size()), tinyxml2::XML_SUCCESS);
    int servers = 0;
    for (const tinyxml2::XMLElement* server = document.RootElement()->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        ++servers;
        const ConnectionEvent connection(*server->FirstChildElement("connection"));
        const ConnectionState record = app->registry().findConnection(connection.connectionId).value();
        EXPECT_EQ(connection, *record.connectionEvent);
        std::vector<DeviceEvent> expected;
        for (const DeviceEvent& device : record.devices) {
            if (device.firstInterfaceClass != 9)
                expected.push_back(device);
        }
        std::vector<DeviceEvent> read;
        for (const tinyxml2::XMLElement* device = server->FirstChildElement("device"); device;
             device = device->NextSiblingElement("device"))
            read.emplace_back(*device);
        EXPECT_EQ(read, expected);
    }
    EXPECT_EQ(servers, 2);
}

TEST_F(IPCCommandsWireTest, useReachesTheServerAndAnswersOkOnceTheDeviceIsOurs)
{
    requests.push_back(std::make_unique<RequestThread>(*ipc, "use,4294967410"));
    RequestThread& use = *requests.back();
    ASSERT_TRUE(pumpUntil([&] { return desk->findFrame(MSG_USE_DEVICE).has_value(); }));
    EXPECT_EQ(desk->findFrame(MSG_USE_DEVICE)->deviceAddress, 114U);
    EXPECT_FALSE(use.done()) << "the reply waits for the device";

    StandInDevice bound = kDeskDevices[0];
    bound.state = 3;
    bound.boundUuidFirst = kDeskUuid;
    bound.clientId = "me";
    report(*desk, kDesk, bound);
    ASSERT_TRUE(pumpUntil([&] { return use.done(); }));
    EXPECT_EQ(use.reply(), "OK");
    EXPECT_EQ(ipc->waiterCount(), 0U);
}

TEST_F(IPCCommandsWireTest, useThatTheServerRefusesAnswersWhy)
{
    requests.push_back(std::make_unique<RequestThread>(*ipc, "USE,pi.lab.5"));
    RequestThread& use = *requests.back();
    ASSERT_TRUE(pumpUntil([&] { return lab->findFrame(MSG_USE_DEVICE).has_value(); }));
    const Bytes status { 0xF7, 0xFF, 0xFF, 0xFF }; // -9: in use elsewhere
    ASSERT_TRUE(lab->command("send " + std::to_string(MSG_BIND_ACK) + " " + hex(status) + " address=5"));
    ASSERT_TRUE(pumpUntil([&] { return use.done(); }));
    EXPECT_EQ(use.reply(), "FAILED: Already in use");
}

TEST_F(IPCCommandsWireTest, useOfADeviceTheServerIgnoresTimesOutAfterItsWindow)
{
    requests.push_back(std::make_unique<RequestThread>(*ipc, "USE,4294967410"));
    RequestThread& use = *requests.back();
    ASSERT_TRUE(pumpUntil([&] { return desk->findFrame(MSG_USE_DEVICE).has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return use.done(); }));
    EXPECT_EQ(use.reply(), "FAILED: API Timeout 3 sec");
    EXPECT_EQ(ipc->waiterCount(), 0U);
}

TEST_F(IPCCommandsWireTest, stopUsingReachesTheServerAndAnswersOkOnceTheDeviceIsFree)
{
    requests.push_back(std::make_unique<RequestThread>(*ipc, "STOP USING,4294967303"));
    RequestThread& stop = *requests.back();
    ASSERT_TRUE(pumpUntil([&] { return desk->findFrame(MSG_STOP_USING_DEVICE).has_value(); }));
    EXPECT_EQ(desk->findFrame(MSG_STOP_USING_DEVICE)->deviceAddress, 7U);
    EXPECT_FALSE(stop.done());

    StandInDevice freed = kDeskDevices[1];
    freed.state = 1;
    freed.boundUuidFirst = 0;
    freed.clientId = "";
    report(*desk, kDesk, freed);
    ASSERT_TRUE(pumpUntil([&] { return stop.done(); }));
    EXPECT_EQ(stop.reply(), "OK");
}

TEST_F(IPCCommandsWireTest, anAddressNamingNoServerIsRefusedAtOnce)
{
    EXPECT_EQ(ask("USE,elsewhere.5"), "ERROR: Invalid address");
    EXPECT_EQ(ask("STOP USING,pi.lab."), "ERROR: invalid address");
    EXPECT_FALSE(desk->findFrame(MSG_USE_DEVICE));
}

} // namespace
