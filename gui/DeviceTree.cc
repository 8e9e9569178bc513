#include "DeviceTree.h"

#include <wx/thread.h> // for wxIsMainThread

#include "Application.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "DeviceTreeItemData.h"
#include "Language.h"
#include "QVTreeCtrl.h"
#include "TreeItemSnapshot.h"

namespace {

// Server item images, by index of the tree's image list.
constexpr int kServerFailedImage = 0;
constexpr int kServerConnectingImage = 1;
constexpr int kServerConnectedImage = 2;
constexpr int kServerSecureImage = 3;

const char* const kAutoExpandKey = "/General/AutoExpandTree";

DeviceTreeItemData* deviceRecord(const wxTreeCtrl& tree, const wxTreeItemId& item)
{
    return dynamic_cast<DeviceTreeItemData*>(tree.GetItemData(item));
}

} // namespace

DeviceTree::DeviceTree(QVTreeCtrl& tree, Application& application)
    : tree_(tree)
    , application_(application)
{
}

void DeviceTree::handleConnectionEvent(const ConnectionEvent& event)
{
    wxASSERT(wxIsMainThread());
    const bool connecting = (event.state & ConnectionEvent::kStateConnecting) != 0;
    const bool connected = (event.state & ConnectionEvent::kStateConnected) != 0;
    // A connection with neither bit has ended (or never began): its item
    // goes, whatever else the event says.
    const bool remove = !connecting && !connected;
    wxString label;
    int image = kServerFailedImage;
    if (connecting) {
        label = translate("CONNECTING_HUB");
        image = kServerConnectingImage;
    } else {
        label = event.serverName.empty() ? event.serverSerial : event.serverName;
        if (connected)
            image = event.secure ? kServerSecureImage : kServerConnectedImage;
    }
    if (event.error)
        image = kServerFailedImage;

    const wxTreeItemId root = tree_.GetRootItem();
    wxTreeItemId item = findServerItem(event.connectionId);
    if (item.IsOk()) {
        tree_.SetItemText(item, label);
        // The tree deletes a record only with its item: the old one is ours
        // to free once nothing points at it.
        wxTreeItemData* old = tree_.GetItemData(item);
        tree_.SetItemData(item, nullptr);
        delete old;
        tree_.SetItemData(item, new ConnectionTreeItemData(event));
        tree_.SetItemImage(item, image);
    } else {
        if (remove) {
            // Nothing to take away; an item made only to be deleted again
            // would change nothing either.
            forgetHubsOf(event.connectionId);
            return;
        }
        item = tree_.AppendItem(root, label, image, -1, new ConnectionTreeItemData(event));
    }
    tree_.SortChildren(root);

    if (connected && application_.configReadBool(kAutoExpandKey, true))
        tree_.ExpandAll();

    if (event.error || remove) {
        tree_.DeleteChildren(item);
        forgetHubsOf(event.connectionId);
    }
    if (remove)
        tree_.Delete(item);
    tree_.Refresh();
}

void DeviceTree::setTreeRootLabel(const wxString& text)
{
    wxASSERT(wxIsMainThread());
    tree_.SetItemText(tree_.GetRootItem(), translate("TREE_ROOT_LABEL") + " " + text);
}

void DeviceTree::forgetHubsOf(std::uint16_t connectionId)
{
    hubEvents_.remove_if([connectionId](const DeviceEvent& hub) { return hub.connectionId == connectionId; });
}

wxTreeItemId DeviceTree::findServerItem(std::uint16_t connectionId) const
{
    const wxTreeItemId root = tree_.GetRootItem();
    if (!root.IsOk())
        return {};
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(root, cookie); child.IsOk();
         child = tree_.GetNextChild(root, cookie)) {
        const auto* record = dynamic_cast<const ConnectionTreeItemData*>(tree_.GetItemData(child));
        if (record && record->connectionId == connectionId)
            return child;
    }
    return {};
}

wxTreeItemId DeviceTree::findTreeItemFrom(
    const wxTreeItemId& start, const std::function<bool(const DeviceTreeItemData&)>& matches) const
{
    if (!start.IsOk())
        return {};
    if (const DeviceTreeItemData* record = deviceRecord(tree_, start); record && matches(*record))
        return start;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(start, cookie); child.IsOk();
         child = tree_.GetNextChild(start, cookie)) {
        if (const wxTreeItemId found = findTreeItemFrom(child, matches); found.IsOk())
            return found;
    }
    return {};
}

wxTreeItemId DeviceTree::findTreeItem(
    const wxTreeItemId& start, std::uint16_t connectionId, std::uint32_t address) const
{
    return findTreeItemFrom(start, [&](const DeviceTreeItemData& record) {
        return record.connectionId == connectionId && record.address == address;
    });
}

wxTreeItemId DeviceTree::findTreeItemByContainer(const wxTreeItemId& start, std::uint16_t connectionId,
    const std::array<std::uint8_t, 16>& containerId, std::uint8_t containerIdPrefix) const
{
    return findTreeItemFrom(start, [&](const DeviceTreeItemData& record) {
        return record.connectionId == connectionId && record.containerID == containerId
            && record.containerIDPrefix == containerIdPrefix;
    });
}

wxTreeItemId DeviceTree::findDeviceItemBelow(const wxTreeItemId& parent,
    const std::function<bool(const DeviceTreeItemData&)>& matches, DeviceTreeItemData** record) const
{
    if (!parent.IsOk())
        return {};
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(parent, cookie); child.IsOk();
         child = tree_.GetNextChild(parent, cookie)) {
        if (DeviceTreeItemData* candidate = deviceRecord(tree_, child); candidate && matches(*candidate)) {
            if (record)
                *record = candidate;
            return child;
        }
        if (tree_.ItemHasChildren(child)) {
            if (const wxTreeItemId found = findDeviceItemBelow(child, matches, record); found.IsOk())
                return found;
        }
    }
    return {};
}

wxTreeItemId DeviceTree::findDeviceItemByAddress(
    const wxTreeItemId& parent, std::uint32_t address, DeviceTreeItemData** record) const
{
    return findDeviceItemBelow(
        parent, [&](const DeviceTreeItemData& candidate) { return candidate.address == address; }, record);
}

wxTreeItemId DeviceTree::findDeviceItemByContainer(const wxTreeItemId& parent,
    const std::array<std::uint8_t, 16>& containerId, std::uint8_t containerIdPrefix,
    DeviceTreeItemData** record) const
{
    return findDeviceItemBelow(
        parent,
        [&](const DeviceTreeItemData& candidate) {
            return candidate.containerID == containerId && candidate.containerIDPrefix == containerIdPrefix;
        },
        record);
}

wxTreeItemId DeviceTree::findDeviceItemByPort(
    const wxTreeItemId& parent, std::uint8_t port, DeviceTreeItemData** record) const
{
    return findDeviceItemBelow(
        parent, [&](const DeviceTreeItemData& candidate) { return candidate.parentHubPort == port; }, record);
}

wxTreeItemId DeviceTree::moveTreeItem(const wxTreeItemId& item, const wxTreeItemId& newParent)
{
    wxASSERT(wxIsMainThread());
    TreeItemSnapshot snapshot = TreeItemSnapshot::take(tree_, item);
    tree_.Delete(item);
    return snapshot.restore(tree_, newParent);
}

void DeviceTree::sortTreeItems(const wxTreeItemId& item)
{
    if (tree_.GetChildrenCount(item, false) > 1)
        tree_.SortChildren(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(item, cookie); child.IsOk();
         child = tree_.GetNextChild(item, cookie))
        sortTreeItems(child);
}
