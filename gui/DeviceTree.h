#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

#include <wx/string.h>
#include <wx/treebase.h>

#include "DeviceEvent.h"

class Application;
class ConnectionEvent;
class DeviceTreeItemData;
class QVTreeCtrl;

// What the main window's tree shows: one item per server connection below
// the root, and below each server the devices it shares, optionally grouped
// under the server's hubs. GUIController owns it and hands it the server's
// connection and device events; menus and dialogs find items through it.
//
// There is no index: every lookup walks the tree from its start item, and
// every event looks its item up afresh, so the tree itself is the only
// state and cannot disagree with one. Main thread only.
class DeviceTree {
public:
    // Sees each new device item's event and may change the image chosen
    // for it.
    using DeviceEventHook = std::function<void(DeviceEvent, std::int32_t&)>;

    // Both outlive this object; the tree already has its root item.
    DeviceTree(QVTreeCtrl& tree, Application& application);

    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;
    DeviceTree(DeviceTree&&) = delete;
    DeviceTree& operator=(DeviceTree&&) = delete;

    // Adds, relabels, re-images or removes the connection's server item.
    void handleConnectionEvent(const ConnectionEvent& event);
    // The root reads "USB Servers" (translated), a blank and text.
    void setTreeRootLabel(const wxString& text);

    // Keeps the hub list, then adds, updates, moves or removes the
    // device's item.
    void handleDeviceEvent(const DeviceEvent& event);
    // The item part of the above; also replays the hub list.
    void addDeviceItem(const DeviceEvent& event);
    // Recomputes the item's text and bold mark from its device record.
    void formatDeviceItemLabel(const wxTreeItemId& item);
    // The same for item and everything below it.
    void relabelDeviceItems(const wxTreeItemId& item);
    // Groups the server's devices under its hubs, or flattens them, as its
    // show-hubs key now says.
    void handleShowHubsChanged(std::uint16_t connectionId);
    // Whether the server of that serial shows its hubs; never in the
    // service front end, which leaves hubs to the service's own window.
    [[nodiscard]] bool showsHubs(const wxString& serverSerial) const;

    // The server item of that connection, or an invalid id.
    [[nodiscard]] wxTreeItemId findServerItem(std::uint16_t connectionId) const;
    // The first device item at or below start, depth first in tree order,
    // with that connection id and address (or container id and prefix).
    [[nodiscard]] wxTreeItemId findTreeItem(
        const wxTreeItemId& start, std::uint16_t connectionId, std::uint32_t address) const;
    [[nodiscard]] wxTreeItemId findTreeItemByContainer(const wxTreeItemId& start, std::uint16_t connectionId,
        const std::array<std::uint8_t, 16>& containerId, std::uint8_t containerIdPrefix) const;
    // The first item below parent (parent itself not tested) whose device
    // record has that address, container id and prefix, or parent hub port;
    // record, when given, receives the record. Meant for a server item as
    // parent, below which every record is one server's.
    [[nodiscard]] wxTreeItemId findDeviceItemByAddress(
        const wxTreeItemId& parent, std::uint32_t address, DeviceTreeItemData** record = nullptr) const;
    [[nodiscard]] wxTreeItemId findDeviceItemByContainer(const wxTreeItemId& parent,
        const std::array<std::uint8_t, 16>& containerId, std::uint8_t containerIdPrefix,
        DeviceTreeItemData** record = nullptr) const;
    [[nodiscard]] wxTreeItemId findDeviceItemByPort(
        const wxTreeItemId& parent, std::uint8_t port, DeviceTreeItemData** record = nullptr) const;

    // Moves item with its subtree under newParent, after its existing
    // children; the moved items are new items, collapsed and unselected.
    // Returns the new id of item.
    wxTreeItemId moveTreeItem(const wxTreeItemId& item, const wxTreeItemId& newParent);
    // Sorts the children of item, and theirs, all the way down.
    void sortTreeItems(const wxTreeItemId& item);

    // The latest event of every hub of every connected server, whether hub
    // items are shown or not, in the order the hubs first came.
    [[nodiscard]] const std::list<DeviceEvent>& hubEvents() const { return hubEvents_; }

    // By owner; each sees every new device item, in the map's order.
    std::unordered_map<std::uint64_t, DeviceEventHook> deviceEventHooks;

private:
    // The hub item that the device (record or event) sits below, made as a
    // "Root Hub" placeholder when the tree does not know it.
    template <class Device> wxTreeItemId parentHubItem(const wxTreeItemId& serverItem, const Device& device);
    // Deletes item when it is a placeholder that has nothing left below it.
    void removeIfEmptyPlaceholder(const wxTreeItemId& item);
    [[nodiscard]] bool isWithin(const wxTreeItemId& item, const wxTreeItemId& ancestor) const;
    void rememberHub(const DeviceEvent& event);
    [[nodiscard]] wxTreeItemId findDeviceItemBelow(const wxTreeItemId& parent,
        const std::function<bool(const DeviceTreeItemData&)>& matches, DeviceTreeItemData** record) const;
    [[nodiscard]] wxTreeItemId findTreeItemFrom(
        const wxTreeItemId& start, const std::function<bool(const DeviceTreeItemData&)>& matches) const;
    void forgetHubsOf(std::uint16_t connectionId);

    QVTreeCtrl& tree_;
    Application& application_;
    std::list<DeviceEvent> hubEvents_;
};
