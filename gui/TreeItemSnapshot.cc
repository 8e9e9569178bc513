/*
 * Reads an item's looks, device record and children into nested values, then builds a matching
 * subtree from them under a given parent. Both halves recurse child by child, so the original
 * order survives. The record is cloned while reading, so the old item may be deleted before the
 * rebuild.
 */
#include "TreeItemSnapshot.h"

#include <wx/treectrl.h>

#include "DeviceTreeItemData.h"

// Defaulted here because the header only forward-declares DeviceTreeItemData, and unique_ptr needs
// the complete type to delete a record.
TreeItemSnapshot::~TreeItemSnapshot() = default;
TreeItemSnapshot::TreeItemSnapshot(TreeItemSnapshot&&) noexcept = default;
TreeItemSnapshot& TreeItemSnapshot::operator=(TreeItemSnapshot&&) noexcept = default;

TreeItemSnapshot TreeItemSnapshot::take(const wxTreeCtrl& tree, const wxTreeItemId& item)
{
    TreeItemSnapshot snapshot;
    snapshot.text = tree.GetItemText(item);
    snapshot.image = tree.GetItemImage(item, wxTreeItemIcon_Normal);
    if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree.GetItemData(item)))
        snapshot.record = std::make_unique<DeviceTreeItemData>(*device);
    snapshot.backgroundColour = tree.GetItemBackgroundColour(item);
    snapshot.textColour = tree.GetItemTextColour(item);
    snapshot.font = tree.GetItemFont(item);
    snapshot.stateImage = tree.GetItemState(item);
    snapshot.bold = tree.IsBold(item);
    // Each recursion level has its own cookie, so walking a child's subtree does not disturb this
    // level's position.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        snapshot.children.push_back(take(tree, child));
    return snapshot;
}

wxTreeItemId TreeItemSnapshot::restore(wxTreeCtrl& tree, const wxTreeItemId& parent)
{
    const wxTreeItemId item = tree.AppendItem(parent, text, image, -1, record.release());
    tree.SetItemBackgroundColour(item, backgroundColour);
    tree.SetItemTextColour(item, textColour);
    // An item that never had a font of its own keeps the tree's.
    if (font.IsOk())
        tree.SetItemFont(item, font);
    tree.SetItemState(item, stateImage);
    tree.SetItemBold(item, bold);
    for (TreeItemSnapshot& child : children)
        child.restore(tree, item);
    return item;
}
