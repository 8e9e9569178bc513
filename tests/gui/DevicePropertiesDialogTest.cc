// The device properties dialog against a real connection to the stand-in
// server: what it shows of a device, which questions reach the server by
// its version, how the answers and the device's events change it, and the
// rename link through the main window's prompt.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/event.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DevicePropertiesController.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "FakeServerConnection.h"
#include "GUIControllerTest.h"
#include "MainFrame.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "QVTreeCtrl.h"
#include "QuafliedAddressTimePayload.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kId = 31;
constexpr std::uint32_t kAddress = 7;
// Another device of the same server.
constexpr std::uint32_t kOtherAddress = 8;
// An address nothing is at: a request for it marks the end of what went
// before on the connection.
constexpr std::uint32_t kSentinelAddress = 999;

// The dialog tells its own use of a device from another client's by comparing these: a device
// bound to the id of its own connection is "You are using this device", one bound to the other id
// is in use elsewhere.
const std::array<std::uint8_t, 16> kOurConnection { 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7 };
const std::array<std::uint8_t, 16> kTheirConnection { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };

// "Now", as the dialog's clock gives it.
wxDateTime fixedNow()
{
    // A constant clock makes the "Since" texts predictable: an in-use time of 3723 seconds always
    // starts at 08:57:57.
    return wxDateTime(14, wxDateTime::Dec, 2026, 10, 0, 0);
}

// Attached but not bound, with no nickname, serial or container id. Tests change a copy of it, so
// what is set here is the base for the expected texts.
DeviceEvent freeDevice()
{
    DeviceEvent device;
    device.connectionId = kId;
    device.address = kAddress;
    device.state = DeviceEvent::kStateAttached;
    device.vendor = "Acme";
    device.product = "Flash Disk";
    device.idVendor = 0x0a5c;
    device.idProduct = 0x5567;
    device.firstInterfaceClass = 8;
    device.connectionUUID = kOurConnection;
    return device;
}

void usedHere(DeviceEvent& device)
{
    // Adds to the state instead of replacing it, so the device stays attached; a state without the
    // attached bit closes the dialog.
    device.state |= DeviceEvent::kStateBound;
    device.boundConnectionUUID = kOurConnection;
}

void usedElsewhere(DeviceEvent& device)
{
    device.state |= DeviceEvent::kStateBound;
    device.boundConnectionUUID = kTheirConnection;
    // Of the user's details just the IPv4 address is set; rows add the client id and host name
    // where they expect the USER and HOST lines.
    device.boundConnectionIp = { 192, 168, 1, 30 };
}

// The controller takes the tree's record of a device and not the event, so the event's fields are
// carried over by the record's own assign().
DeviceTreeItemData recordOf(const DeviceEvent& event)
{
    DeviceTreeItemData record;
    record.assign(event);
    return record;
}

// Looks a control up by its resource name and class. The name must exist in the dialog with that
// class, since the result is returned as a reference.
template <class Control> Control& control(wxDialog& dialog, const char* name)
{
    auto* found = wxDynamicCast(dialog.FindWindow(XRCID(name)), Control);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

std::string textOf(wxDialog& dialog, const char* name)
{
    return control<wxTextCtrl>(dialog, name).GetValue().utf8_string();
}

std::string labelOf(wxDialog& dialog, const char* name)
{
    return control<wxStaticText>(dialog, name).GetLabel().utf8_string();
}

bool shown(wxDialog& dialog, const char* name)
{
    // Asks the control for its own visibility flag, so a row hidden by the dialog reads as hidden
    // whatever its parents do.
    return dialog.FindWindow(XRCID(name))->IsShown();
}

// The device event message of the server for one device, written from the
// server's layout: little-endian numbers, NUL-terminated texts within their
// widths, long enough for every field up to the port count.
std::string deviceEventCommand(std::uint32_t address, std::uint8_t state, const std::string& product,
    const std::string& nickname)
{
    // The zero fill matters twice: it ends the texts written below, which bring no terminator of
    // their own, and it leaves the unnamed fields at zero.
    std::vector<std::uint8_t> bytes(539, 0);
    // Offsets count from 33, so 33 is the first byte of the buffer and 571 the last of its 539.
    auto at = [&](std::size_t offset) -> std::uint8_t& { return bytes[offset - 33]; };
    // Does not check lengths. The next field starts 64 bytes after the vendor, the product and the
    // nickname, so a text may have at most 63 characters to keep its terminating zero.
    auto text = [&](std::size_t offset, const std::string& value) {
        for (std::size_t i = 0; i < value.size(); ++i)
            at(offset + i) = static_cast<std::uint8_t>(value[i]);
    };
    at(33) = 0x5c; // vendor id 0x0a5c
    at(34) = 0x0a;
    at(35) = 0x67; // product id 0x5567
    at(36) = 0x55;
    text(37, "Acme");
    text(101, product);
    // Lowest byte first: address 7 becomes 07 00 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        at(165 + i) = static_cast<std::uint8_t>(address >> (8 * i));
    at(169) = state;
    text(190, nickname);
    at(254) = 1;
    at(255) = 1;
    at(256) = 8;
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    // Two hex digits for each byte, high half first, so 0x5c is sent as "5c".
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return "send 16 " + hex;
}

// The timers' period for tests that watch what a tick does, not how long
// it takes, and how long such a test waits to see that a stopped or
// never-started timer asks nothing more.
constexpr auto kShortTimerPeriod = 100ms;
// Three periods, 300 ms, so that a timer still running would have ticked within the wait.
constexpr auto kTicksQuietSpell = 3 * kShortTimerPeriod;

class DevicePropertiesDialogTest : public GUIControllerTest {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        // As the application does: a write to a closed stream is an error.
        std::signal(SIGPIPE, SIG_IGN);
        makeAndStartController();
    }

    void TearDown() override
    {
        // The link was opened on this fixture and its application, so it has to go before the base
        // class takes those down.
        link.reset();
        GUIControllerTest::TearDown();
    }

    // Connects to a stand-in server of that version; the server's record as
    // the tree holds it once the hello is handled.
    void connect(const std::string& version = "5.0.0")
    {
        // The version text decides which questions the dialog may ask, so tests pass it to move
        // across a version border.
        link = std::make_unique<FakeServerConnection>(
            std::vector<std::string> { "server-serial=SER-0031", "server-version=" + version });
        // A failure here returns from connect() and not from the calling test.
        ASSERT_TRUE(link->open(*this, application, kId)) << "no connection to the stand-in server";
        ASSERT_TRUE(pumpUntil([&] {
            const wxTreeItemId item = controller->deviceTree()->findServerItem(kId);
            const auto* record
                = item.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(tree().GetItemData(item)) : nullptr;
            // The server's item can be in the tree before the hello is handled, so finding it is
            // not enough; the wait goes on until the state has that bit.
            if (!record || (record->state & ConnectionEvent::kStateHelloHandled) == 0)
                return false;
            // A copy, because the tree owns the data of its items and may change or delete it
            // while a test still needs the record.
            server = std::make_unique<ConnectionTreeItemData>(*record);
            return true;
        }));
    }

    // Constructs the controller for the device, which runs the dialog, and
    // works in it with the steps; the code the run ended with.
    int openWith(const DeviceEvent& device, const ModalDialogRun::Steps& steps,
        std::chrono::milliseconds timerPeriod = DevicePropertiesController::kTimerPeriod)
    {
        // Has to exist before the controller is constructed, since the constructor returns only
        // when the dialog has ended.
        ModalDialogRun run(steps);
        {
            // The inner block destroys the controller before the result is read, so whatever a
            // test does after openWith() happens with the controller gone.
            DevicePropertiesController properties(&frame(), recordOf(device), *server, &fixedNow, timerPeriod);
        }
        EXPECT_TRUE(run.finished());
        return run.returnCode();
    }

    // Whether everything queued on the connection so far has reached the
    // server: a request queued now arrives after it.
    [[nodiscard]] bool sentinelArrived()
    {
        // Earlier sentinels stay in the server's list, so a second call in the same test must see
        // the list grow and not just find the address 999 in it.
        const std::size_t before = link->received(MSG_GET_DEVICE_IN_USE_TIME).size();
        Bus::post(BUS_GET_DEVICE_IN_USE_TIME, AddressConnIdStringPayload(kSentinelAddress, kId, wxEmptyString));
        return pumpUntil([&] {
            const auto requests = link->received(MSG_GET_DEVICE_IN_USE_TIME);
            return requests.size() > before && requests.back().deviceAddress == kSentinelAddress;
        });
    }

    // Filters by device address, which keeps the sentinel's requests out of the counts for the
    // device under test.
    [[nodiscard]] std::size_t requestsFor(int type, std::uint32_t address) const
    {
        std::size_t count = 0;
        for (const auto& frame : link->received(type))
            count += frame.deviceAddress == address ? 1 : 0;
        return count;
    }

    std::unique_ptr<FakeServerConnection> link;
    // Empty until connect() has succeeded; openWith() dereferences it.
    std::unique_ptr<ConnectionTreeItemData> server;
    UserInput user;
};

// A change to the free device and the texts it should lead to. The defaults are what an unchanged
// device shows, so the "free" row needs just a name.
struct FillRow {
    std::string name;
    std::function<void(DeviceEvent&)> change = [](DeviceEvent&) {};
    std::string nameText = "Flash Disk";
    std::string serial = "(none)";
    std::string inUse = "No one is using this device";
    // Whether the product, product id and address rows are expected to be visible; they are shown
    // or hidden together.
    bool detailRows = true;
};

// Names the row in GoogleTest's failure messages; found by argument-dependent lookup, so it
// belongs in the namespace of FillRow.
void PrintTo(const FillRow& row, std::ostream* out)
{
    *out << row.name;
}

class DevicePropertiesFillTest : public DevicePropertiesDialogTest, public ::testing::WithParamInterface<FillRow> { };

TEST_P(DevicePropertiesFillTest, showsTheDevice)
{
    const FillRow& row = GetParam();
    connect();
    DeviceEvent device = freeDevice();
    row.change(device);
    openWith(device, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Device Properties");
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), row.nameText);
        EXPECT_EQ(textOf(dialog, "vendorTextCtrl"), "Acme");
        // Compared with the device and not with the name text, because a nickname replaces the
        // name but leaves the product as it was.
        EXPECT_EQ(textOf(dialog, "productTextCtrl"), device.product.utf8_string());
        // Ids are shown with four upper-case digits, so the leading zero of 0x0a5c has to survive.
        EXPECT_EQ(textOf(dialog, "vendorIdTextCtrl"), "0x0A5C");
        EXPECT_EQ(textOf(dialog, "productIdTextCtrl"), "0x5567");
        EXPECT_EQ(textOf(dialog, "serialTextCtrl"), row.serial);
        EXPECT_EQ(textOf(dialog, "addressTextCtrl"), "7");
        EXPECT_EQ(labelOf(dialog, "inUseLabel"), row.inUse);
        EXPECT_EQ(labelOf(dialog, "lastAccessedTimeLabel"), "");
        EXPECT_EQ(control<wxHyperlinkCtrl>(dialog, "renameDeviceLink").GetLabel(), "(Rename)");
        EXPECT_EQ(control<wxButton>(dialog, "closeButton").GetLabelText(), "Close");
        // These stay visible in each case, also for the hub that hides its detail rows.
        for (const char* name : { "nameTextCtrl", "vendorTextCtrl", "vendorIdTextCtrl", "serialTextCtrl" })
            EXPECT_TRUE(shown(dialog, name)) << name;
        for (const char* name : { "productLabel", "productTextCtrl", "productIdLabel", "productIdTextCtrl",
                 "addressLabel", "addressTextCtrl" })
            EXPECT_EQ(shown(dialog, name), row.detailRows) << name;
    });
}

// A hub that carries a container id hides its detail rows, while the hub rows without one keep
// them.
const std::array<std::uint8_t, 16> kContainer { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };

// The rows cover who uses the device and how it is described. A nickname takes the place of the
// product as the name, and a missing serial reads "(none)". A free hub has an empty in-use text
// where another free device says that no one uses it, yet a hub in use says so. Hidden client info
// gives "In use elsewhere" even when a client id is known.
INSTANTIATE_TEST_SUITE_P(Devices, DevicePropertiesFillTest,
    ::testing::Values(
        FillRow { .name = "free" },
        FillRow { .name = "freeHub",
            .change = [](DeviceEvent& d) { d.firstInterfaceClass = 9; d.product = "USB Hub"; },
            .nameText = "USB Hub",
            .inUse = "" },
        FillRow { .name = "ownWithNicknameAndSerial",
            .change = [](DeviceEvent& d) { usedHere(d); d.nickname = "Bench disk"; d.deviceSerial = "4C530001"; },
            .nameText = "Bench disk",
            .serial = "4C530001",
            .inUse = "You are using this device" },
        FillRow { .name = "elsewhereWithUserAndHost",
            .change = [](DeviceEvent& d) { usedElsewhere(d); d.clientId = "Lab Operator"; d.boundClientHostname = "lab-desk"; },
            .inUse = "This device is being used by:\n\nUSER: Lab Operator\nHOST: lab-desk\nIP: 192.168.1.30\n" },
        FillRow { .name = "elsewhereWithoutUserAndHost",
            .change = usedElsewhere,
            .inUse = "This device is being used by:\n\nIP: 192.168.1.30\n" },
        FillRow { .name = "elsewhereByIpv6Only",
            .change = [](DeviceEvent& d) {
                usedElsewhere(d);
                // With the IPv4 address cleared the dialog falls back to IPv6. The bytes fd,
                // fourteen zeros and 1e are shown in short form as fd00::1e.
                d.boundConnectionIp = {};
                d.boundConnectionIp6 = { 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1e };
                d.clientId = "Lab Operator";
            },
            .inUse = "This device is being used by:\n\nUSER: Lab Operator\nIP: fd00::1e\n" },
        FillRow { .name = "elsewhereHidden",
            .change = [](DeviceEvent& d) { usedElsewhere(d); d.hideClientInfo = true; d.clientId = "Lab Operator"; },
            .inUse = "In use elsewhere" },
        FillRow { .name = "hubWithContainerId",
            .change = [](DeviceEvent& d) { d.firstInterfaceClass = 9; d.containerID = kContainer; },
            .inUse = "",
            .detailRows = false },
        FillRow { .name = "hubWithoutContainerIdInUse",
            .change = [](DeviceEvent& d) { d.firstInterfaceClass = 9; usedHere(d); },
            .inUse = "You are using this device" }),
    [](const auto& info) { return info.param.name; });

// How many requests of each kind a device in use elsewhere should cause at a server of this
// version. Zero by default, so a row states just the questions it expects.
struct VersionRow {
    std::string name;
    std::string version;
    bool hub = false;
    std::size_t inUseQueries = 0;
    std::size_t lastAccessQueries = 0;
};

void PrintTo(const VersionRow& row, std::ostream* out)
{
    *out << row.name;
}

class DevicePropertiesVersionTest : public DevicePropertiesDialogTest,
                                    public ::testing::WithParamInterface<VersionRow> { };

TEST_P(DevicePropertiesVersionTest, asksWhatTheServerKnows)
{
    const VersionRow& row = GetParam();
    connect(row.version);
    DeviceEvent device = freeDevice();
    usedElsewhere(device);
    if (row.hub)
        device.firstInterfaceClass = 9;
    // The steps end when the sentinel is at the server, so the questions sent while the dialog
    // opened have arrived before they are counted.
    openWith(device, [&](wxDialog&) { ASSERT_TRUE(sentinelArrived()); });
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_IN_USE_TIME, kAddress), row.inUseQueries);
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress), row.lastAccessQueries);
}

// Each border has a row on both sides: the in-use time is asked from 4.3.8 and the last access
// from 4.7.1. A hub is asked for its in-use time but not for its last access, even at 5.0.0.
INSTANTIATE_TEST_SUITE_P(Versions, DevicePropertiesVersionTest,
    ::testing::Values(VersionRow { .name = "v4_3_7", .version = "4.3.7" },
        VersionRow { .name = "v4_3_8", .version = "4.3.8", .inUseQueries = 1 },
        VersionRow { .name = "v4_7_0", .version = "4.7.0", .inUseQueries = 1 },
        VersionRow { .name = "v4_7_1", .version = "4.7.1", .inUseQueries = 1, .lastAccessQueries = 1 },
        VersionRow { .name = "v5_0_0", .version = "5.0.0", .inUseQueries = 1, .lastAccessQueries = 1 },
        VersionRow { .name = "v5_0_0_hub", .version = "5.0.0", .hub = true, .inUseQueries = 1 }),
    [](const auto& info) { return info.param.name; });

TEST_F(DevicePropertiesDialogTest, aFreeDeviceIsAskedNothing)
{
    connect();
    openWith(freeDevice(), [&](wxDialog&) { ASSERT_TRUE(sentinelArrived()); });
    // The sentinel is a request of this same type, but its address 999 keeps it out of the count.
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_IN_USE_TIME, kAddress), 0u);
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress), 0u);
}

TEST_F(DevicePropertiesDialogTest, theInUseTimeCountsUpInTotalHoursFromAFixedStart)
{
    connect();
    // 27 hours and 5 seconds.
    ASSERT_TRUE(link->server().command("in-use-time 7 97205"));
    DeviceEvent device = freeDevice();
    // In use by this client, because a free device is not asked for its in-use time.
    usedHere(device);
    openWith(device, [&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "inUseLabel").find("Since") != std::string::npos; }));
        // 97205 seconds are 27 hours and 5 seconds, and 10:00:00 on the 14th less that is 06:59:55
        // on the 13th. Hours are not turned into days.
        EXPECT_EQ(labelOf(dialog, "inUseLabel"), "You are using this device\nSince 2026-12-13 06:59:55 (27:00:05 ago)");
        // The clock given to the dialog stands still, so the step from 05 to 06 has to come from
        // its timer, while the start time in the text stays the same.
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "inUseLabel").find("27:00:06") != std::string::npos; }));
        EXPECT_EQ(labelOf(dialog, "inUseLabel"), "You are using this device\nSince 2026-12-13 06:59:55 (27:00:06 ago)");
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "inUseLabel").find("27:00:07") != std::string::npos; }));
    });
    // Asked once; the count goes on by itself.
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_IN_USE_TIME, kAddress), 1u);
}

TEST_F(DevicePropertiesDialogTest, theSinceLineFollowsTheUsersLines)
{
    connect();
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds, which puts the start at 08:57:57.
    ASSERT_TRUE(link->server().command("in-use-time 7 3723"));
    DeviceEvent device = freeDevice();
    usedElsewhere(device);
    device.clientId = "Lab Operator";
    openWith(device, [&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "inUseLabel").find("Since") != std::string::npos; }));
        // The address line ends with its own newline and the "Since" line brings another, which
        // makes the empty line between them. For the client's own use there is no such gap.
        EXPECT_EQ(labelOf(dialog, "inUseLabel"),
            "This device is being used by:\n\nUSER: Lab Operator\nIP: 192.168.1.30\n\n"
            "Since 2026-12-14 08:57:57 (01:02:03 ago)");
    });
}

TEST_F(DevicePropertiesDialogTest, theLastAccessIsAskedEveryTickAndEmptiedWhenUnknown)
{
    connect();
    // Set before the dialog opens, so that its first question already gets this answer.
    ASSERT_TRUE(link->server().command("last-accessed 7 42"));
    DeviceEvent device = freeDevice();
    usedElsewhere(device);
    openWith(device, [&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "lastAccessedTimeLabel") == "Last accessed 42 sec ago"; }));
        // One request could come from opening the dialog; three show that the timer repeats the
        // question.
        ASSERT_TRUE(pumpUntil([&] { return requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress) >= 3; }, 5s));
        // The lowest 32-bit value stands for an unknown time: the label must become empty instead
        // of showing a number or keeping the old 42 seconds.
        ASSERT_TRUE(link->server().command("last-accessed 7 -2147483648"));
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "lastAccessedTimeLabel").empty(); }, 5s));
        // The polling goes on.
        const std::size_t asked = requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress);
        // Two more requests than at the moment the label was emptied, so one already under way
        // cannot pass for continued polling.
        ASSERT_TRUE(pumpUntil([&] { return requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress) >= asked + 2; }, 5s));
        EXPECT_TRUE(labelOf(dialog, "lastAccessedTimeLabel").empty());
    }, kShortTimerPeriod);
}

TEST_F(DevicePropertiesDialogTest, answersForAnotherDeviceAreIgnored)
{
    connect();
    // Makes the server answer questions about device 7 with the address 8, and the two commands
    // below give those answers their times.
    ASSERT_TRUE(link->server().command("times-for 7 8"));
    ASSERT_TRUE(link->server().command("in-use-time 8 50"));
    ASSERT_TRUE(link->server().command("last-accessed 8 99"));
    DeviceEvent device = freeDevice();
    usedHere(device);
    // Created before the dialog opens, since the answers come while it is being worked with.
    BusSpy answers { BUS_DEVICE_IN_USE_TIME, BUS_DEVICE_LAST_ACCESSED };
    openWith(device, [&](wxDialog& dialog) {
        // Both answers must have been on the bus first, or the unchanged labels below would prove
        // nothing.
        ASSERT_TRUE(pumpUntil([&] { return answers.seen().size() == 2; }));
        const auto inUse = answers.payload<QuafliedAddressTimePayload>(BUS_DEVICE_IN_USE_TIME);
        ASSERT_TRUE(inUse.has_value());
        EXPECT_EQ(inUse->address, kOtherAddress);
        // Long enough for a timer that should not run to have asked again.
        pumpFor(kTicksQuietSpell);
        EXPECT_EQ(labelOf(dialog, "inUseLabel"), "You are using this device");
        EXPECT_EQ(labelOf(dialog, "lastAccessedTimeLabel"), "");
    }, kShortTimerPeriod);
    // The one question from opening. An answer for another device must not start the repeated
    // asking.
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress), 1u);
}

TEST_F(DevicePropertiesDialogTest, deviceEventsRefillAndAFreedDeviceStopsBothTimers)
{
    connect();
    ASSERT_TRUE(link->server().command("in-use-time 7 60"));
    ASSERT_TRUE(link->server().command("last-accessed 7 3"));
    DeviceEvent device = freeDevice();
    usedHere(device);
    const int code = openWith(device, [&](wxDialog& dialog) {
        // Waits until both times are shown, so both timers have something to stop when the device
        // is freed.
        ASSERT_TRUE(pumpUntil([&] {
            return labelOf(dialog, "inUseLabel").find("Since") != std::string::npos
                && !labelOf(dialog, "lastAccessedTimeLabel").empty();
        }));

        // Another device's event changes nothing.
        DeviceEvent other = freeDevice();
        // Same connection but another address, so a dialog that matched on the connection alone
        // would take over this name.
        other.address = kOtherAddress;
        other.nickname = "Other";
        Bus::post(BUS_DEVICE_EVENT, other);
        // The same device, still in use, with a new name.
        DeviceEvent renamed = device;
        // The device stays bound here, so this is a refill while the times are still running.
        renamed.nickname = "Bench disk";
        Bus::post(BUS_DEVICE_EVENT, renamed);
        ASSERT_TRUE(pumpUntil([&] { return textOf(dialog, "nameTextCtrl") == "Bench disk"; }));

        DeviceEvent freed = device;
        // The id of the using connection is still set in this event; losing the bound bit alone
        // must make the device free.
        freed.state = DeviceEvent::kStateAttached;
        Bus::post(BUS_DEVICE_EVENT, freed);
        ASSERT_TRUE(pumpUntil([&] { return labelOf(dialog, "inUseLabel") == "No one is using this device"; }));
        EXPECT_EQ(labelOf(dialog, "lastAccessedTimeLabel"), "");
        // This event carries no nickname, so the name goes back from "Bench disk" to the product.
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), "Flash Disk");
        // Requests sent before the device was freed may still be on their way; they have to be in
        // the count taken next.
        ASSERT_TRUE(sentinelArrived());
        const std::size_t asked = requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress);
        pumpFor(kTicksQuietSpell);
        // Flushes once more, so that a request sent during the quiet spell would be counted.
        ASSERT_TRUE(sentinelArrived());
        EXPECT_EQ(requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress), asked) << "the last access is no longer asked";
        EXPECT_EQ(labelOf(dialog, "inUseLabel"), "No one is using this device") << "the in-use count stopped";

        DeviceEvent gone = device;
        // Without the attached bit the device is gone and the dialog closes by itself, with the
        // same code as its Close button.
        gone.state = 0;
        Bus::post(BUS_DEVICE_EVENT, gone);
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    }, kShortTimerPeriod);
    EXPECT_EQ(code, wxID_OK);
}

// A connection event sent to the open dialog. The defaults are the dialog's own connection and the
// closed state, so the other rows each change one of the two.
struct ConnectionRow {
    std::string name;
    std::uint16_t connectionId = kId;
    std::int32_t state = ConnectionEvent::kStateClosed;
    bool closes = false;
};

void PrintTo(const ConnectionRow& row, std::ostream* out)
{
    *out << row.name;
}

class DevicePropertiesConnectionTest : public DevicePropertiesDialogTest,
                                       public ::testing::WithParamInterface<ConnectionRow> { };

TEST_P(DevicePropertiesConnectionTest, closesOnlyWhenItsConnectionEnds)
{
    const ConnectionRow& row = GetParam();
    connect();
    // Set inside the steps, because the dialog has ended in either case once openWith() returns.
    bool closed = false;
    openWith(freeDevice(), [&](wxDialog& dialog) {
        ConnectionEvent event;
        event.connectionId = row.connectionId;
        event.state = row.state;
        Bus::post(BUS_CONNECTION_EVENT, event);
        // Closing can be waited for, but staying open can just be watched for a while, hence the
        // fixed 300 ms in the other branch.
        if (row.closes) {
            closed = pumpUntil([&] { return !dialog.IsModal(); });
        } else {
            pumpFor(300ms);
            closed = !dialog.IsModal();
        }
    });
    EXPECT_EQ(closed, row.closes);
}

// The dialog must close for the closed state on its own connection. Other states there leave it
// open, and so does the same closed state on connection 32.
INSTANTIATE_TEST_SUITE_P(Connections, DevicePropertiesConnectionTest,
    ::testing::Values(ConnectionRow { .name = "itsConnectionEnded", .closes = true },
        ConnectionRow { .name = "itsConnectionConnecting", .state = ConnectionEvent::kStateConnecting },
        ConnectionRow { .name = "itsConnectionLoggedIn",
            .state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled },
        ConnectionRow { .name = "anotherConnectionEnded", .connectionId = kId + 1 }),
    [](const auto& info) { return info.param.name; });

TEST_F(DevicePropertiesDialogTest, closeAndEscapeCloseWithOk)
{
    connect();
    EXPECT_EQ(openWith(freeDevice(), [&](wxDialog& dialog) {
        ASSERT_TRUE(user.click(*this, control<wxButton>(dialog, "closeButton")));
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    }), wxID_OK);
    EXPECT_EQ(openWith(freeDevice(), [&](wxDialog& dialog) {
        // Goes straight to the dialog as a char hook event, the kind wxDialog handles Escape with,
        // so this case does not depend on which window has the focus.
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(&dialog);
        dialog.ProcessWindowEvent(escape);
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    }), wxID_OK);
    // The close box.
    EXPECT_EQ(openWith(freeDevice(), [&](wxDialog& dialog) {
        // A plain wxDialog ends with wxID_CANCEL here, so wxID_OK shows that the dialog treats its
        // close box like the Close button.
        dialog.Close();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    }), wxID_OK);
}

TEST_F(DevicePropertiesDialogTest, afterClosingItsBusEventsTouchNothing)
{
    connect();
    ASSERT_TRUE(link->server().command("in-use-time 7 60"));
    ASSERT_TRUE(link->server().command("last-accessed 7 3"));
    DeviceEvent device = freeDevice();
    usedHere(device);
    openWith(device, [&](wxDialog& dialog) {
        // The last access has been answered, so its timer is running when the dialog ends; the
        // check for further requests depends on that.
        ASSERT_TRUE(pumpUntil([&] { return !labelOf(dialog, "lastAccessedTimeLabel").empty(); }));
    }, kShortTimerPeriod);
    // Created after the controller is destroyed, to follow the events posted next.
    BusSpy spy { BUS_DEVICE_EVENT, BUS_DEVICE_IN_USE_TIME, BUS_DEVICE_LAST_ACCESSED };
    // These match the closed dialog's device and connection, so a handler still bound to the bus
    // would act on them.
    Bus::post(BUS_DEVICE_EVENT, device);
    Bus::post(BUS_DEVICE_IN_USE_TIME, QuafliedAddressTimePayload(kAddress, kId, 5));
    Bus::post(BUS_DEVICE_LAST_ACCESSED, QuafliedAddressTimePayload(kAddress, kId, 5));
    // The events must really have been delivered, since a leftover handler would run during
    // delivery.
    ASSERT_TRUE(pumpUntil([&] { return spy.seen().size() == 3; }));
    // Nor do its timers run on.
    ASSERT_TRUE(sentinelArrived());
    // Counted after a sentinel, so questions the dialog sent while open do not look like new ones
    // after the quiet spell.
    const std::size_t asked = requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress);
    pumpFor(kTicksQuietSpell);
    ASSERT_TRUE(sentinelArrived());
    EXPECT_EQ(requestsFor(MSG_GET_DEVICE_LAST_ACCESSED, kAddress), asked);
}

// Through the main window: the command on the tree's selection, and the
// rename link answered by the main window's prompt.
class DevicePropertiesCommandTest : public DevicePropertiesDialogTest {
protected:
    // The server reports the device; its item, once the tree has it.
    wxTreeItemId reportDevice(const std::string& nickname)
    {
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(link->server().command(deviceEventCommand(kAddress, DeviceEvent::kStateAttached, "Flash Disk", nickname)));
        wxTreeItemId item;
        EXPECT_TRUE(pumpUntil([&] {
            // Searches from the root for connection and address together, and again on each round,
            // as the item appears only after the event has come through the connection.
            item = controller->deviceTree()->findTreeItem(tree().GetRootItem(), kId, kAddress);
            return item.IsOk();
        }));
        // Not valid if the wait ran out, so callers check IsOk() before they select it.
        return item;
    }

    void runCommand()
    {
        // Calls the handler directly with a made-up menu event, so no menu has to be opened. The
        // call returns after a dialog it opened has ended, so a ModalDialogRun must be in place
        // before.
        wxCommandEvent command(wxEVT_MENU, XRCID("devicePropertiesMenuItem"));
        controller->showDevicePropertiesDialog(command);
    }
};

TEST_F(DevicePropertiesCommandTest, theRenameLinkSendsTheNameAndTheOpenDialogShowsIt)
{
    connect();
    const wxTreeItemId item = reportDevice("");
    ASSERT_TRUE(item.IsOk());
    // Clears the old selection first, since selecting an item may add to it.
    tree().UnselectAll();
    tree().SelectItem(item);
    std::vector<std::string> prompts;
    ModalDialogRun run([&](wxDialog& dialog) {
        // The device was reported with an empty nickname, so the dialog starts with the product
        // name.
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), "Flash Disk");
        // Created while the properties dialog is already open, so it answers the prompt that the
        // link opens and not the dialog itself. It has to live until the rename has reached the
        // server.
        ModalAnswerer prompt([&](wxDialog& entry) {
            prompts.push_back(entry.GetTitle().utf8_string());
            EXPECT_TRUE(ModalAnswerer::typeInto(entry, "Bench disk"));
            return wxID_OK;
        });
        ASSERT_TRUE(user.click(*this, control<wxHyperlinkCtrl>(dialog, "renameDeviceLink")));
        // Waits for the request at the server, so the name is known to have gone over the
        // connection and not just into the window.
        ASSERT_TRUE(pumpUntil([&] { return !link->received(MSG_SET_DEVICE_NICKNAME).empty(); }));
        const auto request = link->received(MSG_SET_DEVICE_NICKNAME).front();
        const std::string payload(request.payload.begin(), request.payload.end());
        // Looks for the name anywhere in the payload, which leaves the rest of the message's
        // layout out of this test.
        EXPECT_NE(payload.find("Bench disk"), std::string::npos);
        // The server stores the name and tells every client.
        ASSERT_TRUE(link->server().command(deviceEventCommand(kAddress, DeviceEvent::kStateAttached, "Flash Disk", "Bench disk")));
        // The new name reaches the open dialog through the server's device event.
        ASSERT_TRUE(pumpUntil([&] { return textOf(dialog, "nameTextCtrl") == "Bench disk"; }));
        // Renaming must leave the properties dialog open.
        EXPECT_TRUE(dialog.IsModal());
    });
    runCommand();
    EXPECT_TRUE(run.finished());
    // Exactly one prompt, known by its title.
    EXPECT_EQ(prompts, std::vector<std::string>({ "Quorvane Client" }));
}

TEST_F(DevicePropertiesCommandTest, aSelectionStartingWithTheServerShowsItsFirstDevice)
{
    connect();
    const wxTreeItemId item = reportDevice("Bench disk");
    ASSERT_TRUE(item.IsOk());
    tree().UnselectAll();
    {
        // The window keeps one kind of item per selection; the command's
        // own rule is for a mixed one all the same, made past that rule.
        wxEventBlocker blocker(&tree());
        // The server's item is selected first, so the command has to pass over it to reach the
        // device.
        tree().SelectItem(controller->deviceTree()->findServerItem(kId));
        tree().SelectItem(item);
    }
    std::string name;
    // The name is copied out while the dialog is open, to be compared after it has closed.
    ModalDialogRun run([&](wxDialog& dialog) { name = textOf(dialog, "nameTextCtrl"); });
    runCommand();
    EXPECT_TRUE(run.finished());
    // The nickname identifies the device, so this also shows that the command picked the right
    // record.
    EXPECT_EQ(name, "Bench disk");
}

TEST_F(DevicePropertiesCommandTest, nothingOpensWithoutASelectedDeviceOrItsServer)
{
    connect();
    // Would accept a dialog if one opened, so a mistake ends in a recorded title instead of a test
    // stuck in a modal loop.
    ModalAnswerer answerer([](wxDialog&) { return wxID_OK; });
    tree().UnselectAll();
    // First case: the server exists, but the selection holds no device.
    tree().SelectItem(controller->deviceTree()->findServerItem(kId));
    runCommand();
    // A device item whose server item is not in the tree.
    auto* stray = new DeviceTreeItemData;
    // Connection 32 has no server item, so the command finds the device but not the server record
    // the dialog needs.
    stray->connectionId = kId + 1;
    stray->address = kAddress;
    // The tree takes over the data object and deletes it with the item, so it is not deleted here.
    const wxTreeItemId strayItem = tree().AppendItem(tree().GetRootItem(), "Stray", -1, -1, stray);
    tree().UnselectAll();
    tree().SelectItem(strayItem);
    runCommand();
    // One check for both cases, as the titles of the two commands would gather in the same list.
    EXPECT_TRUE(answerer.titles().empty());
}

} // namespace
