// Using, stopping and taking over devices from the main window's tree: the
// command run on the tree's focus and selection, as the device menu's first
// item and the activation of an item run it, and "Use All on this Server".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "DeviceTree.h"
#include "GUIControllerTest.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"

namespace {

// Drives the GUI controller through its bus and its tree, then checks which requests or dialogs
// its use commands produce. A test adjusts the application's settings first, calls start() to post
// a server and its devices and wait for their items, and selects items with the one to be focused
// in front. A bus spy, and an answerer where a dialog may open, must exist before the command
// runs. requestsOf() then turns the recorded requests into short texts that can be compared with
// the expected ones.
constexpr std::int32_t kLoggedIn = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
// Each device event names this identity as its connection. A device held by us repeats it as the
// bound connection, while one held by someone else carries the other array there.
const std::array<std::uint8_t, 16> kOurConnection { 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7 };
const std::array<std::uint8_t, 16> kTheirConnection { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };

enum class Holder { Nobody, Us, Them };

// Describes a device to be posted. The defaults give a free, non-hub device on server 1, so a test
// names only what matters to it. Designated initialisers must follow the order of these fields.
struct Device {
    std::uint32_t address;
    Holder holder = Holder::Nobody;
    std::uint16_t server = 1;
    std::uint16_t idVendor = 0x0781;
    std::uint16_t idProduct = 0x5567;
    // 0 stands for no parent hub; any other value is the address of the hub above the device.
    std::uint32_t parentHub = 0;
    // The value 9 makes addDevice report four ports; other classes report none.
    std::uint8_t interfaceClass = 8;
};

// What the command posted, as "<id> <connection>/<address>".
std::vector<std::string> requestsOf(const BusSpy& spy)
{
    std::vector<std::string> requests;
    for (std::size_t n = 0; n < spy.seen().size(); ++n) {
        const BusSpy::Seen& seen = spy.seen()[n];
        // Other payloads, such as those of message boxes, are skipped and so cannot be seen in the
        // result. Tests that expect complete silence look at spy.seen() instead.
        if (!seen.payload.CheckType<QualifiedAddressPayload>())
            continue;
        const auto target = seen.payload.As<QualifiedAddressPayload>();
        // Event 57 for address 11 on connection 1 becomes "57 1/11". The order of arrival is kept,
        // so comparing two lists compares the order as well.
        requests.push_back(
            std::to_string(seen.id) + " " + std::to_string(target.connectionId) + "/" + std::to_string(target.address));
    }
    return requests;
}

class UseDeviceTest : public GUIControllerTest {
protected:
    // Posts a server that is already connected and past its hello. Its serial, "SER-1" for id 1,
    // is the one addDevice writes into the events of that server's devices. Nothing is waited for
    // here.
    void addServer(std::uint16_t id)
    {
        ConnectionEvent server;
        server.connectionId = id;
        server.state = kLoggedIn;
        server.serverName = wxString::Format("server-%u", id);
        server.serverSerial = wxString::Format("SER-%u", id);
        server.serverMajor = 5;
        Bus::post(BUS_CONNECTION_EVENT, server);
    }

    void addDevice(const Device& device)
    {
        DeviceEvent event;
        event.connectionId = device.server;
        event.serverSerial = wxString::Format("SER-%u", device.server);
        event.address = device.address;
        event.state = DeviceEvent::kStateAttached;
        event.product = wxString::Format("Device %u", device.address);
        event.idVendor = device.idVendor;
        event.idProduct = device.idProduct;
        event.numConfigurations = 1;
        event.firstInterfaceClass = device.interfaceClass;
        event.numPorts = device.interfaceClass == 9 ? 4 : 0;
        event.parentHubAddress = device.parentHub;
        event.parentHubPort = device.parentHub != 0 ? 1 : 0;
        event.connectionUUID = kOurConnection;
        if (device.holder != Holder::Nobody) {
            event.state |= DeviceEvent::kStateBound;
            // The bound state alone does not tell who holds the device; that lies in whether this
            // identity equals connectionUUID, set above.
            event.boundConnectionUUID = device.holder == Holder::Us ? kOurConnection : kTheirConnection;
            // Only a foreign holder gets a name, which the takeover question is later expected to
            // quote.
            if (device.holder == Holder::Them)
                event.clientId = "Lab Operator";
        }
        Bus::post(BUS_DEVICE_EVENT, event);
    }

    // Starts the controller with one server holding the devices.
    void start(const std::vector<Device>& devices)
    {
        makeAndStartController();
        addServer(1);
        for (const Device& device : devices)
            addDevice(device);
        // The events take effect only while the loop runs, so it is pumped until each device has
        // an item. The lookup uses server 1, so devices of other servers must be added after
        // start(), with a wait of their own.
        ASSERT_TRUE(pumpUntil([&] {
            for (const Device& device : devices) {
                if (!item(device.address).IsOk())
                    return false;
            }
            return true;
        }));
    }

    wxTreeItemId item(std::uint32_t address, std::uint16_t server = 1) const
    {
        return controller->deviceTree()->findTreeItem(tree().GetRootItem(), server, address);
    }

    // Selects the items and focuses the first; the tree makes the item
    // selected last its current one, so the focused one comes last.
    void select(const std::vector<wxTreeItemId>& items)
    {
        tree().UnselectAll();
        // Starts at the second entry because the first is selected last, below. The list must not
        // be empty, as front() needs an element.
        for (std::size_t n = 1; n < items.size(); ++n)
            tree().SelectItem(items[n]);
        tree().SelectItem(items.front());
        tree().SetFocusedItem(items.front());
        ASSERT_EQ(tree().GetFocusedItem(), items.front());
    }

    // Calls the handler directly with the menu item's id, without opening a menu. The wait is a
    // fixed time rather than a condition because some callers expect that nothing is posted, which
    // no condition could signal.
    void use()
    {
        wxCommandEvent command(wxEVT_MENU, XRCID("shareMenuItem"));
        controller->useDevice(command);
        // Let the posts arrive.
        pumpFor(std::chrono::milliseconds { 100 });
    }
};

struct SelectionRow {
    std::string name;
    std::vector<Device> devices;
    // Addresses selected; the first is focused.
    std::vector<std::uint32_t> selection;
    // The exact texts expected from requestsOf(), in the order of posting.
    std::vector<std::string> requests;
};

void PrintTo(const SelectionRow& row, std::ostream* out)
{
    *out << row.name;
}

class UseDeviceSelectionTest : public UseDeviceTest, public ::testing::WithParamInterface<SelectionRow> { };

TEST_P(UseDeviceSelectionTest, postsWhatTheFocusedItemsModeAsks)
{
    const SelectionRow& row = GetParam();
    start(row.devices);
    std::vector<wxTreeItemId> items;
    for (const std::uint32_t address : row.selection)
        items.push_back(item(address));
    select(items);
    BusSpy spy { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_PERFORM_STOP_USING_DEVICE };
    use();
    EXPECT_EQ(requestsOf(spy), row.requests);
}

// The focused item chooses the action, and the selection only supplies candidates. In the first
// row, 11 is free and focused, so 11 and 13 are requested with 57 and our own 12 is passed over.
// In the second, 12 is ours and focused, so only 12 gets 58 and the free 11 is left alone.
INSTANTIATE_TEST_SUITE_P(Selections, UseDeviceSelectionTest,
    ::testing::Values(
        SelectionRow { .name = "freeFocusedUsesOnlyTheFreeOnes",
            .devices = { { .address = 11 }, { .address = 12, .holder = Holder::Us }, { .address = 13 } },
            .selection = { 11, 12, 13 },
            .requests = { "57 1/11", "57 1/13" } },
        SelectionRow { .name = "ownFocusedStopsOnlyTheOwnOnes",
            .devices = { { .address = 11 }, { .address = 12, .holder = Holder::Us } },
            .selection = { 12, 11 },
            .requests = { "58 1/12" } },
        SelectionRow { .name = "aUsedDeviceIsNotUsedAgain",
            .devices = { { .address = 12, .holder = Holder::Us } },
            .selection = { 12 },
            .requests = { "58 1/12" } }),
    [](const auto& info) { return info.param.name; });

TEST_F(UseDeviceTest, aServerFocusedDoesNothing)
{
    start({ { .address = 11 } });
    // Device 11 is free and selected too, so a command that looked at the selection without regard
    // to the focus would post a request here.
    select({ controller->deviceTree()->findServerItem(1), item(11) });
    BusSpy spy { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_PERFORM_STOP_USING_DEVICE };
    use();
    EXPECT_TRUE(spy.seen().empty());
}

TEST_F(UseDeviceTest, anotherClientsDeviceOpensItsPropertiesWithoutAdministratorMode)
{
    application.adminMode = false;
    start({ { .address = 13, .holder = Holder::Them } });
    select({ item(13) });
    BusSpy spy { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_PERFORM_STOP_USING_DEVICE };
    // The answerer has to exist before use(), since a modal dialog keeps the call from returning
    // until it is closed.
    ModalAnswerer answerer([](wxDialog&) { return wxID_OK; });
    use();
    EXPECT_EQ(answerer.titles(), std::vector<std::string>({ "Device Properties" }));
    EXPECT_TRUE(spy.seen().empty());
}

// One way the question before a takeover can end. The defaults describe a takeover that goes ahead
// and leaves the prompt setting untouched.
struct TakeoverRow {
    std::string name;
    // The box's answer; nothing: no box is expected.
    std::optional<int> answer {};
    bool prompt = true; // "/General/KickUserPrompt"
    bool taken = true;
    // Whether the answer itself must switch the prompt setting off, so that the next takeover goes
    // ahead without a question.
    bool keyWritten = false;
};

void PrintTo(const TakeoverRow& row, std::ostream* out)
{
    *out << row.name;
}

class UseDeviceTakeoverTest : public UseDeviceTest, public ::testing::WithParamInterface<TakeoverRow> { };

TEST_P(UseDeviceTakeoverTest, asksBeforeTakingTheDevice)
{
    const TakeoverRow& row = GetParam();
    application.adminMode = true;
    // The key is written only for the row with the prompt off; the others rely on the setting
    // counting as on when absent.
    if (!row.prompt)
        application.set("/General/KickUserPrompt", "0");
    start({ { .address = 13, .holder = Holder::Them } });
    select({ item(13) });
    // The texts are copied because the dialog is gone by the time they are checked.
    struct Box {
        std::string message, caption, yes, no, cancel;
        long icon;
    };
    std::vector<Box> boxes;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog);
        if (!box)
            return static_cast<int>(wxID_CANCEL);
        // The mask strips the button bits from the style, leaving only the icon to compare.
        boxes.push_back({ box->GetMessage().utf8_string(), box->GetTitle().utf8_string(),
            box->GetYesLabel().utf8_string(), box->GetNoLabel().utf8_string(), box->GetCancelLabel().utf8_string(),
            box->GetMessageDialogStyle() & wxICON_MASK });
        // In a row that expects no box, one that opens anyway is cancelled so the test can go on,
        // and the count of boxes below then fails.
        return row.answer.value_or(wxID_CANCEL);
    });
    BusSpy spy { BUS_USE_DEVICE, BUS_STOP_USING_DEVICE, BUS_PERFORM_STOP_USING_DEVICE };
    use();
    EXPECT_EQ(requestsOf(spy), row.taken ? std::vector<std::string>({ "17 1/13" }) : std::vector<std::string>());
    ASSERT_EQ(boxes.size(), row.answer ? 1u : 0u);
    if (row.answer) {
        EXPECT_EQ(boxes[0].message, "Are you sure you want to disconnect Lab Operator from Device 13?");
        EXPECT_EQ(boxes[0].caption, "Quorvane Client");
        EXPECT_EQ(boxes[0].yes, "Yes");
        EXPECT_EQ(boxes[0].no, "Yes, never prompt");
        EXPECT_EQ(boxes[0].cancel, "No");
        EXPECT_EQ(boxes[0].icon, wxICON_QUESTION);
    }
    // For "yes" this expects !false && true, so the prompt stays on. "yesNeverPrompt" gives !true,
    // so it is now off, and "promptSwitchedOff" stays off because row.prompt is false.
    EXPECT_EQ(application.configReadBool("/General/KickUserPrompt", true), !row.keyWritten && row.prompt);
    if (!row.keyWritten)
        return;
    // The next takeover asks nothing.
    spy.clear();
    // The selection still stands and no event has reported the device as released, so the same
    // takeover runs again. The count of boxes stays at 1 while a fresh request arrives.
    use();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(requestsOf(spy), std::vector<std::string>({ "17 1/13" }));
}

// The button ids do not match their labels: wxID_NO carries "Yes, never prompt" and so takes the
// device, while wxID_CANCEL is the real refusal.
INSTANTIATE_TEST_SUITE_P(Answers, UseDeviceTakeoverTest,
    ::testing::Values(TakeoverRow { .name = "yes", .answer = wxID_YES },
        TakeoverRow { .name = "yesNeverPrompt", .answer = wxID_NO, .keyWritten = true },
        TakeoverRow { .name = "no", .answer = wxID_CANCEL, .taken = false },
        TakeoverRow { .name = "promptSwitchedOff", .prompt = false }),
    [](const auto& info) { return info.param.name; });

TEST_F(UseDeviceTest, theServiceFrontEndRefusesKvmDevicesWithAVisibleMessage)
{
    application.serviceFrontEnd = true;
    start({ { .address = 21, .idVendor = 0x366B, .idProduct = 3 }, { .address = 22 } });
    // Both kinds of message box event are watched, so the test can tell that the single kind was
    // used and the coalescable one was not.
    BusSpy spy { BUS_USE_DEVICE, BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_DISPLAY_COALESCABLE_MESSAGE_BOX };
    std::vector<std::string> shown;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog))
            shown.push_back(box->GetMessage().utf8_string());
        return wxID_OK;
    });
    select({ item(21) });
    use();
    // Pumps further in case the box opens only after use() has returned.
    ASSERT_TRUE(pumpUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0],
        "Viewing a KVM/IP session is not supported when running the client as a service.Uninstall the service by "
        "right clicking USB Servers->Uninstall service, then try again");
    const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->style, 516);
    EXPECT_EQ(spy.count(BUS_USE_DEVICE), 0u);
    EXPECT_EQ(spy.count(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX), 0u);

    // The refusal must not spread to other devices: 22 has different ids and is requested as
    // usual, still in service mode.
    spy.clear();
    select({ item(22) });
    use();
    EXPECT_EQ(requestsOf(spy), std::vector<std::string>({ "57 1/22" }));
}

TEST_F(UseDeviceTest, useAllRequestsEveryDirectChildOfEachSelectedServer)
{
    // The key ends in the serial that addServer gives server 2, so it concerns that server alone.
    application.set("/General/ShowHubs.SER-2", "1");
    start({ { .address = 11 }, { .address = 12, .holder = Holder::Us } });
    addServer(2);
    addDevice({ .address = 50, .server = 2, .idVendor = 0x366B, .interfaceClass = 9 });
    addDevice({ .address = 51, .server = 2, .parentHub = 50 });
    addDevice({ .address = 52, .server = 2 });
    ASSERT_TRUE(pumpUntil([&] { return item(51, 2).IsOk() && item(52, 2).IsOk(); }));
    // Makes sure 51 really is nested; otherwise its absence from the requests would say nothing
    // about direct children.
    ASSERT_EQ(tree().GetItemParent(item(51, 2)), item(50, 2)) << "the device sits below its hub";
    select({ controller->deviceTree()->findServerItem(1), controller->deviceTree()->findServerItem(2) });
    BusSpy spy { BUS_USE_DEVICE };
    wxCommandEvent command(wxEVT_MENU, XRCID("shareServerMenuItem"));
    controller->useAllDevicesOnServer(command);
    pumpFor(std::chrono::milliseconds { 100 });
    std::vector<std::string> requests = requestsOf(spy);
    // Sorting leaves the order of posting out of the comparison.
    std::sort(requests.begin(), requests.end());
    // Device 12 is requested although we already hold it, unlike with the single command. Hub 50
    // is requested as a direct child of its server, while 51 below it is not.
    EXPECT_EQ(requests, std::vector<std::string>({ "57 1/11", "57 1/12", "57 2/50", "57 2/52" }));
}

} // namespace
