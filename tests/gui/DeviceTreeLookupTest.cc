// Finding items in the main window's tree and moving them, on records the
// test places itself.

#include <gtest/gtest.h>
#include <wx/font.h>
#include <wx/imaglist.h>

#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "DeviceTreeItemData.h"
#include "QVTreeCtrl.h"

namespace {

constexpr std::array<std::uint8_t, 16> kContainer { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

// Two connected servers, with connection ids 1 and 2, whose items serve as the parents for the
// devices a test places.
class DeviceTreeLookupTest : public DeviceTreeFixture {
protected:
    void SetUp() override
    {
        DeviceTreeFixture::SetUp();
        makeAndStartController();
        post(server(1, kConnected, "one"));
        post(server(2, kConnected, "two"));
        one = model().findServerItem(1);
        two = model().findServerItem(2);
        // A fatal failure here keeps the test body from running, so the tests can use both items
        // unchecked.
        ASSERT_TRUE(one.IsOk());
        ASSERT_TRUE(two.IsOk());
    }

    wxTreeItemId one;
    wxTreeItemId two;
};

// Both devices have address 5 and the same label, so the connection id is all that tells them
// apart. A search from the root needs that id; a search by address alone is confined by the parent
// it starts from.
TEST_F(DeviceTreeLookupTest, equalAddressesOnTwoServersAreToldApart)
{
    DeviceTreeItemData* ofOne = nullptr;
    const wxTreeItemId deviceOfOne = placeDevice(one, "disk", 1, 5, &ofOne);
    const wxTreeItemId deviceOfTwo = placeDevice(two, "disk", 2, 5);
    const wxTreeItemId root = tree().GetRootItem();

    EXPECT_EQ(model().findTreeItem(root, 1, 5), deviceOfOne);
    EXPECT_EQ(model().findTreeItem(root, 2, 5), deviceOfTwo);
    EXPECT_FALSE(model().findTreeItem(root, 3, 5).IsOk());
    EXPECT_EQ(model().findTreeItem(deviceOfTwo, 2, 5), deviceOfTwo) << "the start item is tested first";

    DeviceTreeItemData* found = nullptr;
    EXPECT_EQ(model().findDeviceItemByAddress(one, 5, &found), deviceOfOne);
    EXPECT_EQ(found, ofOne);
    EXPECT_EQ(model().findDeviceItemByAddress(two, 5), deviceOfTwo);
    EXPECT_FALSE(model().findDeviceItemByAddress(one, 6).IsOk());
    EXPECT_FALSE(model().findDeviceItemByAddress(deviceOfOne, 5).IsOk()) << "the parent itself is not tested";
}

// The id and its prefix have to match together: the same 16 bytes with prefix 4 instead of 3 find
// nothing, and neither does the right pair under connection 2.
TEST_F(DeviceTreeLookupTest, aContainerIdMatchesOnlyWithItsPrefix)
{
    DeviceTreeItemData* record = nullptr;
    const wxTreeItemId device = placeDevice(one, "hub", 1, 9, &record);
    // The tree holds this very record, so fields set after the item was placed are what the
    // searches see.
    record->containerID = kContainer;
    record->containerIDPrefix = 3;
    const wxTreeItemId root = tree().GetRootItem();

    EXPECT_EQ(model().findTreeItemByContainer(root, 1, kContainer, 3), device);
    EXPECT_FALSE(model().findTreeItemByContainer(root, 1, kContainer, 4).IsOk());
    EXPECT_FALSE(model().findTreeItemByContainer(root, 2, kContainer, 3).IsOk());
    DeviceTreeItemData* found = nullptr;
    EXPECT_EQ(model().findDeviceItemByContainer(one, kContainer, 3, &found), device);
    EXPECT_EQ(found, record);
    EXPECT_FALSE(model().findDeviceItemByContainer(one, kContainer, 4).IsOk());
    auto other = kContainer;
    // Changing the last byte from 16 to 0 shows that the comparison reaches the end of the id.
    other[15] = 0;
    EXPECT_FALSE(model().findDeviceItemByContainer(one, other, 3).IsOk());
}

// An item appended without data has no record to compare. The search has to pass over it and still
// go down to its children, or the device below it would be lost.
TEST_F(DeviceTreeLookupTest, itemsWithoutARecordAreSearchedThrough)
{
    const wxTreeItemId bare = tree().AppendItem(one, "no record");
    DeviceTreeItemData* record = nullptr;
    const wxTreeItemId device = placeDevice(bare, "below", 1, 11, &record);
    record->parentHubPort = 4;

    EXPECT_EQ(model().findTreeItem(tree().GetRootItem(), 1, 11), device);
    EXPECT_EQ(model().findDeviceItemByAddress(one, 11), device);
    DeviceTreeItemData* found = nullptr;
    EXPECT_EQ(model().findDeviceItemByPort(one, 4, &found), device);
    EXPECT_EQ(found, record);
    EXPECT_FALSE(model().findDeviceItemByPort(one, 5).IsOk());
}

// Address 21 occurs twice: nested below the hub and, later, directly below the server. Depth first
// meets the nested one first; a search level by level would return "later" instead.
TEST_F(DeviceTreeLookupTest, depthFirstInTreeOrderTheFirstMatchWins)
{
    const wxTreeItemId hub = placeDevice(one, "hub", 1, 20);
    const wxTreeItemId nested = placeDevice(hub, "nested", 1, 21);
    placeDevice(one, "later", 1, 21);
    EXPECT_EQ(model().findDeviceItemByAddress(one, 21), nested);
    EXPECT_EQ(model().findTreeItem(one, 1, 21), nested);
}

TEST_F(DeviceTreeLookupTest, aMovedHubKeepsItsChildrenAndTheirLooksAndLandsLastCollapsedAndUnselected)
{
    // Three blank images, so that state 1, set below, refers to one that exists. The tree owns the
    // list once it is assigned.
    auto* states = new wxImageList(8, 8);
    for (int i = 0; i < 3; ++i)
        states->Add(wxBitmap(8, 8));
    tree().AssignStateImageList(states);

    placeDevice(two, "existing", 2, 1);
    const wxTreeItemId hub = placeDevice(one, "hub", 1, 30);
    const wxTreeItemId used = placeDevice(hub, "used here", 1, 31);
    tree().SetItemBold(used, true);
    tree().SetItemTextColour(used, wxColour(0x11, 0x22, 0x33));
    tree().SetItemState(used, 1);
    const wxTreeItemId plain = placeDevice(hub, "a plain one", 1, 32);
    tree().SetItemBackgroundColour(plain, wxColour(0xAA, 0xBB, 0xCC));
    wxFont italic = tree().GetFont();
    italic.MakeItalic();
    tree().SetItemFont(plain, italic);
    // Everything is expanded and items are selected beforehand, so that the collapsed hub and the
    // empty selection further down are the work of the move.
    tree().ExpandAll();
    tree().SelectItem(hub);
    tree().SelectItem(used);

    const wxTreeItemId moved = model().moveTreeItem(hub, two);

    // The dump covers order, labels, images, bold and colours. The state and the font are not in
    // it and are checked separately below.
    EXPECT_EQ(dump(),
        "USB Servers [image 14] +\n"
        "  one [image 2]\n"
        "  two [image 2] +\n"
        "    existing [image 4]\n"
        "    hub [image 4]\n"
        "      used here [image 4] bold text=#112233\n"
        "      a plain one [image 4] back=#AABBCC\n");
    EXPECT_EQ(tree().GetItemParent(moved), two);
    wxArrayTreeItemIds selected;
    EXPECT_EQ(tree().GetSelections(selected), 0u);
    // The children are looked up again by address below the returned item; the ids taken before
    // the move are not used after it.
    const wxTreeItemId movedUsed = model().findDeviceItemByAddress(moved, 31);
    const wxTreeItemId movedPlain = model().findDeviceItemByAddress(moved, 32);
    ASSERT_TRUE(movedUsed.IsOk());
    ASSERT_TRUE(movedPlain.IsOk());
    EXPECT_EQ(tree().GetItemState(movedUsed), 1);
    EXPECT_EQ(tree().GetItemFont(movedPlain).GetStyle(), wxFONTSTYLE_ITALIC);
    // Server "one" comes before "two" in the search, so a copy left behind there would be found
    // first and fail this check.
    EXPECT_EQ(model().findTreeItem(tree().GetRootItem(), 1, 31), movedUsed);
}

// Each level below the server is placed out of order, "z hub" before "m" and "b" before "a", so
// sorting just the top level would not give the expected dump.
TEST_F(DeviceTreeLookupTest, sortingReachesEveryLevel)
{
    const wxTreeItemId hub = placeDevice(one, "z hub", 1, 40);
    placeDevice(hub, "b", 1, 41);
    placeDevice(hub, "a", 1, 42);
    placeDevice(one, "m", 1, 43);
    model().sortTreeItems(tree().GetRootItem());
    EXPECT_EQ(dump(),
        "USB Servers [image 14] +\n"
        "  one [image 2]\n"
        "    m [image 4]\n"
        "    z hub [image 4]\n"
        "      a [image 4]\n"
        "      b [image 4]\n"
        "  two [image 2]\n");
}

} // namespace
