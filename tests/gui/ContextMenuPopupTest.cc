// The context menus really popped up, under a window manager that gives
// the main window the focus: opened by the mouse's right button, by
// Shift+F10 and by the menu key, worked and closed with the keyboard, all
// through the toolkit's UI action simulator.

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "Bus.h"
#include "BusBindings.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "FakeServerConnection.h"
#include "MainFrame.h"
#include "MenuDump.h"
#include "MessageType.h"
#include "SendToGadgetPayload.h"
#include "QVTreeCtrl.h"

namespace {

using namespace std::chrono_literals;

// A click can come too early to activate the frame, so clickInto() repeats it, waiting up to
// kClickAnswer after each: about ten seconds at worst.
constexpr int kClickAttempts = 10;
constexpr auto kClickAnswer = 1s;

// Watches one menu while it is popped up: runs the test's action when it
// opens, inside the pop-up's own event loop, and notes what it saw.
class PopupWatcher : public wxEvtHandler {
public:
    // Keeps a reference to the menu, which the destructor uses to unbind, so the menu has to
    // outlive its watcher.
    explicit PopupWatcher(wxMenu& menu)
        : menu_(menu)
    {
        menu_.Bind(wxEVT_MENU_OPEN, &PopupWatcher::onOpen, this);
        menu_.Bind(wxEVT_MENU_CLOSE, &PopupWatcher::onClose, this);
    }
    ~PopupWatcher() override
    {
        menu_.Unbind(wxEVT_MENU_OPEN, &PopupWatcher::onOpen, this);
        menu_.Unbind(wxEVT_MENU_CLOSE, &PopupWatcher::onClose, this);
    }
    // The bindings hold this object's address, so it must neither be copied nor moved.
    PopupWatcher(const PopupWatcher&) = delete;
    PopupWatcher& operator=(const PopupWatcher&) = delete;
    PopupWatcher(PopupWatcher&&) = delete;
    PopupWatcher& operator=(PopupWatcher&&) = delete;

    std::function<void()> whenOpen;
    bool open = false;
    int opened = 0;
    int closed = 0;
    std::string shown; // the menu as it was when it opened

private:
    void onOpen(wxMenuEvent& event)
    {
        // Skipped so that other handlers of the event still run.
        event.Skip();
        // An event that names another menu, such as a submenu, is not counted as an opening of
        // this one.
        if (event.GetMenu() != &menu_)
            return;
        // The state and the dump are recorded before the action runs, so the action can already
        // rely on them.
        open = true;
        ++opened;
        shown = dumpMenu(menu_);
        if (whenOpen)
            whenOpen();
    }
    void onClose(wxMenuEvent& event)
    {
        event.Skip();
        // Looser than the test in onOpen(): a close event that names no menu counts too, and one
        // that names a different menu is passed over.
        if (event.GetMenu() && event.GetMenu() != &menu_)
            return;
        open = false;
        ++closed;
    }

    wxMenu& menu_;
};

class ContextMenuPopupTest : public DeviceTreeFixture {
protected:
    // A filled tree in the shown, active frame, the focus in the tree.
    void showFilledTree()
    {
        application.set("/General/MainFrameHeight", "400");
        makeAndStartController();
        // Version 4.6.2 makes this the old server whose menu leaves out Show Hubs while it is
        // open.
        ConnectionEvent old = server(3, kConnected, "old", "SER-3");
        old.serverMajor = 4;
        old.serverMinor = 6;
        old.serverRevision = 2;
        post(old);
        // Carries the connection id and serial of the server posted just before, which is the item
        // it belongs under in the tree.
        DeviceEvent disk;
        disk.connectionId = 3;
        disk.serverSerial = "SER-3";
        disk.address = 17;
        disk.product = "Flash Disk";
        disk.state = DeviceEvent::kStateAttached;
        disk.numConfigurations = 1;
        disk.firstInterfaceClass = 8;
        disk.idVendor = 0x0781;
        disk.idProduct = 0x5567;
        post(disk);
        tree().ExpandAll();
        // The click is there to activate the frame; the focus is then set explicitly, so it does
        // not depend on what the click hit.
        ASSERT_TRUE(clickInto(tree()));
        tree().SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &tree(); }));
    }

    bool clickInto(wxWindow& window)
    {
        auto& top = *static_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&window));
        // The client area's origin differs from the window's corner once the window manager has
        // put its decorations on. Clicking earlier could miss, as the window may still move.
        if (!pumpUntil([&] {
                return window.IsShownOnScreen() && top.ClientToScreen(wxPoint(0, 0)) != top.GetScreenPosition();
            }))
            return false;
        for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
            // Measured anew for each attempt. The click goes to the middle of the width, 4 pixels
            // above the bottom edge: with left 100, width 300 and bottom 499 it lands on (250,
            // 495).
            const wxRect rect = window.GetScreenRect();
            if (!simulator.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetBottom() - 4)
                || !simulator.MouseClick())
                return false;
            // Success is the frame becoming active, not the click having been sent.
            if (pumpUntil([&] { return top.IsActive(); }, kClickAnswer))
                return true;
        }
        return false;
    }

    // The mouse's right button on the item's label.
    bool rightClick(const wxTreeItemId& item)
    {
        wxRect rect;
        // The last argument asks for the label's rectangle instead of the whole row, and the call
        // fails for an item that is not visible. The rectangle is relative to the tree, hence the
        // conversion to screen coordinates.
        if (!tree().GetBoundingRect(item, rect, true))
            return false;
        const wxPoint centre = tree().ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
        return simulator.MouseMove(centre) && simulator.MouseClick(wxMOUSE_BTN_RIGHT);
    }

    wxTreeItemId deviceItem() const { return model().findTreeItem(tree().GetRootItem(), 3, 17); }

    wxUIActionSimulator simulator;
};

// Calls back on each bus event of the id; by default an id that nothing
// else in the program binds.
class BusProbe : public wxEvtHandler {
public:
    explicit BusProbe(std::function<void()> handled, BusEventId id = BUS_CLIPBOARD_CHANGED)
        : handled_(std::move(handled))
    {
        bindings_.bind(id, &BusProbe::handle, this);
    }

private:
    void handle(wxThreadEvent& event)
    {
        // The program's own handlers of the id must get the event as well, which the gadget test
        // depends on.
        event.Skip();
        handled_();
    }

    std::function<void()> handled_;
    // Declared after the callback and therefore destroyed before it.
    BusBindings bindings_;
};

TEST_F(ContextMenuPopupTest, rightClickOpensTheDeviceMenuAndEscapeClosesIt)
{
    showFilledTree();
    PopupWatcher watcher(*controller->deviceMenu());
    // Set before the click because it runs inside the pop-up's own loop, where something has to
    // close the menu for the test to go on.
    watcher.whenOpen = [&] { EXPECT_TRUE(simulator.Char(WXK_ESCAPE)); };
    ASSERT_TRUE(rightClick(deviceItem()));
    ASSERT_TRUE(pumpUntil([&] { return watcher.closed > 0; }));
    EXPECT_EQ(watcher.opened, 1);
    EXPECT_EQ(watcher.shown,
        "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\nAuto-Use Device/Port check\n---\n"
        "Ignore...\nCustom Event Handler...\n---\nDevice Properties\n");
    // The right click also has to select the item it opened the menu for.
    EXPECT_TRUE(tree().IsSelected(deviceItem()));
}

TEST_F(ContextMenuPopupTest, busEventPostedWhileTheMenuIsOpenIsHandledBeforeItCloses)
{
    showFilledTree();
    PopupWatcher watcher(*controller->deviceMenu());
    bool handledWhileOpen = false;
    // Escape is sent from the bus handler and not from whenOpen, so the menu's closing itself
    // hangs on the event being handled inside the pop-up's loop.
    BusProbe probe([&] {
        handledWhileOpen = watcher.open;
        EXPECT_TRUE(simulator.Char(WXK_ESCAPE));
    });
    watcher.whenOpen = [] { Bus::post(BUS_CLIPBOARD_CHANGED); };
    ASSERT_TRUE(rightClick(deviceItem()));
    ASSERT_TRUE(pumpUntil([&] { return watcher.closed > 0; }));
    EXPECT_TRUE(handledWhileOpen);
}

TEST_F(ContextMenuPopupTest, showHubsIsBackInPlaceAfterAnOldServersMenuCloses)
{
    showFilledTree();
    PopupWatcher watcher(*controller->serverMenu());
    watcher.whenOpen = [&] { EXPECT_TRUE(simulator.Char(WXK_ESCAPE)); };
    ASSERT_TRUE(rightClick(model().findServerItem(3)));
    ASSERT_TRUE(pumpUntil([&] { return watcher.closed > 0; }));
    EXPECT_EQ(watcher.shown, "Auto-Use all on this Server check\nReverse Clients...\n---\nServer Properties\n");
    // The same menu object is dumped again after the close: the item left out above must be back
    // between its two neighbours, not appended at the end.
    EXPECT_EQ(dumpMenu(*controller->serverMenu()),
        "Auto-Use all on this Server check\nShow Hubs check\nReverse Clients...\n---\nServer Properties\n");
}

TEST_F(ContextMenuPopupTest, arrowsAndReturnChooseAnItem)
{
    showFilledTree();
    PopupWatcher watcher(*controller->rootMenu());
    // Where the first Down lands depends on where the pointer left the
    // menu; any of its items will do.
    watcher.whenOpen = [&] {
        EXPECT_TRUE(simulator.Char(WXK_DOWN));
        EXPECT_TRUE(simulator.Char(WXK_RETURN));
    };
    int chosen = 0;
    auto onCommand = [&](wxCommandEvent& event) {
        // Counts commands that belong to the root menu's own items, so a command from elsewhere in
        // the frame does not pass for a choice.
        if (controller->rootMenu()->FindChildItem(event.GetId()))
            ++chosen;
        event.Skip();
    };
    frame().Bind(wxEVT_MENU, onCommand);
    ASSERT_TRUE(rightClick(tree().GetRootItem()));
    // Waits for both, so the test does not depend on whether the close or the command arrives
    // first.
    ASSERT_TRUE(pumpUntil([&] { return watcher.closed > 0 && chosen > 0; }));
    // The handler refers to a local counter, so it must be gone before the test returns. Unbind()
    // needs the same function object as Bind(), which is why the lambda has a name.
    frame().Unbind(wxEVT_MENU, onCommand);
    EXPECT_EQ(chosen, 1);
}

TEST_F(ContextMenuPopupTest, sendToArrivesFromTheServerWhileTheMenuIsOpenAndAChoiceReachesIt)
{
    // As the application does: a write to a closed stream is an error.
    std::signal(SIGPIPE, SIG_IGN);
    application.set("/General/MainFrameHeight", "400");
    makeAndStartController();
    FakeServerConnection link({ "server-serial=RACK-7", "server-version=5.0.0" });
    ASSERT_TRUE(link.open(*this, application, 12)) << "no connection to the stand-in server";
    ASSERT_TRUE(link.server().command("gadgets 5:Desk@10.0.0.2 9:Lab@10.0.0.9"));
    DeviceEvent disk;
    disk.connectionId = 12;
    disk.serverSerial = "RACK-7";
    disk.address = 17;
    disk.product = "Flash Disk";
    disk.state = DeviceEvent::kStateAttached;
    disk.numConfigurations = 1;
    disk.firstInterfaceClass = 8;
    post(disk);
    // Looked up directly because deviceItem() searches connection 3, while this server is
    // connection 12.
    const wxTreeItemId item = model().findTreeItem(tree().GetRootItem(), 12, 17);
    ASSERT_TRUE(item.IsOk());
    tree().ExpandAll();
    ASSERT_TRUE(clickInto(tree()));

    PopupWatcher watcher(*controller->deviceMenu());
    BusSpy spy { BUS_SEND_TO_GADGET };
    std::string whileOpen;
    bool answeredWhileOpen = false;
    // Runs once the controller has seen the answer too: the last item of
    // the open menu is then "Send to"; Up reaches it, Right opens it on
    // Desk, Down moves to Lab.
    BusProbe answered([&] {
        // The probe may be called before the controller's handler of the same event. Queuing the
        // work puts the dump and the keys after both, when the submenu is in place.
        wxTheApp->CallAfter([&] {
            answeredWhileOpen = watcher.open;
            whileOpen = dumpMenu(*controller->deviceMenu());
            for (const int key : { WXK_UP, WXK_RIGHT, WXK_DOWN, WXK_RETURN })
                EXPECT_TRUE(simulator.Char(key));
        });
    }, BUS_AVAILABLE_GADGETS);
    ASSERT_TRUE(rightClick(item));
    ASSERT_TRUE(pumpUntil([&] { return watcher.closed > 0 && spy.count(BUS_SEND_TO_GADGET) > 0; }));
    EXPECT_TRUE(answeredWhileOpen);
    EXPECT_EQ(whileOpen,
        "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\nAuto-Use Device/Port check\n---\n"
        "Ignore...\nCustom Event Handler...\n---\nDevice Properties\nSend to submenu\n  Desk at 10.0.0.2\n"
        "  Lab at 10.0.0.9\n");
    ASSERT_EQ(spy.count(BUS_SEND_TO_GADGET), 1U);
    const auto request = spy.payload<SendToGadgetPayload>(BUS_SEND_TO_GADGET);
    ASSERT_TRUE(request);
    // Target 9 is Lab, the second entry, so Down did move off Desk; 17 is the device and 12 the
    // connection it is on.
    EXPECT_EQ(request->targetConnectionId, 9U);
    EXPECT_EQ(request->address, 17U);
    EXPECT_EQ(request->myConnectionId, 12U);
    // The message still has to cross the loopback connection after the bus event, so its arrival
    // is waited for.
    ASSERT_TRUE(pumpUntil([&] { return link.received(MSG_SEND_TO_GADGET).size() == 1; }));
    const auto sent = link.received(MSG_SEND_TO_GADGET).front();
    EXPECT_EQ(sent.deviceAddress, 17U);
    // The target id as two bytes, low byte first: 9 becomes 9, 0.
    EXPECT_EQ(sent.payload, (std::vector<std::uint8_t> { 9, 0 }));
    // Gone with the menu's close.
    EXPECT_EQ(controller->deviceMenu()->FindChildItem(XRCID("sendToMenu")), nullptr);
}

// One keyboard way to open a context menu: the key with its modifiers, and the name the test gets.
struct KeyRow {
    const char* name;
    int key;
    int modifiers;
};

class ContextMenuKeyTest : public ContextMenuPopupTest, public ::testing::WithParamInterface<KeyRow> { };

TEST_P(ContextMenuKeyTest, opensTheFocusedItemsMenu)
{
    showFilledTree();
    // With the selection cleared and the focus alone on the device, the menu has to follow the
    // focused item.
    tree().UnselectAll();
    tree().SetFocusedItem(deviceItem());
    PopupWatcher watcher(*controller->deviceMenu());
    watcher.whenOpen = [&] { EXPECT_TRUE(simulator.Char(WXK_ESCAPE)); };
    ASSERT_TRUE(simulator.Char(GetParam().key, GetParam().modifiers));
    ASSERT_TRUE(pumpUntil([&] { return watcher.closed > 0; }));
    // Exactly one opening: a key press handled twice would pop the menu up again.
    EXPECT_EQ(watcher.opened, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, ContextMenuKeyTest,
    ::testing::Values(
        KeyRow { .name = "shiftF10", .key = WXK_F10, .modifiers = wxMOD_SHIFT },
        KeyRow { .name = "menuKey", .key = WXK_MENU, .modifiers = wxMOD_NONE }),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

} // namespace
