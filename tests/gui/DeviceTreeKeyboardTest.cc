// The main window's tree worked with the keyboard, under a window manager
// that gives it the focus: keys sent through the toolkit's UI action
// simulator reach the tree as a user's would.

#include <chrono>

#include <gtest/gtest.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "AddressConnIdStringPayload.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClickAttempts = 10;
constexpr auto kClickAnswer = 1s;
constexpr auto kKeyAnswer = 3s;

class DeviceTreeKeyboardTest : public DeviceTreeFixture {
protected:
    // A click into the window, as a user brings a window forward: the
    // window manager gives the focus to a window that a program maps by
    // itself only when a user asked for it.
    bool clickInto(wxWindow& window)
    {
        auto& top = *static_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&window));
        if (!pumpUntil([&] {
                return window.IsShownOnScreen() && top.ClientToScreen(wxPoint(0, 0)) != top.GetScreenPosition();
            }))
            return false;
        for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
            const wxRect rect = window.GetScreenRect();
            if (!simulator.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetBottom() - 4)
                || !simulator.MouseClick())
                return false;
            if (pumpUntil([&] { return top.IsActive(); }, kClickAnswer))
                return true;
        }
        return false;
    }

    // Servers a to e in the tree, the frame active and the focus in the
    // tree, the first server the current item.
    void showServersWithFocusInTheTree()
    {
        application.set("/General/MainFrameHeight", "400");
        makeAndStartController();
        int id = 1;
        for (const char* name : { "a", "b", "c", "d", "e" })
            post(server(static_cast<std::uint16_t>(id++), kConnected, name));
        ASSERT_TRUE(clickInto(tree()));
        tree().SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &tree(); }));
        tree().UnselectAll();
        tree().SelectItem(model().findServerItem(1));
        tree().SetFocusedItem(model().findServerItem(1));
    }

    // The labels of the selected items, in tree order.
    std::string selectedLabels() const
    {
        std::string labels;
        addSelected(tree().GetRootItem(), labels);
        return labels;
    }

    void addSelected(const wxTreeItemId& item, std::string& labels) const
    {
        if (tree().IsSelected(item))
            labels += tree().GetItemText(item).utf8_string() + ";";
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree().GetFirstChild(item, cookie); child.IsOk();
             child = tree().GetNextChild(item, cookie))
            addSelected(child, labels);
    }

    // Clicks the middle of the item's label with the modifier held.
    bool clickItem(const wxTreeItemId& item, int modifier)
    {
        wxRect rect;
        if (!tree().GetBoundingRect(item, rect, true))
            return false;
        const wxPoint centre = tree().ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
        return simulator.MouseMove(centre) && simulator.KeyDown(modifier == wxMOD_CONTROL ? WXK_CONTROL : WXK_SHIFT)
            && simulator.MouseClick() && simulator.KeyUp(modifier == wxMOD_CONTROL ? WXK_CONTROL : WXK_SHIFT);
    }

    bool press(int key, int modifiers, const std::string& selected)
    {
        if (!simulator.Char(key, modifiers))
            return false;
        return pumpUntil([&] { return selectedLabels() == selected; }, 2s);
    }

    wxUIActionSimulator simulator;
};

TEST_F(DeviceTreeKeyboardTest, arrowsHomeEndAndShiftMoveAndExtendTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(showServersWithFocusInTheTree());
    ASSERT_EQ(selectedLabels(), "a;");
    EXPECT_TRUE(press(WXK_DOWN, wxMOD_NONE, "b;")) << selectedLabels();
    EXPECT_TRUE(press(WXK_END, wxMOD_NONE, "e;")) << selectedLabels();
    EXPECT_TRUE(press(WXK_UP, wxMOD_NONE, "d;")) << selectedLabels();
    EXPECT_TRUE(press(WXK_UP, wxMOD_SHIFT, "c;d;")) << selectedLabels();
    EXPECT_TRUE(press(WXK_HOME, wxMOD_NONE, "USB Servers;")) << selectedLabels();
}

TEST_F(DeviceTreeKeyboardTest, ctrlAndShiftWithAClickAddToTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(showServersWithFocusInTheTree());
    ASSERT_TRUE(clickItem(model().findServerItem(3), wxMOD_CONTROL));
    EXPECT_TRUE(pumpUntil([&] { return selectedLabels() == "a;c;"; }, 2s)) << selectedLabels();
    ASSERT_TRUE(clickItem(model().findServerItem(5), wxMOD_SHIFT));
    EXPECT_TRUE(pumpUntil([&] { return selectedLabels() == "a;c;d;e;"; }, 2s)) << selectedLabels();
}

// Shift+F9 on the current item: forgets that device's saved password.
struct ForgetRow {
    std::string name;
    // Which item is current: "none", "server" or "device".
    std::string current = "device";
    std::uint32_t address = 1;
    // "/General/PresavedPasswords"; absent when empty.
    std::string stored = "";
    bool byName = false;
    bool byInterface = false;
    bool forgets = false;
};

void PrintTo(const ForgetRow& row, std::ostream* out)
{
    *out << row.name;
}

class ForgetDevicePasswordTest : public DeviceTreeKeyboardTest, public ::testing::WithParamInterface<ForgetRow> { };

TEST_P(ForgetDevicePasswordTest, shiftF9ForgetsOnlyAWholeEntryOfTheCurrentDevice)
{
    const ForgetRow& row = GetParam();
    if (!row.stored.empty())
        application.set("/General/PresavedPasswords", wxString::FromUTF8(row.stored));
    application.qualifyByName = row.byName;
    application.qualifyByInterface = row.byInterface;
    ASSERT_NO_FATAL_FAILURE(showServersWithFocusInTheTree());
    DeviceEvent device;
    device.connectionId = 1;
    device.address = row.address;
    device.state = DeviceEvent::kStateAttached;
    device.product = "Dongle";
    device.serverSerial = "SER1";
    device.serverName = "alpha";
    device.serverInterfaceName = "en0";
    device.numConfigurations = 1;
    post(device);
    const wxTreeItemId deviceItem = model().findDeviceItemByAddress(model().findServerItem(1), row.address);
    ASSERT_TRUE(deviceItem.IsOk());
    tree().UnselectAll();
    if (row.current == "none")
        tree().ClearFocusedItem();
    else
        tree().SetFocusedItem(row.current == "server" ? model().findServerItem(1) : deviceItem);

    // The message the window shows is answered as the user would.
    ModalAnswerer answerer([](wxDialog&) { return wxID_OK; });
    BusSpy spy({ BUS_UPDATE_PRESAVED_PASSWORD, BUS_DISPLAY_SINGLE_MESSAGE_BOX });
    ASSERT_TRUE(simulator.Char(WXK_F9, wxMOD_SHIFT));
    // On a loaded display a key sent while the window manager still
    // settles the focus can be lost; a second press goes only when the
    // first brought nothing at all.
    if (row.forgets && !pumpUntil([&] { return !spy.seen().empty(); }, kKeyAnswer)) {
        ASSERT_TRUE(simulator.Char(WXK_F9, wxMOD_SHIFT));
    }
    if (!row.forgets) {
        pumpFor(300ms);
        EXPECT_TRUE(spy.seen().empty());
        return;
    }
    // Should the first press only have been late, both act: the same pair
    // twice, which says the same.
    ASSERT_TRUE(pumpUntil([&] { return spy.seen().size() >= 2; }));
    const std::vector<BusEventId> ids = spy.ids();
    EXPECT_EQ(std::vector<BusEventId>(ids.begin(), ids.begin() + 2),
        (std::vector<BusEventId> { BUS_UPDATE_PRESAVED_PASSWORD, BUS_DISPLAY_SINGLE_MESSAGE_BOX }));
    const auto forget = spy.payload<AddressConnIdStringPayload>(BUS_UPDATE_PRESAVED_PASSWORD);
    ASSERT_TRUE(forget.has_value());
    EXPECT_EQ(forget->address, row.address);
    EXPECT_EQ(forget->connectionId, 1);
    EXPECT_TRUE(forget->string.empty());
    const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->message, "Cleared the locally saved password for this device");
    EXPECT_EQ(box->style, 2052);
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgetDevicePasswordTest,
    ::testing::Values(ForgetRow { .name = "NoCurrentItem", .current = "none", .stored = "SER1.1,pw" },
        ForgetRow { .name = "ServerItem", .current = "server", .stored = "SER1.1,pw" },
        ForgetRow { .name = "NoSavedPasswords" },
        ForgetRow { .name = "ExactEntry", .stored = "OTHER.1,x,SER1.1,pw", .forgets = true },
        ForgetRow { .name = "OnlyDevice12SavedForDevice1", .stored = "SER1.12,pw" },
        ForgetRow { .name = "Device12ItselfIsFound", .address = 12, .stored = "SER1.1,x,SER1.12,pw", .forgets = true },
        ForgetRow { .name = "QualifiedByName", .stored = "alpha.1,pw", .byName = true, .forgets = true },
        ForgetRow { .name = "SerialDoesNotCountWhenQualifiedByName", .stored = "SER1.1,pw", .byName = true },
        ForgetRow { .name = "QualifiedByInterface", .stored = "SER1|en0.1,pw", .byInterface = true, .forgets = true },
        ForgetRow { .name = "UnqualifiedEntryWithInterface", .stored = "SER1.1,pw", .byInterface = true }),
    [](const ::testing::TestParamInfo<ForgetRow>& info) { return info.param.name; });

} // namespace
