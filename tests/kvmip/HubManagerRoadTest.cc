// The hub manager against the stand-in server through the application's own
// connection: each request's message as the server receives it, the
// answers that decide the hub reset, a server that never answers, requests
// refused for a device that is no hub, and the hub menu with its power
// cycle.

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ClientCoreRoadFixture.h"
#include "DeviceTreeItemData.h"
#include "DongleDeviceFactory.h"
#include "EmulateDeviceDisconnectPayload.h"
#include "FakeServerProcess.h"
#include "HubManager.h"
#include "KVMIP.h"
#include "KvmDoubles.h"
#include "KvmPartFactory.h"
#include "LocalApplication.h"
#include "LogCapture.h"
#include "QualifiedAddressPayload.h"
#include "StandInDeviceRecord.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kHub = 30;
constexpr std::uint32_t kNotAHub = 31;
// The timeout test expects this limit in the log as "0.6 s", so both must change together. It must
// also leave enough time for that test to see a new device in the tree before the request times
// out.
constexpr auto kAnswerLimit = 600ms;
constexpr auto kPowerCycleOff = 400ms;

// One hub request as the stand-in server printed it.
struct HubFrame {
    std::string tag; // "0" or another number
    std::string payload; // setup packet and data, in hex
    std::size_t size = 0; // header and payload

    // Compares the tag too, so a test must replace the varying tags of awaited requests before it
    // compares whole lists.
    bool operator==(const HubFrame&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HubFrame. It makes a failed list comparison readable.
void PrintTo(const HubFrame& frame, std::ostream* out)
{
    *out << "{tag " << frame.tag << ", " << frame.payload << ", " << frame.size << " bytes}";
}

// Returns the text from "name=" up to the next space, or an empty string if the field is absent.
// The space put before the name keeps it from matching the tail of a longer field name, and also
// means a field at the very start of a line is not found.
std::string fieldOf(const std::string& line, const std::string& name)
{
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return {};
    // Skips the space, the name and the equals sign. In "FRAME type=59 requestTag=0" the match for
    // requestTag is at 13, and 13 + 10 + 2 = 25 is where the "0" stands.
    const std::size_t from = at + name.size() + 2;
    // For the last field of a line, find gives npos and the count becomes huge; substr then stops
    // at the end of the line.
    return line.substr(from, line.find(' ', from) - from);
}

// Parses the whole output afresh on each call and keeps the printed order, so an index into the
// result stays valid as more frames arrive.
std::vector<HubFrame> hubFrames(const std::string& output)
{
    std::vector<HubFrame> frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match at the line's start only. The space after 59 keeps out
        // longer numbers that begin with the same digits.
        if (line.rfind("FRAME type=59 ", 0) != 0)
            continue;
        const std::string payload = fieldOf(line, "payload");
        // Two hex digits make one byte: a payload of 20 digits is 10 bytes and gives a size of 43.
        frames.push_back({ fieldOf(line, "requestTag"), payload, 33 + payload.size() / 2 });
    }
    return frames;
}

// A fire-and-forget request's frame; an awaited one has a tag of its own.
HubFrame untagged(const std::string& payload)
{
    return { "0", payload, 33 + payload.size() / 2 };
}

// Puts a real HubManager with the short limits above into the controller; whatever else the
// controller asks for comes from the recording base class.
class HubTestFactory : public RecordingDeviceFactory {
public:
    explicit HubTestFactory(LocalApplication& core)
        : core_(core)
    {
    }
    std::unique_ptr<wxEvtHandler> makeHubManager(Application&) override
    {
        auto made = std::make_unique<HubManager>(core_, DongleDeviceFactory::deviceListOf(core_),
            HubManager::Options { .answerLimit = kAnswerLimit, .powerCycleOffTime = kPowerCycleOff });
        // Taken before the return, which hands ownership over as a plain wxEvtHandler. The pointer
        // is good only while the controller lives.
        hubManager = made.get();
        return made;
    }
    HubManager* hubManager = nullptr;

private:
    LocalApplication& core_;
};

class HubManagerRoadTest : public ClientCoreRoadFixture {
protected:
    void SetUp() override
    {
        ClientCoreRoadFixture::SetUp();
        // Must be installed before startCore(), which leads to the controller being made. The
        // maker reads app only when it runs, and keeps the factory's address before the factory
        // moves into KVMIP.
        KvmPartFactory::setMaker([this](Application& application) {
            auto factory = std::make_unique<HubTestFactory>(*app);
            hubFactory = factory.get();
            return std::make_unique<KVMIP>(application, std::move(factory));
        });
        // The tree shows the server's hubs, with their devices below them.
        application.set("/General/ShowHubs.BENCH-0001", "1");
        startCore();
        connectToStandInServer();
        ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
        // The two devices share vendor and interface class and differ in product, so a refusal of
        // the second one rests on its product number.
        ASSERT_TRUE(reportDevice({ .address = kHub,
            .product = "KVM Hub",
            .idVendor = HubManager::kVendor,
            .idProduct = 0x0005,
            .interfaceClass = 9 }));
        ASSERT_TRUE(reportDevice({ .address = kNotAHub,
            .product = "Other Hub",
            .idVendor = HubManager::kVendor,
            .idProduct = 0x0006,
            .interfaceClass = 9 }));
        // In the application's device list, which the manager asks.
        const HubManager::DeviceIds known = DongleDeviceFactory::deviceListOf(*app);
        // Waits until the device list knows both addresses, since the manager looks devices up
        // there and would refuse a request that came too early.
        ASSERT_TRUE(pumpUntil([&] {
            return known(kConnectionId, kHub).has_value() && known(kConnectionId, kNotAHub).has_value();
        })) << dump();
        ASSERT_NE(hubFactory, nullptr);
        ASSERT_NE(hubFactory->hubManager, nullptr);
    }

    void TearDown() override
    {
        // The maker holds a pointer to this fixture, so it must not stay installed once the
        // fixture is gone.
        ClientCoreRoadFixture::TearDown();
        KvmPartFactory::setMaker({});
    }

    // Waits for at least this many frames, not exactly this many. Tests that must exclude extra
    // frames compare the whole list afterwards.
    bool serverHasHubFrames(std::size_t count)
    {
        return pumpUntil([&] { return hubFrames(server->output()).size() >= count; }, 5s);
    }

    using ClientCoreRoadFixture::post;
    // This overload would hide the base class's post, which the menu test needs for a device
    // event; the using-declaration above keeps both.
    void post(BusEventId id, std::uint32_t address = kHub)
    {
        Bus::post(id, QualifiedAddressPayload(address, kConnectionId));
    }

    HubTestFactory* hubFactory = nullptr;
};

TEST_F(HubManagerRoadTest, sendsEachRequestByteForByteAndResetsTheHubAfterAGoodAnswer)
{
    LogCapture log;
    // The answer is set before the request that will get it. Each later change of answer waits
    // until the previous one has shown its effect, so that no request is answered with its
    // neighbour's value.
    ASSERT_TRUE(server->command("usb-async-result 30 2"));
    post(BUS_HUB_FLEX_CONNECT);
    post(BUS_HUB_FLEX_DISCONNECT);
    post(BUS_HUB_REBOOT);
    post(BUS_HUB_HFC_ON);
    // Four posts make five frames, because the good answer to HFC on brings a reset of its own.
    ASSERT_TRUE(serverHasHubFrames(5)) << server->output();
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Hub Reset"); }, 5s));
    ASSERT_TRUE(server->command("usb-async-result 30 1"));
    post(BUS_HUB_BOOT_ROM);
    ASSERT_TRUE(serverHasHubFrames(7)) << server->output();
    ASSERT_TRUE(server->command("usb-async-result 30 0"));
    post(BUS_HUB_HFC_OFF);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Error 0 switching Hub HFC off"); }, 5s));
    for (std::uint16_t port = 1; port <= 4; ++port) {
        hubFactory->hubManager->switchPortPower(kConnectionId, kHub, port, true);
        hubFactory->hubManager->switchPortPower(kConnectionId, kHub, port, false);
    }
    // Eight frames so far, the last being HFC off without a reset, and on and off for four ports
    // make 16.
    ASSERT_TRUE(serverHasHubFrames(16)) << server->output();

    std::vector<HubFrame> frames = hubFrames(server->output());
    // The awaited requests carry tags of their own.
    for (const std::size_t n : { 3, 5, 7 }) {
        ASSERT_LT(n, frames.size());
        // The test asks only that an awaited request's tag is not 0. The number itself is then
        // replaced by a fixed word so that the list below can be compared as a whole.
        EXPECT_NE(frames[n].tag, "0");
        frames[n].tag = "tagged";
    }
    for (std::size_t n = 8; n < 16; ++n) {
        EXPECT_NE(frames[n].tag, "0");
        frames[n].tag = "tagged";
    }
    const auto tagged = [](const std::string& payload) {
        return HubFrame { "tagged", payload, 33 + payload.size() / 2 };
    };
    // The full comparison also proves the order and that nothing extra was sent: port 1's frame
    // directly after HFC off shows that answer 0 caused no reset.
    EXPECT_EQ(frames,
        (std::vector<HubFrame> {
            untagged("40026285000002000104"), // FlexConnect attach
            untagged("40022085000002000204"), // detach
            untagged("40020000000002000102"), // reset
            tagged("40020000000002000100"), // HFC on, answered 2
            untagged("40020000000002000102"), // its reset
            tagged("40020000000002000103"), // boot from ROM, answered 1
            untagged("40020000000002000102"), // its reset
            tagged("40020000000002000200"), // HFC off, answered 0: no reset
            tagged("2303080001000000"), // port 1 on, then off, and so on
            tagged("2301080001000000"),
            tagged("2303080002000000"),
            tagged("2301080002000000"),
            tagged("2303080003000000"),
            tagged("2301080003000000"),
            tagged("2303080004000000"),
            tagged("2301080004000000"),
        }));
    EXPECT_EQ(frames[0].size, 43u);
    EXPECT_EQ(frames[8].size, 41u);
    for (const char* line :
        { "Rebooted Hub", "Enabled HFC", "BOOT ROM set OK", "Error 0 switching Hub HFC off" })
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(HubManagerRoadTest, aDeviceThatIsNoHubGetsNoRequest)
{
    LogCapture log;
    BusSpy spy({ BUS_CUSTOM_EVENT });
    for (const BusEventId id : { BUS_HUB_FLEX_CONNECT, BUS_HUB_FLEX_DISCONNECT, BUS_HUB_HFC_ON,
             BUS_HUB_HFC_OFF, BUS_HUB_BOOT_ROM, BUS_HUB_REBOOT })
        post(id, kNotAHub);
    post(BUS_HUB_REBOOT, 99); // not on the server at all
    // A request behind them shows when they have all been handled.
    post(BUS_HUB_REBOOT);
    ASSERT_TRUE(serverHasHubFrames(1)) << server->output();
    EXPECT_EQ(hubFrames(server->output()), std::vector<HubFrame> { untagged("40020000000002000102") });
    std::size_t refusals = 0;
    for (const std::string& text : log.texts())
        refusals += text.find("is not a hub that takes hub requests") != std::string::npos ? 1 : 0;
    // Six requests to the other hub and one to the unknown address 99.
    EXPECT_EQ(refusals, 7u);
}

TEST_F(HubManagerRoadTest, anUnansweredRequestTimesOutWhileTheWindowGoesOn)
{
    LogCapture log;
    post(BUS_HUB_HFC_ON);
    ASSERT_TRUE(serverHasHubFrames(1)) << server->output();
    // The main thread is not held: the tree takes a device meanwhile.
    ASSERT_TRUE(reportDevice({ .address = 40, .product = "Late Disk", .interfaceClass = 8 }));
    ASSERT_TRUE(pumpUntil([&] { return deviceItem(40).IsOk(); }, 2s));
    // Checked after the device has appeared but before the limit has run out, which shows that the
    // wait for the answer did not hold up the main thread.
    EXPECT_FALSE(log.contains("did not answer"));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("did not answer"); }, 5s));
    EXPECT_TRUE(log.contains("Hub 30 on connection 1 did not answer its HFC on request within 0.6 s"))
        << ::testing::PrintToString(log.texts());
    // A late answer finds nothing to run.
    ASSERT_TRUE(server->command("usb-async-result 30 2"));
    // The reboot's frame marks a point after the late answer was given, so the missing "Enabled
    // HFC" below means something.
    post(BUS_HUB_REBOOT);
    ASSERT_TRUE(serverHasHubFrames(2));
    EXPECT_FALSE(log.contains("Enabled HFC"));
}

// The hub menu, built as the main window builds it before a popup, and its
// items chosen as the toolkit delivers a choice.
TEST_F(HubManagerRoadTest, theHubMenuIsForTheTwoHubsOnlyAndItsPowerCycleSwitchesThePortBack)
{
    HubManager& hubs = *hubFactory->hubManager;
    const int hubControl = wxXmlResource::GetXRCID("qvHubControl");
    for (const std::uint16_t product : { 0x0004, 0x0005, 0x0006 }) {
        for (const std::uint16_t vendor : { HubManager::kVendor, std::uint16_t { 0x2109 } }) {
            DeviceTreeItemData item;
            item.idVendor = vendor;
            item.idProduct = product;
            wxMenu menu;
            hubs.buildHubMenu(item, nullptr, &menu);
            // Of the six combinations only products 4 and 5 of the manager's own vendor get the
            // menu.
            const bool expected = vendor == HubManager::kVendor && product != 0x0006;
            EXPECT_EQ(menu.FindItem(hubControl) != nullptr, expected) << vendor << ":" << product;
        }
    }

    DeviceTreeItemData hub;
    hub.idVendor = HubManager::kVendor;
    hub.idProduct = 0x0004;
    hub.connectionId = kConnectionId;
    hub.address = kHub;
    wxMenu menu;
    // The same menu is used twice because the main window may reuse its popup. If closing did not
    // take the entry out, the second round would count two items.
    for (int popup = 0; popup < 2; ++popup) {
        hubs.buildHubMenu(hub, nullptr, &menu);
        EXPECT_EQ(menu.GetMenuItemCount(), 1u);
        wxMenuItem* control = menu.FindItem(hubControl);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetItemLabelText(), "Hub Control");
        wxMenu* submenu = control->GetSubMenu();
        ASSERT_EQ(submenu->GetMenuItemCount(), 5u);
        EXPECT_EQ(submenu->FindItemByPosition(0)->GetItemLabelText(), "Power-Cycle");
        EXPECT_EQ(submenu->FindItemByPosition(4)->GetItemLabelText(), "Attach Port 1 to Alternate Host");
        wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &menu);
        menu.ProcessEvent(close);
        EXPECT_EQ(menu.FindItem(hubControl), nullptr);
    }

    // A device on port 2 of the hub, in the tree below it.
    DeviceEvent onPort2;
    onPort2.connectionId = kConnectionId;
    onPort2.serverSerial = "BENCH-0001";
    onPort2.address = 32;
    onPort2.product = "Disk on port 2";
    onPort2.state = DeviceEvent::kStateAttached;
    onPort2.numConfigurations = 1;
    onPort2.firstInterfaceClass = 8;
    onPort2.parentHubAddress = kHub;
    onPort2.parentHubPort = 2;
    post(onPort2);
    ASSERT_TRUE(pumpUntil([&] { return deviceItem(32).IsOk(); })) << dump();

    BusSpy spy({ BUS_EMULATE_DEVICE_DISCONNECT });
    hubs.buildHubMenu(hub, nullptr, &menu);
    // Looked up anew, since closing the menu removed the entry seen in the loop.
    wxMenu* cycle = menu.FindItem(hubControl)->GetSubMenu()->FindItemByPosition(0)->GetSubMenu();
    const int port2 = wxXmlResource::GetXRCID("powerCyclePort2");
    ASSERT_NE(cycle->FindItem(port2), nullptr);
    EXPECT_EQ(cycle->FindItem(port2)->GetItemLabelText(), "Port 2");
    wxCommandEvent choice(wxEVT_MENU, port2);
    choice.SetEventObject(cycle);
    // The choice is delivered before the close event, because closing takes the submenu's entry
    // out of the menu.
    cycle->ProcessEvent(choice);
    wxMenuEvent close(wxEVT_MENU_CLOSE, 0, &menu);
    menu.ProcessEvent(close);

    ASSERT_TRUE(serverHasHubFrames(1)) << server->output();
    EXPECT_EQ(hubFrames(server->output()).front().payload, "2301080002000000");
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_EMULATE_DEVICE_DISCONNECT) == 1; }));
    EXPECT_EQ(spy.payload<EmulateDeviceDisconnectPayload>(BUS_EMULATE_DEVICE_DISCONNECT)->port, 2);
    // The main window shows the device behind the port as gone at once.
    EXPECT_TRUE(pumpUntil([&] { return !deviceItem(32).IsOk(); })) << dump();
    // This frame comes only after the power-off time of 400 ms, and it switches the same port back
    // on.
    ASSERT_TRUE(serverHasHubFrames(2)) << server->output();
    EXPECT_EQ(hubFrames(server->output())[1].payload, "2303080002000000");
}

TEST_F(HubManagerRoadTest, bootFromRomTowardsAMissingConnectionFailsWithNineteenAndSendsNothing)
{
    LogCapture log;
    // A manager whose list knows the hub on a connection that does not
    // exist.
    HubManager direct(*app, [](std::uint16_t, std::uint32_t) {
        // Answers for any connection and address that the device is a known hub, so the request
        // gets past the hub check and fails on the missing connection instead.
        return std::optional<std::pair<std::uint16_t, std::uint16_t>>(
            std::make_pair(HubManager::kVendor, 0x0004));
    });
    Bus::post(BUS_HUB_BOOT_ROM, QualifiedAddressPayload(kHub, 99));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Error 19 switching Hub boot from ROM"); }, 5s));
    // The request to the hub that is there shows the line has been served.
    post(BUS_HUB_REBOOT);
    ASSERT_TRUE(serverHasHubFrames(1));
    // The reboot alone: a reboot request goes to one manager, not on.
    EXPECT_EQ(hubFrames(server->output()), std::vector<HubFrame> { untagged("40020000000002000102") });
    EXPECT_FALSE(log.contains("Hub Reset"));
}

TEST_F(HubManagerRoadTest, destroyedMidCycleItSwitchesThePortOnAtOnce)
{
    // Gives the server one frame before the cycle starts, so the cycle's off and on are frames 1
    // and 2 below.
    hubFactory->hubManager->switchPortPower(kConnectionId, kHub, 1, true);
    ASSERT_TRUE(serverHasHubFrames(1));
    DeviceTreeItemData hub;
    hub.idVendor = HubManager::kVendor;
    hub.idProduct = 0x0005;
    hub.connectionId = kConnectionId;
    hub.address = kHub;
    wxMenu menu;
    hubFactory->hubManager->buildHubMenu(hub, nullptr, &menu);
    wxMenu* cycle = menu.FindItem(wxXmlResource::GetXRCID("qvHubControl"))
                        ->GetSubMenu()
                        ->FindItemByPosition(0)
                        ->GetSubMenu();
    wxCommandEvent choice(wxEVT_MENU, wxXmlResource::GetXRCID("powerCyclePort4"));
    choice.SetEventObject(cycle);
    cycle->ProcessEvent(choice);
    ASSERT_TRUE(serverHasHubFrames(2));
    // The main window goes, and with it the KVM controller and its hub
    // manager, long before the port's three seconds... here its 400 ms.
    stopController();
    // Only the server's output is used from here on, as hubManager points to an object that went
    // with the controller.
    ASSERT_TRUE(serverHasHubFrames(3)) << server->output();
    const std::vector<HubFrame> frames = hubFrames(server->output());
    EXPECT_EQ(frames[1].payload, "2301080004000000");
    EXPECT_EQ(frames[2].payload, "2303080004000000");
}

TEST_F(HubManagerRoadTest, theCustomEventWordsMatchWholeInAnyCase)
{
    BusSpy spy({ BUS_HUB_FLEX_CONNECT, BUS_HUB_FLEX_DISCONNECT, BUS_HUB_HFC_ON, BUS_HUB_HFC_OFF,
        BUS_HUB_BOOT_ROM, BUS_HUB_REBOOT });
    const auto word = [](const char* text) {
        Bus::post(BUS_CUSTOM_EVENT, AddressConnIdStringPayload(kHub, kConnectionId, text));
    };
    // The first five are near misses: a space at either end, an extra letter, a missing value and
    // a missing ending. The six after them match in mixed case.
    for (const char* text : { "flex ", " flex", "flexx", "hfc=", "reboot", "FLEX", "UnFlex", "HFC=ON",
             "hfc=Off", "Boot_Rom", "REBOOT_hub" })
        word(text);
    ASSERT_TRUE(pumpUntil([&] { return spy.seen().size() >= 6; }, 5s));
    // The near misses were posted first, so an event caused by one of them would stand in front of
    // these six and break the comparison.
    EXPECT_EQ(spy.ids(),
        (std::vector<BusEventId> { BUS_HUB_FLEX_CONNECT, BUS_HUB_FLEX_DISCONNECT, BUS_HUB_HFC_ON,
            BUS_HUB_HFC_OFF, BUS_HUB_BOOT_ROM, BUS_HUB_REBOOT }));
    for (std::size_t n = 0; n < spy.seen().size(); ++n) {
        const auto request = spy.payload<QualifiedAddressPayload>(spy.seen()[n].id);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->address, kHub);
        EXPECT_EQ(request->connectionId, kConnectionId);
    }
}

} // namespace
