// The context menus of the main window's tree, without popping them up:
// how the settings prune them when the controller is built, and how each
// is prepared for the item it opens on. Read back through the toolkit's
// menus.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "DeviceTreeItemData.h"
#include "Language.h"
#include "MenuDump.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"

namespace {

using Settings = std::vector<std::pair<const char*, const char*>>;

// The root menu as prepared with nothing stored. dumpMenu writes one line per item: check marks a
// checkable item, ticked and disabled follow when they apply, and three dashes stand for a
// separator. Auto-Find is the one item ticked without a stored setting.
const char* const kRootMenu = "Auto-Find USB Servers check ticked\n"
                              "Specify USB Server...\n"
                              "Install Client as a Service\n"
                              "---\n"
                              "Auto-Use All Devices check\n"
                              "Start minimized check\n"
                              "Show In Dock check\n"
                              "Always On Top check\n"
                              "System Messages\n"
                              "---\n"
                              "Advanced Settings...\n"
                              "About\n"
                              "---\n"
                              "Exit\n";
// The root menu as built: its ticks are set only when it pops up.
const char* const kFilteredRootMenu = "Auto-Find USB Servers check\n"
                                      "Specify USB Server...\n"
                                      "Install Client as a Service\n"
                                      "---\n"
                                      "Auto-Use All Devices check\n"
                                      "Start minimized check\n"
                                      "Show In Dock check\n"
                                      "Always On Top check\n"
                                      "System Messages\n"
                                      "---\n"
                                      "Advanced Settings...\n"
                                      "About\n"
                                      "---\n"
                                      "Exit\n";
// The server menu for a connected server of a recent version with nothing stored. "Use All on this
// Server" is absent, since it stays hidden unless /General/ShowMenuItems holds its displayed text;
// holding its key instead does not bring it back.
const char* const kServerMenu = "Auto-Use all on this Server check\n"
                                "Show Hubs check\n"
                                "Reverse Clients...\n"
                                "---\n"
                                "Server Properties\n";
// The menu for an attached device that nobody uses. The first line is the one whose wording
// follows the device's use; the three Auto-Use lines get their ticks from separate keys under
// /AutoShare.
const char* const kDeviceMenu = "Use this device\n"
                                "---\n"
                                "Auto-Use Device check\n"
                                "Auto-Use Port check\n"
                                "Auto-Use Device/Port check\n"
                                "---\n"
                                "Ignore...\n"
                                "Custom Event Handler...\n"
                                "---\n"
                                "Device Properties\n";

// One case of pruning. A row names just what differs from the defaults, which expect an unpruned
// device menu in English. Designated initializers must keep the order of the fields here, so a new
// field's place decides where the rows may set it.
struct FilterRow {
    const char* name;
    // The values are comma-separated lists. An entry of /General/HideMenuItems is either an item's
    // displayed text, which applies in whichever menu holds it, or a menu name and a key joined by
    // ^, which applies to that menu alone. Entries are not trimmed: " Ignore...,," starts with a
    // space and so hides nothing.
    Settings settings {};
    const char* menu = "DeviceMenu";
    const char* expected = kDeviceMenu;
    bool rdpMode = false;
    bool serviceFrontEnd = false;
    // Entries that give a displayed text are compared with the labels of this language, so
    // "Ignorer..." hides the item when the row also asks for FR-FR.
    const char* language = "EN-US";
};

// Checks the menus straight after the controller is built. Nothing here prepares a menu for an
// item, so the expected texts show the effect of pruning without the ticks and disabling that
// preparation adds.
class MenuFilterTest : public DeviceTreeFixture, public ::testing::WithParamInterface<FilterRow> {
protected:
    // The language is set through a free function and not through the fixture, so it would carry
    // over into the next test. The base class takes its parts down first, while the row's language
    // still holds.
    void TearDown() override
    {
        DeviceTreeFixture::TearDown();
        setCurrentLanguage("EN-US");
    }

    // Needs the controller, so call it after makeController. A name that matches none of the three
    // falls through to the hub menu; a misspelt name in a row therefore shows up as a wrong dump
    // and not as a missing menu.
    wxMenu* menuNamed(const std::string& name) const
    {
        if (name == "RootMenu")
            return controller->rootMenu();
        if (name == "ServerMenu")
            return controller->serverMenu();
        if (name == "DeviceMenu")
            return controller->deviceMenu();
        return controller->hubMenu();
    }
};

TEST_P(MenuFilterTest, prunesTheMenuOnceAsTheSettingsSay)
{
    // Language, settings and modes must all be in place before makeController, because the menus
    // are pruned while the controller is built. A setting stored afterwards would leave the dump
    // unchanged.
    const FilterRow& row = GetParam();
    setCurrentLanguage(row.language);
    // The values are read as UTF-8 so that a row may name an accented label, whatever the locale
    // of the test run.
    for (const auto& [key, value] : row.settings)
        application.set(key, wxString::FromUTF8(value));
    application.rdpMode = row.rdpMode;
    application.serviceFrontEnd = row.serviceFrontEnd;
    makeController();
    // The dock row expects its tick already here, with no menu prepared, whereas the other root
    // items are still unticked at this stage.
    EXPECT_EQ(dumpMenu(*menuNamed(row.menu)), row.expected);
}

// The rows go from single entries to whole modes. In remote desktop mode with nothing stored, the
// auto-use items go from the device, server and root menus. Separators follow the items: hiding
// "Advanced Settings..." and "About" empties the group between two separators, and one separator
// is left before "Exit". The install item has one place and two labels, chosen by serviceFrontEnd,
// and its label is found even inside a longer entry such as "xUninstall Client Servicex".
INSTANTIATE_TEST_SUITE_P(Rows, MenuFilterTest,
    ::testing::Values(
        FilterRow { .name = "nothingStoredHidesOnlyHotKeys" },
        FilterRow { .name = "menuAndKeyHideFromThatMenu",
            .settings = { { "/General/HideMenuItems", "DeviceMenu^IGNORE_DEVICE_MENU_ITEM" } },
            .expected = "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nCustom Event Handler...\n---\nDevice Properties\n" },
        FilterRow { .name = "anotherMenuNamedHidesNothing",
            .settings = { { "/General/HideMenuItems", "ServerMenu^IGNORE_DEVICE_MENU_ITEM" } } },
        FilterRow { .name = "anotherMenuNamedLeavesItsOwnAlone",
            .settings = { { "/General/HideMenuItems", "ServerMenu^IGNORE_DEVICE_MENU_ITEM" } },
            .menu = "ServerMenu",
            .expected = kServerMenu },
        FilterRow { .name = "displayedTextHides",
            .settings = { { "/General/HideMenuItems", "Ignore..." } },
            .expected = "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nCustom Event Handler...\n---\nDevice Properties\n" },
        FilterRow { .name = "mnemonicMarkerIsIgnored",
            .settings = { { "/General/HideMenuItems", "&Ignore..." } },
            .expected = "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nCustom Event Handler...\n---\nDevice Properties\n" },
        FilterRow { .name = "frenchTextHidesUnderFrench",
            .settings = { { "/General/HideMenuItems", "Ignorer..." } },
            .expected = "Utiliser ce périphérique\n---\nUtiliser automatiquement le périphérique check\n"
                        "Utiliser automatiquement le port check\n"
                        "Utiliser automatiquement le périphérique/port check\n---\n"
                        "Gestionnaire d'événement personnalisé...\n---\nPropriétés du périphérique\n",
            .language = "FR-FR" },
        FilterRow { .name = "lowerCaseWordThatIsNoLabelHidesNothing",
            .settings = { { "/General/HideMenuItems", "ignore_device_menu_item" } } },
        FilterRow { .name = "untrimmedEntryHidesNothing",
            .settings = { { "/General/HideMenuItems", " Ignore...,," } } },
        FilterRow { .name = "showMenuItemsHoldingTheKeyStillHidesUseAll",
            .settings = { { "/General/ShowMenuItems", "USE_DEVICES_ON_HUB_MENU_ITEM" } },
            .menu = "ServerMenu",
            .expected = kServerMenu },
        FilterRow { .name = "showMenuItemsHoldingTheTextShowsUseAll",
            .settings = { { "/General/ShowMenuItems", "Use All on this Server" } },
            .menu = "ServerMenu",
            .expected = "Auto-Use all on this Server check\nUse All on this Server\nShow Hubs check\n"
                        "Reverse Clients...\n---\nServer Properties\n" },
        FilterRow { .name = "remoteDesktopHidesDeviceAutoUse",
            .expected = "Use this device\n---\nIgnore...\nCustom Event Handler...\n---\nDevice Properties\n",
            .rdpMode = true },
        FilterRow { .name = "remoteDesktopHidesServerAutoUse",
            .menu = "ServerMenu",
            .expected = "Show Hubs check\nReverse Clients...\n---\nServer Properties\n",
            .rdpMode = true },
        FilterRow { .name = "remoteDesktopHidesAutoUseAll",
            .menu = "RootMenu",
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\nInstall Client as a Service\n"
                        "---\nStart minimized check\nShow In Dock check\nAlways On Top check\nSystem Messages\n"
                        "---\nAdvanced Settings...\nAbout\n---\nExit\n",
            .rdpMode = true },
        FilterRow { .name = "remoteDesktopWithAStoredEmptyListHidesNone",
            .settings = { { "/General/HideMenuItems", "" } },
            .rdpMode = true },
        FilterRow { .name = "applicationOffersToInstall", .menu = "RootMenu",  .expected = kFilteredRootMenu },
        FilterRow { .name = "frontEndOffersToUninstall",
            .menu = "RootMenu",
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\nUninstall Client Service\n"
                        "---\nAuto-Use All Devices check\nStart minimized check\nShow In Dock check\n"
                        "Always On Top check\nSystem Messages\n---\nAdvanced Settings...\nAbout\n---\nExit\n",
            .serviceFrontEnd = true },
        FilterRow { .name = "installLabelNamedIsHidden",
            .settings = { { "/General/HideMenuItems", "Install Client as a Service" } },
            .menu = "RootMenu",
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\n---\nAuto-Use All Devices check\n"
                        "Start minimized check\nShow In Dock check\nAlways On Top check\nSystem Messages\n---\n"
                        "Advanced Settings...\nAbout\n---\nExit\n" },
        FilterRow { .name = "uninstallLabelNamedIsHiddenInTheFrontEnd",
            .settings = { { "/General/HideMenuItems", "xUninstall Client Servicex" } },
            .menu = "RootMenu",
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\n---\nAuto-Use All Devices check\n"
                        "Start minimized check\nShow In Dock check\nAlways On Top check\nSystem Messages\n---\n"
                        "Advanced Settings...\nAbout\n---\nExit\n",
            .serviceFrontEnd = true },
        FilterRow { .name = "dockSettingTicksItsItem",
            .settings = { { "/General/ShowMacOSDockIcon", "1" } },
            .menu = "RootMenu",
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\nInstall Client as a Service\n"
                        "---\nAuto-Use All Devices check\nStart minimized check\nShow In Dock check ticked\n"
                        "Always On Top check\nSystem Messages\n---\nAdvanced Settings...\nAbout\n---\nExit\n" },
        FilterRow { .name = "emptiedGroupLeavesOneSeparator",
            .settings = { { "/General/HideMenuItems", "Advanced Settings...,About" } },
            .menu = "RootMenu",
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\nInstall Client as a Service\n"
                        "---\nAuto-Use All Devices check\nStart minimized check\nShow In Dock check\n"
                        "Always On Top check\nSystem Messages\n---\nExit\n" },
        FilterRow { .name = "hubMenuKeepsItsItem", .menu = "HubMenu", .expected = "Hub Properties\n" }),
    [](const ::testing::TestParamInfo<FilterRow>& info) { return std::string(info.param.name); });

// A server of that version, connected, with a serial of its own.
ConnectionEvent versionedServer(std::uint16_t id, std::uint8_t major, std::uint8_t minor, std::uint8_t revision,
    std::int32_t state = DeviceTreeFixture::kConnected)
{
    // The serial is built from the id, so server 3 becomes SER-3. The settings keys in the rows
    // rely on that form, as in /AutoShare/SER-3 and /General/ShowHubs.SER-3.
    ConnectionEvent event = DeviceTreeFixture::server(id, state, "lab", wxString::Format("SER-%u", id));
    event.serverMajor = major;
    event.serverMinor = minor;
    event.serverRevision = revision;
    // This name follows the serial after a bar when keys are qualified by interface, which gives
    // SER-3|eth0.
    event.interfaceName = "eth0";
    return event;
}

// An attached device that nobody uses, on the server with that connection id. The serial is not
// derived from the id: its default fits server 3, and a device on another server must be given
// that server's serial. Tests change single fields of the result before posting it.
DeviceEvent device(std::uint16_t connectionId, std::uint32_t address, const wxString& serial = "SER-3")
{
    DeviceEvent event;
    event.connectionId = connectionId;
    event.serverSerial = serial;
    event.serverName = "lab";
    event.serverInterfaceName = "eth0";
    event.address = address;
    // The product text carries the address, so a test can tell from it which device a hook was
    // given: address 18 gives "Device 18".
    event.product = wxString::Format("Device %u", address);
    event.state = DeviceEvent::kStateAttached;
    event.numConfigurations = 1;
    // USB class 8 is mass storage, an ordinary device. The hub tests overwrite it with 9, the hub
    // class, which brings up the hub menu instead of the device menu.
    event.firstInterfaceClass = 8;
    event.idVendor = 0x0781; // 1921
    event.idProduct = 0x5567; // 21863
    // A fixed value that is not all zeros. A test that copies it into boundConnectionUUID makes
    // the device count as used by this client.
    event.connectionUUID.fill(7);
    return event;
}

// Prepares a menu for a tree item as a right click would, then dumps it, so that no menu has to be
// shown. The tests using it first build the controller, then post servers before the devices that
// hang on them, and look the items up last.
class PreparedMenuTest : public DeviceTreeFixture {
protected:
    // Searches the whole tree from the root. The pair of ids is needed because an address alone
    // identifies a device only within its server.
    wxTreeItemId deviceItem(std::uint16_t connectionId, std::uint32_t address) const
    {
        return model().findTreeItem(tree().GetRootItem(), connectionId, address);
    }

    // The item's menu as prepared, or "none".
    std::string prepared(const wxTreeItemId& item)
    {
        // Preparing is more than reading: it changes the shared menu, runs the hooks and may post
        // bus messages, so each call counts in tests that record those. A null result means that
        // no menu opens for the item.
        wxMenu* menu = controller->prepareContextMenu(item);
        return menu ? dumpMenu(*menu) : "none";
    }
};

// One case of the ticks in the root menu. autoFindAllowed is what the application starts with, and
// it matters while /General/AutoFind is not stored.
struct RootRow {
    const char* name;
    Settings settings {};
    bool autoFindAllowed = true;
    const char* expected = kRootMenu;
};

class RootMenuTest : public PreparedMenuTest, public ::testing::WithParamInterface<RootRow> { };

// The settings are stored after the controller is built, the reverse of the pruning test. The
// ticks still follow them, which shows that they are read each time the menu is prepared and not
// kept from construction.
TEST_P(RootMenuTest, ticksFromTheSettings)
{
    const RootRow& row = GetParam();
    // Set before makeController, as it stands for an option given at program start.
    application.autoFind = row.autoFindAllowed;
    makeController();
    for (const auto& [key, value] : row.settings)
        application.set(key, value);
    EXPECT_EQ(prepared(tree().GetRootItem()), row.expected);
}

// The last row stores "0" for auto-find while the application allows it, and "1" for the other
// four. Auto-find loses its tick and the rest gain one, so a stored value wins over the default,
// and no item can pass by reading another's key.
INSTANTIATE_TEST_SUITE_P(Rows, RootMenuTest,
    ::testing::Values(RootRow { .name = "autoFindDefaultsToOn" },
        RootRow { .name = "autoFindDefaultsToTheCommandLine",
            .autoFindAllowed = false,
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\nInstall Client as a Service\n---\n"
                        "Auto-Use All Devices check\nStart minimized check\nShow In Dock check\n"
                        "Always On Top check\nSystem Messages\n---\nAdvanced Settings...\nAbout\n---\nExit\n" },
        RootRow { .name = "everySettingOn",
            .settings = { { "/General/AutoFind", "0" }, { "/AutoShare/All", "1" }, { "/General/AutoMinimize", "1" },
                { "/General/ShowMacOSDockIcon", "1" }, { "/General/AlwaysOnTop", "1" } },
            .expected = "Auto-Find USB Servers check\nSpecify USB Server...\nInstall Client as a Service\n---\n"
                        "Auto-Use All Devices check ticked\nStart minimized check ticked\n"
                        "Show In Dock check ticked\nAlways On Top check ticked\nSystem Messages\n---\n"
                        "Advanced Settings...\nAbout\n---\nExit\n" }),
    [](const ::testing::TestParamInfo<RootRow>& info) { return std::string(info.param.name); });

// One case for server 3. The defaults describe a connected server of version 5.0.0, alone in the
// selection, for which the menu is complete and unticked.
struct ServerRow {
    const char* name;
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
    std::uint8_t revision = 0;
    Settings settings {};
    std::int32_t state = DeviceTreeFixture::kConnected;
    bool twoSelected = false;
    bool serviceFrontEnd = false;
    bool qualifyByInterface = false;
    const char* expected = kServerMenu;
};

class ServerMenuTest : public PreparedMenuTest, public ::testing::WithParamInterface<ServerRow> { };

// Posts two servers and prepares the menu for the first. Server 4 is there in every row, so that a
// second server merely being in the tree is shown to have no effect; it counts once it is
// selected.
TEST_P(ServerMenuTest, preparedForTheServerAndSelection)
{
    const ServerRow& row = GetParam();
    application.serviceFrontEnd = row.serviceFrontEnd;
    application.qualifyByInterface = row.qualifyByInterface;
    // Stored before the controller and the servers exist, so the rows do not show whether a later
    // change is picked up.
    for (const auto& [key, value] : row.settings)
        application.set(key, value);
    makeController();
    post(versionedServer(3, row.major, row.minor, row.revision, row.state));
    post(versionedServer(4, 5, 0, 0));
    // Server 4 is selected, but the menu is asked for on server 3. The item opened on counts along
    // with the earlier selection, which makes two.
    if (row.twoSelected)
        tree().SelectItem(model().findServerItem(4));
    EXPECT_EQ(prepared(model().findServerItem(3)), row.expected);
}

// Show Hubs needs version 4.6.3 or later, compared as a whole: 4.7.0 passes although its revision
// 0 is below 3, while 4.6.2 fails. Where it does not apply, for an older server, the service front
// end or a double selection, the item is removed and not disabled. Reverse Clients and Server
// Properties stay in place and turn grey. For auto-use, "1" is on and "true" is not, and
// /AutoShare/All both ticks the server item and disables it.
INSTANTIATE_TEST_SUITE_P(Rows, ServerMenuTest,
    ::testing::Values(ServerRow { .name = "recentServer" },
        ServerRow { .name = "version462HasNoShowHubs",
            .major = 4,
            .minor = 6,
            .revision = 2,
            .expected = "Auto-Use all on this Server check\nReverse Clients...\n---\nServer Properties\n" },
        ServerRow { .name = "version463ShowsHubs", .major = 4, .minor = 6, .revision = 3 },
        ServerRow { .name = "version470ShowsHubs", .major = 4, .minor = 7, .revision = 0 },
        ServerRow { .name = "showHubsTickedFromTheSerialsKey",
            .settings = { { "/General/ShowHubs.SER-3", "1" } },
            .expected = "Auto-Use all on this Server check\nShow Hubs check ticked\nReverse Clients...\n---\n"
                        "Server Properties\n" },
        ServerRow { .name = "frontEndHasNoShowHubs",
            .serviceFrontEnd = true,
            .expected = "Auto-Use all on this Server check\nReverse Clients...\n---\nServer Properties\n" },
        ServerRow { .name = "twoSelectedDisableTheSingleServerItems",
            .twoSelected = true,
            .expected = "Auto-Use all on this Server check\nReverse Clients... disabled\n---\n"
                        "Server Properties disabled\n" },
        ServerRow { .name = "connectingServerHasNoReverseClients",
            .state = DeviceTreeFixture::kConnecting,
            .expected = "Auto-Use all on this Server check\nShow Hubs check\nReverse Clients... disabled\n---\n"
                        "Server Properties\n" },
        ServerRow { .name = "serverAutoUseTicked",
            .settings = { { "/AutoShare/SER-3", "1" } },
            .expected = "Auto-Use all on this Server check ticked\nShow Hubs check\nReverse Clients...\n---\n"
                        "Server Properties\n" },
        ServerRow { .name = "serverKeyQualifiedByInterface",
            .settings = { { "/AutoShare/SER-3|eth0", "1" } },
            .qualifyByInterface = true,
            .expected = "Auto-Use all on this Server check ticked\nShow Hubs check\nReverse Clients...\n---\n"
                        "Server Properties\n" },
        ServerRow { .name = "autoUseAllTicksAndDisables",
            .settings = { { "/AutoShare/All", "1" } },
            .expected = "Auto-Use all on this Server check ticked disabled\nShow Hubs check\nReverse Clients...\n"
                        "---\nServer Properties\n" },
        ServerRow { .name = "autoUseAllTrueIsNotOn",
            .settings = { { "/AutoShare/All", "true" } } }),
    [](const ::testing::TestParamInfo<ServerRow>& info) { return std::string(info.param.name); });

// The server menu is one object shared by all servers, so an item removed for one must return
// before the next. Server 3 is just below the version that has Show Hubs and server 4 is exactly
// at it.
TEST_F(PreparedMenuTest, showHubsComesBackForTheNextServerOnceTheMenuCloses)
{
    makeController();
    post(versionedServer(3, 4, 6, 2));
    post(versionedServer(4, 4, 6, 3));
    EXPECT_EQ(prepared(model().findServerItem(3)),
        "Auto-Use all on this Server check\nReverse Clients...\n---\nServer Properties\n");
    // No menu is really shown, so the close event is made by hand and sent to the menu itself.
    // Closing is what puts the item back; the dump after it checks this before another preparation
    // could hide a fault.
    wxMenuEvent closed(wxEVT_MENU_CLOSE, 0, controller->serverMenu());
    controller->serverMenu()->ProcessEvent(closed);
    EXPECT_EQ(dumpMenu(*controller->serverMenu()), kServerMenu);
    // Preparing the menu left server 3 selected. Without this, server 4 would make a selection of
    // two, which removes Show Hubs and disables the single-server items for a different reason.
    tree().UnselectAll();
    EXPECT_EQ(prepared(model().findServerItem(4)), kServerMenu);
}

// One case for the device at address 17 on server 3. boundHere has meaning together with
// kStateBound in state: it decides whether the user of the device is this client or another.
struct DeviceRow {
    const char* name;
    Settings settings {};
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    bool adminMode = false;
    std::uint8_t state = DeviceEvent::kStateAttached;
    bool boundHere = false;
    const char* expected = kDeviceMenu;
};

class DeviceMenuTest : public PreparedMenuTest, public ::testing::WithParamInterface<DeviceRow> { };

// Each Auto-Use item has its own key under /AutoShare, made of the server's name part and decimal
// numbers. For server SER-3 and address 17, the device key is SER-3.21863.1921, the port key
// SER-3.17 and the device/port key SER-3.21863.1921.17. With both qualifiers on, the name part
// becomes lab|eth0, and a value stored under the serial no longer counts. A "1" for the server or
// for All ticks all three items and disables them together with "Use this device".
TEST_P(DeviceMenuTest, preparedForTheDevice)
{
    const DeviceRow& row = GetParam();
    application.qualifyByName = row.qualifyByName;
    application.qualifyByInterface = row.qualifyByInterface;
    application.adminMode = row.adminMode;
    for (const auto& [key, value] : row.settings)
        application.set(key, value);
    makeController();
    post(versionedServer(3, 5, 0, 0));
    DeviceEvent event = device(3, 17);
    event.state = row.state;
    // A bound device whose two ids match is in use here and offers "Stop using this device". Left
    // unset, the same state reads "In use elsewhere...", or "Disconnect from user" in
    // administrator mode.
    if (row.boundHere)
        event.boundConnectionUUID = event.connectionUUID;
    post(event);
    EXPECT_EQ(prepared(deviceItem(3, 17)), row.expected);
}

// 0x0781 is 1921 and 0x5567 is 21863: the product id comes first.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceMenuTest,
    ::testing::Values(DeviceRow { .name = "nothingStored" },
        DeviceRow { .name = "autoUseAllOnTicksAndDisablesEverything",
            .settings = { { "/AutoShare/All", "1" } },
            .expected = "Use this device disabled\n---\nAuto-Use Device check ticked disabled\n"
                        "Auto-Use Port check ticked disabled\nAuto-Use Device/Port check ticked disabled\n---\n"
                        "Ignore...\nCustom Event Handler...\n---\nDevice Properties\n" },
        DeviceRow { .name = "autoUseAllZeroIsOff", .settings = { { "/AutoShare/All", "0" } } },
        DeviceRow { .name = "autoUseAllTrueIsOff", .settings = { { "/AutoShare/All", "true" } } },
        DeviceRow { .name = "serverOnTicksAndDisables",
            .settings = { { "/AutoShare/SER-3", "1" } },
            .expected = "Use this device disabled\n---\nAuto-Use Device check ticked disabled\n"
                        "Auto-Use Port check ticked disabled\nAuto-Use Device/Port check ticked disabled\n---\n"
                        "Ignore...\nCustom Event Handler...\n---\nDevice Properties\n" },
        DeviceRow { .name = "deviceKeyProductBeforeVendor",
            .settings = { { "/AutoShare/SER-3.21863.1921", "1" }, { "/AutoShare/SER-3.1921.21863.17", "1" } },
            .expected = "Use this device\n---\nAuto-Use Device check ticked\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
                        "Device Properties\n" },
        DeviceRow { .name = "devicePortKey",
            .settings = { { "/AutoShare/SER-3.21863.1921.17", "1" } },
            .expected = "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check ticked\n---\nIgnore...\nCustom Event Handler...\n---\n"
                        "Device Properties\n" },
        DeviceRow { .name = "portKeyByNameAndInterface",
            .settings = { { "/AutoShare/lab|eth0.17", "1" }, { "/AutoShare/SER-3.17", "1" } },
            .qualifyByName = true,
            .qualifyByInterface = true,
            .expected = "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check ticked\n"
                        "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
                        "Device Properties\n" },
        DeviceRow { .name = "usedHere",
            .state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound,
            .boundHere = true,
            .expected = "Stop using this device\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
                        "Device Properties\n" },
        DeviceRow { .name = "usedElsewhereAsAdministrator",
            .adminMode = true,
            .state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound,
            .expected = "Disconnect from user\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
                        "Device Properties\n" },
        DeviceRow { .name = "usedElsewhere",
            .state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound,
            .expected = "In use elsewhere...\n---\nAuto-Use Device check\nAuto-Use Port check\n"
                        "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
                        "Device Properties\n" },
        DeviceRow { .name = "freeAsAdministrator", .adminMode = true }),
    [](const ::testing::TestParamInfo<DeviceRow>& info) { return std::string(info.param.name); });

// With two devices selected, "Use this device" stays enabled because it can act on both, while the
// items that concern a single device are disabled. The hook gets the item clicked and the whole
// selection as text.
TEST_F(PreparedMenuTest, twoDevicesDisableTheSingleItemsAndReachTheHooksAsSelectionText)
{
    makeController();
    post(versionedServer(3, 5, 0, 0));
    post(device(3, 17));
    post(device(3, 18));
    std::vector<std::string> texts;
    // The lambda holds references to locals of this test, so it is good for calls made before the
    // test returns. The one call comes from prepared below.
    controller->deviceMenuHooks[1] = [&](bool, DeviceTreeItemData& clicked, wxMenu* menu, wxFrame*,
                                         const wxString& selection) {
        texts.push_back(selection.utf8_string() + " " + clicked.product.utf8_string());
        EXPECT_EQ(menu, controller->deviceMenu());
    };
    // Only the first device is selected by hand. Opening the menu on the second adds it, as the
    // expected text 3|17,3|18 shows: connection id, bar, address, with a comma between devices.
    tree().SelectItem(deviceItem(3, 17));
    EXPECT_EQ(prepared(deviceItem(3, 18)),
        "Use this device\n---\nAuto-Use Device check disabled\nAuto-Use Port check disabled\n"
        "Auto-Use Device/Port check disabled\n---\nIgnore... disabled\nCustom Event Handler... disabled\n---\n"
        "Device Properties disabled\n");
    // Comparing the whole vector also proves that the hook ran once, for device 18, and not once
    // per selected device.
    EXPECT_EQ(texts, std::vector<std::string> { "3|17,3|18 Device 18" });
}

// Opening the device menu sends a request on the bus that carries the device's address and
// connection id, so the answer can be matched to the device.
TEST_F(PreparedMenuTest, deviceMenuAsksForTheSendTargetsOfTheDevice)
{
    makeController();
    post(versionedServer(3, 5, 0, 0));
    post(device(3, 17));
    // Created after the device is posted, so that messages caused by its arrival are not counted.
    BusSpy spy { BUS_GET_AVAILABLE_GADGETS };
    (void)prepared(deviceItem(3, 17));
    // Lets the posted message be delivered; the count is read after that.
    settle();
    ASSERT_EQ(spy.count(BUS_GET_AVAILABLE_GADGETS), 1U);
    const auto request = spy.payload<QualifiedAddressPayload>(BUS_GET_AVAILABLE_GADGETS);
    // The payload is checked before it is dereferenced, since a failed expectation alone would let
    // the test run on into it.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->address, 17U);
    EXPECT_EQ(request->connectionId, 3U);
}

// Hubs appear in the tree when Show Hubs is on for their server, hence the setting before the
// controller is built. The two hubs are nested, so that one has a hub above it and the other has
// just the server.
TEST_F(PreparedMenuTest, hubMenuReachesTheHooksWithTheHubAbove)
{
    application.set("/General/ShowHubs.SER-3", "1");
    makeController();
    post(versionedServer(3, 5, 0, 0));
    DeviceEvent upper = device(3, 40);
    upper.firstInterfaceClass = 9;
    DeviceEvent lower = device(3, 41);
    lower.firstInterfaceClass = 9;
    // Places this hub under the one at address 40. The upper hub is posted first, so the parent
    // exists when the child arrives.
    lower.parentHubAddress = 40;
    post(upper);
    post(lower);
    std::vector<std::string> calls;
    controller->hubMenuHooks[1] = [&](DeviceTreeItemData& hub, DeviceTreeItemData* above, wxMenu* menu) {
        // The pointer is null for a hub directly under the server. It is written as -1, which no
        // unsigned address can equal, so "40 above -1" means no hub above.
        calls.push_back(wxString::Format("%u above %d", hub.address, above ? static_cast<int>(above->address) : -1)
                .utf8_string());
        EXPECT_EQ(menu, controller->hubMenu());
    };
    EXPECT_EQ(prepared(deviceItem(3, 41)), "Hub Properties\n");
    EXPECT_EQ(prepared(deviceItem(3, 40)), "Hub Properties\n");
    EXPECT_EQ(calls, (std::vector<std::string> { "41 above 40", "40 above -1" }));
}

// A hub with neither vendor nor product id gets no menu, and the hooks are skipped as well, so
// they need not handle such a hub.
TEST_F(PreparedMenuTest, hubWithoutIdsOpensNothing)
{
    application.set("/General/ShowHubs.SER-3", "1");
    makeController();
    post(versionedServer(3, 5, 0, 0));
    DeviceEvent hub = device(3, 40);
    hub.firstInterfaceClass = 9;
    hub.idVendor = 0;
    hub.idProduct = 0;
    post(hub);
    int calls = 0;
    controller->hubMenuHooks[1] = [&](DeviceTreeItemData&, DeviceTreeItemData*, wxMenu*) { ++calls; };
    // The item itself must exist for this to test anything, which is why Show Hubs is on here too.
    EXPECT_EQ(prepared(deviceItem(3, 40)), "none");
    EXPECT_EQ(calls, 0);
}

// The started controller reacts to the collapse by opening the tree again, down to the server
// below the root.
TEST_F(PreparedMenuTest, collapsingTheRootExpandsEverythingAgain)
{
    makeAndStartController();
    post(versionedServer(3, 5, 0, 0));
    post(device(3, 17));
    tree().ExpandAll();
    tree().Collapse(tree().GetRootItem());
    // The tree is checked after pending events have run, so the test does not depend on the
    // expansion happening inside Collapse.
    settle();
    EXPECT_TRUE(tree().IsExpanded(tree().GetRootItem()));
    EXPECT_TRUE(tree().IsExpanded(model().findServerItem(3)));
}

// A selection may hold several devices but not a server and devices together. Adding the server
// empties the whole selection; the server does not stay selected either.
TEST_F(PreparedMenuTest, selectingAServerBesideADeviceClearsTheSelection)
{
    makeAndStartController();
    post(versionedServer(3, 5, 0, 0));
    post(device(3, 17));
    post(device(3, 18));
    tree().SelectItem(deviceItem(3, 17));
    tree().SelectItem(deviceItem(3, 18));
    wxArrayTreeItemIds selection;
    // Confirms that two devices do stay selected together, so the zero below comes from the server
    // and not from the tree allowing one item at a time.
    EXPECT_EQ(tree().GetSelections(selection), 2U);
    tree().SelectItem(model().findServerItem(3));
    // The selection is cleared in response to the change, so pending events are run before
    // counting.
    settle();
    EXPECT_EQ(tree().GetSelections(selection), 0U);
}

} // namespace
