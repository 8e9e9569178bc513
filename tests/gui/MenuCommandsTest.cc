// The commands of the tree's context menus, chosen as the menus send them:
// a menu event with the item's id reaching the main frame. What each posts
// is read off the bus, what each flips off the configuration and the frame.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

#include "ActivationPolicy.h"
#include "AddressConnIdStringPayload.h"
#include "AppExitRequestPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "IgnoreDevicePayload.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "ToggleAutoUsePayload.h"

// Last: its macros would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

extern "C" {
// Declared by hand, so the GTK headers are not needed. C linkage carries no parameter types, so a
// signature that differs from the library's would still link and go wrong only when called.
struct _GtkWidget;
struct _GdkWindow;
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
Display* gdk_x11_get_default_xdisplay();
}

namespace {

using namespace std::chrono_literals;

// Every id a command of these menus may post.
const std::initializer_list<BusEventId> kCommandIds = { BUS_TOGGLE_AUTO_FIND, BUS_INSTALL_SERVICE,
    BUS_TOGGLE_AUTO_USE_ALL, BUS_SHOW_LOG_VIEWER, BUS_SHOW_ABOUT_DIALOG, BUS_APP_EXIT_REQUEST,
    BUS_TOGGLE_AUTO_USE_HUB, BUS_TOGGLE_AUTO_USE_DEVICE, BUS_TOGGLE_AUTO_USE_PORT, BUS_TOGGLE_AUTO_USE_DEVICE_PORT,
    BUS_IGNORE_DEVICE, BUS_CUSTOM_EVENT, BUS_DISPLAY_SINGLE_MESSAGE_BOX, BUS_TOGGLE_SHOW_HUBS };

// Long enough for a post that should not come to be handled.
constexpr auto kQuietSpell = 300ms;

// What is selected when the command is chosen.
enum class Selection { Root, TwoServers, TwoDevices };

// The texts of a window's labels, joined by line feeds.
std::string labelsOf(wxWindow& window)
{
    // Looks at direct children only; a label inside a nested panel is not found. Two labels "A"
    // and "B" give "A\nB", with no line feed before the first or after the last.
    std::string text;
    for (wxWindow* child : window.GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            text += (text.empty() ? "" : "\n") + label->GetLabel().utf8_string();
    }
    return text;
}

// The X window manager's "above" mark on a window.
bool isKeptAbove(wxWindow& window)
{
    Display* display = gdk_x11_get_default_xdisplay();
    // Sends what is still buffered and waits until the X server has processed it. The window
    // manager is a separate client and may answer later still, which is why callers poll this
    // function.
    XSync(display, False);
    // The wxWidgets handle is a GtkWidget; its GdkWindow leads to the X window id. The widget
    // needs a GdkWindow for that, so the tests wait until the frame is shown.
    const Window xWindow
        = gdk_x11_window_get_xid(gtk_widget_get_window(static_cast<_GtkWidget*>(window.GetHandle())));
    // With False the atom is created if nobody has used the name yet, so the lookup does not
    // depend on a window manager having run before.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads up to 64 units of 32 bits from the start of the property, which is room for 64 atoms,
    // without deleting it. A failed call or one that returns no data counts as "not above".
    if (XGetWindowProperty(display, xWindow, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return false;
    bool found = false;
    // Xlib returns items of format 32 as an array of long, also where long has 64 bits. Atom is an
    // unsigned long, so the cast steps through the array correctly.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
        found = found || atoms[i] == above;
    // Xlib allocated the buffer and leaves it to the caller to free.
    XFree(data);
    return found;
}

// Shared ground of the tests in this file: a running controller, a small tree to select in, and
// the menu command sent to the frame. Handling the command is synchronous, but what it posts
// arrives on the bus only when events are pumped, so a test calls choose first and then pumpUntil
// or quietSpell.
class MenuCommandsTest : public DeviceTreeFixture {
protected:
    void SetUp() override
    {
        DeviceTreeFixture::SetUp();
        makeAndStartController();
    }

    // Two servers, the second with two devices; selection as asked.
    void select(Selection selection)
    {
        // Server serials, names and interfaces all differ, so a request made from the wrong
        // server's data is noticed. serverToggle and deviceToggle repeat these values and have to
        // change along with them.
        post(serverAt(1, "SER-A", "alpha", "eth0", { 3, 6, 7 }));
        post(serverAt(2, "SER-B", "beta", "en1", { 4, 0, 1 }));
        post(deviceAt(2, 17, 0x0781, 0x5567, "AA11", 1));
        // The second device differs from the first in address, vendor and product and has no
        // serial, so two requests cannot be mistaken for each other.
        post(deviceAt(2, 18, 0x046d, 0xc52b, "", 1));
        // Each SelectItem below adds to the selection, so anything selected while the tree was
        // filled has to go first.
        tree().UnselectAll();
        switch (selection) {
        case Selection::Root:
            tree().SelectItem(tree().GetRootItem());
            break;
        case Selection::TwoServers:
            tree().SelectItem(model().findServerItem(1));
            tree().SelectItem(model().findServerItem(2));
            break;
        case Selection::TwoDevices:
            tree().SelectItem(model().findTreeItem(tree().GetRootItem(), 2, 17));
            tree().SelectItem(model().findTreeItem(tree().GetRootItem(), 2, 18));
            break;
        }
    }

    // The version is given as major, minor, revision: { 3, 6, 7 } is 3.6.7.
    static ConnectionEvent serverAt(std::uint16_t id, const char* serial, const char* name, const char* interface,
        std::array<std::uint8_t, 3> version)
    {
        ConnectionEvent event = server(id, kConnected, name, serial);
        event.interfaceName = interface;
        event.serverMajor = version[0];
        event.serverMinor = version[1];
        event.serverRevision = version[2];
        return event;
    }

    // Fills in the server's fields from the connection id: 1 gives SER-A, alpha and eth0, any
    // other id gives SER-B, beta and en1. A test with a third server has to overwrite what it
    // needs, as selectDevice does with the serial.
    static DeviceEvent deviceAt(std::uint16_t id, std::uint32_t address, std::uint16_t vendor, std::uint16_t product,
        const char* serial, std::uint8_t state)
    {
        DeviceEvent event;
        event.connectionId = id;
        event.address = address;
        event.idVendor = vendor;
        event.idProduct = product;
        event.deviceSerial = serial;
        event.state = state;
        event.product = "Widget";
        event.numConfigurations = 1;
        event.serverSerial = id == 1 ? "SER-A" : "SER-B";
        event.serverName = id == 1 ? "alpha" : "beta";
        event.serverInterfaceName = id == 1 ? "eth0" : "en1";
        return event;
    }

    // Chooses the menu item as its menu does.
    void choose(const char* item)
    {
        // XRCID turns the resource name into the numeric id the menu item has, so the frame gets
        // the same id without a menu being opened.
        wxCommandEvent command(wxEVT_MENU, XRCID(item));
        command.SetEventObject(&frame());
        frame().ProcessWindowEvent(command);
    }

    // Lets what was posted arrive, and a little longer for anything that
    // should not.
    void quietSpell()
    {
        // The condition becomes true only when the 300 ms are over, so events are handled for the
        // whole spell. The result is dropped, since it says nothing about what arrived.
        const auto until = std::chrono::steady_clock::now() + kQuietSpell;
        (void)pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    }
};

// Leaves the device fields at their defaults. As whole payloads are compared, a server request
// that carried an address or a product would fail.
ToggleAutoUsePayload serverToggle(const char* serial, const char* name, const char* interface)
{
    ToggleAutoUsePayload toggle;
    toggle.serverSerial = serial;
    toggle.serverName = name;
    toggle.serverInterfaceName = interface;
    return toggle;
}

// Describes a device of the second server as select posts it: connection 2 and state 1. Only
// address, vendor and product tell its two devices apart.
ToggleAutoUsePayload deviceToggle(std::uint32_t address, std::uint16_t vendor, std::uint16_t product)
{
    ToggleAutoUsePayload toggle = serverToggle("SER-B", "beta", "en1");
    toggle.idProduct = product;
    toggle.idVendor = vendor;
    toggle.address = address;
    toggle.connectionId = 2;
    toggle.state = 1;
    return toggle;
}

// One command with the requests expected of it, in order. Entry n of toggles is the payload of
// entry n of posted; toggles stays empty where only the ids are checked, and may not be longer
// than posted.
struct PostRow {
    std::string name;
    const char* item;
    Selection selection = Selection::Root;
    std::vector<BusEventId> posted;
    std::vector<ToggleAutoUsePayload> toggles {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const PostRow& row, std::ostream* out)
{
    *out << row.name;
}

class MenuCommandPostTest : public MenuCommandsTest, public ::testing::WithParamInterface<PostRow> { };

// Compares the complete list of posted ids, so a missing, repeated or foreign request fails as
// much as a wrong one.
TEST_P(MenuCommandPostTest, postsItsRequestOncePerSelectedItem)
{
    const PostRow& row = GetParam();
    select(row.selection);
    // The about box and anything else that opens is closed at once.
    ModalAnswerer closer([](wxDialog&) { return wxID_CANCEL; });
    // Listens for every command id and not just the expected one, so a command that also posts
    // another one's request is caught.
    BusSpy spy(kCommandIds);
    choose(row.item);
    // A fixed wait instead of waiting for a count: some rows expect nothing, and a surplus request
    // could come after the expected ones.
    quietSpell();
    EXPECT_EQ(spy.ids(), row.posted);
    for (std::size_t n = 0; n < row.toggles.size(); ++n) {
        // The index counts among requests of one id. It equals the position in posted because each
        // row with toggles expects the same id throughout.
        const auto toggle = spy.payload<ToggleAutoUsePayload>(row.posted.at(n), n);
        ASSERT_TRUE(toggle.has_value()) << n;
        EXPECT_EQ(*toggle, row.toggles[n]) << n;
    }
}

// Commands that do not depend on a selection run with the root selected, which is the row's
// default. With two items selected, two requests are expected in the order of selection:
// TwoServers gives SER-A, then SER-B. A selection of the wrong kind must give none. The last
// argument names each case, and GoogleTest takes only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Items, MenuCommandPostTest,
    ::testing::Values(PostRow { .name = "AutoFind", .item = "autoFindMenuItem", .posted = { BUS_TOGGLE_AUTO_FIND } },
        PostRow { .name = "Service", .item = "installUninstallServiceMenuItem", .posted = { BUS_INSTALL_SERVICE } },
        PostRow { .name = "AutoUseAll", .item = "autoShareAllMenuItem", .posted = { BUS_TOGGLE_AUTO_USE_ALL } },
        PostRow { .name = "SystemMessages", .item = "systemMessagesMenuItem", .posted = { BUS_SHOW_LOG_VIEWER } },
        PostRow { .name = "About", .item = "aboutMenuItem", .posted = { BUS_SHOW_ABOUT_DIALOG } },
        PostRow { .name = "AutoUseServerPerServerWithoutDeviceFields",
            .item = "autoShareServerMenuItem",
            .selection = Selection::TwoServers,
            .posted = { BUS_TOGGLE_AUTO_USE_HUB, BUS_TOGGLE_AUTO_USE_HUB },
            .toggles = { serverToggle("SER-A", "alpha", "eth0"), serverToggle("SER-B", "beta", "en1") } },
        PostRow { .name = "AutoUseServerOnTheRootPostsNothing",
            .item = "autoShareServerMenuItem",
            .selection = Selection::Root,
            .posted = {} },
        PostRow { .name = "AutoUseDevicePerDevice",
            .item = "autoShareDeviceMenuItem",
            .selection = Selection::TwoDevices,
            .posted = { BUS_TOGGLE_AUTO_USE_DEVICE, BUS_TOGGLE_AUTO_USE_DEVICE },
            .toggles = { deviceToggle(17, 0x0781, 0x5567), deviceToggle(18, 0x046d, 0xc52b) } },
        PostRow { .name = "AutoUsePortPerDevice",
            .item = "autoSharePortMenuItem",
            .selection = Selection::TwoDevices,
            .posted = { BUS_TOGGLE_AUTO_USE_PORT, BUS_TOGGLE_AUTO_USE_PORT },
            .toggles = { deviceToggle(17, 0x0781, 0x5567), deviceToggle(18, 0x046d, 0xc52b) } },
        PostRow { .name = "AutoUseDevicePortPerDevice",
            .item = "autoShareDevicePortMenuItem",
            .selection = Selection::TwoDevices,
            .posted = { BUS_TOGGLE_AUTO_USE_DEVICE_PORT, BUS_TOGGLE_AUTO_USE_DEVICE_PORT },
            .toggles = { deviceToggle(17, 0x0781, 0x5567), deviceToggle(18, 0x046d, 0xc52b) } },
        PostRow { .name = "DeviceTogglesOnServersPostNothing",
            .item = "autoShareDeviceMenuItem",
            .selection = Selection::TwoServers,
            .posted = {} }),
    [](const ::testing::TestParamInfo<PostRow>& info) { return info.param.name; });

TEST_F(MenuCommandsTest, exitAsksToQuitWithTheQuestionFirst)
{
    BusSpy spy { BUS_APP_EXIT_REQUEST };
    choose("exitMenuItem");
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_APP_EXIT_REQUEST) == 1; }));
    // The payload can be read without a check because the wait above has already seen exactly one
    // request.
    EXPECT_EQ(spy.payload<AppExitRequestPayload>(BUS_APP_EXIT_REQUEST)->confirm, 1);
}

TEST_F(MenuCommandsTest, showHubsFlipsTheFocusedServersKey)
{
    select(Selection::Root);
    // Focus and selection are set apart on purpose: the root is selected and server 2 has the
    // focus, so the result shows which of the two the command follows.
    tree().SetFocusedItem(model().findServerItem(2));
    BusSpy spy { BUS_TOGGLE_SHOW_HUBS };
    choose("showHubsMenuItem");
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_TOGGLE_SHOW_HUBS) == 1; }));
    // The request carries the connection id, while the configuration key ends in the server's
    // serial.
    EXPECT_EQ(spy.seen().front().integer, 2);
    // The default is false, so only a stored true can pass.
    EXPECT_TRUE(application.configReadBool("/General/ShowHubs.SER-B", false));
}

// A setting that a menu item turns over. The key has to read as false at the start, because the
// test expects the first choice to make it true.
struct FlipRow {
    std::string name;
    const char* item;
    const char* key;
    std::function<bool(MainFrame&)> frameSays = nullptr; // what the frame shows of the value, if anything
};

void PrintTo(const FlipRow& row, std::ostream* out)
{
    *out << row.name;
}

class MenuCommandFlipTest : public MenuCommandsTest, public ::testing::WithParamInterface<FlipRow> { };

// Chooses the item twice and expects true, then false. Each choice must write to the configuration
// exactly once and leave the frame's other styles alone.
TEST_P(MenuCommandFlipTest, eachChoiceWritesTheKeyAndTwoRestoreIt)
{
    const FlipRow& row = GetParam();
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    // All style bits except stay-on-top, which one of the rows changes deliberately.
    const long otherStyle = frame().GetWindowStyleFlag() & ~static_cast<long>(wxSTAY_ON_TOP);
    for (const bool expected : { true, false }) {
        SCOPED_TRACE(expected);
        const std::size_t writes = application.writeCount();
        choose(row.item);
        EXPECT_EQ(application.writeCount(), writes + 1);
        // The default is the opposite of the expected value, so a missing key fails in both
        // rounds: when true is expected, an absent key reads as false.
        EXPECT_EQ(application.configReadBool(row.key, !expected), expected);
        // An empty function counts as false, so rows without a visible effect skip this check.
        if (row.frameSays) {
            EXPECT_EQ(row.frameSays(frame()), expected);
        }
        // The dock icon row is left out: for that command the other style bits are not required to
        // stay the same.
        if (std::string(row.item) != "showMacOSDockIconMenuItem") {
            EXPECT_EQ(frame().GetWindowStyleFlag() & ~static_cast<long>(wxSTAY_ON_TOP), otherStyle);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, MenuCommandFlipTest,
    ::testing::Values(
        FlipRow { .name = "StartMinimized", .item = "autoMinimizeMenuItem", .key = "/General/AutoMinimize" },
        FlipRow { .name = "AlwaysOnTop",
            .item = "alwaysOnTopMenuItem",
            .key = "/General/AlwaysOnTop",
            .frameSays = [](MainFrame& frame) { return (frame.GetWindowStyleFlag() & wxSTAY_ON_TOP) != 0; } },
        FlipRow { .name = "DockIcon",
            .item = "showMacOSDockIconMenuItem",
            .key = "/General/ShowMacOSDockIcon",
            .frameSays = [](MainFrame& frame) { return ActivationPolicy::isListedInTaskbar(frame); } }),
    [](const ::testing::TestParamInfo<FlipRow>& info) { return info.param.name; });

// Goes one step beyond the style flag: the mark is read from the X window itself, so the test
// needs a window manager that sets it.
TEST_F(MenuCommandsTest, alwaysOnTopIsCarriedOutByTheWindowManagerAtOnce)
{
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    // Makes sure the mark is absent to begin with; otherwise the first wait would succeed without
    // the command having done anything.
    ASSERT_FALSE(isKeptAbove(frame()));
    choose("alwaysOnTopMenuItem");
    // Polled because the change is carried out by another process, some time after the command has
    // returned.
    EXPECT_TRUE(pumpUntil([&] { return isKeptAbove(frame()); }));
    choose("alwaysOnTopMenuItem");
    EXPECT_TRUE(pumpUntil([&] { return !isKeptAbove(frame()); }));
}

// ---------------------------------------------------------------------------
// Custom event.

TEST_F(MenuCommandsTest, aCustomEventIsAskedPerDeviceAndACancelledPromptSkipsOnlyItsDevice)
{
    // Devices 17 and 18 are both selected, so two prompts are expected, in that order.
    select(Selection::TwoDevices);
    std::vector<std::string> messages;
    int prompts = 0;
    // The counter is compared before it is raised: the first prompt sees 0 and is cancelled, the
    // second sees 1 and gets the text.
    ModalAnswerer answerer([&](wxDialog& dialog) {
        messages.push_back(labelsOf(dialog));
        if (prompts++ == 0)
            return wxID_CANCEL;
        EXPECT_TRUE(ModalAnswerer::typeInto(dialog, "reset-port"));
        return wxID_OK;
    });
    BusSpy spy { BUS_CUSTOM_EVENT };
    choose("deviceCustomEventHandlerMenuItem");
    // Waits the full spell instead of stopping at the first request, so one posted for the
    // cancelled device would be counted too.
    quietSpell();
    EXPECT_EQ(answerer.titles(), (std::vector<std::string> { "Quorvane Client", "Quorvane Client" }));
    EXPECT_EQ(messages,
        (std::vector<std::string> { "Please enter a custom event for this device",
            "Please enter a custom event for this device" }));
    ASSERT_EQ(spy.count(BUS_CUSTOM_EVENT), 1u);
    const auto posted = spy.payload<AddressConnIdStringPayload>(BUS_CUSTOM_EVENT);
    ASSERT_TRUE(posted.has_value());
    // Address 18 is the second device: cancelling the prompt for 17 neither ended the command nor
    // shifted the text to the wrong device.
    EXPECT_EQ(posted->address, 18u);
    EXPECT_EQ(posted->connectionId, 2);
    EXPECT_EQ(posted->string, "reset-port");
}

TEST_F(MenuCommandsTest, anEmptyCustomEventIsPassedOnAsTyped)
{
    select(Selection::TwoDevices);
    // Takes one of the two devices out of the selection again, which leaves 17 and therefore a
    // single prompt.
    tree().UnselectItem(model().findTreeItem(tree().GetRootItem(), 2, 18));
    ModalAnswerer answerer([](wxDialog&) { return wxID_OK; });
    BusSpy spy { BUS_CUSTOM_EVENT };
    choose("deviceCustomEventHandlerMenuItem");
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CUSTOM_EVENT) == 1; }));
    // OK with nothing typed still posts, with an empty string; only Cancel holds the request back.
    EXPECT_EQ(spy.payload<AddressConnIdStringPayload>(BUS_CUSTOM_EVENT)->string, "");
}

// ---------------------------------------------------------------------------
// Ignore.

// What the ignore question looked like.
struct Question {
    std::string message;
    long style = 0;
    std::string yes;
    std::string no;
    std::string cancel;
    // Kept only to be compared with the main frame; the record does not own it.
    wxWindow* parent = nullptr;
};

// One way the question can go: the server's version and the device's serial decide how many
// buttons it has, and answer is the id of the button pressed. The optional has three outcomes: no
// value for no request, false for a rule on vendor and product, true for a rule on the serial as
// well.
struct IgnoreRow {
    std::string name;
    std::array<std::uint8_t, 3> version;
    const char* serial;
    int answer;
    bool threeButtons;
    std::optional<bool> qualifyBySerial; // none: nothing posted
};

void PrintTo(const IgnoreRow& row, std::ostream* out)
{
    *out << row.name;
}

class IgnoreTest : public MenuCommandsTest, public ::testing::WithParamInterface<IgnoreRow> {
protected:
    void SetUp() override
    {
        MenuCommandsTest::SetUp();
        // After the controller, so that it sees the message before the
        // main window shows it and keeps it.
        spy = std::make_unique<BusSpy>(std::initializer_list<BusEventId> { BUS_IGNORE_DEVICE, BUS_DISPLAY_SINGLE_MESSAGE_BOX });
    }

    void TearDown() override
    {
        // The spy goes before the base class takes the controller down, the reverse of SetUp.
        spy.reset();
        MenuCommandsTest::TearDown();
    }

    // One device of a server of that version, selected alone.
    void selectDevice(std::array<std::uint8_t, 3> version, const char* serial, std::uint8_t state = 1)
    {
        post(serverAt(3, "SER-C", "gamma", "eth0", version));
        DeviceEvent device = deviceAt(3, 40, 0x0781, 0x5567, serial, state);
        // deviceAt gives SER-B to every id but 1, so the serial has to be set to the one of server
        // 3.
        device.serverSerial = "SER-C";
        post(device);
        tree().UnselectAll();
        tree().SelectItem(model().findTreeItem(tree().GetRootItem(), 3, 40));
    }

    // Chooses Ignore and answers its question with the button.
    std::vector<Question> ignoreAnswering(int button)
    {
        std::vector<Question> questions;
        // The return type is spelled out because one path returns an int and the other an
        // enumerator, from which the compiler could not deduce a single type.
        ModalAnswerer answerer([&](wxDialog& dialog) -> int {
            auto* box = dynamic_cast<wxMessageDialog*>(&dialog);
            if (!box) {
                // ADD_FAILURE, because the fatal assertions return without a value and would not
                // compile in a lambda that returns int. Cancelling then closes the unexpected
                // dialog, so the test does not hang on it.
                ADD_FAILURE() << "not a message box: " << dialog.GetTitle();
                return wxID_CANCEL;
            }
            // Everything is read while the dialog is still open; the texts are stored as strings
            // of their own and stay valid after it closes.
            questions.push_back({ box->GetMessage().utf8_string(), box->GetMessageDialogStyle(),
                box->GetYesLabel().utf8_string(), box->GetNoLabel().utf8_string(),
                box->GetCancelLabel().utf8_string(), dialog.GetParent() });
            EXPECT_EQ(dialog.GetTitle(), "Quorvane Client");
            return button;
        });
        choose("ignoreDeviceMenuItem");
        // Allows time for a request that should not come, and for a message box that opens only
        // when a posted message is handled. The answerer is still in place for it.
        quietSpell();
        return questions;
    }

    std::unique_ptr<BusSpy> spy;
};

// Checks first how the question looks, then what the answer posts. The wording and the number of
// buttons must fit the row, exactly one question may appear, and the message for a device in use
// must not be sent.
TEST_P(IgnoreTest, asksAsTheServerAndTheSerialAllowAndPostsTheRuleAnswered)
{
    const IgnoreRow& row = GetParam();
    selectDevice(row.version, row.serial);
    const std::vector<Question> questions = ignoreAnswering(row.answer);
    ASSERT_EQ(questions.size(), 1u);
    const Question& question = questions.front();
    EXPECT_EQ(question.parent, &frame());
    EXPECT_TRUE(question.style & wxICON_QUESTION);
    EXPECT_TRUE(question.style & wxYES_NO);
    if (row.threeButtons) {
        EXPECT_EQ(question.message,
            "Ignore all devices with VendorId/ProductId of 0x0781/0x5567?\n\nOR\n\nJust this device (qualified by "
            "serial AA11)?");
        EXPECT_TRUE(question.style & wxCANCEL);
        // Cancel is the default button, so pressing Enter by accident creates no rule.
        EXPECT_TRUE(question.style & wxCANCEL_DEFAULT);
        EXPECT_EQ(question.yes, "All");
        EXPECT_EQ(question.no, "Just This");
        EXPECT_EQ(question.cancel, "Cancel");
    } else {
        EXPECT_EQ(question.message, "Ignore all devices with VendorId/ProductId of 0x0781/0x5567 on this server?");
        EXPECT_FALSE(question.style & wxCANCEL);
    }
    EXPECT_EQ(spy->count(BUS_DISPLAY_SINGLE_MESSAGE_BOX), 0u);
    // Rows without a value are those answered with No on two buttons or Cancel on three; the test
    // ends here once nothing was posted.
    if (!row.qualifyBySerial) {
        EXPECT_EQ(spy->count(BUS_IGNORE_DEVICE), 0u);
        return;
    }
    ASSERT_EQ(spy->count(BUS_IGNORE_DEVICE), 1u);
    IgnoreDevicePayload expected;
    expected.idVendor = 0x0781;
    expected.idProduct = 0x5567;
    expected.connectionId = 3;
    // The serial is expected even when the rule is not qualified by it: an older server answered
    // with Yes gets AA11 together with false.
    expected.deviceSerial = row.serial;
    expected.qualifyBySerial = *row.qualifyBySerial;
    EXPECT_EQ(*spy->payload<IgnoreDevicePayload>(BUS_IGNORE_DEVICE), expected);
}

// "Just This" needs both a serial and a server of at least 3.6.7: 3.6.6 with a serial gets two
// buttons, and so does 3.6.7 without one. The 4.0.0 row shows that the version is compared as a
// whole, since its minor number and revision are lower than 6 and 7 and it still gets three.
INSTANTIATE_TEST_SUITE_P(Answers, IgnoreTest,
    ::testing::Values(
        IgnoreRow { "OlderServerWithSerialYes", { 3, 6, 6 }, "AA11", wxID_YES, false, false },
        IgnoreRow { "OlderServerWithSerialNo", { 3, 6, 6 }, "AA11", wxID_NO, false, std::nullopt },
        IgnoreRow { "NewServerWithoutSerialYes", { 3, 6, 7 }, "", wxID_YES, false, false },
        IgnoreRow { "NewServerWithSerialAll", { 3, 6, 7 }, "AA11", wxID_YES, true, false },
        IgnoreRow { "NewServerWithSerialJustThis", { 3, 6, 7 }, "AA11", wxID_NO, true, true },
        IgnoreRow { "NewServerWithSerialCancel", { 3, 6, 7 }, "AA11", wxID_CANCEL, true, std::nullopt },
        IgnoreRow { "LaterMajorVersionWithSerialJustThis", { 4, 0, 0 }, "AA11", wxID_NO, true, true }),
    [](const ::testing::TestParamInfo<IgnoreRow>& info) { return info.param.name; });

TEST_F(IgnoreTest, aDeviceInUseGetsOnlyTheMessage)
{
    // The bound flag on top of the attached one is what marks the device as in use.
    selectDevice({ 3, 6, 7 }, "AA11", DeviceEvent::kStateAttached | DeviceEvent::kStateBound);
    // The message box the main window opens for the message is closed.
    const std::vector<Question> questions = ignoreAnswering(wxID_OK);
    // The one box recorded here is the message and not the question; the helper records each
    // message box it answers.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions.front().message, "Please stop using the device before ignoring it");
    EXPECT_EQ(spy->count(BUS_IGNORE_DEVICE), 0u);
    ASSERT_EQ(spy->count(BUS_DISPLAY_SINGLE_MESSAGE_BOX), 1u);
    const auto message = spy->payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    EXPECT_EQ(message->message, "Please stop using the device before ignoring it");
    // 516 is 0x200 + 4, the error icon with an OK button.
    EXPECT_EQ(message->style, 516);
}

} // namespace
