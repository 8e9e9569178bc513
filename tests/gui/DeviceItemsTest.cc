// Device and hub items of the main window's tree, made, updated, moved and
// removed by the servers' device events, and the show-hubs switch.

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "DeviceTreeItemData.h"
#include "DeviceUseStates.h"
#include "Language.h"
#include "QVTreeCtrl.h"

namespace {

const wxString kSerial = "S1";
// The last part must equal kSerial, because the setting is kept for each server by its serial.
const wxString kShowHubsKey = "/General/ShowHubs.S1";

// A device of server 1 with one configuration, free.
DeviceEvent device(std::uint32_t address, const wxString& product, std::uint8_t interfaceClass = 8)
{
    // The connection id and serial must match the server posted by startWithServer(), or the event
    // finds no server item to go under. The default interface class 8 gives image 7.
    DeviceEvent event;
    event.connectionId = 1;
    event.serverSerial = kSerial;
    event.serverName = "srv";
    event.address = address;
    event.product = product;
    event.state = kFree;
    event.numConfigurations = 1;
    event.firstInterfaceClass = interfaceClass;
    event.idVendor = 0x0781;
    event.idProduct = 0x5567;
    return event;
}

// Works on its own copy of the event, so calls can be nested: below(hub(200, 2), 100, 1) is a hub
// on port 1 of hub 100.
DeviceEvent below(DeviceEvent event, std::uint32_t hubAddress, std::uint8_t port)
{
    event.parentHubAddress = hubAddress;
    event.parentHubPort = port;
    return event;
}

// Interface class 9 is what makes the event a hub. The port count and vendor id pick the label: 4
// ports give "4-Port Hub", 0 ports plain "Hub", and vendor 0x366B adds the maker's name.
DeviceEvent hub(std::uint32_t address, std::uint8_t ports, std::uint16_t idVendor = 0x05E3)
{
    DeviceEvent event = device(address, "USB2.0 Hub", 9);
    event.numPorts = ports;
    event.idVendor = idVendor;
    event.idProduct = 0x0610;
    return event;
}

// State 0 marks a removal. The other fields stay as they were, so the event still carries the
// address by which the item is found.
DeviceEvent gone(DeviceEvent event)
{
    event.state = 0;
    return event;
}

class DeviceItemsFixture : public DeviceTreeFixture {
protected:
    // Tests that want hubs shown from the first device event set the show-hubs key before calling
    // this.
    void startWithServer()
    {
        makeAndStartController();
        post(server(1, kConnected, "srv", kSerial));
    }

    // Searches below server 1's item afresh on each call, so the result fits the tree as it is
    // after the latest event. The id is not valid when the address has no item.
    wxTreeItemId itemOf(std::uint32_t address) const
    {
        return model().findDeviceItemByAddress(model().findServerItem(1), address);
    }

    // Null when the item's data is of another type. The tree control owns the record, so callers
    // may change it but must not delete it.
    DeviceTreeItemData* recordOf(std::uint32_t address) const
    {
        return dynamic_cast<DeviceTreeItemData*>(tree().GetItemData(itemOf(address)));
    }
};

// --- images ---

struct ImageRow {
    // Also used as the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    std::string name;
    wxString product;
    // Rows that test a product name alone leave 0xFF, a class that gives only the general image 4,
    // so another image must come from the name.
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t protocol = 0;
    std::uint8_t configurations = 1;
    int image;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes.
void PrintTo(const ImageRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeviceImageTest : public DeviceItemsFixture, public ::testing::WithParamInterface<ImageRow> { };

TEST_P(DeviceImageTest, aNewItemTakesTheImageOfItsKind)
{
    const ImageRow& row = GetParam();
    application.set(kShowHubsKey, "1"); // for the hub row
    startWithServer();
    DeviceEvent event = device(5, row.product, row.interfaceClass);
    event.firstInterfaceProtocol = row.protocol;
    event.numConfigurations = row.configurations;
    post(event);
    // Stops here if no item was made, since the next line would ask for the image of an invalid
    // item.
    ASSERT_TRUE(itemOf(5).IsOk()) << dump();
    EXPECT_EQ(tree().GetItemImage(itemOf(5)), row.image);
}

// The rows also fix the order in which the image is chosen. A known word in the product name, in
// any letter case, wins over the interface class: "IPAD" with class 3 and protocol 1 gives 6, not
// the keyboard's 10. Without such a word the class decides, and for class 3 the protocol too, but
// only when the device has exactly one configuration: with 0 or 2 the image is 4.
INSTANTIATE_TEST_SUITE_P(Kinds, DeviceImageTest,
    ::testing::Values(ImageRow { .name = "IphoneAnyCase", .product = "Ann's iPhONE", .interfaceClass = 8, .image = 6 },
        ImageRow { .name = "Ipod", .product = "ipod nano", .interfaceClass = 1, .image = 6 },
        ImageRow { .name = "Ipad", .product = "IPAD", .interfaceClass = 3, .protocol = 1, .image = 6 },
        ImageRow { .name = "Bluetooth", .product = "bluetooth radio", .image = 9 },
        ImageRow { .name = "Cp210", .product = "CP2102 USB to UART", .image = 16 },
        ImageRow { .name = "Ftdi", .product = "ftdi cable", .interfaceClass = 8, .image = 16 },
        ImageRow { .name = "Wheel", .product = "Racing Wheel", .interfaceClass = 3, .image = 17 },
        ImageRow { .name = "Ilok", .product = "iLok", .image = 18 },
        ImageRow { .name = "Audio", .product = "x", .interfaceClass = 1, .image = 13 },
        ImageRow { .name = "Communications", .product = "x", .interfaceClass = 2, .image = 16 },
        ImageRow { .name = "Keyboard", .product = "x", .interfaceClass = 3, .protocol = 1, .image = 10 },
        ImageRow { .name = "Mouse", .product = "x", .interfaceClass = 3, .protocol = 2, .image = 11 },
        ImageRow { .name = "OtherHid", .product = "x", .interfaceClass = 3, .protocol = 0, .image = 4 },
        ImageRow { .name = "Printer", .product = "x", .interfaceClass = 7, .image = 8 },
        ImageRow { .name = "Storage", .product = "x", .interfaceClass = 8, .image = 7 },
        ImageRow { .name = "Hub", .product = "x", .interfaceClass = 9, .image = 24 },
        ImageRow { .name = "SmartCard", .product = "x", .interfaceClass = 11, .image = 15 },
        ImageRow { .name = "Video", .product = "x", .interfaceClass = 14, .image = 5 },
        ImageRow { .name = "OtherClass", .product = "x", .interfaceClass = 0xFF, .image = 4 },
        ImageRow { .name = "KeyboardTwoConfigurations", .product = "x", .interfaceClass = 3, .protocol = 1,
            .configurations = 2, .image = 4 },
        ImageRow { .name = "NoConfiguration", .product = "x", .interfaceClass = 8, .configurations = 0, .image = 4 },
        ImageRow { .name = "BluetoothKeyboard", .product = "Bluetooth Keyboard", .interfaceClass = 3, .protocol = 1,
            .image = 9 }),
    [](const ::testing::TestParamInfo<ImageRow>& info) { return info.param.name; });

TEST_F(DeviceItemsFixture, hooksMayChangeTheImageOfANewItemOnly)
{
    startWithServer();
    std::vector<wxString> seen;
    // The hook gets the event as a copy and the image by reference, already set to the usual
    // choice. Leaving it alone keeps that choice, as the disk's image 7 shows.
    model().deviceEventHooks[42] = [&](DeviceEvent event, std::int32_t& image) {
        seen.push_back(event.product);
        if (event.product == "Capture")
            image = 19;
    };
    post(device(5, "Capture", 14));
    post(device(6, "Disk"));
    // The same address makes this an update of the existing item. The hook must not run again, so
    // the product list below has two entries for three events.
    DeviceEvent renamed = device(5, "Capture", 14);
    renamed.nickname = "Cam";
    post(renamed);
    EXPECT_EQ(tree().GetItemImage(itemOf(5)), 19);
    EXPECT_EQ(tree().GetItemImage(itemOf(6)), 7);
    EXPECT_EQ(seen, (std::vector<wxString> { "Capture", "Disk" }));
}

// --- labels ---

struct LabelRow {
    std::string name;
    // Runs on a plain free disk before it is posted. It may replace the whole event, as the hub
    // rows do, but must keep address 5, by which the test finds the item.
    std::function<void(DeviceEvent&)> change = [](DeviceEvent&) { };
    // This and the note are not part of the event; the test writes them into the item's record
    // once the item exists.
    wxString comPorts = "";
    wxString note = "";
    bool showHubs = false;
    bool frontEnd = false;
    std::string english;
    std::string chinese;
    bool bold = false;
};

// Each label row runs once in each language. The language is not held by the fixture and outlasts
// a test, so SetUp() chooses it before the base fixture starts, and TearDown() puts English back
// after the base has finished, for the tests that compare English texts.
class DeviceLabelTest : public DeviceItemsFixture,
                        public ::testing::WithParamInterface<std::tuple<LabelRow, const char*>> {
protected:
    void SetUp() override
    {
        setCurrentLanguage(std::get<1>(GetParam()));
        DeviceItemsFixture::SetUp();
    }
    void TearDown() override
    {
        DeviceItemsFixture::TearDown();
        setCurrentLanguage("EN-US");
    }
};

// A used device counts as used by this client when the UUID it is bound to equals the connection's
// own, so both get the same bytes.
void usedHere(DeviceEvent& e)
{
    e.state = kUsed;
    e.connectionUUID.fill(7);
    e.boundConnectionUUID.fill(7);
}

// The two UUIDs differ (7 against 8), which makes the user someone else. All sources for the
// user's place are filled in, so a row can clear the preferred ones and see the next one used.
void usedElsewhere(DeviceEvent& e)
{
    e.state = kUsed;
    e.connectionUUID.fill(7);
    e.boundConnectionUUID.fill(8);
    // The label shows the part before " (", here "Lab Operator". When the id begins with " (" the
    // cut would leave nothing, so the whole id is shown.
    e.clientId = "Lab Operator (operator)";
    e.boundClientHostname = "lab-pc";
    // The place is the host name if there is one, else this IPv4 address, else the IPv6 address
    // below, which is written in its short form as fe80::1.
    e.boundConnectionIp = { 10, 0, 0, 7 };
    e.boundConnectionIp6 = { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
}

TEST_P(DeviceLabelTest, showsNameUseAndPlaceAsTheRecordSays)
{
    const LabelRow& row = std::get<0>(GetParam());
    // Both this key and the front-end flag must be set before the item is made, as the port prefix
    // and the hub's own item depend on them.
    if (row.showHubs)
        application.set(kShowHubsKey, "1");
    application.serviceFrontEnd = row.frontEnd;
    startWithServer();
    DeviceEvent event = device(5, "Disk");
    row.change(event);
    post(event);
    DeviceTreeItemData* record = recordOf(5);
    ASSERT_NE(record, nullptr) << dump();
    record->comPortNames = row.comPorts;
    record->note = row.note;
    // Writing to the record does not change the text on screen, so the label has to be formatted
    // again after the ports and note are set.
    model().formatDeviceItemLabel(itemOf(5));
    const bool english = std::string(std::get<1>(GetParam())) == "EN-US";
    // Compared as UTF-8 because the Chinese labels do not fit in plain ASCII.
    EXPECT_EQ(tree().GetItemText(itemOf(5)).utf8_string(), english ? row.english : row.chinese);
    EXPECT_EQ(tree().IsBold(itemOf(5)), row.bold);
}

// A label is built as prefix, name, a space, use, then the note after another space. A free device
// has no use text, so its label ends in a space, and with a note it has two: "Disk  spare". The
// serial port names appear only while this client uses the device; UsedElsewhere sets them too and
// expects no prefix. The port prefix needs hubs shown, a port other than 0 and no service front
// end.
const LabelRow kLabelRows[] = {
    { .name = "Free", .english = "Disk ", .chinese = "Disk " },
    { .name = "UsedHere", .change = usedHere, .comPorts = "ttyUSB0,ttyUSB1",
        .english = "(ttyUSB0,ttyUSB1) Disk (In use by you)", .chinese = "(ttyUSB0,ttyUSB1) Disk （您正在使用）",
        .bold = true },
    { .name = "UsedHereNoPorts", .change = usedHere, .english = "Disk (In use by you)",
        .chinese = "Disk （您正在使用）", .bold = true },
    { .name = "UsedElsewhereShowsTheNameOfTheClientId", .change = usedElsewhere, .comPorts = "ttyUSB0",
        .english = "Disk (In use by Lab Operator at lab-pc)", .chinese = "Disk （Lab Operator 正在 lab-pc 上使用）" },
    { .name = "ClientIdBeginningWithTheCutIsKeptWhole",
        .change = [](DeviceEvent& e) { usedElsewhere(e); e.clientId = " (ann) x"; },
        .english = "Disk (In use by  (ann) x at lab-pc)", .chinese = "Disk （ (ann) x 正在 lab-pc 上使用）" },
    { .name = "NoHostNameGivesIpv4",
        .change = [](DeviceEvent& e) { usedElsewhere(e); e.boundClientHostname.clear(); },
        .english = "Disk (In use by Lab Operator at 10.0.0.7)",
        .chinese = "Disk （Lab Operator 正在 10.0.0.7 上使用）" },
    { .name = "NoIpv4GivesIpv6",
        .change = [](DeviceEvent& e) { usedElsewhere(e); e.boundClientHostname.clear(); e.boundConnectionIp = {}; },
        .english = "Disk (In use by Lab Operator at fe80::1)", .chinese = "Disk （Lab Operator 正在 fe80::1 上使用）" },
    { .name = "HiddenClientInfo",
        .change = [](DeviceEvent& e) { usedElsewhere(e); e.hideClientInfo = true; },
        .english = "Disk (In use elsewhere)", .chinese = "Disk （正在别处使用）" },
    { .name = "NicknameWinsForAHub",
        .change = [](DeviceEvent& e) { e = hub(5, 7, 0x366B); e.nickname = "Desk hub"; }, .showHubs = true,
        .english = "Desk hub ", .chinese = "Desk hub " },
    { .name = "MakersHub", .change = [](DeviceEvent& e) { e = hub(5, 7, 0x366B); }, .showHubs = true,
        .english = "7-Port Quorvane Hub ", .chinese = "7-端口 Quorvane Hub " },
    { .name = "OtherHub", .change = [](DeviceEvent& e) { e = hub(5, 4); }, .showHubs = true,
        .english = "4-Port Hub ", .chinese = "4-端口 Hub " },
    { .name = "HubWithoutPorts", .change = [](DeviceEvent& e) { e = hub(5, 0); }, .showHubs = true,
        .english = "Hub ", .chinese = "Hub " },
    { .name = "PortPrefixWithHubsShown", .change = [](DeviceEvent& e) { e.parentHubPort = 3; }, .showHubs = true,
        .english = "(Port 3) Disk ", .chinese = "(端口 3) Disk " },
    { .name = "NoPortPrefixWithHubsHidden", .change = [](DeviceEvent& e) { e.parentHubPort = 3; },
        .english = "Disk ", .chinese = "Disk " },
    { .name = "NoPortPrefixForPortZero", .showHubs = true, .english = "Disk ", .chinese = "Disk " },
    { .name = "NoPortPrefixInTheFrontEnd", .change = [](DeviceEvent& e) { e.parentHubPort = 3; },
        .showHubs = true, .frontEnd = true, .english = "Disk ", .chinese = "Disk " },
    { .name = "NoteAppended", .change = usedHere, .note = "on the left", .english = "Disk (In use by you) on the left",
        .chinese = "Disk （您正在使用） on the left", .bold = true },
    { .name = "NoteOfAFreeDevice", .note = "spare", .english = "Disk  spare", .chinese = "Disk  spare" },
};

// Combine() pairs every row with both languages. Test names may not hold a hyphen, so it is taken
// out of the language: "Free" with "ZH-CN" becomes Free_ZHCN.
INSTANTIATE_TEST_SUITE_P(Labels, DeviceLabelTest,
    ::testing::Combine(::testing::ValuesIn(kLabelRows), ::testing::Values("EN-US", "ZH-CN")),
    [](const ::testing::TestParamInfo<std::tuple<LabelRow, const char*>>& info) {
        std::string language = std::get<1>(info.param);
        language.erase(std::remove(language.begin(), language.end(), '-'), language.end());
        return std::get<0>(info.param).name + "_" + language;
    });

// --- event sequences ---

struct SequenceRow {
    std::string name;
    // Posted in this order. An address seen before updates or moves its item, and state 0 removes
    // it.
    std::vector<DeviceEvent> events;
    bool showHubs = false;
    // The whole tree after the last event; the states in between are not compared. A "+" ends the
    // line of an expanded item, and the double space before "[image" comes from the space that
    // ends a free device's label.
    std::string expected;
};

void PrintTo(const SequenceRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeviceSequenceTest : public DeviceItemsFixture, public ::testing::WithParamInterface<SequenceRow> { };

TEST_P(DeviceSequenceTest, theTreeFollowsTheDeviceEvents)
{
    const SequenceRow& row = GetParam();
    // Set before the server appears, so the first event of the row already meets the chosen
    // setting.
    if (row.showHubs)
        application.set(kShowHubsKey, "1");
    startWithServer();
    for (const DeviceEvent& event : row.events)
        post(event);
    EXPECT_EQ(dump(), row.expected);
}

// A nickname replaces the product name in the label while the address, and so the item, stays the
// same.
DeviceEvent renamed(DeviceEvent event, const wxString& nickname)
{
    event.nickname = nickname;
    return event;
}

// Several rules show only when rows are compared. Sorting puts capitals before small letters, so
// "Zip drive" comes before "mouse". An update changes the label but not the image: a disk turned
// keyboard keeps 7. A hub that has not reported gets a placeholder named "Root Hub", which becomes
// the real hub when its event comes and is deleted with its last device, whereas a reported hub
// stays when empty. A hub whose first device is moved in by an update is not expanded, so its line
// has no "+".
INSTANTIATE_TEST_SUITE_P(Sequences, DeviceSequenceTest,
    ::testing::Values(
        SequenceRow { .name = "NewItemsSortedAndExpanded",
            .events = { device(6, "Zip drive"), device(5, "Disk"), device(7, "mouse", 3) },
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Disk  [image 7]\n"
                        "    Zip drive  [image 7]\n"
                        "    mouse  [image 4]\n" },
        SequenceRow { .name = "UpdateRelabelsInPlaceAndKeepsTheImage",
            .events = { device(5, "Disk"), renamed(device(5, "Keyboard", 3), "Backup") },
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Backup  [image 7]\n" },
        SequenceRow { .name = "Removal",
            .events = { device(5, "Disk"), device(6, "Other"), gone(device(5, "Disk")) },
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Other  [image 7]\n" },
        SequenceRow { .name = "RemovalOfAMissingItemDoesNothing",
            .events = { device(5, "Disk"), gone(device(6, "Other")) },
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Disk  [image 7]\n" },
        SequenceRow { .name = "AnotherServersDeviceChangesNothing",
            .events = { [] { DeviceEvent e = device(5, "Disk"); e.connectionId = 9; return e; }() },
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2]\n" },
        SequenceRow { .name = "UnknownHubGetsAPlaceholder",
            .events = { below(device(5, "Disk"), 100, 2) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Root Hub  [image 24] +\n"
                        "      (Port 2) Disk  [image 7]\n" },
        SequenceRow { .name = "PlaceholderBecomesTheRealHubInPlace",
            .events = { below(device(5, "Disk"), 100, 2), hub(100, 4) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    4-Port Hub  [image 24] +\n"
                        "      (Port 2) Disk  [image 7]\n" },
        SequenceRow { .name = "LastDeviceLeavingAPlaceholderDeletesIt",
            .events = { device(6, "Other"), below(device(5, "Disk"), 100, 2), gone(device(5, "Disk")) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Other  [image 7]\n" },
        SequenceRow { .name = "ARealHubStaysEmpty",
            .events = { hub(100, 4), below(device(5, "Disk"), 100, 2), gone(device(5, "Disk")) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    4-Port Hub  [image 24]\n" },
        SequenceRow { .name = "RemovingAHubRemovesItsItems",
            .events = { hub(100, 4), below(device(5, "Disk"), 100, 2), device(6, "Other"), gone(hub(100, 4)) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Other  [image 7]\n" },
        SequenceRow { .name = "HubEventWhileHubsAreHiddenMakesNoItem",
            .events = { hub(100, 4), below(device(5, "Disk"), 100, 2) },
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    Disk  [image 7]\n" },
        SequenceRow { .name = "ParentAddressZeroStaysBelowTheServer",
            .events = { below(device(5, "Disk"), 0, 3) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    (Port 3) Disk  [image 7]\n" },
        SequenceRow { .name = "UpdateMovesADeviceUnderItsHub",
            .events = { hub(100, 4), device(5, "Disk"), below(device(5, "Disk"), 100, 1) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    4-Port Hub  [image 24]\n"
                        "      (Port 1) Disk  [image 7]\n" },
        SequenceRow { .name = "MovedDeviceInUseHereStaysBold",
            .events = { hub(100, 4), [] { DeviceEvent e = device(5, "Disk"); usedHere(e); return e; }(),
                [] { DeviceEvent e = below(device(5, "Disk"), 100, 1); usedHere(e); return e; }() },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    4-Port Hub  [image 24]\n"
                        "      (Port 1) Disk (In use by you) [image 7] bold\n" },
        SequenceRow { .name = "MovingTheLastDeviceOutOfAPlaceholderDeletesIt",
            .events = { below(device(5, "Disk"), 100, 2), hub(200, 4), below(device(5, "Disk"), 200, 1) },
            .showHubs = true,
            .expected = "USB Servers [image 14] +\n"
                        "  srv [image 2] +\n"
                        "    4-Port Hub  [image 24]\n"
                        "      (Port 1) Disk  [image 7]\n" }),
    [](const ::testing::TestParamInfo<SequenceRow>& info) { return info.param.name; });

// The model keeps a list of hub events even while hubs are hidden, so that the hubs can be shown
// later. This test checks what replaces an entry, what removes it and that servers do not disturb
// each other.
TEST_F(DeviceItemsFixture, hubEventsKeepTheLatestOfEachHubAndAServersEndPurgesOnlyItsOwn)
{
    startWithServer();
    post(server(2, kConnected, "other", "S2"));
    BusSpy spy({ BUS_DEVICE_EVENT });
    post(hub(100, 4));
    // Same connection and address as the event before, so it replaces that entry; the port count 7
    // checked below shows that the later one is kept.
    post(hub(100, 7));
    post(device(5, "Disk"));
    DeviceEvent byContainer = hub(101, 2);
    // With a container id set, a hub is recognised even when its address changes: the entry for
    // 101 gives way to 102 instead of staying beside it.
    byContainer.containerID.fill(3);
    post(byContainer);
    byContainer.address = 102; // the same container under a new address
    post(byContainer);
    // Shares address 100 with a hub of server 1. The connection id keeps the two apart, so neither
    // replaces the other.
    DeviceEvent othersHub = hub(100, 4);
    othersHub.connectionId = 2;
    othersHub.serverSerial = "S2";
    post(othersHub);
    // The six are two events for hub 100, the disk, two for the container and the other server's
    // hub; replacing an entry in the list does not hold an event back.
    EXPECT_EQ(spy.count(BUS_DEVICE_EVENT), 6u) << "every event is passed on";

    // Reads the list in its stored order, so the comparisons check the order of the entries as
    // well as which ones are there.
    auto addresses = [&] {
        std::vector<std::pair<int, std::uint32_t>> seen;
        for (const DeviceEvent& entry : model().hubEvents())
            seen.emplace_back(entry.connectionId, entry.address);
        return seen;
    };
    // The disk on address 5 is missing because only hubs are kept.
    EXPECT_EQ(addresses(), (std::vector<std::pair<int, std::uint32_t>> { { 1, 100 }, { 1, 102 }, { 2, 100 } }));
    EXPECT_EQ(model().hubEvents().front().numPorts, 7);
    EXPECT_EQ(dump(),
        "USB Servers [image 14] +\n"
        "  other [image 2]\n"
        "  srv [image 2] +\n"
        "    Disk  [image 7]\n")
        << "hubs hidden: no hub items";

    // A hub's removal takes its entry out of the list, though no tree item existed for it.
    post(gone(hub(100, 4)));
    EXPECT_EQ(addresses(), (std::vector<std::pair<int, std::uint32_t>> { { 1, 102 }, { 2, 100 } }));
    // Closing connection 1 drops the remaining entry 102, while hub 100 of connection 2 stays.
    post(server(1, kClosed, "srv", kSerial));
    EXPECT_EQ(addresses(), (std::vector<std::pair<int, std::uint32_t>> { { 2, 100 } }));
}

// --- show hubs ---

class ShowHubsTest : public DeviceItemsFixture {
protected:
    // Hub 100 with hub 200 on its port 1; disk 5 on hub 100, mouse 6 on
    // hub 200, camera 7 on hub 300 that never reported, key 8 on the
    // server's root hub (address 0).
    void startWithDevices()
    {
        // Unless a test has set the key, hubs are hidden here, so the two hub events make no items
        // and are only remembered for a later switch.
        startWithServer();
        post(hub(100, 4));
        post(below(hub(200, 2), 100, 1));
        post(below(device(5, "Disk"), 100, 2));
        post(below(device(6, "Mouse", 3), 200, 1));
        post(below(device(7, "Camera", 14), 300, 3));
        post(below(device(8, "Key", 8), 0, 4));
    }

    // The event carries the connection id 1, not the new setting, which the receiver has to read
    // from the key. The key must therefore be written before the event is posted, and settle()
    // lets the event be handled before the tree is dumped.
    void switchHubs(bool on)
    {
        application.set(kShowHubsKey, on ? "1" : "0");
        Bus::postInt(BUS_TOGGLE_SHOW_HUBS, 1);
        settle();
    }

    // With hubs hidden, the devices stand directly below the server, sorted by label and without
    // port prefixes. The mouse has image 4 and not 11 because its event leaves the protocol unset.
    const std::string flat = "USB Servers [image 14] +\n"
                             "  srv [image 2] +\n"
                             "    Camera  [image 5]\n"
                             "    Disk  [image 7]\n"
                             "    Key  [image 7]\n"
                             "    Mouse  [image 4]\n";
};

// Hubs 100 and 200 come back from the remembered events with their port counts. Hub 300 never
// reported and gets a "Root Hub" placeholder. The key's parent address 0 gets a second one here,
// whereas a device with parent 0 that arrives while hubs are already shown stays directly below
// the server. Switching off must bring back exactly the first tree.
TEST_F(ShowHubsTest, groupsKnownUnknownAndNestedHubsAndFlattensThemAgain)
{
    startWithDevices();
    ASSERT_EQ(dump(), flat);
    switchHubs(true);
    EXPECT_EQ(dump(),
        "USB Servers [image 14] +\n"
        "  srv [image 2] +\n"
        "    4-Port Hub  [image 24] +\n"
        "      (Port 1) 2-Port Hub  [image 24] +\n"
        "        (Port 1) Mouse  [image 4]\n"
        "      (Port 2) Disk  [image 7]\n"
        "    Root Hub  [image 24] +\n"
        "      (Port 3) Camera  [image 5]\n"
        "    Root Hub  [image 24] +\n"
        "      (Port 4) Key  [image 7]\n");
    switchHubs(false);
    EXPECT_EQ(dump(), flat);
}

// The front end ignores the setting in both places where it counts: when devices arrive with the
// key already on, and when the switch is announced.
TEST_F(ShowHubsTest, neverInTheServiceFrontEnd)
{
    application.serviceFrontEnd = true;
    application.set(kShowHubsKey, "1");
    startWithDevices();
    EXPECT_EQ(dump(), flat);
    switchHubs(true);
    EXPECT_EQ(dump(), flat);
}

TEST_F(ShowHubsTest, theCommandFlipsTheFocusedServersKeyAndAnnouncesIt)
{
    startWithDevices();
    BusSpy spy({ BUS_TOGGLE_SHOW_HUBS });
    wxCommandEvent command;
    // Without a focused item the command has no server whose key it could flip, so nothing may be
    // announced.
    tree().ClearFocusedItem();
    controller->toggleShowHubs(command);
    settle();
    EXPECT_EQ(spy.count(BUS_TOGGLE_SHOW_HUBS), 0u) << "no focused item";

    tree().SetFocusedItem(model().findServerItem(1));
    controller->toggleShowHubs(command);
    settle();
    // Ends the test on a wrong count, because the next line reads the first recorded event.
    ASSERT_EQ(spy.count(BUS_TOGGLE_SHOW_HUBS), 1u);
    // The announcement names the server by its connection id.
    EXPECT_EQ(spy.seen()[0].integer, 1);
    // The default is the opposite of the expected value, here and in the later check, so a key
    // that was never written fails the test.
    EXPECT_TRUE(application.configReadBool(kShowHubsKey, false));
    EXPECT_NE(dump(), flat);

    // Focus is set again so that the second command does not depend on where the regrouping left
    // it.
    tree().SetFocusedItem(model().findServerItem(1));
    controller->toggleShowHubs(command);
    settle();
    EXPECT_FALSE(application.configReadBool(kShowHubsKey, true));
    EXPECT_EQ(dump(), flat);
}

} // namespace
