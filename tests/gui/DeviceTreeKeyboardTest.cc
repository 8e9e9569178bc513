// The main window's tree worked with the keyboard, under a window manager
// that gives it the focus: keys sent through the toolkit's UI action
// simulator reach the tree as a user's would.

#include <chrono>

#include <gtest/gtest.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "QVTreeCtrl.h"

namespace {

using namespace std::chrono_literals;

constexpr int kClickAttempts = 10;
constexpr auto kClickAnswer = 1s;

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

} // namespace
