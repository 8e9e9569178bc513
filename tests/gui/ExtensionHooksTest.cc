// The extension hooks through which the KVM part and the hub manager
// extend the tree and its menus, registered and removed on the bus by
// their owners; the serial ports and video devices that used devices
// become here; and the emulated disconnection of a device on a hub port
// that lost its power.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "DeviceTreeItemData.h"
#include "FakeHubManager.h"
#include "FakeKvmController.h"
#include "LogCapture.h"
#include "MainFrame.h"
#include "MenuDump.h"
#include "OsDeviceBoundEventPayload.h"
#include "QVTreeCtrl.h"
#include "TreeHookPayload.h"
#include "WindowedTestApp.h"

namespace {

constexpr std::uint8_t kFree = DeviceEvent::kStateAttached;
constexpr std::uint8_t kUsed = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
// This byte fills a whole connection UUID. A device bound to the same UUID as the connection it
// came in on counts as used by us, which is what gives the "(In use by you)" label.
constexpr std::uint8_t kOurConnection = 7;
const wxString kSerial = "S1";

// A free device on connection 1. The default ids belong to a maker other than the KVM one, so a
// test has to pass the KVM maker's id to interest that hook.
DeviceEvent device(std::uint32_t address, const wxString& product, std::uint16_t idVendor = 0x10C4,
    std::uint16_t idProduct = 0xEA60)
{
    DeviceEvent event;
    event.connectionId = 1;
    event.serverSerial = kSerial;
    event.address = address;
    event.product = product;
    event.state = kFree;
    event.numConfigurations = 1;
    event.firstInterfaceClass = 0xFF;
    event.idVendor = idVendor;
    event.idProduct = idProduct;
    event.connectionUUID.fill(kOurConnection);
    return event;
}

// Works on its own copy, so the event passed in stays free and can be posted or varied again. The
// binding UUID matches the one set by device(), which makes the user this client.
DeviceEvent usedHere(DeviceEvent event)
{
    event.state = kUsed;
    event.boundConnectionUUID.fill(kOurConnection);
    return event;
}

// What the system reports once a used device has become a port or video device. Connection 1, the
// address and the serial match device(); the product id stays 0xEA60 whatever vendor is passed.
OsDeviceBoundEventPayload bound(std::uint32_t address, const wxString& name, std::uint16_t idVendor = 0x10C4)
{
    return OsDeviceBoundEventPayload(1, address, idVendor, 0xEA60, "SN", name, kSerial, 0, {}, 0, 0);
}

class HooksFixture : public DeviceTreeFixture {
protected:
    void startWithServer()
    {
        makeAndStartController();
        post(server(1, kConnected, "srv", kSerial));
    }

    // Looks through the whole tree from the root. The result is not OK when the device has no
    // item, which the tests for vanished devices rely on.
    [[nodiscard]] wxTreeItemId itemOf(std::uint32_t address, std::uint16_t connectionId = 1) const
    {
        return model().findTreeItem(tree().GetRootItem(), connectionId, address);
    }

    // Gives null when the item is missing or its data is of another type. The tests dereference it
    // directly, so they use it for devices they have just posted.
    [[nodiscard]] DeviceTreeItemData* recordOf(std::uint32_t address) const
    {
        const wxTreeItemId item = itemOf(address);
        return item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree().GetItemData(item)) : nullptr;
    }

    [[nodiscard]] int imageOf(std::uint32_t address) const { return tree().GetItemImage(itemOf(address)); }

    void postBound(BusEventId id, const OsDeviceBoundEventPayload& payload)
    {
        Bus::post(id, payload);
        settle();
    }
};

// --- Registration, one row per map ----------------------------------------

// The calls of the hooks that a row posts, by the marker each was given.
using Calls = std::vector<int>;

// One row per hook map. The hook types differ in their signatures, so each row hides its own
// behind std::function and the same four tests can run on every map.
struct HookMap {
    const char* name;
    BusEventId add;
    BusEventId remove;
    // Posts a hook of the map's kind that notes marker when it is called.
    std::function<void(BusEventId, wxObject*, int, Calls*)> postHook;
    // Posts a hook of another kind under the id.
    std::function<void(BusEventId, wxObject*)> postOtherKind;
    // Calls each hook of the map once.
    std::function<void(GUIController&)> callAll;
    // Counting entries tells a hook that was stored from one that was refused, without calling
    // anything.
    std::function<std::size_t(GUIController&)> size;
};

// Rows print as their names in the test lists.
void PrintTo(const HookMap& row, std::ostream* out)
{
    *out << row.name;
}

// Serves as the wrong kind for the three other maps. The hub menu row needs a different one and
// posts a device menu hook instead.
void postHubMenuHook(BusEventId id, wxObject* owner)
{
    TreeHookPayload<GUIController::HubMenuHook>::post(
        id, [](DeviceTreeItemData&, DeviceTreeItemData*, wxMenu*) { }, owner);
}

// The device event hooks are kept by the device tree and the other three maps by the controller,
// which is why that row goes through deviceTree().
const HookMap kHookMaps[] = {
    {
        .name = "hubMenu",
        .add = BUS_ADD_HUB_MENU_HOOK,
        .remove = BUS_REMOVE_HUB_MENU_HOOK,
        .postHook =
            [](BusEventId id, wxObject* owner, int marker, Calls* calls) {
                // The marker and the pointer are captured by value, because the hook is delivered
                // and called after postHook has returned. The vector behind the pointer has to
                // outlive the registration.
                TreeHookPayload<GUIController::HubMenuHook>::post(
                    id, [=](DeviceTreeItemData&, DeviceTreeItemData*, wxMenu*) { calls->push_back(marker); },
                    owner);
            },
        .postOtherKind =
            [](BusEventId id, wxObject* owner) {
                // Posted under the hub menu's id with a device menu signature, so the id is right
                // and the payload type is wrong.
                TreeHookPayload<GUIController::DeviceMenuHook>::post(
                    id, [](bool, DeviceTreeItemData&, wxMenu*, wxFrame*, const wxString&) { }, owner);
            },
        .callAll =
            [](GUIController& controller) {
                // The hooks of these rows just note their marker, so an empty record, no hub above
                // and an empty menu are enough to call them.
                DeviceTreeItemData hub;
                wxMenu menu;
                for (const auto& [owner, hook] : controller.hubMenuHooks)
                    hook(hub, nullptr, &menu);
            },
        .size = [](GUIController& controller) { return controller.hubMenuHooks.size(); },
    },
    {
        .name = "deviceMenu",
        .add = BUS_ADD_DEVICE_MENU_HOOK,
        .remove = BUS_REMOVE_DEVICE_MENU_HOOK,
        .postHook =
            [](BusEventId id, wxObject* owner, int marker, Calls* calls) {
                TreeHookPayload<GUIController::DeviceMenuHook>::post(id,
                    [=](bool, DeviceTreeItemData&, wxMenu*, wxFrame*, const wxString&) { calls->push_back(marker); },
                    owner);
            },
        .postOtherKind = postHubMenuHook,
        .callAll =
            [](GUIController& controller) {
                DeviceTreeItemData device;
                wxMenu menu;
                for (const auto& [owner, hook] : controller.deviceMenuHooks)
                    hook(false, device, &menu, nullptr, wxEmptyString);
            },
        .size = [](GUIController& controller) { return controller.deviceMenuHooks.size(); },
    },
    {
        .name = "deviceEvent",
        .add = BUS_ADD_DEVICE_EVENT_HOOK,
        .remove = BUS_REMOVE_DEVICE_EVENT_HOOK,
        .postHook =
            [](BusEventId id, wxObject* owner, int marker, Calls* calls) {
                TreeHookPayload<DeviceTree::DeviceEventHook>::post(
                    id, [=](DeviceEvent, std::int32_t&) { calls->push_back(marker); }, owner);
            },
        .postOtherKind = postHubMenuHook,
        .callAll =
            [](GUIController& controller) {
                // Passed by reference, since a device event hook may replace the image. The tests
                // below show 4 as the image an item has when no hook changes it.
                std::int32_t image = 4;
                for (const auto& [owner, hook] : controller.deviceTree()->deviceEventHooks)
                    hook(DeviceEvent(), image);
            },
        .size = [](GUIController& controller) { return controller.deviceTree()->deviceEventHooks.size(); },
    },
    {
        .name = "osDeviceBound",
        .add = BUS_ADD_OS_DEVICE_BOUND_HOOK,
        .remove = BUS_REMOVE_OS_DEVICE_BOUND_HOOK,
        .postHook =
            [](BusEventId id, wxObject* owner, int marker, Calls* calls) {
                TreeHookPayload<GUIController::OsDeviceBoundHook>::post(id,
                    [=](OsDeviceBoundEventPayload) {
                        calls->push_back(marker);
                        // False says that the hook did not take the device, so the normal handling
                        // may go on.
                        return false;
                    },
                    owner);
            },
        .postOtherKind = postHubMenuHook,
        .callAll =
            [](GUIController& controller) {
                for (const auto& [owner, hook] : controller.osDeviceBoundHooks)
                    (void)hook(OsDeviceBoundEventPayload());
            },
        .size = [](GUIController& controller) { return controller.osDeviceBoundHooks.size(); },
    },
};

// The controller is made but not started here, as registration needs no server and no device in
// the tree.
class HookRegistrationTest : public HooksFixture, public ::testing::WithParamInterface<HookMap> {
protected:
    void SetUp() override
    {
        HooksFixture::SetUp();
        makeController();
    }

    // Clears the notes first, so the result holds the calls of this round and none from an earlier
    // one.
    Calls callAll()
    {
        calls.clear();
        GetParam().callAll(*controller);
        return calls;
    }

    Calls calls;
    // Two handlers that serve as keys: the maps tell owners apart by their pointer, and nothing is
    // sent to either of them.
    wxEvtHandler owner;
    wxEvtHandler stranger;
};

// The second registration under the same owner is dropped, not stored beside the first or in its
// place: the size stays 1 and the marker noted is 1, not 2.
TEST_P(HookRegistrationTest, theFirstHookOfAnOwnerStaysAndItsRemovalEmptiesTheMap)
{
    GetParam().postHook(GetParam().add, &owner, 1, &calls);
    GetParam().postHook(GetParam().add, &owner, 2, &calls);
    settle();
    EXPECT_EQ(GetParam().size(*controller), 1U);
    EXPECT_EQ(callAll(), Calls { 1 });

    // A removal carries just the owner, which is enough to find the entry as each owner has at
    // most one per map.
    Bus::postObject(GetParam().remove, &owner);
    settle();
    EXPECT_EQ(GetParam().size(*controller), 0U);
    EXPECT_EQ(callAll(), Calls {});
}

// Removing by an unknown owner must leave the entries of others alone; the hook with marker 1 is
// still called afterwards.
TEST_P(HookRegistrationTest, aRemovalForAnOwnerThatNeverRegisteredChangesNothing)
{
    GetParam().postHook(GetParam().add, &owner, 1, &calls);
    Bus::postObject(GetParam().remove, &stranger);
    settle();
    EXPECT_EQ(callAll(), Calls { 1 });
}

// The receiving side checks the payload's type before it stores anything. A mismatch leaves the
// map empty and gives exactly one warning.
TEST_P(HookRegistrationTest, aHookOfAnotherKindIsRefusedWithAWarning)
{
    LogCapture log;
    GetParam().postOtherKind(GetParam().add, &owner);
    settle();
    EXPECT_EQ(GetParam().size(*controller), 0U);
    EXPECT_EQ(log.messages(wxLOG_Warning).size(), 1U);
    EXPECT_TRUE(log.contains("does not carry the expected payload"));
}

// The hook itself is of the right kind, so the missing owner is the sole reason for the refusal.
// Without an owner there would be no key to remove it by.
TEST_P(HookRegistrationTest, aHookWithoutAnOwnerIsRefusedWithAWarning)
{
    LogCapture log;
    GetParam().postHook(GetParam().add, nullptr, 1, &calls);
    settle();
    EXPECT_EQ(GetParam().size(*controller), 0U);
    EXPECT_EQ(log.messages(wxLOG_Warning).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(EachMap, HookRegistrationTest, ::testing::ValuesIn(kHookMaps),
    [](const ::testing::TestParamInfo<HookMap>& info) { return std::string(info.param.name); });

// --- The owners' doubles --------------------------------------------------

class HookOwnersTest : public HooksFixture { };

TEST_F(HookOwnersTest, theKvmHookImagesTheMakersThreeProductsOnNewItemsOnly)
{
    startWithServer();
    // Posted before the hook is registered, so this item gets the ordinary image 4 and can show
    // later that existing items are left alone.
    post(device(20, "Power Dongle", FakeKvmController::kMakerVendorId, 7));
    ASSERT_EQ(imageOf(20), 4);

    auto kvm = std::make_unique<FakeKvmController>();
    // The double's registrations are queued on the bus and take effect here; a device posted
    // earlier would be added without the hook.
    settle();
    // With the maker's vendor id, products 7, 3 and 1 get images 21, 19 and 20. Product 9 of that
    // maker and product 7 of another vendor keep 4, so both ids have to match.
    post(device(21, "Power Dongle", FakeKvmController::kMakerVendorId, 7));
    post(device(22, "Capture", FakeKvmController::kMakerVendorId, 3));
    post(device(23, "Emulator", FakeKvmController::kMakerVendorId, 1));
    post(device(24, "Other Product", FakeKvmController::kMakerVendorId, 9));
    post(device(25, "Other Maker", 0x0781, 7));
    EXPECT_EQ(imageOf(21), 21);
    EXPECT_EQ(imageOf(22), 19);
    EXPECT_EQ(imageOf(23), 20);
    EXPECT_EQ(imageOf(24), 4);
    EXPECT_EQ(imageOf(25), 4);

    // An item that exists keeps its image; the hook does not even see it.
    const std::size_t seen = kvm->imageCalls.size();
    post(usedHere(device(20, "Power Dongle", FakeKvmController::kMakerVendorId, 7)));
    EXPECT_EQ(imageOf(20), 4);
    EXPECT_EQ(kvm->imageCalls.size(), seen);

    // Gone with its owner.
    kvm.reset();
    // The removals travel over the bus as well, so the maps are checked after they have been
    // delivered.
    settle();
    EXPECT_TRUE(controller->deviceTree()->deviceEventHooks.empty());
    EXPECT_TRUE(controller->deviceMenuHooks.empty());
    EXPECT_TRUE(controller->osDeviceBoundHooks.empty());
    post(device(26, "Power Dongle", FakeKvmController::kMakerVendorId, 7));
    EXPECT_EQ(imageOf(26), 4);
}

// The menus as the tree prepares them to pop up, with the doubles' hooks
// registered over the bus: each hook gets what the preparation knows and
// its item is in the menu that pops up.
class MenuHooksTest : public HooksFixture {
protected:
    // A top hub at 30, a hub at 31 on its port 2, a device of the KVM maker
    // at 32 and two of another maker at 33 and 34.
    void startWithHubsAndDevices()
    {
        // The last part of the key is the server's serial, kSerial. It is set before the
        // controller starts and the hubs arrive.
        application.set("/General/ShowHubs.S1", "1");
        startWithServer();
        DeviceEvent upper = device(30, "Hub", 0x05E3, 0x0610);
        upper.firstInterfaceClass = 9;
        upper.numPorts = 4;
        // A copy of the upper hub, with the same ids, class and port count; the address and the
        // place on the upper hub's port 2 are what differ.
        DeviceEvent lower = upper;
        lower.address = 31;
        lower.parentHubAddress = 30;
        lower.parentHubPort = 2;
        post(upper);
        post(lower);
        post(device(32, "Emulator", FakeKvmController::kMakerVendorId, 1));
        post(device(33, "Modem"));
        post(device(34, "Printer"));
        ASSERT_TRUE(itemOf(34).IsOk()) << dump();
    }

    // Prepares the menu without popping it up, so the hooks run and the result can be read while
    // nothing waits for a user. "none" stands for an item that gets no menu.
    [[nodiscard]] std::string prepared(std::uint32_t address)
    {
        wxMenu* menu = controller->prepareContextMenu(itemOf(address));
        return menu ? dumpMenu(*menu) : "none";
    }
};

// "Hub Properties" is there without a hook; "Port Power" comes from the hub manager's double, as
// the test with the departed owners shows.
const char* const kHubMenuWithPortPower = "Hub Properties\nPort Power\n";

// The selection is written as "connection|address" pairs joined by commas, in the order chosen,
// with the clicked device last. Selecting 34 and 32 and then clicking 33 gives "1|34,1|32,1|33",
// whatever their order in the tree.
struct DeviceMenuRow {
    const char* name;
    bool adminMode = false;
    // Selected before the menu opens on clicked, in this order.
    std::vector<std::uint32_t> selectedFirst {};
    std::uint32_t clicked = 32;
    const char* selection = "1|32";
    // Whether the KVM item ends up in the menu. The hook is called for other makers' devices too,
    // but adds nothing for them.
    bool kvmItem = true;
};

void PrintTo(const DeviceMenuRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeviceMenuHookTest : public MenuHooksTest, public ::testing::WithParamInterface<DeviceMenuRow> { };

TEST_P(DeviceMenuHookTest, getsWhatThePreparationKnowsAndItsItemIsInTheMenu)
{
    const DeviceMenuRow& row = GetParam();
    // Set before the controller starts, and expected to reach the hook unchanged.
    application.adminMode = row.adminMode;
    startWithHubsAndDevices();
    FakeKvmController kvm;
    settle();
    ASSERT_EQ(controller->deviceMenuHooks.size(), 1U);
    // These selections add up, as the rows with several addresses need. The clicked device is not
    // selected here: the preparation itself adds it to the list the hook receives.
    for (const std::uint32_t address : row.selectedFirst)
        tree().SelectItem(itemOf(address));

    const std::string menu = prepared(row.clicked);
    // One preparation asks the hook once. A fatal check, because the next line takes the first
    // call.
    ASSERT_EQ(kvm.menuCalls.size(), 1U);
    const FakeKvmController::MenuCall& call = kvm.menuCalls[0];
    EXPECT_EQ(call.adminMode, row.adminMode);
    EXPECT_EQ(call.address, row.clicked);
    EXPECT_EQ(call.menu, controller->deviceMenu());
    EXPECT_EQ(call.frame, controller->mainFrame());
    ASSERT_NE(call.frame, nullptr);
    EXPECT_EQ(call.selection.utf8_string(), row.selection);
    EXPECT_EQ(menu.find(FakeKvmController::kMenuItemText) != std::string::npos, row.kvmItem) << menu;
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceMenuHookTest,
    ::testing::Values(DeviceMenuRow { .name = "kvmDeviceAlone" },
        DeviceMenuRow { .name = "kvmDeviceAsAdministrator", .adminMode = true },
        DeviceMenuRow { .name = "otherMakersDeviceGetsNoKvmItem",
            .clicked = 33,
            .selection = "1|33",
            .kvmItem = false },
        DeviceMenuRow { .name = "clickedAfterAnotherInTreeOrder",
            .selectedFirst = { 32 },
            .clicked = 33,
            .selection = "1|32,1|33",
            .kvmItem = false },
        DeviceMenuRow { .name = "clickedBeforeAnotherInTreeOrder",
            .selectedFirst = { 33 },
            .clicked = 32,
            .selection = "1|33,1|32" },
        DeviceMenuRow { .name = "threeInTheOrderChosen",
            .selectedFirst = { 34, 32 },
            .clicked = 33,
            .selection = "1|34,1|32,1|33",
            .kvmItem = false }),
    [](const ::testing::TestParamInfo<DeviceMenuRow>& info) { return std::string(info.param.name); });

// Hub 31 hangs on port 2 of hub 30, so the hook is given both records and can tell which port of
// the upper hub feeds the clicked one.
TEST_F(MenuHooksTest, theHubMenuHookGetsTheHubAndTheHubAboveAndItsItemIsInTheMenu)
{
    startWithHubsAndDevices();
    FakeHubManager hubs;
    settle();
    ASSERT_EQ(controller->hubMenuHooks.size(), 1U);

    EXPECT_EQ(prepared(31), kHubMenuWithPortPower);
    ASSERT_EQ(hubs.menuCalls.size(), 1U);
    EXPECT_EQ(hubs.menuCalls[0].hubAddress, 31U);
    EXPECT_EQ(hubs.menuCalls[0].parentHubAddress, 30U);
    EXPECT_EQ(hubs.menuCalls[0].menu, controller->hubMenu());
}

// A top hub hangs on the server, not on another hub, so the hook has to cope with a null hub
// above; the double notes that as an absent address.
TEST_F(MenuHooksTest, theHubMenuHookOfATopHubGetsNoHubAbove)
{
    startWithHubsAndDevices();
    FakeHubManager hubs;
    settle();

    EXPECT_EQ(prepared(30), kHubMenuWithPortPower);
    ASSERT_EQ(hubs.menuCalls.size(), 1U);
    EXPECT_EQ(hubs.menuCalls[0].hubAddress, 30U);
    EXPECT_FALSE(hubs.menuCalls[0].parentHubAddress.has_value());
    EXPECT_EQ(hubs.menuCalls[0].menu, controller->hubMenu());
}

TEST_F(MenuHooksTest, aHookWhoseOwnerHasGoneAddsNothing)
{
    startWithHubsAndDevices();
    {
        FakeKvmController kvm;
        FakeHubManager hubs;
        // Lets the registrations arrive while both owners still live, so that the test really
        // covers a removal and not hooks that were never there.
        settle();
    }
    // The owners went at the closing brace. Their removals have to be delivered before a menu is
    // prepared, or the maps would still hold hooks of destroyed objects.
    settle();
    EXPECT_EQ(prepared(31), "Hub Properties\n");
    EXPECT_EQ(prepared(32).find(FakeKvmController::kMenuItemText), std::string::npos);
}

// --- Serial ports and video devices ---------------------------------------

class BoundDevicesTest : public HooksFixture { };

// A device taken by the hook is left to its owner: the port name reaches the double, while the
// record keeps no port name and the label stays as it was.
TEST_F(BoundDevicesTest, theKvmHookTakesTheMakersDevicesAndTheirLabelsStay)
{
    startWithServer();
    FakeKvmController kvm;
    settle();
    post(usedHere(device(40, "Emulator", FakeKvmController::kMakerVendorId, 1)));
    // Read after the device is in use, so the comparison covers the port's arrival alone.
    const wxString before = tree().GetItemText(itemOf(40));

    postBound(BUS_SERIAL_DEVICE_BOUND, bound(40, "/dev/cu.usbmodem1", FakeKvmController::kMakerVendorId));
    ASSERT_EQ(kvm.boundCalls.size(), 1U);
    EXPECT_EQ(kvm.boundCalls[0].comPortName, "/dev/cu.usbmodem1");
    EXPECT_EQ(recordOf(40)->comPortNames, "");
    EXPECT_EQ(tree().GetItemText(itemOf(40)), before);
}

// The double is present but does not take another maker's device, so the normal handling goes on
// after it has been asked.
TEST_F(BoundDevicesTest, twoPortsOfOneDeviceShowInItsBoldLabelAfterEach)
{
    startWithServer();
    FakeKvmController kvm;
    settle();
    post(usedHere(device(41, "Modem")));
    ASSERT_EQ(tree().GetItemText(itemOf(41)), "Modem (In use by you)");

    postBound(BUS_SERIAL_DEVICE_BOUND, bound(41, "/dev/cu.first"));
    EXPECT_EQ(tree().GetItemText(itemOf(41)), "(/dev/cu.first) Modem (In use by you)");
    EXPECT_TRUE(tree().IsBold(itemOf(41)));

    // The second name is appended to the record with a comma and the label is made anew from the
    // whole list, so there is one pair of brackets and not two.
    postBound(BUS_SERIAL_DEVICE_BOUND, bound(41, "/dev/cu.second"));
    EXPECT_EQ(recordOf(41)->comPortNames, "/dev/cu.first,/dev/cu.second");
    EXPECT_EQ(tree().GetItemText(itemOf(41)), "(/dev/cu.first,/dev/cu.second) Modem (In use by you)");
    EXPECT_TRUE(tree().IsBold(itemOf(41)));
    EXPECT_EQ(kvm.boundCalls.size(), 2U) << "asked, and it did not take them";
}

// The system's report can come in after the device has left the server. With no item to attach it
// to, the name is dropped and the tree stays the same.
TEST_F(BoundDevicesTest, aPortForADeviceThatHasGoneChangesNothing)
{
    startWithServer();
    DeviceEvent modem = usedHere(device(42, "Modem"));
    post(modem);
    // State 0 means the device is no longer attached; posting the same address with it removes the
    // item.
    modem.state = 0;
    post(modem);
    ASSERT_FALSE(itemOf(42).IsOk());
    const std::string before = dump();
    postBound(BUS_SERIAL_DEVICE_BOUND, bound(42, "/dev/cu.late"));
    EXPECT_EQ(dump(), before);
}

// Unlike a serial port, a video device is not offered to the hook, even with the KVM maker's id.
// Its name goes into the record and the tree looks the same as before.
TEST_F(BoundDevicesTest, aVideoDeviceNameIsStoredWithoutARelabel)
{
    startWithServer();
    FakeKvmController kvm;
    settle();
    post(usedHere(device(43, "Capture", FakeKvmController::kMakerVendorId, 3)));
    const std::string before = dump();
    postBound(BUS_VIDEO_DEVICE_BOUND, bound(43, "Capture (Maker) 0x14100000", FakeKvmController::kMakerVendorId));
    EXPECT_EQ(recordOf(43)->videoDeviceName, "Capture (Maker) 0x14100000");
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(kvm.boundCalls.empty()) << "the video handler asks no hook";
}

// --- Emulated disconnection -----------------------------------------------

class EmulatedDisconnectTest : public HooksFixture {
protected:
    // A hub at 10 with a device used by another client on its port 3.
    void startWithHubAndDevice()
    {
        application.set("/General/ShowHubs.S1", "1");
        startWithServer();
        // Interface class 9 is the USB hub class; together with the port count it describes this
        // device as a hub.
        DeviceEvent hub = device(10, "Hub", 0x05E3, 0x0610);
        hub.firstInterfaceClass = 9;
        hub.numPorts = 4;
        post(hub);
        DeviceEvent used = device(11, "Flash Disk");
        used.parentHubAddress = 10;
        used.parentHubPort = 3;
        used.state = kUsed;
        // Differs from the 7 of our own connection, so the device is in use by another client.
        // This and the next three fields get non-empty values so that the test can see them being
        // cleared.
        used.boundConnectionUUID.fill(9);
        used.boundConnectionIp = { 10, 0, 0, 9 };
        used.boundConnectionIp6.fill(0xFE);
        used.boundClientHostname = "desk";
        // Not part of the binding: it is expected to survive the emulated disconnection.
        used.clientId = "Operator";
        post(used);
        ASSERT_TRUE(itemOf(11).IsOk()) << dump();
    }

    // Two rounds: the handler's own post is queued while the first runs.
    void settleTwice()
    {
        // The first round handles the switched-off port, which posts the device's event; the
        // second delivers that event to the tree.
        settle();
        settle();
    }
};

// The port value 0x0203 has 3 in its low byte, which is the port the flash disk is on; the 2 above
// it must be ignored. The handler then posts the stored device event again with state 0 and the
// binding emptied, and the tree drops the item as for a real disconnection.
TEST_F(EmulatedDisconnectTest, theDeviceOnThePortIsPostedAsGoneAndItsItemGoes)
{
    startWithHubAndDevice();
    FakeHubManager hubs;
    // Set up after the hub and the device were posted, so the one event it counts is the emulated
    // one.
    BusSpy spy({ BUS_DEVICE_EVENT });
    // Only the low 8 bits of the port name the hub's port.
    FakeHubManager::portSwitchedOff(1, 10, 0x0203);
    settleTwice();

    // A fatal check for exactly one event: the hub itself must not be posted as gone.
    ASSERT_EQ(spy.count(BUS_DEVICE_EVENT), 1U);
    const auto gone = spy.payload<DeviceEvent>(BUS_DEVICE_EVENT);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->address, 11U);
    EXPECT_EQ(gone->product, "Flash Disk");
    EXPECT_EQ(gone->state, 0);
    EXPECT_EQ(gone->boundConnectionUUID, (std::array<std::uint8_t, 16> {}));
    EXPECT_EQ(gone->boundConnectionIp, (std::array<std::uint8_t, 4> {}));
    EXPECT_EQ(gone->boundConnectionIp6, (std::array<std::uint8_t, 16> {}));
    EXPECT_EQ(gone->boundClientHostname, "");
    EXPECT_EQ(gone->clientId, "Operator") << "only the binding is cleared";
    EXPECT_FALSE(itemOf(11).IsOk()) << dump();
    EXPECT_TRUE(itemOf(10).IsOk()) << "the hub stays";
}

// Each row has one part that leads nowhere, and the other two are right. Port 4, for example, is
// within the hub's four ports but has no device on it, while port 3 has one.
struct NothingThere {
    const char* name;
    std::uint16_t connectionId;
    std::uint32_t hubAddress;
    std::uint16_t port;
};

void PrintTo(const NothingThere& row, std::ostream* out)
{
    *out << row.name;
}

class EmulatedDisconnectOfNothingTest : public EmulatedDisconnectTest,
                                        public ::testing::WithParamInterface<NothingThere> { };

// The lookup has to stop without posting at whichever step fails: the server, the hub or the
// device on the port.
TEST_P(EmulatedDisconnectOfNothingTest, postsNothing)
{
    startWithHubAndDevice();
    BusSpy spy({ BUS_DEVICE_EVENT });
    const std::string before = dump();
    FakeHubManager::portSwitchedOff(GetParam().connectionId, GetParam().hubAddress, GetParam().port);
    // Both rounds are needed here as well: an event posted by mistake in the first might reach the
    // tree in the second, and the dump has to be compared after that.
    settleTwice();
    EXPECT_EQ(spy.count(BUS_DEVICE_EVENT), 0U);
    EXPECT_EQ(dump(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, EmulatedDisconnectOfNothingTest,
    ::testing::Values(NothingThere { .name = "noServer", .connectionId = 9, .hubAddress = 10, .port = 3 },
        NothingThere { .name = "noHub", .connectionId = 1, .hubAddress = 99, .port = 3 },
        NothingThere { .name = "noDeviceOnThePort", .connectionId = 1, .hubAddress = 10, .port = 4 }),
    [](const ::testing::TestParamInfo<NothingThere>& info) { return std::string(info.param.name); });

} // namespace
