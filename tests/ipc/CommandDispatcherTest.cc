// The dispatcher on the real event loop: what each command answers, which
// bus event it posts with what, which settings it reads and writes, and
// what it refuses. The registry is a small stand-in holding two servers.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusBindings.h"
#include "ClearAutoUsePayload.h"
#include "ClientRegistry.h"
#include "CommandAccess.h"
#include "CommandDispatcher.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "FakeApplication.h"
#include "HostPortPayload.h"
#include "LogCapture.h"
#include "PosixIPCServer.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerByHostnamePortEvent.h"
#include "ReversePayload.h"
#include "StringPayload.h"
#include "SyncClass.h"
#include "TempDir.h"
#include "WxLoopTest.h"

namespace {

// Two servers: connection 3 reports the host name "pi.lab" (with a dot),
// connection 4 reports none.
class TwoServerRegistry : public ClientRegistry {
public:
    // Only the connection id, host name and server name are filled in. The device lists and port
    // maps stay empty, so requests can be resolved to connection 3 or 4, but no device is found
    // below either.
    TwoServerRegistry()
    {
        add(3, "pi.lab", "Desk");
        add(4, "", "Bench");
    }

    // Servers come in the order they were added, 3 before 4. The visitor returns false to end the
    // walk early, for example once it has found the host name it wants.
    void visitConnections(const std::function<bool(const Entry&)>& visit) override
    {
        for (const Server& server : servers) {
            if (!visit({ server.connection, server.devices, server.ports }))
                return;
        }
    }
    // True means that the visitor was called, once, for the first device with that address on that
    // connection. An unknown connection and a known one without the device both end in false; with
    // the servers the constructor adds, every lookup ends that way.
    bool visitDevice(std::uint16_t connectionId, std::uint32_t address,
        const std::function<void(const ConnectionEvent&, const DeviceEvent&)>& visit) override
    {
        for (const Server& server : servers) {
            if (server.connection.connectionId != connectionId)
                continue;
            for (const DeviceEvent& device : server.devices) {
                if (device.address == address) {
                    visit(server.connection, device);
                    return true;
                }
            }
        }
        return false;
    }
    // No server and no device has an auto-use rule here: both answers are fixed and ignore their
    // arguments.
    bool serverAutoUse(const ConnectionEvent&) override { return false; }
    AutoUse deviceAutoUse(const ConnectionEvent&, const DeviceEvent&) override { return {}; }

    // One server's share of what visitConnections hands out as an Entry: its connection record,
    // its devices and a map of texts keyed by a 32-bit number.
    struct Server {
        ConnectionEvent connection;
        std::list<DeviceEvent> devices;
        std::unordered_map<std::uint32_t, wxString> ports;
    };
    std::vector<Server> servers;

private:
    // The other fields of the connection record keep what ConnectionEvent gives them by default.
    void add(std::uint16_t connectionId, const wxString& hostname, const wxString& name)
    {
        Server server;
        server.connection.connectionId = connectionId;
        server.connection.hostname = hostname;
        server.connection.serverName = name;
        servers.push_back(server);
    }
};

// A compact text of a posted event, for comparing with a table.
std::string describe(const wxThreadEvent& event)
{
    // The number comes first so that the access test can read the id back with std::stoi. A USE of
    // device 5 without a server becomes "57 5@0": the id, a blank, then the payload.
    const int id = event.GetId();
    std::string text = std::to_string(id);
    const auto add = [&](const wxString& part) { text += " " + part.ToStdString(); };
    switch (id) {
    // These ids name just a device, written as address@connection. Device 114 on connection 3
    // reads "114@3", and connection 0 is what a request without a server part yields.
    case BUS_USE_DEVICE:
    case BUS_STOP_USING_DEVICE:
    case BUS_AUTO_USE_PORT_BY_ADDRESS:
    case BUS_AUTO_USE_DEVICE_BY_ADDRESS:
    case BUS_AUTO_USE_DEVICE_PORT_BY_ADDRESS:
    case BUS_PERFORM_STOP_USING_DEVICE:
        // When the event does not carry this type of payload nothing is added, and the text is the
        // bare id. That differs from any row that expects an address, so a wrong payload class
        // shows up as a failed comparison. The other cases work the same way.
        if (const auto p = Bus::payload<QualifiedAddressPayload>(event))
            add(wxString::Format("%u@%u", p->address, p->connectionId));
        break;
    // The text after the colon is the password, the new device name or the text of the custom
    // event, depending on the id.
    case BUS_USE_DEVICE_WITH_PASSWORD:
    case BUS_RENAME_DEVICE:
    case BUS_CUSTOM_EVENT:
        if (const auto p = Bus::payload<AddressConnIdStringPayload>(event))
            add(wxString::Format("%u@%u:%s", p->address, p->connectionId, p->string));
        break;
    // The brackets make an empty text visible: "62 []" is a payload holding an empty string, while
    // "62" alone would mean that no StringPayload was there. They also show blanks at either end.
    case BUS_STOP_USING_ALL:
    case BUS_CUSTOM_COMMAND:
    case BUS_ADD_SKYLANE_HUB:
    case BUS_REMOVE_SKYLANE_HUB:
    case BUS_LIST_REVERSE_CLIENTS:
        if (const auto p = Bus::payload<StringPayload>(event))
            add("[" + p->string + "]");
        break;
    // The host stands in brackets of its own, so an IPv6 host that already has them reads doubled,
    // as in "21 [[::1]]:7000", and a blank kept before a host stays visible, as in "22 [ b]:2".
    case BUS_ADD_MANUAL_HUB:
    case BUS_REMOVE_MANUAL_HUB:
        if (const auto p = Bus::payload<HostPortPayload>(event))
            add(wxString::Format("[%s]:%d", p->host, p->port));
        break;
    case BUS_ADD_REVERSE_CLIENT:
    case BUS_REMOVE_REVERSE_CLIENT:
        if (const auto p = Bus::payload<ReversePayload>(event))
            add(wxString::Format("%s/[%s]:%d", p->serverSerial, p->clientHost, p->clientPort));
        break;
    // The cast makes the port match %lld whatever integer type the record declares it with.
    case BUS_RENAME_SERVER_BY_HOST_PORT:
        if (const auto p = Bus::payload<RenameServerByHostnamePortEvent>(event))
            add(wxString::Format("[%s]:%lld=%s", p->host, static_cast<long long>(p->port), p->serverName));
        break;
    case BUS_CLEAR_AUTO_USE:
        if (const auto p = Bus::payload<ClearAutoUsePayload>(event))
            add(p->text);
        break;
    case BUS_APP_EXIT_REQUEST:
        if (const auto p = Bus::payload<AppExitRequestPayload>(event))
            add(wxString::Format("confirm=%u", p->confirm));
        break;
    // This event carries its text in the event's own string and not in a payload object, so there
    // is nothing to test for and the brackets are always written.
    case BUS_AUTO_USE_HUB_BY_NAME:
        add("[" + event.GetString() + "]");
        break;
    // Ids without data give the bare number, such as "37" for SHOW. An id that does carry data but
    // has no case above also ends here, so its data would go unchecked until a case is added.
    default:
        break;
    }
    return text;
}

// Every id a command of the table can post.
const std::vector<BusEventId> kPostedIds = { BUS_USE_DEVICE, BUS_USE_DEVICE_WITH_PASSWORD, BUS_STOP_USING_DEVICE,
    BUS_APP_EXIT_REQUEST, BUS_STOP_USING_ALL, BUS_STOP_USING_ALL_LOCAL, BUS_RENAME_DEVICE, BUS_SHOW_MAIN_WINDOW,
    BUS_TOGGLE_AUTO_FIND, BUS_CLEAR_LOG, BUS_TOGGLE_REVERSE_LOOKUP, BUS_TOGGLE_SSL_REVERSE_LOOKUP,
    BUS_CUSTOM_COMMAND, BUS_TOGGLE_AUTO_USE_ALL, BUS_AUTO_USE_HUB_BY_NAME, BUS_AUTO_USE_PORT_BY_ADDRESS,
    BUS_AUTO_USE_DEVICE_BY_ADDRESS, BUS_AUTO_USE_DEVICE_PORT_BY_ADDRESS, BUS_CLEAR_AUTO_USE, BUS_ADD_MANUAL_HUB,
    BUS_REMOVE_MANUAL_HUB, BUS_ADD_SKYLANE_HUB, BUS_REMOVE_SKYLANE_HUB, BUS_ADD_REVERSE_CLIENT,
    BUS_REMOVE_REVERSE_CLIENT, BUS_LIST_REVERSE_CLIENTS, BUS_CUSTOM_EVENT, BUS_RENAME_SERVER_BY_HOST_PORT,
    BUS_PERFORM_STOP_USING_DEVICE, BUS_SHUTDOWN_APPLICATION, BUS_RENAME_SERVER };

// Runs requests straight through CommandDispatcher::dispatch, with no socket in between, and
// records as text what they post. The usual order in a test is to store settings, call run, then
// look at takeEvents, setting and sync.
class DispatcherFixture : public WxLoopTest {
protected:
    void SetUp() override
    {
        // The loop fixture is set up before everything else and torn down after everything else,
        // because the bindings and the posted events need its event loop.
        WxLoopTest::SetUp();
        PosixIPCServer::Options options;
        // The socket directory lies inside this test's temporary directory, which keeps the server
        // away from the directory a running client would use.
        options.paths.socketDirectory = (dir / "ipc").string();
        server = std::make_unique<PosixIPCServer>(&app, false, options);
        // The dispatcher is given the server by reference, which is why the server is created
        // first and has to outlive it.
        dispatcher = std::make_unique<CommandDispatcher>(*server, &app);
        // Host names in requests are resolved through this registry: "pi.lab.7" becomes device 7
        // on connection 3 only because the registry lists that host. The pointer is to a fixture
        // member, which lives longer than the dispatcher.
        dispatcher->context().registry = &registry;
        dispatcher->context().programPath = "qvclient";
        // Only ids in kPostedIds are recorded. An event with an id left out of that list would go
        // unnoticed, and a row expecting no events would still pass, so a command that posts a new
        // id needs it added there.
        for (const BusEventId id : kPostedIds)
            bindings.bind(id, &DispatcherFixture::record, this);
        // The marker has a handler of its own, so the events that settle posts do not turn up
        // among the recorded ones.
        bindings.bind(BUS_APP_NOOP, &DispatcherFixture::marker, this);
    }

    // The order matters. The handlers are unbound first, so none runs on a fixture that is being
    // taken apart; the dispatcher goes before the server it refers to; the server is stopped
    // before it is freed; and the SyncClass objects go last, as the server may still list waiters
    // that belong to them.
    void TearDown() override
    {
        bindings.unbindAll();
        dispatcher.reset();
        server->stop();
        server.reset();
        syncs.clear();
        WxLoopTest::TearDown();
    }

    // The reply, with every event the command posted handled.
    wxString run(const wxString& request, bool administrator = true)
    {
        // Kept until the server is gone: a waiter the command registered
        // stays on the server's list until a serving thread would take it off.
        syncs.push_back(std::make_unique<SyncClass>());
        // A plain pointer to the object that syncs owns. It stays valid when the vector grows,
        // since only the unique_ptr moves, and it refers to the latest request only, so look at it
        // before the next call of run.
        sync = syncs.back().get();
        // The effective user of the test process counts as an administrator because the rule
        // admits the user running the client. The stranger has a different user and group but the
        // same process id, so only the user and group set the two cases apart.
        if (administrator)
            sync->peer = PeerCredentials(geteuid(), getegid(), getpid());
        else
            sync->peer = PeerCredentials(kStranger, kStranger, getpid());
        // The reply is complete when dispatch returns, but posted events are still waiting in the
        // queue at that point. Without the settle that follows, takeEvents would miss them.
        const wxString reply = dispatcher->dispatch(request, *sync);
        settle();
        return reply;
    }

    // Posts a marker behind the command's events and runs the loop until the marker is handled. As
    // events are handled in the order they were posted, everything the command posted has then
    // been recorded. A failed assertion here leaves only this function; run still returns its
    // reply and the test goes on, marked as failed.
    void settle()
    {
        // The count keeps rising through the whole test, so the wait is for a value above the
        // present one and not for a fixed number.
        const int before = markers;
        Bus::post(BUS_APP_NOOP);
        ASSERT_TRUE(pumpUntil([&] { return markers > before; }));
    }

    // Hands over the recorded texts and leaves the list empty, so that the next request in the
    // same test is compared with its own events only.
    std::vector<std::string> takeEvents()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    // A missing key gives "<absent>" and a key stored with an empty text gives "". The
    // WriteStringWithoutValue row depends on the difference: it expects the key to exist and be
    // empty.
    wxString setting(const wxString& key)
    {
        wxString value;
        return app.configReadString(key, &value) ? value : wxString("<absent>");
    }

    // Used as both user and group id. It must not be root, the user running the tests or a member
    // of the group the rule admits; otherwise the rows that expect a refusal would fail.
    static constexpr uid_t kStranger = 65533;

    // Members are destroyed in reverse order, so the directory, the application and the registry
    // declared here outlive the server and the dispatcher declared below them.
    TempDir dir;
    LogCapture log;
    FakeApplication app;
    TwoServerRegistry registry;
    std::unique_ptr<PosixIPCServer> server;
    std::unique_ptr<CommandDispatcher> dispatcher;
    std::vector<std::unique_ptr<SyncClass>> syncs;
    SyncClass* sync = nullptr; // the latest request's
    // In the order in which the loop handled them, which the tables compare exactly.
    std::vector<std::string> events;

private:
    // Keeps a text and not the event, because the reference is good only while the handler runs.
    void record(wxThreadEvent& event) { events.push_back(describe(event)); }
    void marker(wxThreadEvent&) { ++markers; }

    BusBindings bindings;
    int markers = 0;
};

// One request with everything expected of it. The defaults describe a plain success by an
// administrator that posts nothing and registers no waiter, so a row names only what differs.
// Designated initializers must follow the order of declaration, so moving a field breaks the rows
// that use it.
struct CommandRow {
    // Becomes part of the test's name, so it has to be unique within its suite and may hold only
    // letters, digits and underscores.
    std::string name;
    wxString request;
    wxString reply = "OK";
    // The texts made by describe, in order. The empty default is checked as well: a row without
    // events fails if the command posts a recorded one.
    std::vector<std::string> events = {};
    std::map<wxString, wxString> before = {}; // settings stored first
    std::map<wxString, wxString> after = {}; // settings expected afterwards
    int waiterKind = -1; // the waiter a device request registers; -1 none
    bool administrator = true;
};

// One test body serves three tables below: Actions, Configuration and Refusals.
class CommandTableTest : public DispatcherFixture, public ::testing::WithParamInterface<CommandRow> { };

TEST_P(CommandTableTest, answersPostsAndStoresWhatTheCommandSays)
{
    const CommandRow& row = GetParam();
    // The settings are stored after the dispatcher was built, so a row passes only if the command
    // reads them when the request arrives.
    for (const auto& [key, value] : row.before)
        app.set(key, value);
    // The request has to run before the other checks, as it fills both the recorded events and
    // sync. A wrong reply does not stop the test, so the events and settings are reported too.
    EXPECT_EQ(run(row.request, row.administrator), row.reply);
    EXPECT_EQ(takeEvents(), row.events);
    // Only the keys named in the row are compared. A row without them says nothing about whether
    // the command wrote a setting.
    for (const auto& [key, value] : row.after)
        EXPECT_EQ(setting(key), value) << key;
    // USE and LIST REVERSE register a waiter of kind 0, STOP USING one of kind 1, and a request
    // refused for its address registers none. The assertion ends the test before an empty
    // listenFor is dereferenced.
    if (row.waiterKind < 0) {
        EXPECT_FALSE(sync->listenFor);
    } else {
        ASSERT_TRUE(sync->listenFor);
        EXPECT_EQ(sync->listenFor->kind, row.waiterKind);
    }
}

// Without a colon this is still not taken as a host with the default port: it posts 23 or 24 where
// "myhost" posts 21 or 22. In the remove-all row the stored list "a:1,,<this>,7, b:2x," gives five
// removals: a with port 1, an empty entry with port 0, this text, port 7 without a host, and " b"
// with port 2 read from "2x". The empty piece after the last comma gives none.
const wxString kSkylane = "ABCDEFGHJKLMNPQRSTU-1234";

// The numbers in the events are the values of the BusEventId names, so renumbering that enum
// breaks these rows. A device is either a bare number or a host and an address split at the last
// dot: "pi.lab.114" is device 114 on connection 3. A bare number holds the connection above its
// lower 32 bits: 4294967301 is 1 * 4294967296 + 5, hence "5@1", while 5 is "5@0". The ON and OFF
// words post a toggle only when the stored setting differs from what is asked.
INSTANTIATE_TEST_SUITE_P(Actions, CommandTableTest,
    ::testing::Values(CommandRow { .name = "UseByNumber", .request = "USE,5", .events = { "57 5@0" }, .waiterKind = 0 },
        CommandRow { .name = "UseByHostNameWithDots",
            .request = "use,pi.lab.114,secret,ignored",
            .events = { "80 114@3:secret" },
            .waiterKind = 0 },
        CommandRow { .name = "UseWithTrailingCommaHasNoPassword",
            .request = "USE,4294967301,",
            .events = { "57 5@1" },
            .waiterKind = 0 },
        CommandRow { .name = "UseOfBlankPrefixedHostIsInvalid",
            .request = "USE, pi.lab.114",
            .reply = "ERROR: Invalid address" },
        CommandRow { .name = "UseOfUnknownHostIsInvalid", .request = "USE,other.1", .reply = "ERROR: Invalid address" },
        CommandRow { .name = "UseWithEmptyAddressPartIsInvalid", .request = "USE,pi.lab.", .reply = "ERROR: Invalid address" },
        CommandRow { .name = "UseWithoutHostPartIsInvalid", .request = "USE,.5", .reply = "ERROR: Invalid address" },
        CommandRow { .name = "StopUsing",
            .request = "STOP USING,pi.lab.7",
            .events = { "58 7@3" },
            .waiterKind = 1 },
        CommandRow { .name = "StopUsingInvalidIsLowerCase",
            .request = "STOP USING,pi.lab.x7",
            .reply = "ERROR: invalid address" },
        CommandRow { .name = "ExitDoesNotAsk", .request = "EXIT", .events = { "29 confirm=0" } },
        CommandRow { .name = "StopUsingAllEverywhere", .request = "STOP USING ALL", .events = { "86 []" } },
        CommandRow { .name = "StopUsingAllOnOneServer",
            .request = "STOP USING ALL,10.0.0.1:7575",
            .events = { "86 [10.0.0.1:7575]" } },
        CommandRow { .name = "StopUsingAllLocal", .request = "STOP USING ALL LOCAL", .events = { "87" } },
        CommandRow { .name = "DeviceRename", .request = "DEVICE RENAME,5,My Disk", .events = { "26 5@0:My Disk" } },
        CommandRow { .name = "DeviceRenameInvalid", .request = "DEVICE RENAME,x,My Disk", .reply = "ERROR: Invalid address" },
        CommandRow { .name = "Show", .request = "SHOW", .events = { "37" } },
        CommandRow { .name = "AutoFind", .request = "AUTOFIND", .events = { "47" } },
        CommandRow { .name = "ClearLog", .request = "CLEAR LOG", .events = { "42" } },
        CommandRow { .name = "ReverseToggles", .request = "REVERSE", .events = { "59" } },
        CommandRow { .name = "ReverseWithArgumentStillToggles", .request = "REVERSE,ON", .events = { "59" }, .before = { { "/General/ReverseLookup", "1" } } },
        CommandRow { .name = "ReverseOnWhenOff", .request = "REVERSE ON", .events = { "59" } },
        CommandRow { .name = "ReverseOnWhenOnChangesNothing",
            .request = "REVERSE ON",
            .before = { { "/General/ReverseLookup", "1" } },
            .after = { { "/General/ReverseLookup", "1" } } },
        CommandRow { .name = "ReverseOffWhenOff", .request = "REVERSE OFF" },
        CommandRow { .name = "SslReverseOffWhenOn",
            .request = "SSLREVERSE OFF",
            .events = { "60" },
            .before = { { "/General/SSLReverseLookup", "1" } } },
        CommandRow { .name = "SslReverseOnWhenOn", .request = "SSLREVERSE ON", .before = { { "/General/SSLReverseLookup", "1" } } },
        CommandRow { .name = "SslReverseToggles", .request = "SSLREVERSE", .events = { "60" } },
        CommandRow { .name = "CustomCommandKeepsCommasAndBlanks",
            .request = " custom command,DRIVER, x,y ",
            .events = { "62 [DRIVER, x,y ]" } },
        CommandRow { .name = "CustomCommandWithoutText", .request = "CUSTOM COMMAND", .events = { "62 []" } },
        CommandRow { .name = "AutoUseAll", .request = "AUTO USE ALL", .events = { "48" } },
        CommandRow { .name = "AutoUseHubTrimsTheName", .request = "AUTO USE HUB, Desk ", .events = { "55 [Desk]" } },
        CommandRow { .name = "AutoUsePort", .request = "AUTO USE PORT,pi.lab.9", .events = { "56 9@3" } },
        CommandRow { .name = "AutoUseDevice", .request = "AUTO USE DEVICE,9", .events = { "54 9@0" } },
        CommandRow { .name = "AutoUseDevicePort", .request = "AUTO USE DEVICE PORT,9", .events = { "53 9@0" } },
        CommandRow { .name = "AutoUsePortInvalid", .request = "AUTO USE PORT,", .reply = "ERROR: Invalid address" },
        CommandRow { .name = "AutoUseClearAll", .request = "AUTO USE CLEAR ALL", .events = { "85 *" } },
        CommandRow { .name = "ManualHubAddWithoutPortTakes7575",
            .request = "MANUAL HUB ADD, myhost ",
            .events = { "21 [myhost]:7575" } },
        CommandRow { .name = "ManualHubAddIPv6WithPort",
            .request = "MANUAL HUB ADD,[::1]:7000",
            .events = { "21 [[::1]]:7000" } },
        CommandRow { .name = "ManualHubAddSkylane",
            .request = "MANUAL HUB ADD," + kSkylane,
            .events = { "23 [" + kSkylane.ToStdString() + "]" } },
        CommandRow { .name = "ManualHubAddBlankInHost",
            .request = "MANUAL HUB ADD,my host:7575",
            .reply = "ERROR: Invalid host or port" },
        CommandRow { .name = "ManualHubAddPortZero", .request = "MANUAL HUB ADD,host:0", .reply = "ERROR: Invalid host or port" },
        CommandRow { .name = "ManualHubAddPortTooLarge",
            .request = "MANUAL HUB ADD,host:65536",
            .reply = "ERROR: Invalid host or port" },
        CommandRow { .name = "ManualHubAddPortNotANumber",
            .request = "MANUAL HUB ADD,host:http",
            .reply = "ERROR: Invalid host or port" },
        CommandRow { .name = "ManualHubAddSkylaneWithBlank",
            .request = "MANUAL HUB ADD,ABCDEFGHJK MNPQRSTU-1234",
            .reply = "ERROR: Invalid host or port" },
        CommandRow { .name = "ManualHubRemove", .request = "MANUAL HUB REMOVE,host:65535", .events = { "22 [host]:65535" } },
        CommandRow { .name = "ManualHubRemoveSkylane",
            .request = "MANUAL HUB REMOVE," + kSkylane,
            .events = { "24 [" + kSkylane.ToStdString() + "]" } },
        CommandRow { .name = "ManualHubRemoveAllPostsOneRemovalPerStoredEntry",
            .request = "MANUAL HUB REMOVE ALL",
            .events = { "22 [a]:1", "22 []:0", "24 [" + kSkylane.ToStdString() + "]", "22 []:7", "22 [ b]:2" },
            .before = { { "/Settings/ManualHubs", "a:1,," + kSkylane + ",7, b:2x," } } },
        CommandRow { .name = "ManualHubRemoveAllOfNothing", .request = "MANUAL HUB REMOVE ALL" },
        CommandRow { .name = "AddReverseWithoutPortTakes7573",
            .request = "ADD REVERSE,SER1,client",
            .events = { "74 SER1/[client]:7573" } },
        CommandRow { .name = "RemoveReverseWithPort",
            .request = "REMOVE REVERSE,SER1,client:8000",
            .events = { "75 SER1/[client]:8000" } },
        CommandRow { .name = "AddReverseWithoutSerial",
            .request = "ADD REVERSE,,client",
            .reply = "ERROR: Specify <server serial>,<client[:port]>" },
        CommandRow { .name = "RemoveReverseWithoutClient",
            .request = "REMOVE REVERSE,SER1",
            .reply = "ERROR: Specify <server serial>,<client[:port]>" },
        CommandRow { .name = "AddReverseWithBadPort",
            .request = "ADD REVERSE,SER1,client:",
            .reply = "ERROR: Invalid host or port" },
        CommandRow { .name = "ListReverseWaitsForTheList",
            .request = "LIST REVERSE,SER1",
            .reply = "",
            .events = { "76 [SER1]" },
            .waiterKind = 0 },
        CommandRow { .name = "CustomEvent", .request = "CUSTOM EVENT,pi.lab.3,POWER OFF", .events = { "83 3@3:POWER OFF" } },
        CommandRow { .name = "CustomEventInvalid", .request = "CUSTOM EVENT,pi.3,POWER OFF", .reply = "ERROR: Invalid address" },
        CommandRow { .name = "ServerRename",
            .request = "SERVER RENAME,host:7575,New Name",
            .events = { "84 [host]:7575=New Name" } },
        CommandRow { .name = "ServerRenameWithoutColonHasNoHost",
            .request = "SERVER RENAME,7575,X",
            .events = { "84 []:7575=X" } },
        CommandRow { .name = "ServerRenameWithLeadingColonHasNoHost",
            .request = "SERVER RENAME,:7575,X",
            .events = { "84 []:7575=X" } },
        CommandRow { .name = "ServerRenameWithoutPort", .request = "SERVER RENAME,host,X", .reply = "ERROR: Invalid host or port" }),
    [](const auto& info) { return info.param.name; });

// These commands answer or store directly, so no row expects an event. Text after the key is taken
// whole, commas included, both as a value to write and as a default to return. A number is read up
// to the first character that does not fit, so " -42x" stores -42. In the hub list "a:1,,b,," the
// empty entry between two others becomes an empty line, while the empty ones at the end add
// nothing.
INSTANTIATE_TEST_SUITE_P(Configuration, CommandTableTest,
    ::testing::Values(CommandRow { .name = "WriteStringKeepsCommas",
                          .request = "CONFIG_WRITE_STRING,/A/b,x, y,z",
                          .after = { { "/A/b", "x, y,z" } } },
        CommandRow { .name = "WriteStringWithoutValue", .request = "CONFIG_WRITE_STRING,/A/b", .after = { { "/A/b", "" } } },
        CommandRow { .name = "WriteBoolLowerCaseTrueIsFalse",
            .request = "CONFIG_WRITE_BOOL,/A/b,true",
            .after = { { "/A/b", "0" } } },
        CommandRow { .name = "WriteBoolOne", .request = "CONFIG_WRITE_BOOL,/A/b,1", .after = { { "/A/b", "1" } } },
        CommandRow { .name = "WriteIntReadsTheLeadingNumber",
            .request = "CONFIG_WRITE_INT,/A/n, -42x,TRUE",
            .after = { { "/A/n", "-42" } } },
        CommandRow { .name = "ReadStringOfMissingKeyWithoutDefault", .request = "CONFIG_READ_STRING,/A/missing", .reply = "" },
        CommandRow { .name = "ReadStringDefaultKeepsCommas",
            .request = "CONFIG_READ_STRING,/A/missing,d,e",
            .reply = "d,e" },
        CommandRow { .name = "ReadStringStored",
            .request = "CONFIG_READ_STRING,/A/b,d",
            .reply = "x,y",
            .before = { { "/A/b", "x,y" } } },
        CommandRow { .name = "ReadLongDefault", .request = "CONFIG_READ_LONG,/A/n,17", .reply = "17" },
        CommandRow { .name = "ReadIntAsLong", .request = "CONFIG_READ_INT,/A/n,17", .reply = "-3", .before = { { "/A/n", "-3" } } },
        CommandRow { .name = "ReadBoolMissingDefaultOne", .request = "CONFIG_READ_BOOL,/A/missing,1", .reply = "TRUE" },
        CommandRow { .name = "ReadBoolMissingDefaultZero", .request = "CONFIG_READ_BOOL,/A/missing,0", .reply = "FALSE" },
        CommandRow { .name = "ConnectionIpOfUnknownConnection", .request = "GET_CONNECTION_IP_AS_STRING,9", .reply = "" },
        CommandRow { .name = "SslPeerInfoOfUnknownConnection", .request = "GET_SSL_PEER_INFO_STRING,9", .reply = "" },
        CommandRow { .name = "HasCmdLineArg", .request = "HAS CMDLINE ARG,n", .reply = "FALSE" },
        CommandRow { .name = "ManualHubList",
            .request = "MANUAL HUB LIST",
            .reply = "a:1\n\nb\n",
            .before = { { "/Settings/ManualHubs", "a:1,,b,," } } },
        CommandRow { .name = "ManualHubListEmpty", .request = "MANUAL HUB LIST", .reply = "" },
        CommandRow { .name = "Version", .request = "version", .reply = "5.9.8" },
        CommandRow { .name = "IsServiceOfAWindowedClient", .request = "IS SERVICE", .reply = "FALSE" },
        CommandRow { .name = "LogPath", .request = "GET LOG PATH", .reply = "" }),
    [](const auto& info) { return info.param.name; });

// An unknown request is quoted untrimmed and cut after 64 characters: 64 q's followed by r's come
// back as the q's and "...", while exactly 64 come back whole without dots. A refusal names the
// command in capitals however it was typed, as with "config_read_string". The last row is the
// counterpart: the same stranger may use a device, and the event is posted.
INSTANTIATE_TEST_SUITE_P(Refusals, CommandTableTest,
    ::testing::Values(CommandRow { .name = "EmptyRequest", .request = "", .reply = "ERROR: Unknown IPC request \"\"" },
        CommandRow { .name = "BlankRequestIsQuotedAsReceived", .request = " \t", .reply = "ERROR: Unknown IPC request \" \t\"" },
        CommandRow { .name = "LeadingComma", .request = ",LIST", .reply = "ERROR: Unknown IPC request \",LIST\"" },
        CommandRow { .name = "WordsRunTogether", .request = "StopUsing,5", .reply = "ERROR: Unknown IPC request \"StopUsing,5\"" },
        // A request of megabytes is not sent back whole: its start is enough
        // to recognise it.
        CommandRow { .name = "LongUnknownRequestIsQuotedByItsStart",
            .request = wxString('q', 64) + wxString('r', 10000),
            .reply = "ERROR: Unknown IPC request \"" + wxString('q', 64) + "...\"" },
        CommandRow { .name = "UnknownRequestOfTheQuotedLengthIsWhole",
            .request = wxString('q', 64),
            .reply = "ERROR: Unknown IPC request \"" + wxString('q', 64) + "\"" },
        CommandRow { .name = "ExitFromAnotherUser",
            .request = "EXIT",
            .reply = "ERROR: \"EXIT\" is not permitted for this user; it needs root, the user running the client or a member "
                     "of group \"sudo\"",
            .administrator = false },
        CommandRow { .name = "SecretReadFromAnotherUser",
            .request = "config_read_string,/General/PresavedPasswords",
            .reply = "ERROR: \"CONFIG_READ_STRING\" is not permitted for this user; it needs root, the user running the "
                     "client or a member of group \"sudo\"",
            .administrator = false },
        CommandRow { .name = "OrdinaryCommandFromAnotherUser",
            .request = "USE,5",
            .events = { "57 5@0" },
            .waiterKind = 0,
            .administrator = false }),
    [](const auto& info) { return info.param.name; });

// The effect is a flag on the application object, which a CommandRow has no field for.
TEST_F(DispatcherFixture, deleteConfigOnExitSetsTheApplicationsFlag)
{
    EXPECT_EQ(run("DELETE_CONFIG_ON_EXIT"), "OK");
    EXPECT_TRUE(app.deleteConfigurationOnExit);
}

// Every command word of the interface, as scripts have used them.
const std::vector<wxString> kCommandWords = { "USE", "EXIT", "STOP USING", "STOP USING ALL", "STOP USING ALL LOCAL",
    "DEVICE RENAME", "DEVICE INFO", "LIST", "GET CLIENT STATE", "HELP", "IS SERVICE", "SHOW", "AUTOFIND", "CLEAR LOG",
    "REVERSE", "REVERSE ON", "REVERSE OFF", "SSLREVERSE", "SSLREVERSE ON", "SSLREVERSE OFF", "GET LOG PATH",
    "CUSTOM COMMAND", "AUTO USE ALL", "AUTO USE HUB", "AUTO USE PORT", "AUTO USE DEVICE", "AUTO USE DEVICE PORT",
    "AUTO USE CLEAR ALL", "MANUAL HUB ADD", "MANUAL HUB REMOVE", "MANUAL HUB REMOVE ALL", "MANUAL HUB LIST",
    "ADD REVERSE", "REMOVE REVERSE", "LIST REVERSE", "CUSTOM EVENT", "SERVER INFO", "SERVER RENAME", "VERSION",
    "CONFIG_WRITE_STRING", "CONFIG_WRITE_BOOL", "CONFIG_WRITE_INT", "CONFIG_READ_STRING", "CONFIG_READ_LONG",
    "CONFIG_READ_INT", "CONFIG_READ_BOOL", "EVT", "GET_CONNECTION_IP_AS_STRING", "GET_SSL_PEER_INFO_STRING",
    "DELETE_CONFIG_ON_EXIT", "HAS CMDLINE ARG" };

// Alternates from a lower-case start, and blanks and underscores take a turn as well: "USE"
// becomes "uSe" and "IS SERVICE" becomes "iS SeRvIcE".
wxString mixedCase(const wxString& word)
{
    wxString out;
    bool upper = false;
    for (const wxUniChar c : word) {
        out += upper ? wxString(c).Upper() : wxString(c).Lower();
        upper = !upper;
    }
    return out;
}

// Checks recognition only. The arguments do not suit each command, so another error, such as one
// about an invalid address, is accepted; just the reply for an unknown request fails.
TEST_F(DispatcherFixture, everyCommandWordIsRecognisedInAnyCaseWithBlanksAroundIt)
{
    // Compares content and order, so a word added to the dispatcher also has to be added to
    // kCommandWords at the same place.
    EXPECT_EQ(dispatcher->commandWords(), kCommandWords);
    for (const wxString& word : kCommandWords) {
        // In the third spelling the tab ends up between the word and the comma, as in " USE", tab,
        // ",5,x". The word therefore has to be trimmed after it is cut off at the comma, not just
        // at the ends of the request.
        for (const wxString& spelling : { word.Lower(), mixedCase(word), " " + word + "\t" }) {
            SCOPED_TRACE(spelling.ToStdString());
            const wxString reply = run(spelling + ",5,x");
            EXPECT_FALSE(reply.StartsWith("ERROR: Unknown IPC request")) << reply;
        }
        // Drops what the three spellings posted, so the list does not grow from word to word.
        takeEvents();
    }
}

// The access rule, word by word: a command is privileged when it changes
// stored configuration (this client's file, directly or through the handler
// of what it posts, or a server's own settings), acts on every device or
// every server at once, erases the log, posts any event or ends the client.
// Each row says why; the arguments make the command do its work here.
struct AccessRow {
    // Compared with the dispatcher's spelling as it stands, so it has to be in capitals with the
    // same blanks and underscores.
    const char* word;
    bool privileged;
    // Shown only when a check on the row fails.
    const char* reason;
    // Appended directly to the word, so it starts with the comma. A privileged row needs arguments
    // the command accepts: one rejected as invalid would post nothing and look as if it had no
    // effect.
    wxString arguments = "";
    // REVERSE OFF and SSLREVERSE OFF post nothing when their setting is already off, so it has to
    // be on for their effect to show.
    const char* switchedOn = nullptr; // a setting that is on before the command
};

// The row speaks for the arguments it gives. For CUSTOM EVENT and the CONFIG_READ words the answer
// depends on them, so these rows show the open case only; the refused read of a secret key is
// covered in the Refusals table. The EVT row posts the event that adds a manual hub, because that
// id is listed among the privileged effects and so lets the test see what EVT can do.
const std::vector<AccessRow> kAccessRule = {
    { "USE", false, "uses one device; the server decides who may", ",5" },
    { "EXIT", true, "ends the client for every user" },
    { "STOP USING", false, "releases one device", ",5" },
    { "STOP USING ALL", true, "releases every device on every server" },
    { "STOP USING ALL LOCAL", true, "releases every device this client uses" },
    { "DEVICE RENAME", true, "stores a nickname on the server for every client", ",5,Disk" },
    { "DEVICE INFO", false, "reads one device", ",5" },
    { "LIST", false, "reads the device tree" },
    { "GET CLIENT STATE", false, "reads the state; PINs are hidden from others" },
    { "HELP", false, "reads the help" },
    { "IS SERVICE", false, "reads a flag" },
    { "SHOW", false, "raises a window; stores nothing" },
    { "AUTOFIND", true, "toggles /General/AutoFind in the configuration file" },
    { "CLEAR LOG", true, "erases the log" },
    { "REVERSE", true, "toggles /General/ReverseLookup in the configuration file" },
    { "REVERSE ON", true, "writes /General/ReverseLookup" },
    { "REVERSE OFF", true, "writes /General/ReverseLookup", "", "/General/ReverseLookup" },
    { "SSLREVERSE", true, "toggles /General/SSLReverseLookup in the configuration file" },
    { "SSLREVERSE ON", true, "writes /General/SSLReverseLookup" },
    { "SSLREVERSE OFF", true, "writes /General/SSLReverseLookup", "", "/General/SSLReverseLookup" },
    { "GET LOG PATH", false, "reads a path" },
    { "CUSTOM COMMAND", false, "driver tracing and test commands; stores nothing, reaches no server",
        ",USER,traceMsgs=on" },
    { "AUTO USE ALL", true, "writes /AutoShare/All: every device of every server" },
    { "AUTO USE HUB", true, "writes an auto-use rule for a whole server", ",Desk" },
    { "AUTO USE PORT", true, "writes an auto-use rule", ",5" },
    { "AUTO USE DEVICE", true, "writes an auto-use rule", ",5" },
    { "AUTO USE DEVICE PORT", true, "writes an auto-use rule", ",5" },
    { "AUTO USE CLEAR ALL", true, "deletes every auto-use rule" },
    { "MANUAL HUB ADD", true, "writes /Settings/ManualHubs", ",attacker:7575" },
    { "MANUAL HUB REMOVE", true, "writes /Settings/ManualHubs", ",host:7575" },
    { "MANUAL HUB REMOVE ALL", true, "empties /Settings/ManualHubs, every server" },
    { "MANUAL HUB LIST", false, "reads the list; PINs are hidden from others" },
    { "ADD REVERSE", true, "stores a reverse client in the server's settings", ",SER1,client" },
    { "REMOVE REVERSE", true, "removes a reverse client from the server's settings", ",SER1,client" },
    { "LIST REVERSE", false, "reads a server's list", ",SER1" },
    { "CUSTOM EVENT", false,
        "acts on one device; only hook texts, stored in the file, and the hub words, which act on a "
        "server's hub, are privileged",
        ",5,power_cycle_port" },
    { "SERVER INFO", false, "reads one server; its PIN is hidden from others", ",Desk" },
    { "SERVER RENAME", true, "stores a new name in the server's settings", ",host:7575,Mine" },
    { "VERSION", false, "reads the version" },
    { "CONFIG_WRITE_STRING", true, "writes the configuration file", ",/General/Language,FR-FR" },
    { "CONFIG_WRITE_BOOL", true, "writes the configuration file", ",/General/AutoFind,1" },
    { "CONFIG_WRITE_INT", true, "writes the configuration file", ",/General/SSLPort,1,1" },
    { "CONFIG_READ_STRING", false, "reads a setting; secret keys are privileged", ",/General/Language" },
    { "CONFIG_READ_LONG", false, "reads a setting; secret keys are privileged", ",/General/SSLPort,0" },
    { "CONFIG_READ_INT", false, "reads a setting; secret keys are privileged", ",/General/SSLPort,0" },
    { "CONFIG_READ_BOOL", false, "reads a setting; secret keys are privileged", ",/General/AutoFind,0" },
    { "EVT", true, "posts any event the requester writes",
        ",<HostPortPayload eventId=\"" + std::to_string(BUS_ADD_MANUAL_HUB) + "\" host=\"h\" port=\"1\"/>" },
    { "GET_CONNECTION_IP_AS_STRING", false, "reads an address", ",3" },
    { "GET_SSL_PEER_INFO_STRING", false, "reads a certificate text", ",3" },
    { "DELETE_CONFIG_ON_EXIT", true, "deletes the configuration file at the end" },
    { "HAS CMDLINE ARG", false, "reads a flag", ",n" },
};

// What the handlers of these events do puts the command that posts them
// under the rule.
const std::map<int, const char*> kPrivilegedEffects = {
    { BUS_APP_EXIT_REQUEST, "ends the client" },
    { BUS_STOP_USING_ALL, "every device" },
    { BUS_STOP_USING_ALL_LOCAL, "every device of this client" },
    { BUS_RENAME_DEVICE, "a nickname stored on the server" },
    { BUS_TOGGLE_AUTO_FIND, "writes /General/AutoFind" },
    { BUS_CLEAR_LOG, "erases the log" },
    { BUS_TOGGLE_REVERSE_LOOKUP, "writes /General/ReverseLookup" },
    { BUS_TOGGLE_SSL_REVERSE_LOOKUP, "writes /General/SSLReverseLookup" },
    { BUS_TOGGLE_AUTO_USE_ALL, "writes /AutoShare/All" },
    { BUS_AUTO_USE_HUB_BY_NAME, "writes an auto-use rule" },
    { BUS_AUTO_USE_PORT_BY_ADDRESS, "writes an auto-use rule" },
    { BUS_AUTO_USE_DEVICE_BY_ADDRESS, "writes an auto-use rule" },
    { BUS_AUTO_USE_DEVICE_PORT_BY_ADDRESS, "writes an auto-use rule" },
    { BUS_CLEAR_AUTO_USE, "deletes the auto-use rules" },
    { BUS_ADD_MANUAL_HUB, "writes /Settings/ManualHubs" },
    { BUS_REMOVE_MANUAL_HUB, "writes /Settings/ManualHubs" },
    { BUS_ADD_SKYLANE_HUB, "writes /Settings/ManualHubs" },
    { BUS_REMOVE_SKYLANE_HUB, "writes /Settings/ManualHubs" },
    { BUS_ADD_REVERSE_CLIENT, "a server's settings" },
    { BUS_REMOVE_REVERSE_CLIENT, "a server's settings" },
    { BUS_RENAME_SERVER_BY_HOST_PORT, "a server's settings" },
    { BUS_RENAME_SERVER, "a server's settings" },
};

// Both conditions are needed: "ERROR: Invalid address" is an error but not a refusal, and a reply
// that merely contains the phrase is not an error.
bool isRefusal(const wxString& reply)
{
    return reply.StartsWith("ERROR") && reply.Contains("is not permitted");
}

// Compares three things for each word: what CommandAccess says, what a stranger gets, and what the
// command visibly does for an administrator. The last works in both directions, so a command
// marked open that has a privileged effect fails, and so does a privileged one that shows none.
TEST_F(DispatcherFixture, everyCommandWordFollowsTheAccessRule)
{
    // MANUAL HUB REMOVE ALL posts one removal for each stored entry, so with an empty list it
    // would show no effect. The entry lasts through the loop, because the removal events are only
    // recorded here and not carried out.
    app.set("/Settings/ManualHubs", "host:7575");
    // Walks the dispatcher's own list and not the table, so that a word without a row is found.
    for (const wxString& word : dispatcher->commandWords()) {
        SCOPED_TRACE(word.ToStdString());
        const auto row = std::find_if(
            kAccessRule.begin(), kAccessRule.end(), [&](const AccessRow& r) { return word == r.word; });
        // An assertion and not an expectation, since the row is dereferenced right below.
        ASSERT_NE(row, kAccessRule.end()) << "a new command word needs a row saying whether it is privileged";
        const wxString request = word + row->arguments;
        // Clears what an earlier row may have switched on. REVERSE ON and SSLREVERSE ON post only
        // while their setting is off, so a leftover "1" would hide their effect.
        app.remove("/General/ReverseLookup");
        app.remove("/General/SSLReverseLookup");
        if (row->switchedOn)
            app.set(row->switchedOn, "1");
        // Cuts out the first two arguments in the form isPrivileged takes them: "DEVICE
        // RENAME,5,Disk" gives "5" and "Disk". A request without a comma, such as "LIST", gives
        // two empty strings, because AfterFirst returns nothing when the character is missing.
        const wxString argument1 = request.AfterFirst(',').BeforeFirst(',');
        const wxString argument2 = request.AfterFirst(',').AfterFirst(',').BeforeFirst(',');
        // Asks the rule itself, apart from the dispatcher. The runs below then show that dispatch
        // applies the same answer.
        EXPECT_EQ(CommandAccess::isPrivileged(word, argument1, argument2), row->privileged) << row->reason;

        // Another user: refused exactly when privileged, and then nothing
        // is posted and nothing is written.
        const std::size_t writesBefore = app.writeCount();
        // The write count was taken after the settings were prepared above, so only writes made by
        // this request can change it.
        const wxString strangersReply = run(request, false);
        EXPECT_EQ(isRefusal(strangersReply), row->privileged) << strangersReply;
        // Taken for open commands too, or else their events would be counted as the
        // administrator's below.
        const std::vector<std::string> strangersEvents = takeEvents();
        // An open command may post events for a stranger, as USE does, so only the privileged ones
        // are held to no events and no writes.
        if (row->privileged) {
            EXPECT_TRUE(strangersEvents.empty());
            EXPECT_EQ(app.writeCount(), writesBefore);
        }

        // An administrator: what the command does shows that an open
        // command does nothing the rule keeps for administrators.
        const bool deleteBefore = app.deleteConfigurationOnExit;
        // Counted afresh, because an open command may already have run once for the stranger.
        const std::size_t adminWritesBefore = app.writeCount();
        // Just a refusal is ruled out. The reply itself may be anything, including another error.
        EXPECT_FALSE(isRefusal(run(request, true)));
        std::vector<std::string> effects;
        for (const std::string& event : takeEvents()) {
            // std::stoi stops at the first blank, so "21 [h]:1" gives 21. An id missing from the
            // map, such as 57 for USE, counts as harmless to the rule; a new event whose handler
            // stores something needs an entry there.
            const auto effect = kPrivilegedEffects.find(std::stoi(event));
            if (effect != kPrivilegedEffects.end())
                effects.push_back(effect->second);
        }
        // Catches commands that write by themselves, such as CONFIG_WRITE_STRING. What the real
        // handler of a posted event would write is not seen here, as the fixture only records the
        // event; the map stands in for that.
        if (app.writeCount() != adminWritesBefore)
            effects.push_back("writes the configuration");
        // The flag stays set once a command has set it, so it is compared with its value just
        // before the run and not with false. Words after DELETE_CONFIG_ON_EXIT are thus not blamed
        // for it.
        if (app.deleteConfigurationOnExit != deleteBefore)
            effects.push_back("deletes the configuration");
        if (!row->privileged) {
            // The streamed text is evaluated only when the check fails, and then effects holds at
            // least one entry, so front() is not called on an empty vector.
            EXPECT_TRUE(effects.empty()) << "open, yet: " << effects.front();
        } else {
            EXPECT_FALSE(effects.empty()) << "privileged, yet shows none of: " << row->reason;
        }
    }
}

// One XML element sent with EVT, the reply expected and the events it leads to. All rows are sent
// as an administrator, since EVT is privileged.
struct EvtRow {
    std::string name;
    wxString xml;
    wxString reply = "OK";
    std::vector<std::string> events = {};
};

class EvtTest : public DispatcherFixture, public ::testing::WithParamInterface<EvtRow> { };

TEST_P(EvtTest, postsOnlyForwardedIdsWithTheirOwnRecord)
{
    const EvtRow& row = GetParam();
    // The XML follows the first comma and may contain commas itself: "USER,traceMsgs=on" inside an
    // attribute has to arrive uncut.
    EXPECT_EQ(run("EVT," + row.xml), row.reply);
    // Rows that expect an error leave their events empty, so this also proves that a rejected
    // element posted none of the recorded events.
    EXPECT_EQ(takeEvents(), row.events);
}

// The rows follow the checks one after another. Text without an element, be it broken, empty or
// only a comment, fails to load. Then the id has to be one that is forwarded; a missing eventId is
// reported as 0. Then the element has to be the record that the id takes, and an unknown element
// gets the same reply as one of another class. Last come the values: a manual hub needs a port and
// a host without a comma, the character that separates the entries in /Settings/ManualHubs.
INSTANTIATE_TEST_SUITE_P(Cases, EvtTest,
    ::testing::Values(
        EvtRow { .name = "UseDevice",
            .xml = R"(<QualifiedAddressPayload eventId="57" address="114" connectionId="3"/>)",
            .events = { "57 114@3" } },
        EvtRow { .name = "DeclarationAndCommentFirst",
            .xml = R"(<?xml version="1.0"?><!-- x --><StringPayload eventId="62" string="USER,traceMsgs=on"/>)",
            .events = { "62 [USER,traceMsgs=on]" } },
        EvtRow { .name = "ReverseClientKeepsItsPort",
            .xml = R"(<ReversePayload eventId="74" serverSerial="S" clientHost="h" clientPort="7573"/>)",
            .events = { "74 S/[h]:7573" } },
        EvtRow { .name = "Malformed", .xml = "<QualifiedAddressPayload", .reply = "ERROR:XML load failed" },
        EvtRow { .name = "Nothing", .xml = "", .reply = "ERROR:XML load failed" },
        EvtRow { .name = "OnlyAComment", .xml = "<!-- nothing -->", .reply = "ERROR:XML load failed" },
        EvtRow { .name = "IdThatIsNotForwarded",
            .xml = R"(<QualifiedAddressPayload eventId="34" address="1" connectionId="1"/>)",
            .reply = "ERROR: Event 34 cannot be sent over IPC" },
        EvtRow { .name = "NoEventId",
            .xml = R"(<QualifiedAddressPayload address="1" connectionId="1"/>)",
            .reply = "ERROR: Event 0 cannot be sent over IPC" },
        EvtRow { .name = "RecordOfAnotherClass",
            .xml = R"(<StringPayload eventId="57" string="x"/>)",
            .reply = "ERROR: Event 57 takes one QualifiedAddressPayload element" },
        EvtRow { .name = "UnknownElement",
            .xml = R"(<Whatever eventId="57"/>)",
            .reply = "ERROR: Event 57 takes one QualifiedAddressPayload element" },
        EvtRow { .name = "ManualHubWithCommaInHost",
            .xml = R"(<HostPortPayload eventId="21" host="a,b" port="7575"/>)",
            .reply = "ERROR: Invalid host or port" },
        EvtRow { .name = "ManualHubWithoutPort",
            .xml = R"(<HostPortPayload eventId="21" host="a"/>)",
            .reply = "ERROR: Invalid host or port" }),
    [](const auto& info) { return info.param.name; });

} // namespace
