// The KVM entries of the device menu inside the real main window on a
// virtual display: the controller's device list is the application core's,
// which the test fills beside the tree, the menus are read back through the
// toolkit, the grouping prompts are answered through the modal-dialog hook
// and the requests are read off the bus.

#include <algorithm> // for std::find
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "ConnectionState.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "KVMIP.h"
#include "KvmDoubles.h"
#include "KvmPartFactory.h"
#include "Language.h"
#include "LocalApplication.h"
#include "MenuDump.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "SetDeviceNicknamePayload.h"

namespace {

// SetUp announces these two connections with serials SER-4 and SER-5. eventOf() gives SER-4 to
// devices of the first and SER-5 to anything else, so a third connection would also need its own
// serial there.
constexpr std::uint16_t kMenuConnection = 4;
constexpr std::uint16_t kSecondMenuConnection = 5;
constexpr std::uint16_t kOtherVendor = 0x0BDA;
// This client's connection as the server names it, and another client's.
constexpr std::uint8_t kOurs = 0x40;
// Only byte 0 of a connection UUID is set in these events. This value therefore only has to differ
// from kOurs for a bound device to count as used by somebody else.
constexpr std::uint8_t kTheirs = 0x77;

// The devices: hubs first, then the KVM parts and two of another maker.
constexpr std::uint32_t kMakersHub = 0x10;
// The addresses are mere keys for lookups. What makes a hub one of the maker's or not is the
// idVendor and idProduct given beside the address in kMenuDevices.
constexpr std::uint32_t kMakersProduct6Hub = 0x11;
constexpr std::uint32_t kOtherMakersHub = 0x12;
constexpr std::uint32_t kMakersOtherHub = 0x13;
constexpr std::uint32_t kMenuCapture = 0x21;
constexpr std::uint32_t kMenuEmulator = 0x22;
constexpr std::uint32_t kMenuATX = 0x23;
constexpr std::uint32_t kMenuDisk = 0x24;
constexpr std::uint32_t kDiskOnProduct6Hub = 0x25;
constexpr std::uint32_t kDiskOnOtherHub = 0x26;
constexpr std::uint32_t kMakersOtherProduct = 0x27;
// Read as 16 bits it would name kLowAlias.
constexpr std::uint32_t kWideAddress = 0x10000 + 0x29;
// kWideAddress is 0x10029, and cutting it to 16 bits leaves 0x0029, this address. The grouping row
// that lists both gives them different nicknames, so a narrowed lookup would show up as the wrong
// proposed name.
constexpr std::uint32_t kLowAlias = 0x29;

// eventOf() turns this into state bits and a bound UUID: Free is attached only, Here is also bound
// with kOurs, and Elsewhere is also bound with kTheirs.
enum class DeviceUse {
    Free,
    Here,
    Elsewhere,
};

// Rows name just what matters to them. Left alone, the defaults describe a free device of
// KVMIP::kVendor on the first connection, with no nickname and no parent hub, which is what a
// parentHub of 0 stands for here.
struct MenuDevice {
    std::uint32_t address;
    std::uint16_t idProduct;
    std::uint16_t idVendor = KVMIP::kVendor;
    DeviceUse use = DeviceUse::Free;
    std::uint32_t parentHub = 0;
    const char* nickname = "";
    std::uint16_t connectionId = kMenuConnection;
};

// The main window's entries as dumpMenu() prints them, starting after the line with the use label.
// They are compared as one exact string, so an entry added, moved or enabled differently in the
// main window has to be changed here too.
const char* const kMainEntries = "---\nAuto-Use Device check\nAuto-Use Port check\n"
                                 "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
                                 "Device Properties\n";
// The commands of one device are off for several.
const char* const kMainEntriesOfSeveral
    = "---\nAuto-Use Device check disabled\nAuto-Use Port check disabled\n"
      "Auto-Use Device/Port check disabled\n---\nIgnore... disabled\nCustom Event Handler... disabled\n---\n"
      "Device Properties disabled\n";
// Stands above the use label, so it is matched as a prefix of the dump. The two leading spaces
// mark entries inside the submenu.
const char* const kATXSubmenu = "ATX submenu\n  Short Press Reset Button\n  Short Press Power Button\n"
                                "  Long Press Power Button\n  ---\n  Update ATX Dongle Firmware...\n";

// Counts occurrences of the text, not whole lines. The search resumes one character after the last
// hit, so two "Grouping submenu\n" entries in a dump give 2, and a dump without one gives 0.
std::size_t countOf(const std::string& text, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// Adds a second application core beside the one the base fixture runs on. Tests fill that core
// through offer(), pop the device menu with popUp(), pick entries with choose(), and end with
// closeMenu(), because the same menu object serves popup after popup.
class KVMIPDeviceMenuTest : public DeviceTreeFixture {
protected:
    void SetUp() override
    {
        DeviceTreeFixture::SetUp();
        // The controller reads the core's device list; the main window runs
        // on the test's application.
        KvmPartFactory::setMaker([this](Application&) {
            // The maker ignores the application it is handed and builds the part on core instead,
            // so the menu code reads the list that relist() writes. The plain pointer has to be
            // taken before ownership leaves with the return.
            auto made = std::make_unique<KVMIP>(core, std::make_unique<RecordingDeviceFactory>());
            kvm = made.get();
            return made;
        });
        // The controller makes its KVM part during this call, so the maker must be installed
        // first. The check below stops the test if the maker was never run.
        makeAndStartController();
        ASSERT_NE(kvm, nullptr);
        post(server(kMenuConnection, kConnected, "lab", "SER-4"));
        post(server(kSecondMenuConnection, kConnected, "rack", "SER-5"));
    }

    void TearDown() override
    {
        // The maker captures this fixture and is kept outside it, so it has to go before the
        // fixture does, or a later controller would call into a destroyed object. The language
        // also outlives the fixture and is put back last.
        KvmPartFactory::setMaker({});
        DeviceTreeFixture::TearDown();
        setCurrentLanguage("");
    }

    // Builds the same event from the same row each time, which lets offer() use it for both the
    // list and the tree. The serial comes from the address in decimal, so kMenuCapture, 0x21,
    // becomes "SN33", and the grouping test rebuilds that string to check its requests.
    static DeviceEvent eventOf(const MenuDevice& device)
    {
        DeviceEvent event;
        event.connectionId = device.connectionId;
        event.address = device.address;
        event.idVendor = device.idVendor;
        event.idProduct = device.idProduct;
        event.product = "Part";
        event.deviceSerial = wxString::Format("SN%u", device.address);
        event.serverSerial = device.connectionId == kMenuConnection ? "SER-4" : "SER-5";
        event.nickname = device.nickname;
        event.parentHubAddress = device.parentHub;
        event.numConfigurations = 1;
        event.firstInterfaceClass = 0xFF;
        event.state = DeviceEvent::kStateAttached;
        // Set even for a free device. Whether a device is used here shows in the bound state and
        // boundConnectionUUID, not in this field.
        event.connectionUUID[0] = kOurs;
        // The bound bit is added to the attached one, so a used device carries both. A free device
        // keeps its bound UUID as the event was constructed.
        if (device.use != DeviceUse::Free) {
            event.state |= DeviceEvent::kStateBound;
            event.boundConnectionUUID[0] = device.use == DeviceUse::Here ? kOurs : kTheirs;
        }
        return event;
    }

    // Into the core's device list and, but for hubs, the tree.
    void offer(const std::vector<MenuDevice>& devices)
    {
        for (const MenuDevice& device : devices) {
            // Appends to what earlier calls listed, which is how a test offers the hubs first and
            // its own devices after them. Tests that loop over rows clear the list themselves.
            listed.push_back(eventOf(device));
            // Products 4, 5 and 6 count as hubs here whatever their vendor. Hubs are listed
            // without a tree item, so the USB Port entry can only come from finding a device's
            // parentHub in the core's list.
            const bool hub = device.idProduct == 0x0004 || device.idProduct == 0x0005
                || device.idProduct == 0x0006 || device.address == kOtherMakersHub;
            if (!hub)
                post(eventOf(device));
        }
        // Done once after the loop, so the core's list is rebuilt with the whole batch in it.
        relist();
    }

    // Takes the device out of the core's list alone, as when it left the
    // server while a menu was open.
    void unlist(std::uint32_t address)
    {
        // No event is posted, so the tree keeps its item and the open menu still names the device
        // while the core no longer knows it.
        std::erase_if(listed, [&](const DeviceEvent& event) { return event.address == address; });
        relist();
    }

    // Rebuilds the state of both connections from listed and puts it under the connection's id in
    // the registry. A connection without devices still gets a connected state with an empty list,
    // so devices dropped from listed do not linger there.
    void relist()
    {
        for (const std::uint16_t connectionId : { kMenuConnection, kSecondMenuConnection }) {
            ConnectionState state;
            ConnectionEvent connection;
            connection.connectionId = connectionId;
            connection.state = ConnectionEvent::kStateConnected;
            state.connectionEvent = connection;
            for (const DeviceEvent& event : listed) {
                if (event.connectionId == connectionId)
                    state.devices.push_back(event);
            }
            core.registry().put(connectionId, state);
        }
    }

    // Looks for the connection and the address together, so a device on the second connection is
    // found only when that connection is passed.
    [[nodiscard]] wxTreeItemId itemOf(
        std::uint32_t address, std::uint16_t connectionId = kMenuConnection) const
    {
        return model().findTreeItem(tree().GetRootItem(), connectionId, address);
    }

    // The menu as it pops up on the last device, the others selected
    // first, in order.
    [[nodiscard]] std::string popUp(
        const std::vector<std::uint32_t>& selection, std::uint16_t lastConnection = kMenuConnection)
    {
        // The tree keeps its selection between popups, so it is cleared first. The selection must
        // not be empty, since its last element is taken as the clicked device.
        tree().UnselectAll();
        // Leaves out the last element: for { kMenuEmulator, kMenuCapture } the emulator is
        // selected and the menu then prepared on the capture device. These items are looked up on
        // the first connection; lastConnection applies to the clicked one alone.
        for (std::size_t n = 0; n + 1 < selection.size(); ++n)
            tree().SelectItem(itemOf(selection[n]));
        // Nothing is shown on screen; the menu is only filled. It stays filled after the dump, so
        // callers can look up submenus in it until they call closeMenu().
        wxMenu* menu = controller->prepareContextMenu(itemOf(selection.back(), lastConnection));
        return menu ? dumpMenu(*menu) : "none";
    }

    // The event goes to the device menu whichever menu is named as closing. Handlers can tell a
    // submenu's close from the device menu's own by the menu the event carries.
    void closeMenu(wxMenu* menu)
    {
        wxMenuEvent closed(wxEVT_MENU_CLOSE, 0, menu);
        closed.SetEventObject(menu);
        controller->deviceMenu()->ProcessEvent(closed);
    }

    // Gives nullptr both when the entry is absent and when it has no submenu. FindChildItem looks
    // at the menu's direct entries only, so the entry must stand at the top level.
    [[nodiscard]] wxMenu* submenuOf(const char* entry) const
    {
        wxMenuItem* item = controller->deviceMenu()->FindChildItem(wxXmlResource::GetXRCID(entry));
        return item ? item->GetSubMenu() : nullptr;
    }

    // Chooses the entry of the submenu as the toolkit delivers a choice.
    static void choose(wxMenu& submenu, const char* entry)
    {
        // The choice is sent to the submenu itself, so it works through a pointer taken earlier,
        // even once the submenu is no longer part of the device menu.
        wxCommandEvent chosen(wxEVT_MENU, wxXmlResource::GetXRCID(entry));
        chosen.SetEventObject(&submenu);
        submenu.ProcessEvent(chosen);
    }

    // Separate from the application the main window runs on. The KVM part holds on to it, so it
    // has to live until TearDown has run, which being a member ensures.
    LocalApplication core { wxTheApp };
    // What the core's list is rebuilt from. Changing it has no effect until relist() runs.
    std::vector<DeviceEvent> listed;
    // Borrowed from the part that the maker handed over; it must not be deleted here.
    KVMIP* kvm = nullptr;
};

// Four hubs for the power-cycle rule: the maker's products 5 and 4 give their devices the USB Port
// entry, while the maker's product 6 and another vendor's product 5 do not. The second vendor
// shows that the product number alone is not enough.
const std::vector<MenuDevice> kMenuDevices {
    { .address = kMakersHub, .idProduct = 0x0005 },
    { .address = kMakersProduct6Hub, .idProduct = 0x0006 },
    { .address = kOtherMakersHub, .idProduct = 0x0005, .idVendor = kOtherVendor },
    { .address = kMakersOtherHub, .idProduct = 0x0004 },
};

// --- the menus, one row per clicked device and selection -----------------------------------

struct MenuRow {
    // A row expects the dump to be top, then useLabel, then the main window's entries, then
    // bottom, with nothing between or after.
    const char* name;
    std::vector<MenuDevice> devices;
    std::vector<std::uint32_t> selection; // the clicked device last
    const char* top = ""; // above the main window's entries
    // With nullptr the text after top is not compared word for word, as it is in the row's
    // language. It is then only checked to hold no further ATX entry.
    const char* useLabel = "Use this device";
    const char* bottom = ""; // below them
    const char* language = "EN-US";
};

TEST_F(KVMIPDeviceMenuTest, eachDeviceAndSelectionGetsItsEntries)
{
    // The rows pin down when an entry appears. An emulator dongle used here has its submenu on top
    // when clicked alone; in a selection of two it loses that and gains Grouping below. When both
    // are due, USB Port comes before Grouping.
    const std::vector<MenuRow> rows {
        { .name = "a free capture device is viewed",
            .devices = { { .address = kMenuCapture, .idProduct = KVMIP::kCaptureDevice } },
            .selection = { kMenuCapture },
            .useLabel = "View" },
        { .name = "a capture device used here is no longer viewed",
            .devices
            = { { .address = kMenuCapture, .idProduct = KVMIP::kCaptureDevice, .use = DeviceUse::Here } },
            .selection = { kMenuCapture },
            .useLabel = "Stop Viewing" },
        { .name = "a capture device used elsewhere keeps the main window's word",
            .devices = { { .address = kMenuCapture,
                .idProduct = KVMIP::kCaptureDevice,
                .use = DeviceUse::Elsewhere } },
            .selection = { kMenuCapture },
            .useLabel = "In use elsewhere..." },
        { .name = "a capture device in a selection is viewed and grouped",
            .devices = { { .address = kMenuCapture, .idProduct = KVMIP::kCaptureDevice },
                { .address = kMenuEmulator, .idProduct = KVMIP::kEmulatorDongle, .use = DeviceUse::Here } },
            .selection = { kMenuEmulator, kMenuCapture },
            .useLabel = "View",
            .bottom = "Grouping submenu\n  Group together...\n" },
        { .name = "an emulator dongle used here alone",
            .devices
            = { { .address = kMenuEmulator, .idProduct = KVMIP::kEmulatorDongle, .use = DeviceUse::Here } },
            .selection = { kMenuEmulator },
            .top = "Emulator submenu\n  Update Emulator Dongle Firmware...\n",
            .useLabel = "Stop using this device" },
        { .name = "an emulator dongle used here in a selection",
            .devices
            = { { .address = kMenuEmulator, .idProduct = KVMIP::kEmulatorDongle, .use = DeviceUse::Here },
                { .address = kMenuDisk,
                    .idProduct = 0x0100,
                    .idVendor = kOtherVendor,
                    .use = DeviceUse::Here } },
            .selection = { kMenuDisk, kMenuEmulator },
            .useLabel = "Stop using this device",
            .bottom = "Grouping submenu\n  Group together...\n" },
        { .name = "an emulator dongle not used here",
            .devices = { { .address = kMenuEmulator, .idProduct = KVMIP::kEmulatorDongle } },
            .selection = { kMenuEmulator } },
        { .name = "an ATX dongle's entries are English in every language",
            .devices = { { .address = kMenuATX, .idProduct = KVMIP::kATXDongle, .use = DeviceUse::Here } },
            .selection = { kMenuATX },
            .top = kATXSubmenu,
            .useLabel = nullptr,
            .language = "ZH-CN" },
        { .name = "a device on the maker's hub can have its port power-cycled",
            .devices = { { .address = kMenuDisk,
                .idProduct = 0x0100,
                .idVendor = kOtherVendor,
                .parentHub = kMakersHub } },
            .selection = { kMenuDisk },
            .bottom = "USB Port submenu\n  Power-Cycle\n" },
        { .name = "so can one on the maker's other hub, before the grouping",
            .devices = { { .address = kMenuDisk,
                             .idProduct = 0x0100,
                             .idVendor = kOtherVendor,
                             .parentHub = kMakersOtherHub },
                { .address = kDiskOnProduct6Hub, .idProduct = 0x0100, .idVendor = kOtherVendor } },
            .selection = { kDiskOnProduct6Hub, kMenuDisk },
            .bottom = "USB Port submenu\n  Power-Cycle\nGrouping submenu\n  Group together...\n" },
        { .name = "a device on the maker's product 6 cannot",
            .devices = { { .address = kDiskOnProduct6Hub,
                .idProduct = 0x0100,
                .idVendor = kOtherVendor,
                .parentHub = kMakersProduct6Hub } },
            .selection = { kDiskOnProduct6Hub } },
        { .name = "a device on another maker's hub cannot",
            .devices = { { .address = kDiskOnOtherHub,
                .idProduct = 0x0100,
                .idVendor = kOtherVendor,
                .parentHub = kOtherMakersHub } },
            .selection = { kDiskOnOtherHub } },
        { .name = "the maker's other products get nothing of their own",
            .devices = { { .address = kMakersOtherProduct, .idProduct = 0x0002, .use = DeviceUse::Here } },
            .selection = { kMakersOtherProduct },
            .useLabel = "Stop using this device" },
    };

    for (const MenuRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before the popup whose labels are compared. Rows that name no language go
        // back to EN-US, so the order of the rows does not matter.
        setCurrentLanguage(row.language);
        // The hubs are cleared along with the last row's devices and so are offered again. Posting
        // the devices anew also gives tree items from earlier rows their new state, such as
        // kMenuCapture going from free to used here.
        listed.clear();
        offer(kMenuDevices);
        offer(row.devices);
        const std::string menu = popUp(row.selection);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix; an empty top passes. It has to stop the test on failure because the next line
        // cuts off that many characters.
        ASSERT_EQ(menu.rfind(row.top, 0), 0u) << menu;
        std::string rest = menu.substr(std::string(row.top).size());
        if (row.useLabel) {
            // The use label is the first line left. For "Stop Viewing\n---\n..." the break is at
            // 12, so the label is the first 12 characters and the comparison below starts at 13.
            EXPECT_EQ(rest.substr(0, rest.find('\n')), row.useLabel) << menu;
            // Any selection of more than one device expects the single-device commands to be
            // disabled, whatever the devices are.
            const char* const main = row.selection.size() > 1 ? kMainEntriesOfSeveral : kMainEntries;
            EXPECT_EQ(rest.substr(rest.find('\n') + 1), std::string(main) + row.bottom) << menu;
        } else {
            // The main window's own entries in the other language.
            EXPECT_EQ(rest.find("ATX"), std::string::npos) << menu;
        }
        // Takes this row's entries out of the shared menu before the next row fills it.
        closeMenu(controller->deviceMenu());
    }
}

// --- the entries' lives ----------------------------------------------------------------------

TEST_F(KVMIPDeviceMenuTest, eachPopupShowsItsEntriesOnceAndTheCloseTakesThemAllOut)
{
    offer(kMenuDevices);
    // Both dongles sit on the maker's hub, so the USB Port entry appears for the three selections
    // below. The disk has no hub and no vendor entries, which makes its menu the bare one to
    // compare against.
    offer({ { .address = kMenuATX,
                .idProduct = KVMIP::kATXDongle,
                .use = DeviceUse::Here,
                .parentHub = kMakersHub },
        { .address = kMenuEmulator,
            .idProduct = KVMIP::kEmulatorDongle,
            .use = DeviceUse::Here,
            .parentHub = kMakersHub },
        { .address = kMenuDisk, .idProduct = 0x0100, .idVendor = kOtherVendor } });
    // The reference for a menu with nothing added; a popup after a complete close must look like
    // this again.
    const std::string plain = popUp({ kMenuDisk });
    closeMenu(controller->deviceMenu());
    // Every close handler passes the close on, so one bound before them
    // still sees each.
    int closesSeen = 0;
    // wxWidgets tries the handlers bound last first, so this one runs after those that a popup
    // binds. It only sees the close if they skip the event, and it skips in turn so the search
    // goes on.
    const auto seeClose = [&](wxMenuEvent& event) {
        event.Skip();
        ++closesSeen;
    };
    controller->deviceMenu()->Bind(wxEVT_MENU_CLOSE, seeClose);

    for (const std::vector<std::uint32_t>& selection : std::vector<std::vector<std::uint32_t>> {
             { kMenuATX }, { kMenuEmulator }, { kMenuATX, kMenuEmulator } }) {
        // Kept as the measure for the whole round: the menu must still match it after the
        // submenu's close, and again when the same selection is popped up later.
        const std::string first = popUp(selection);
        // Each entry once: the USB Port entry always, the others as the
        // selection has them.
        EXPECT_EQ(countOf(first, "USB Port submenu\n"), 1u) << first;
        for (const char* entry : { "ATX submenu\n", "Emulator submenu\n", "Grouping submenu\n" })
            EXPECT_LE(countOf(first, entry), 1u) << first;
        // A submenu's own close takes nothing out.
        closeMenu(submenuOf("ppMenu"));
        // The close sent just before names the USB Port submenu, as happens when a user moves off
        // it, so the device menu must come out unchanged.
        EXPECT_EQ(dumpMenu(*controller->deviceMenu()), first);
        closeMenu(controller->deviceMenu());
        // Popping up on a different device shows that nothing of the dongles' entries was left
        // behind by the close.
        EXPECT_EQ(popUp({ kMenuDisk }), plain);
        closeMenu(controller->deviceMenu());
        EXPECT_EQ(popUp(selection), first);
        // A second close finds nothing more to take out.
        closeMenu(controller->deviceMenu());
        closeMenu(controller->deviceMenu());
        // Unlike submenuOf(), FindItem also searches inside submenus, so this rules out the
        // entries anywhere in the menu.
        for (const char* entry : { "ppMenu", "atxMenu", "emulatorMenu", "groupingMenu" })
            EXPECT_EQ(controller->deviceMenu()->FindItem(wxXmlResource::GetXRCID(entry)), nullptr) << entry;
    }
    // Five closes a round, the submenu's among them.
    EXPECT_EQ(closesSeen, 15);
    // The handler refers to the local counter and must be gone before it. Unbind recognises a
    // functor by its address, which is why the lambda is kept in a named variable.
    controller->deviceMenu()->Unbind(wxEVT_MENU_CLOSE, seeClose);
    // A menu that never closed holds its entries once at the next popup.
    const std::string once = popUp({ kMenuATX });
    EXPECT_EQ(popUp({ kMenuATX }), once);
    closeMenu(controller->deviceMenu());
}

// Covers the order in which the close arrives before the choice. Taking the entries out must not
// destroy what the choice still needs: the submenu, its handler and the clicked device.
TEST_F(KVMIPDeviceMenuTest, aChoiceDeliveredAfterTheCloseStillPostsItsRequest)
{
    offer(kMenuDevices);
    offer({ { .address = kMenuATX, .idProduct = KVMIP::kATXDongle, .use = DeviceUse::Here } });
    BusSpy spy { BUS_ATX_PRESS_RESET };
    (void)popUp({ kMenuATX });
    // Fetched while the menu is open, because after the close the lookup finds nothing, as the
    // assertion below confirms.
    wxMenu* atx = submenuOf("atxMenu");
    ASSERT_NE(atx, nullptr);
    closeMenu(controller->deviceMenu());
    ASSERT_EQ(submenuOf("atxMenu"), nullptr);
    // Lets queued work run between the close and the choice, so the submenu has to stay alive
    // through that too and not merely until the close handler returns.
    settle();
    choose(*atx, "atxPressReset");
    settle();
    ASSERT_EQ(spy.count(BUS_ATX_PRESS_RESET), 1u);
    EXPECT_EQ(spy.payload<QualifiedAddressPayload>(BUS_ATX_PRESS_RESET)->address, kMenuATX);
}

// --- the requests ---------------------------------------------------------------------------

struct EntryRequestRow {
    const char* name;
    std::uint32_t clicked;
    const char* submenu;
    const char* entry;
    // The two firmware entries share one id, so only the file name in the payload tells them
    // apart.
    BusEventId id;
    // Also selects the payload type to expect: with a text it is AddressConnIdStringPayload,
    // without one QualifiedAddressPayload.
    const char* text = nullptr; // the firmware file name; none for the others
};

TEST_F(KVMIPDeviceMenuTest, eachEntryPostsItsRequestForTheClickedDevice)
{
    offer(kMenuDevices);
    // The ATX dongle has a parent hub so that it also gets the USB Port submenu. Its power-cycle
    // request must carry 0x23, the dongle, and not 0x10, the hub.
    offer({ { .address = kMenuATX,
                .idProduct = KVMIP::kATXDongle,
                .use = DeviceUse::Here,
                .parentHub = kMakersHub },
        { .address = kMenuEmulator, .idProduct = KVMIP::kEmulatorDongle, .use = DeviceUse::Here } });
    // The asterisk in the firmware names is part of the expected text; the payload is compared
    // with it literally, not matched as a pattern.
    const std::vector<EntryRequestRow> rows {
        { "power-cycle names the device, not its hub", kMenuATX, "ppMenu", "powerCyclePort",
            BUS_POWER_CYCLE_PORT },
        { "reset", kMenuATX, "atxMenu", "atxPressReset", BUS_ATX_PRESS_RESET },
        { "short power press", kMenuATX, "atxMenu", "atxPressPowerShort", BUS_ATX_PRESS_POWER_SHORT },
        { "long power press", kMenuATX, "atxMenu", "atxPressPowerLong", BUS_ATX_PRESS_POWER_LONG },
        { "ATX firmware", kMenuATX, "atxMenu", "updateATXDongleFirmware", BUS_DONGLE_UPDATE_FIRMWARE,
            "atx_firmware_*_update.cab" },
        { "emulator firmware", kMenuEmulator, "emulatorMenu", "updateEmulatorDongleFirmware",
            BUS_DONGLE_UPDATE_FIRMWARE, "emulator_firmware_*_update.cab" },
    };
    for (const EntryRequestRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh spy for each row starts its count at zero.
        BusSpy spy { row.id };
        (void)popUp({ row.clicked });
        wxMenu* submenu = submenuOf(row.submenu);
        ASSERT_NE(submenu, nullptr);
        // Here the choice comes before the close, the reverse of the test above, so both orders
        // are covered.
        choose(*submenu, row.entry);
        closeMenu(controller->deviceMenu());
        settle();
        // Exactly one matters because the rows pop up the same menu again and again: a handler
        // left over from an earlier popup would post the request a second time.
        ASSERT_EQ(spy.count(row.id), 1u);
        if (row.text) {
            const auto request = spy.payload<AddressConnIdStringPayload>(row.id);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->address, row.clicked);
            EXPECT_EQ(request->connectionId, kMenuConnection);
            EXPECT_EQ(request->string, row.text);
        } else {
            const auto request = spy.payload<QualifiedAddressPayload>(row.id);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->address, row.clicked);
            EXPECT_EQ(request->connectionId, kMenuConnection);
        }
    }
}

// --- grouping --------------------------------------------------------------------------------

struct GroupingRow {
    const char* name;
    std::vector<MenuDevice> devices;
    std::vector<std::uint32_t> selection;
    const char* submenu; // the Grouping submenu's dump
    // Left at nullptr, the row checks only what the submenu offers and nothing is chosen.
    const char* entry = nullptr; // chosen in it
    // An empty string is not the same as nullptr: it is confirmed with OK and so renames the group
    // to nothing.
    const char* typed = nullptr; // nullptr: Cancel
    const char* prompt = "";
    const char* proposed = "";
    // Taken off the core's list between the popup and the choice; 0 means that no device leaves.
    std::uint32_t goneMeanwhile = 0;
    // The order is that of the selection with the clicked device last, not that of the device
    // list. It stays empty where no request may be posted.
    std::vector<std::uint32_t> named {}; // in the order posted
    bool commaRefused = false;
};

const MenuDevice kPlainCapture { .address = kMenuCapture, .idProduct = KVMIP::kCaptureDevice };
const MenuDevice kPlainEmulator { .address = kMenuEmulator, .idProduct = KVMIP::kEmulatorDongle };
const MenuDevice kPlainATX { .address = kMenuATX, .idProduct = KVMIP::kATXDongle };

// Works on a copy, so the shared constants keep their empty nickname. Only the pointer is stored,
// so the text must outlive the device, as the literals used here do.
MenuDevice nicknamed(MenuDevice device, const char* nickname)
{
    device.nickname = nickname;
    return device;
}

// Without the indent seen in the menu rows above, because here the submenu itself is dumped and
// its entries are at the top level.
const char* const kGroupTogether = "Group together...\n";
const char* const kRenameOrUngroup = "Rename group...\nUngroup\n";
const char* const kAskName = "Please enter a name for this grouping";
const char* const kAskNewName = "Please enter the new group name";

TEST_F(KVMIPDeviceMenuTest, groupingOffersWhatTheNicknamesSayAndWritesThem)
{
    // Rename and Ungroup are offered only if the nicknames agree exactly; "Desk", "desk", "Desk"
    // still gives Group together. The proposed name is the capture device's if it has one,
    // wherever it stands in the selection, and otherwise the dongle's: "Rack 2" beats "Lab", but
    // an unnamed capture device yields "Lab".
    const std::vector<GroupingRow> rows {
        { .name = "no nicknames",
            .devices = { kPlainCapture, kPlainEmulator },
            .selection = { kMenuCapture, kMenuEmulator },
            .submenu = kGroupTogether,
            .entry = "groupMenuItem",
            .typed = "Desk",
            .prompt = kAskName,
            .named = { kMenuCapture, kMenuEmulator } },
        { .name = "three named Desk",
            .devices = { nicknamed(kPlainCapture, "Desk"), nicknamed(kPlainEmulator, "Desk"),
                nicknamed(kPlainATX, "Desk") },
            .selection = { kMenuATX, kMenuCapture, kMenuEmulator },
            .submenu = kRenameOrUngroup,
            .entry = "renameGroupMenuItem",
            .typed = "Desk 2",
            .prompt = kAskNewName,
            .proposed = "Desk",
            .named = { kMenuATX, kMenuCapture, kMenuEmulator } },
        { .name = "one of them desk",
            .devices = { nicknamed(kPlainCapture, "Desk"), nicknamed(kPlainEmulator, "desk"),
                nicknamed(kPlainATX, "Desk") },
            .selection = { kMenuCapture, kMenuEmulator, kMenuATX },
            .submenu = kGroupTogether },
        { .name = "an unnamed capture device takes the dongle's name",
            .devices = { kPlainCapture, nicknamed(kPlainEmulator, "Lab") },
            .selection = { kMenuCapture, kMenuEmulator },
            .submenu = kGroupTogether,
            .entry = "groupMenuItem",
            .typed = "Lab",
            .prompt = kAskName,
            .proposed = "Lab",
            .named = { kMenuCapture, kMenuEmulator } },
        { .name = "the capture device's name comes first",
            .devices = { nicknamed(kPlainCapture, "Rack 2"), nicknamed(kPlainEmulator, "Lab") },
            .selection = { kMenuCapture, kMenuEmulator },
            .submenu = kGroupTogether,
            .entry = "groupMenuItem",
            .typed = "Rack 2",
            .prompt = kAskName,
            .proposed = "Rack 2",
            .named = { kMenuCapture, kMenuEmulator } },
        { .name = "the capture device's name comes first when it is listed last",
            .devices = { nicknamed(kPlainCapture, "Rack 2"), nicknamed(kPlainEmulator, "Lab") },
            .selection = { kMenuEmulator, kMenuCapture },
            .submenu = kGroupTogether,
            .entry = "groupMenuItem",
            .typed = "Rack 2",
            .prompt = kAskName,
            .proposed = "Rack 2",
            .named = { kMenuEmulator, kMenuCapture } },
        { .name = "a comma is refused",
            .devices = { kPlainCapture, kPlainEmulator },
            .selection = { kMenuCapture, kMenuEmulator },
            .submenu = kGroupTogether,
            .entry = "groupMenuItem",
            .typed = "A,B",
            .prompt = kAskName,
            .commaRefused = true },
        { .name = "an empty new name clears every nickname",
            .devices = { nicknamed(kPlainCapture, "Desk"), nicknamed(kPlainEmulator, "Desk") },
            .selection = { kMenuCapture, kMenuEmulator },
            .submenu = kRenameOrUngroup,
            .entry = "renameGroupMenuItem",
            .typed = "",
            .prompt = kAskNewName,
            .proposed = "Desk",
            .named = { kMenuCapture, kMenuEmulator } },
        { .name = "ungrouping skips a device gone meanwhile",
            .devices = { nicknamed(kPlainCapture, "Desk"), nicknamed(kPlainEmulator, "Desk"),
                nicknamed(kPlainATX, "Desk") },
            .selection = { kMenuCapture, kMenuEmulator, kMenuATX },
            .submenu = kRenameOrUngroup,
            .entry = "ungroupMenuItem",
            .goneMeanwhile = kMenuEmulator,
            .named = { kMenuCapture, kMenuATX } },
        { .name = "an address above 65535 is looked up whole",
            .devices = { nicknamed({ .address = kWideAddress, .idProduct = KVMIP::kCaptureDevice }, "Wide"),
                nicknamed({ .address = kLowAlias, .idProduct = KVMIP::kCaptureDevice }, "Narrow"),
                kPlainEmulator },
            .selection = { kWideAddress, kMenuEmulator },
            .submenu = kGroupTogether,
            .entry = "groupMenuItem",
            .typed = "Wide",
            .prompt = kAskName,
            .proposed = "Wide",
            .named = { kWideAddress, kMenuEmulator } },
        { .name = "Cancel writes nothing",
            .devices = { nicknamed(kPlainCapture, "Desk"), nicknamed(kPlainEmulator, "Desk") },
            .selection = { kMenuCapture, kMenuEmulator },
            .submenu = kRenameOrUngroup,
            .entry = "renameGroupMenuItem",
            .prompt = kAskNewName,
            .proposed = "Desk" },
    };

    for (const GroupingRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The hubs are not offered in this test, as grouping does not depend on them.
        listed.clear();
        offer(row.devices);
        (void)popUp(row.selection);
        // Kept from before the device is unlisted, so the choice is made in a menu that was built
        // while the device was still there.
        wxMenu* grouping = submenuOf("groupingMenu");
        ASSERT_NE(grouping, nullptr);
        EXPECT_EQ(dumpMenu(*grouping), row.submenu);
        if (!row.entry) {
            closeMenu(controller->deviceMenu());
            continue;
        }
        // Since this happens after the popup, the gone device can only be skipped if the core's
        // list is read when the entry is chosen.
        if (row.goneMeanwhile)
            unlist(row.goneMeanwhile);

        BusSpy spy { BUS_SET_DEVICE_NICKNAME, BUS_DISPLAY_SINGLE_MESSAGE_BOX };
        std::vector<std::string> prompts;
        std::vector<std::string> proposals;
        // Has to be in place before the entry is chosen, since the choice opens the dialog.
        // Dialogs other than a text entry are answered with OK and leave no proposal behind.
        ModalAnswerer answerer([&](wxDialog& dialog) {
            auto* entry = dynamic_cast<wxTextEntryDialog*>(&dialog);
            if (!entry)
                return static_cast<int>(wxID_OK);
            // Read before anything is typed, so this is the name the dialog itself suggested.
            proposals.push_back(entry->GetValue().utf8_string());
            // The prompt is a static text among the dialog's children. All such texts are
            // collected, and the check below looks for the expected one among them.
            for (wxWindow* child : dialog.GetChildren()) {
                if (auto* text = dynamic_cast<wxStaticText*>(child))
                    prompts.push_back(text->GetLabel().utf8_string());
            }
            if (!row.typed)
                return static_cast<int>(wxID_CANCEL);
            EXPECT_TRUE(ModalAnswerer::typeInto(dialog, wxString::FromUTF8(row.typed)));
            return static_cast<int>(wxID_OK);
        });
        choose(*grouping, row.entry);
        closeMenu(controller->deviceMenu());
        settle();

        // Ungrouping asks nothing, so no dialog may have been opened.
        if (std::string(row.entry) == "ungroupMenuItem") {
            EXPECT_TRUE(answerer.titles().empty());
        } else {
            ASSERT_FALSE(answerer.titles().empty());
            EXPECT_EQ(answerer.titles().front(), "Quorvane Client");
            // Comparing the whole list also proves that the name was asked for once; a second
            // prompt after the refused comma would add another proposal.
            EXPECT_EQ(proposals, std::vector<std::string> { row.proposed });
            EXPECT_NE(std::find(prompts.begin(), prompts.end(), row.prompt), prompts.end());
        }
        // Gathered in posting order, so the comparison with row.named checks the order and the
        // number of requests as well as the addresses.
        std::vector<std::uint32_t> namedAddresses;
        for (std::size_t n = 0; n < spy.count(BUS_SET_DEVICE_NICKNAME); ++n) {
            const auto request = spy.payload<SetDeviceNicknamePayload>(BUS_SET_DEVICE_NICKNAME, n);
            ASSERT_TRUE(request);
            namedAddresses.push_back(request->address);
            EXPECT_EQ(request->connectionId, kMenuConnection);
            EXPECT_EQ(request->idVendor, KVMIP::kVendor);
            // Ties the serial to the address in the same request, so a request that mixed the data
            // of two selected devices would fail.
            EXPECT_EQ(request->deviceSerial, wxString::Format("SN%u", request->address));
            // Ungrouping is expected to write an empty nickname, and the other entries the typed
            // text unchanged.
            const std::string expected
                = std::string(row.entry) == "ungroupMenuItem" ? "" : (row.typed ? row.typed : "");
            EXPECT_EQ(request->nickname.utf8_string(), expected);
        }
        // For the comma and Cancel rows the expected list is empty, so this is where it shows that
        // nothing was written.
        EXPECT_EQ(namedAddresses, row.named);
        // The refusal goes over the bus as a message box request rather than through the answerer,
        // so it is counted here; the other rows must not post one.
        ASSERT_EQ(spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX), row.commaRefused ? 1u : 0u);
        if (row.commaRefused) {
            const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->message, "Group name cannot contain a comma");
            EXPECT_EQ(box->style, 260);
        }
    }
}

TEST_F(KVMIPDeviceMenuTest, aSelectionOverTwoConnectionsCannotBeGrouped)
{
    // The same two kinds of device get a Grouping submenu when they share a connection, so the
    // connection is the only thing that differs from the first grouping row.
    offer({ kPlainCapture,
        { .address = kMenuEmulator,
            .idProduct = KVMIP::kEmulatorDongle,
            .connectionId = kSecondMenuConnection } });
    tree().UnselectAll();
    tree().SelectItem(itemOf(kMenuCapture));
    // The menu itself must still be prepared. Without this check, a missing Grouping entry could
    // simply mean that no menu was built.
    ASSERT_NE(controller->prepareContextMenu(itemOf(kMenuEmulator, kSecondMenuConnection)), nullptr);
    EXPECT_EQ(submenuOf("groupingMenu"), nullptr) << dumpMenu(*controller->deviceMenu());
}

} // namespace
