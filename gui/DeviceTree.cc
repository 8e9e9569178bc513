/*
 * Turns server connection and device events into items of a tree control, servers under the root
 * and devices below them. An event finds its item by walking the tree, then adds, refreshes, moves
 * or deletes it, and a device's label is built from the record stored on its item. Hub events are
 * also kept in hubEvents_, even while hubs are hidden, so that showing them later can replay the
 * list and regroup the devices. A device event whose connection has no server item adds nothing.
 * Moving an item deletes and rebuilds it, so ids taken before a move must not be used after it.
 */
#include "DeviceTree.h"

#include <algorithm>

#include <arpa/inet.h> // for inet_ntop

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

// Null for an item that carries no device record, such as a server item. The tree owns the record,
// so the pointer lasts only as long as the item.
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

// The connecting bit wins over the connected bit for the label, and an error wins over both for
// the image. A secure, connected event with an error first gets image 3, then 0; its item stays,
// but its devices go.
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
        // The item is detached from the record before the delete, so the tree never holds a
        // pointer to freed memory.
        tree_.SetItemData(item, nullptr);
        delete old;
        tree_.SetItemData(item, new ConnectionTreeItemData(event));
        tree_.SetItemImage(item, image);
    } else {
        // Hubs are remembered even when their connection has no server item, so the list may hold
        // entries for this one although the tree does not.
        if (remove) {
            // Nothing to take away; an item made only to be deleted again
            // would change nothing either.
            forgetHubsOf(event.connectionId);
            return;
        }
        item = tree_.AppendItem(root, label, image, -1, new ConnectionTreeItemData(event));
    }
    tree_.SortChildren(root);

    // This expands the whole tree, not just this server, and does so on each event with the
    // connected bit, not only on the first.
    if (connected && application_.configReadBool(kAutoExpandKey, true))
        tree_.ExpandAll();

    // An error empties the server but keeps its item while either state bit is set. The remembered
    // hubs must go with the devices, or a later replay would bring them back.
    if (event.error || remove) {
        tree_.DeleteChildren(item);
        forgetHubsOf(event.connectionId);
    }
    if (remove)
        tree_.Delete(item);
    tree_.Refresh();
}

// The label is rebuilt from the translated text each time, so repeated calls replace the earlier
// text and do not add to it.
void DeviceTree::setTreeRootLabel(const wxString& text)
{
    wxASSERT(wxIsMainThread());
    tree_.SetItemText(tree_.GetRootItem(), translate("TREE_ROOT_LABEL") + " " + text);
}

// Without this, a later connection given the same id would have the old connection's hubs replayed
// below its item.
void DeviceTree::forgetHubsOf(std::uint16_t connectionId)
{
    hubEvents_.remove_if([connectionId](const DeviceEvent& hub) { return hub.connectionId == connectionId; });
}

// Looks only at the root's direct children, since server items are not nested. Callers must test
// the result with IsOk.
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

// Tests start itself before its children. An item without a device record cannot match but is
// still searched below, so a search from the root passes through the server items. Each level of
// the recursion has its own cookie, as the walk of one level must not disturb another's.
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

// Unlike findTreeItemFrom, this leaves out the starting item. When nothing matches, *record is
// left as it was, so a caller must check the returned id before using it. An item is tested before
// the items below it, so a hub is found ahead of its own devices.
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

// Port numbers can repeat from hub to hub: with a device on port 3 of two hubs, the one that comes
// first in tree order is returned.
wxTreeItemId DeviceTree::findDeviceItemByPort(
    const wxTreeItemId& parent, std::uint8_t port, DeviceTreeItemData** record) const
{
    return findDeviceItemBelow(
        parent, [&](const DeviceTreeItemData& candidate) { return candidate.parentHubPort == port; }, record);
}

// The snapshot has to come first, because deleting the item takes its whole subtree along.
// newParent must not be item or lie below it, or it would be gone before the restore; callers
// check that with isWithin where it could happen. Only the returned id is valid afterwards.
wxTreeItemId DeviceTree::moveTreeItem(const wxTreeItemId& item, const wxTreeItemId& newParent)
{
    wxASSERT(wxIsMainThread());
    TreeItemSnapshot snapshot = TreeItemSnapshot::take(tree_, item);
    tree_.Delete(item);
    return snapshot.restore(tree_, newParent);
}

void DeviceTree::sortTreeItems(const wxTreeItemId& item)
{
    // The count with false covers direct children only, so a single child with a large subtree is
    // not sorted at this level but is still descended into.
    if (tree_.GetChildrenCount(item, false) > 1)
        tree_.SortChildren(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(item, cookie); child.IsOk();
         child = tree_.GetNextChild(item, cookie))
        sortTreeItems(child);
}

namespace {

constexpr std::uint8_t kHubClass = 9;
constexpr int kHubImage = 24;
// The maker of the hubs whose label names it.
constexpr std::uint16_t kMakerVendorId = 0x366B;
const char* const kMakerWord = "Quorvane ";
// Fixed English, as the server's own tools call it.
const char* const kPlaceholderName = "Root Hub";
const char* const kShowHubsKey = "/General/ShowHubs.%s";

// Serves as the test for "not given": a container id of zeros makes lookups fall back to the
// address, and an IPv4 address of zeros makes the label use the IPv6 one.
template <std::size_t N> bool allZero(const std::array<std::uint8_t, N>& bytes)
{
    for (const std::uint8_t byte : bytes) {
        if (byte != 0)
            return false;
    }
    return true;
}

// The first matching word of the product name decides; then the class of
// the first interface, for a device with one configuration.
int deviceImage(const DeviceEvent& event)
{
    const wxString product = event.product.Upper();
    struct Word {
        const char* text;
        int image;
    };
    // The order matters when a name holds several words: "Bluetooth Wheel" becomes upper case,
    // matches BLUETOOTH first and gets 9, not 17. The words must be in upper case, as the product
    // is before the comparison.
    static constexpr Word kWords[] = { { "IPHONE", 6 }, { "IPOD", 6 }, { "IPAD", 6 }, { "BLUETOOTH", 9 },
        { "CP210", 16 }, { "FTDI", 16 }, { "WHEEL", 17 }, { "ILOK", 18 } };
    for (const Word& word : kWords) {
        if (product.Contains(word.text))
            return word.image;
    }
    // A device with no configuration or several gets the general image whatever its class, hubs
    // included.
    if (event.numConfigurations != 1)
        return 4;
    switch (event.firstInterfaceClass) {
    case 1:
        return 13;
    case 2:
        return 16;
    case 3:
        return event.firstInterfaceProtocol == 1 ? 10 : event.firstInterfaceProtocol == 2 ? 11 : 4;
    case 7:
        return 8;
    case 8:
        return 7;
    case kHubClass:
        return kHubImage;
    case 11:
        return 15;
    case 14:
        return 5;
    default:
        return 4;
    }
}

wxString ipv4Text(const std::array<std::uint8_t, 4>& ip)
{
    return wxString::Format("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
}

wxString ipv6Text(const std::array<std::uint8_t, 16>& ip)
{
    // INET6_ADDRSTRLEN already counts the terminating zero, so the longest address fits. A failed
    // conversion yields an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, ip.data(), text, sizeof text))
        return {};
    return text;
}

// The name shown for the user of a device: a client id of the form
// "name (login)" shows the name alone.
wxString userOf(const wxString& clientId)
{
    const std::size_t cut = clientId.find(" (");
    // A text that starts with the separator is kept whole, since cutting at 0 would leave no name
    // at all.
    if (cut == wxString::npos || cut == 0)
        return clientId;
    return clientId.substr(0, cut);
}

} // namespace

// The setting is kept per server serial and counts as off until it is written. The service front
// end is tested first, so there the stored setting has no effect.
bool DeviceTree::showsHubs(const wxString& serverSerial) const
{
    if (application_.serviceFrontEnd)
        return false;
    return application_.configReadBool(wxString::Format(kShowHubsKey, serverSerial), false);
}

void DeviceTree::handleDeviceEvent(const DeviceEvent& event)
{
    wxASSERT(wxIsMainThread());
    // Remembered before the item is handled and whether or not hubs are shown, so
    // handleShowHubsChanged can build the hub items later from the list alone.
    if (event.firstInterfaceClass == kHubClass)
        rememberHub(event);
    addDeviceItem(event);
}

void DeviceTree::rememberHub(const DeviceEvent& event)
{
    // A hub with a container id is recognised by it even if its address has changed; the
    // connection and address decide only for a hub without one.
    const bool byContainer = !allZero(event.containerID);
    const auto matches = [&](const DeviceEvent& entry) {
        if (byContainer)
            return entry.containerID == event.containerID;
        return entry.connectionId == event.connectionId && entry.address == event.address;
    };
    // State 0 means the device has gone, here as in addDeviceItem.
    if (event.state == 0) {
        hubEvents_.remove_if(matches);
        return;
    }
    // Overwriting in place keeps the hub's position, and with it the order of first arrival that
    // the replay follows.
    const auto known = std::find_if(hubEvents_.begin(), hubEvents_.end(), matches);
    if (known != hubEvents_.end())
        *known = event;
    else
        hubEvents_.push_back(event);
}

// Presence of the item and the event's state select the action: found and present refreshes, found
// and gone deletes, not found and present adds, and not found and gone changes no item. It leaves
// the hub list alone, which lets the replay call it for remembered hubs.
void DeviceTree::addDeviceItem(const DeviceEvent& event)
{
    const wxTreeItemId serverItem = findServerItem(event.connectionId);
    if (!serverItem.IsOk())
        return;
    const bool hubsShown = showsHubs(event.serverSerial);
    const bool isHub = event.firstInterfaceClass == kHubClass;
    // This also skips the removal of a hidden hub, which has no item to delete:
    // handleShowHubsChanged takes the hub items away when hubs are switched off.
    if (isHub && !hubsShown)
        return;

    DeviceTreeItemData* record = nullptr;
    // The search starts at the server item, so equal addresses on two servers are not mixed up. By
    // container id, a device that returns with another address still finds its item.
    const wxTreeItemId item = allZero(event.containerID)
        ? findDeviceItemByAddress(serverItem, event.address, &record)
        : findDeviceItemByContainer(serverItem, event.containerID, event.containerIDPrefix, &record);

    if (item.IsOk() && event.state != 0) {
        // Only the record and label are renewed. The image stays as chosen when the item was
        // added, and the hooks do not run again.
        record->assign(event);
        formatDeviceItemLabel(item);
        if (event.parentHubAddress != 0 && hubsShown) {
            const wxTreeItemId hub = parentHubItem(serverItem, *record);
            const wxTreeItemId oldParent = tree_.GetItemParent(item);
            // A hub that claims to sit below itself (or below one of its
            // own devices) cannot be moved there.
            if (hub != oldParent && !isWithin(hub, item)) {
                // From here on item is invalid and record must be treated as gone too, so nothing
                // after the move may use them.
                moveTreeItem(item, hub);
                removeIfEmptyPlaceholder(oldParent);
            }
        }
    } else if (item.IsOk()) {
        // The parent must be read before the delete, while item is still valid. If it was a
        // placeholder that this device alone kept alive, it goes as well.
        const wxTreeItemId oldParent = tree_.GetItemParent(item);
        tree_.Delete(item);
        removeIfEmptyPlaceholder(oldParent);
    } else if (event.state != 0) {
        const wxTreeItemId parent
            = event.parentHubAddress != 0 && hubsShown ? parentHubItem(serverItem, event) : serverItem;
        auto* newRecord = new DeviceTreeItemData;
        newRecord->assign(event);
        std::int32_t image = deviceImage(event);
        // The hooks share one image variable, so each sees what earlier ones set and the last
        // change wins. They run before the item is in the tree and cannot find it there yet.
        for (const auto& [owner, hook] : deviceEventHooks)
            hook(event, image);
        // Added without text because the label is computed from the record on the item, which must
        // exist first. Sorting comes after the label so that a comparison by text sees it. From
        // here the tree owns newRecord.
        const wxTreeItemId added = tree_.AppendItem(parent, wxEmptyString, image, -1, newRecord);
        formatDeviceItemLabel(added);
        tree_.SortChildren(parent);
        if (application_.configReadBool(kAutoExpandKey, true))
            tree_.ExpandAllChildren(serverItem);
    }
    tree_.Refresh();
}

// Works for a record and an event alike because both have the same parent hub fields. It may
// append a child to the server item, which a caller walking those children has to allow for.
template <class Device> wxTreeItemId DeviceTree::parentHubItem(const wxTreeItemId& serverItem, const Device& device)
{
    const wxTreeItemId known = allZero(device.parentHubContainerID)
        ? findDeviceItemByAddress(serverItem, device.parentHubAddress)
        : findDeviceItemByContainer(serverItem, device.parentHubContainerID, device.parentHubContainerIDPrefix);
    if (known.IsOk())
        return known;
    auto* placeholder = new DeviceTreeItemData;
    placeholder->nickname = kPlaceholderName;
    placeholder->connectionId = device.connectionId;
    // The address and container id are what addDeviceItem searches by, so the hub's own event can
    // find this item and fill it in instead of adding a second one.
    placeholder->address = device.parentHubAddress;
    placeholder->firstInterfaceClass = kHubClass;
    placeholder->containerID = device.parentHubContainerID;
    placeholder->containerIDPrefix = device.parentHubContainerIDPrefix;
    const wxTreeItemId item = tree_.AppendItem(serverItem, wxEmptyString, kHubImage, -1,
        placeholder);
    formatDeviceItemLabel(item);
    return item;
}

// A placeholder is told from a real hub by its vendor and product ids of 0, which parentHubItem
// leaves unset. Once a hub's event has filled in real ids, the item is no longer removed here. A
// server item passed as the old parent has no device record and stays.
void DeviceTree::removeIfEmptyPlaceholder(const wxTreeItemId& item)
{
    if (!item.IsOk())
        return;
    const DeviceTreeItemData* record = deviceRecord(tree_, item);
    // Real hubs (with their ids) stay, empty or not.
    if (record && !tree_.ItemHasChildren(item) && record->firstInterfaceClass == kHubClass && record->idVendor == 0
        && record->idProduct == 0)
        tree_.Delete(item);
}

// An item counts as within itself, so the check also catches a hub named as its own parent.
bool DeviceTree::isWithin(const wxTreeItemId& item, const wxTreeItemId& ancestor) const
{
    for (wxTreeItemId at = item; at.IsOk(); at = tree_.GetItemParent(at)) {
        if (at == ancestor)
            return true;
    }
    return false;
}

void DeviceTree::formatDeviceItemLabel(const wxTreeItemId& item)
{
    const DeviceTreeItemData* record = deviceRecord(tree_, item);
    if (!record)
        return;
    wxString inUse;
    bool bold = false;
    // The first case that fits decides: bound by this client's own connection, then a user whose
    // details are to be hidden, then the user's name with a host. The host is the reported name,
    // else the IPv4 address, else the IPv6 one.
    if ((record->state & DeviceEvent::kStateBound) != 0) {
        if (record->connectionUUID == record->boundConnectionUUID) {
            inUse = translate("IN_USE_BY_YOU");
            bold = true;
        } else if (record->hideClientInfo) {
            inUse = translate("IN_USE_ELSEWHERE");
        } else {
            wxString host = record->boundClientHostname;
            if (host.empty())
                host = allZero(record->boundConnectionIp) ? ipv6Text(record->boundConnectionIp6)
                                                          : ipv4Text(record->boundConnectionIp);
            inUse = wxString::Format(translate("IN_USE_BY_AT"), userOf(record->clientId), host);
        }
    }

    wxString portPrefix;
    if (record->parentHubPort != 0 && showsHubs(record->serverSerial))
        portPrefix = wxString::Format("(%s %u) ", translate("PORT_TEXT"), record->parentHubPort);

    // A nickname wins over everything. A hub without one is named by its ports: with 4 ports and
    // PORT_TEXT reading "Port" it becomes "4-Port Hub", with the maker's word before "Hub" if the
    // vendor id matches.
    wxString name = record->nickname;
    if (name.empty() && record->firstInterfaceClass == kHubClass) {
        if (record->numPorts == 0)
            name = "Hub";
        else
            name = wxString::Format("%u-%s %sHub", record->numPorts, translate("PORT_TEXT"),
                record->idVendor == kMakerVendorId ? kMakerWord : "");
    } else if (name.empty()) {
        name = record->product;
    }

    wxString text;
    // COM port names appear only for a device this client uses itself. With COM3, port 2 and the
    // name "Scale", the text begins "(COM3) (Port 2) Scale".
    if (bold && !record->comPortNames.empty())
        text << "(" << record->comPortNames << ") ";
    text << portPrefix << name << " " << inUse;
    if (!record->note.empty())
        text << " " << record->note;
    tree_.SetItemText(item, text);
    tree_.SetItemBold(item, bold);
}

void DeviceTree::relabelDeviceItems(const wxTreeItemId& item)
{
    formatDeviceItemLabel(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(item, cookie); child.IsOk();
         child = tree_.GetNextChild(item, cookie))
        relabelDeviceItems(child);
}

// Reads the setting afresh, so the new value must be stored before the call. Both directions
// rebuild items, after which labels, order and expansion are restored for the whole server.
void DeviceTree::handleShowHubsChanged(std::uint16_t connectionId)
{
    wxASSERT(wxIsMainThread());
    const wxTreeItemId serverItem = findServerItem(connectionId);
    if (!serverItem.IsOk())
        return;
    const auto* server = dynamic_cast<const ConnectionTreeItemData*>(tree_.GetItemData(serverItem));
    if (!server)
        return;

    if (showsHubs(server->serverSerial)) {
        // Every server's hubs: the list is short, and a server whose hubs
        // are hidden skips its own at once.
        const std::list<DeviceEvent> hubs = hubEvents_;
        // Replayed from a copy, so a change to hubEvents_ during the loop cannot invalidate it. A
        // hub whose parent comes later in the list first gets a placeholder above it, which the
        // parent's own event can then fill.
        for (const DeviceEvent& hub : hubs)
            addDeviceItem(hub);
        // Each move takes a device out of the server's direct children, so
        // the walk starts again until none is left to move.
        bool moved = true;
        while (moved) {
            moved = false;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = tree_.GetFirstChild(serverItem, cookie); child.IsOk();
                 child = tree_.GetNextChild(serverItem, cookie)) {
                const DeviceTreeItemData* device = deviceRecord(tree_, child);
                // Hubs were already placed by the replay, and skipping them also passes over
                // placeholders made during this walk.
                if (!device || device->firstInterfaceClass == kHubClass)
                    continue;
                const wxTreeItemId hub = parentHubItem(serverItem, *device);
                if (isWithin(hub, child))
                    continue;
                moveTreeItem(child, hub);
                moved = true;
                // The move has deleted child, so the walk cannot go on from it. Each pass moves
                // one device, and the pass that moves none ends the loop: three devices to move
                // take four passes.
                break;
            }
        }
    } else {
        // Each pass dissolves one hub directly below the server. For hub A holding hub B holding a
        // device, the first pass lifts B with its device and deletes A, the second lifts the
        // device and deletes B, and the third finds no hub and stops.
        bool flattened = true;
        while (flattened) {
            flattened = false;
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = tree_.GetFirstChild(serverItem, cookie); child.IsOk();
                 child = tree_.GetNextChild(serverItem, cookie)) {
                const DeviceTreeItemData* hub = deviceRecord(tree_, child);
                if (!hub || hub->firstInterfaceClass != kHubClass)
                    continue;
                wxTreeItemIdValue inner;
                // Asks for the first child again each time, since the move has just deleted the
                // previous one.
                for (wxTreeItemId first = tree_.GetFirstChild(child, inner); first.IsOk();
                     first = tree_.GetFirstChild(child, inner))
                    moveTreeItem(first, serverItem);
                // Deleted only when empty, because deleting an item also deletes all that is still
                // below it.
                tree_.Delete(child);
                flattened = true;
                break;
            }
        }
    }

    // The port prefix depends on whether hubs are shown, so every device label is rebuilt, and
    // before the sort so that it works on the new texts.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_.GetFirstChild(serverItem, cookie); child.IsOk();
         child = tree_.GetNextChild(serverItem, cookie))
        relabelDeviceItems(child);
    sortTreeItems(serverItem);
    // Moved items come back collapsed, so the server is opened here whatever the auto-expand
    // setting says.
    tree_.ExpandAllChildren(serverItem);
}
