#pragma once

#include <memory>
#include <vector>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>
#include <wx/treebase.h>

class DeviceTreeItemData;
class wxTreeCtrl;

// One item of the device tree and everything below it, held while the item
// moves to another parent: the toolkit cannot re-parent an item, so a move
// is a snapshot, a delete and a rebuild. The bold mark travels too, so a
// device in use here stays bold under its new parent.
class TreeItemSnapshot {
public:
    TreeItemSnapshot() = default;
    ~TreeItemSnapshot();

    // Holds records of its own: moved, never copied.
    TreeItemSnapshot(const TreeItemSnapshot&) = delete;
    TreeItemSnapshot& operator=(const TreeItemSnapshot&) = delete;
    TreeItemSnapshot(TreeItemSnapshot&&) noexcept;
    TreeItemSnapshot& operator=(TreeItemSnapshot&&) noexcept;

    // Records item and its subtree, children in order. The item's record is
    // copied when it is a DeviceTreeItemData; another kind of record (or
    // none) is left out.
    [[nodiscard]] static TreeItemSnapshot take(const wxTreeCtrl& tree, const wxTreeItemId& item);

    // Appends a new item after parent's existing children, with the
    // snapshot's looks and record, then its children in order. The new items
    // are collapsed and unselected; the records pass to the tree, so a
    // snapshot restores once. Returns the new item.
    wxTreeItemId restore(wxTreeCtrl& tree, const wxTreeItemId& parent);

    wxString text;
    int image = -1;
    std::unique_ptr<DeviceTreeItemData> record;
    wxColour backgroundColour;
    wxColour textColour;
    wxFont font;
    int stateImage = -1;
    bool bold = false;
    std::vector<TreeItemSnapshot> children;
};
