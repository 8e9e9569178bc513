// The report and the device tree at their edges, from a registry made up
// in the test: no servers, hubs only, a server without a time, auto-use
// words and marks, and names that need escaping.

#include <list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "ClientRegistry.h"
#include "ClientStateReport.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "DeviceTreeListing.h"
#include "FakeApplication.h"

namespace {

// Hands made-up servers and devices to the XML report and the plain-text device tree and compares
// the output with exact text. A test fills `servers` with events from server() and
// registryDevice(), then passes the registry to ClientStateReport::write and
// DeviceTreeListing::list, which read it through the overridden ClientRegistry methods. Ids hold
// the data together: a device carries the connectionId of its server, ports are keyed by device
// address, and the rule lookups find a server by connectionId, so ids must be unique within one
// registry.
class MadeUpRegistry : public ClientRegistry {
public:
    struct Server {
        ConnectionEvent connection;
        std::list<DeviceEvent> devices = {};
        // Port names keyed by device address: the entry { 114, "cu.usbserial1" } names the port of
        // the device at address 114.
        std::unordered_map<std::uint32_t, wxString> ports = {};
        bool serverRule = false;
        // One set of rules for all devices of the server; a test that needs two devices with
        // different rules needs two servers.
        AutoUse deviceRules = {};
    };

    void visitConnections(const std::function<bool(const Entry&)>& visit) override
    {
        // Servers are visited in the order they were pushed, and a visitor that returns false ends
        // the walk.
        for (const Server& server : servers) {
            if (!visit({ server.connection, server.devices, server.ports }))
                return;
        }
    }
    // The report walks every connection; it never looks one device up.
    bool visitDevice(std::uint16_t, std::uint32_t,
        const std::function<void(const ConnectionEvent&, const DeviceEvent&)>&) override
    {
        // The failure is not fatal: the test runs on, yet counts as failed even when the output
        // matches.
        ADD_FAILURE() << "the client-state report looked up a single device";
        return false;
    }
    bool serverAutoUse(const ConnectionEvent& connection) override { return find(connection).serverRule; }
    AutoUse deviceAutoUse(const ConnectionEvent& connection, const DeviceEvent&) override
    {
        return find(connection).deviceRules;
    }

    std::vector<Server> servers;

private:
    const Server& find(const ConnectionEvent& connection) const
    {
        for (const Server& server : servers) {
            if (server.connection.connectionId == connection.connectionId)
                return server;
        }
        // Reached only when a caller asks about an id that was never pushed; the throw ends the
        // test instead of lending it another server's rules.
        throw std::logic_error("no such server");
    }
};

ConnectionEvent server(std::uint16_t id, const wxString& name, const wxString& host, const wxString& hostname = "")
{
    ConnectionEvent connection;
    connection.connectionId = id;
    connection.serverName = name;
    connection.host = host;
    connection.hostname = hostname;
    connection.port = 7575;
    // Appears in the report as connectedTime="T", with no digits after the letter, which the
    // hubs-only test checks.
    connection.connectedTime = ConnectionEvent::kNoConnectedTime;
    return connection;
}

DeviceEvent registryDevice(
    std::uint16_t id, std::uint32_t address, const wxString& product, std::uint8_t interfaceClass = 8)
{
    DeviceEvent event;
    event.connectionId = id;
    event.address = address;
    event.product = product;
    // The tests pass 9 for their hubs, and those devices show up in neither output; the default 8
    // gives a device that is listed.
    event.firstInterfaceClass = interfaceClass;
    return event;
}

TEST(ClientStateReport, withNoServerIsTheRootAlone)
{
    MadeUpRegistry registry;
    FakeApplication app;
    EXPECT_EQ(ClientStateReport::write(registry, app), "<state/>\n");
    EXPECT_EQ(ClientStateReport::emptyReport(), "<state/>\n");
    EXPECT_EQ(DeviceTreeListing::list(registry), "");
}

TEST(ClientStateReport, aServerWithHubsOnlyKeepsItsConnectionAndAnEscapedName)
{
    MadeUpRegistry registry;
    registry.servers.push_back(
        { .connection = server(3, "A&B <x>", "10.0.0.1"), .devices = { registryDevice(3, 1, "Hub", 9) } });
    FakeApplication app;
    const std::string report = ClientStateReport::write(registry, app).ToStdString();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(report.c_str()), tinyxml2::XML_SUCCESS) << report;
    const tinyxml2::XMLElement* connection = document.RootElement()->FirstChildElement("server")->FirstChildElement();
    EXPECT_STREQ(connection->Name(), "connection");
    // The hub was the only device, so the connection element has no sibling, but the server
    // element itself remains.
    EXPECT_EQ(connection->NextSiblingElement(), nullptr);
    EXPECT_STREQ(connection->Attribute("serverName"), "A&B <x>");
    EXPECT_STREQ(connection->Attribute("connectedTime"), "T");
    // Parsing has already turned the entities back into characters, so only a search in the raw
    // text proves that the name was escaped.
    EXPECT_NE(report.find("serverName=\"A&amp;B &lt;x&gt;\""), std::string::npos) << report;
    // The listing is plain text: the same name appears unescaped, and no line for the hub follows.
    EXPECT_EQ(DeviceTreeListing::list(registry), "A&B <x> (10.0.0.1:7575) \n");
}

struct WordRow {
    std::string name;
    ClientRegistry::AutoUse rules;
    std::string word;
};

class AutoUseWordTest : public ::testing::TestWithParam<WordRow> { };

// The rows fix the precedence: "all" beats the rest, "server" beats "device", and both
// "devicePort" and "device" beat "port".
TEST_P(AutoUseWordTest, theFirstRuleThatHoldsNamesTheWordAndAnyRuleMarksTheLine)
{
    const WordRow& row = GetParam();
    MadeUpRegistry registry;
    registry.servers.push_back({ .connection = server(3, "Desk", "192.168.1.20"),
        .devices = { registryDevice(3, 114, "Disk") },
        .ports = { { 114, "cu.usbserial1" } },
        .deviceRules = row.rules });
    FakeApplication app;
    const std::string report = ClientStateReport::write(registry, app).ToStdString();
    // The closing quote after the word matters: without it, an expected "device" would also be
    // found in "devicePort".
    EXPECT_NE(report.find("numPorts=\"0\" comPortName=\"cu.usbserial1\" autoUse=\"" + row.word + "\"/>"),
        std::string::npos)
        << report;
    const char mark = row.word == "not-set" ? ' ' : '*';
    // The number is the connection id in the bits above the 32-bit address: 3 * 4294967296 + 114 =
    // 12884902002.
    EXPECT_EQ(DeviceTreeListing::list(registry),
        wxString::Format("Desk (192.168.1.20:7575) \n  %c--> (cu.usbserial1) Disk (12884902002) \n", mark));
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoUseWordTest,
    ::testing::Values(WordRow { .name = "None", .rules = {}, .word = "not-set" },
        WordRow { .name = "AllOverridesEverything",
            .rules = { .devicePort = true, .device = true, .port = true, .server = true, .all = true },
            .word = "all" },
        WordRow { .name = "ServerOverDevice", .rules = { .device = true, .server = true }, .word = "server" },
        WordRow { .name = "DevicePortFirst", .rules = { .devicePort = true, .port = true }, .word = "devicePort" },
        WordRow { .name = "DeviceOverPort", .rules = { .device = true, .port = true }, .word = "device" },
        WordRow { .name = "PortAlone", .rules = { .port = true }, .word = "port" }),
    [](const auto& info) { return info.param.name; });

TEST(DeviceTreeListing, aServerRuleMarksTheServerLineAndHostNamesNameTheDevices)
{
    MadeUpRegistry registry;
    DeviceEvent mine = registryDevice(3, 114, "Disk");
    mine.nickname = "Backup";
    mine.clientId = "me";
    // With both ids filled alike, the device counts as bound by this very client, which the
    // listing words as "(In-use by you)".
    mine.connectionUUID.fill(1);
    mine.boundConnectionUUID.fill(1);
    registry.servers.push_back({ .connection = server(3, "Desk", "192.168.1.20", "pi"),
        .devices = { mine, registryDevice(3, 2, "Hub", 9) },
        .serverRule = true });
    // The nickname replaces the product, and "pi.114" replaces the long number. The star stands on
    // the server line only, since deviceRules is left unset.
    EXPECT_EQ(DeviceTreeListing::list(registry), "Desk (pi:7575) *\n   --> Backup (pi.114) (In-use by you)\n");
}

} // namespace
