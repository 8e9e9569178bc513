// The context menus of the main window's tree: how they are pruned once,
// prepared each time one pops up, and the tree events that open them.

#include "GUIController.h"

#include <algorithm>
#include <cstdint>
#include <cstring> // for strnlen
#include <vector>

#include <wx/menu.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "Application.h"
#include "AvailableGadgetsPayload.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "Language.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "ReverseClientsDialogController.h"
#include "SendToGadgetPayload.h"
#include "ServerKey.h"
#include "TreeItemData.h"
#include "Version.h"

namespace {

// What remote-desktop isolation hides when nothing else is stored: a
// session should not take every device of a server for itself.
const char* const kRdpHiddenItems = "AUTOUSE_ALL_DEVICES_MENU_ITEM,AUTO_USE_DEVICES_ON_HUB_MENU_ITEM,"
                                    "AUTO_USE_DEVICE_MENU_ITEM,AUTO_USE_PORT_MENU_ITEM,AUTO_USE_DEVICE_PORT_MENU_ITEM";
// The resource's placeholder for the install or uninstall label, which
// depends on the form the program runs in.
const char* const kServiceItemPlaceholder = "INSTALLUNINSTALLSERVICEMENUITEM";
// A server of an older version has no hub items to show.
constexpr std::uint8_t kShowHubsMajor = 4;
constexpr std::uint8_t kShowHubsMinor = 6;
constexpr std::uint8_t kShowHubsRevision = 3;
constexpr std::uint8_t kHubInterfaceClass = 9;
// Servers before this keep no list of clients to connect back to.
const char* const kReverseClientsVersion = "2.4.5";
// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;

// The item of the menu (submenus included) whose label, without mnemonic
// markers, is text, with the menu that holds it; null when none.
wxMenuItem* findByLabel(wxMenu& menu, const wxString& text, wxMenu** owner = nullptr)
{
    if (text.empty())
        return nullptr;
    const int id = menu.FindItem(text);
    if (id == wxNOT_FOUND)
        return nullptr;
    return menu.FindItem(id, owner);
}

void enable(wxMenu& menu, const char* name, bool enabled)
{
    if (wxMenuItem* item = menu.FindItem(XRCID(name)))
        item->Enable(enabled);
}

void tick(wxMenu& menu, const char* name, bool ticked)
{
    if (wxMenuItem* item = menu.FindItem(XRCID(name)); item && item->IsCheckable())
        item->Check(ticked);
}

wxString serverKey(const Application& application, const wxString& name, const wxString& serial,
    const wxString& interfaceName)
{
    return ServerKey::qualified(
        application.qualifyByName, application.qualifyByInterface, name, serial, interfaceName);
}

const char* useLabelKey(const DeviceTreeItemData& device, bool adminMode)
{
    if ((device.state & DeviceEvent::kStateBound) == 0)
        return "USE_MENU_ITEM";
    if (device.connectionUUID == device.boundConnectionUUID)
        return "STOP_USING_MENU_ITEM";
    return adminMode ? "DISCONNECT_USER_MENU_ITEM" : "DEVICE_IN_USE_MENU_ITEM";
}

// The label of the device menu's entry for the other clients; fixed
// English, as the servers' own clients show it.
const char* const kSendToLabel = "Send to";

// A text field of the server's record: 8-bit text up to its first zero
// byte, or the whole field when it holds none.
template <std::size_t Width> wxString fieldText(const char (&field)[Width])
{
    const std::size_t length = strnlen(field, Width);
    wxString text(field, wxConvLibc, length);
    // Bytes the locale cannot read still name someone.
    if (text.empty() && length > 0)
        text = wxString(field, wxConvISO8859_1, length);
    return text;
}

// Brings order up to the tree's selection: items no longer selected
// leave it, newly selected ones join at its end (in tree order when
// several came at once).
void followSelection(const wxTreeCtrl& tree, std::vector<wxTreeItemId>& order)
{
    wxArrayTreeItemIds selection;
    tree.GetSelections(selection);
    const auto selected = [&selection](const wxTreeItemId& item) {
        for (const wxTreeItemId id : selection) {
            if (id == item)
                return true;
        }
        return false;
    };
    std::erase_if(order, [&selected](const wxTreeItemId& item) { return !selected(item); });
    for (const wxTreeItemId id : selection) {
        if (std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    }
}

} // namespace

void GUIController::loadContextMenus()
{
    wxXmlResource* resource = wxXmlResource::Get();
    rootMenu_.reset(resource->LoadMenu("RootMenu"));
    serverMenu_.reset(resource->LoadMenu("ServerMenu"));
    deviceMenu_.reset(resource->LoadMenu("DeviceMenu"));
    hubMenu_.reset(resource->LoadMenu("HubMenu"));

    const wxString stored = application_->configReadString(
        "/General/HideMenuItems", application_->rdpMode ? wxString(kRdpHiddenItems) : wxString());
    hideList_ = stored;
    if (!hideList_.empty())
        hideList_ += ",";
    // Nothing acts on hot keys, so their item is never offered.
    hideList_ += translate("HOTKEYS_EVENT_HANDLER_MENU_ITEM");

    applyMenuItemVisibility(rootMenu_.get(), "RootMenu", hideList_);
    applyMenuItemVisibility(serverMenu_.get(), "ServerMenu", hideList_);
    applyMenuItemVisibility(deviceMenu_.get(), "DeviceMenu", hideList_);
    applyMenuItemVisibility(hubMenu_.get(), "HubMenu", hideList_);
}

void GUIController::detachMenuItem(wxMenu* menu, wxMenuItem* item)
{
    if (wxMenuItem* removed = menu->Remove(item))
        detachedMenuItems_.emplace_back(removed);
}

void GUIController::applyMenuItemVisibility(wxMenu* menu, const wxString& menuName, const wxString& hideList)
{
    if (!menu)
        return;

    // "Use All on this Server" asks much of a server; it shows only when
    // the setting names it as the user sees it.
    const wxString useAll = translate("USE_DEVICES_ON_HUB_MENU_ITEM");
    if (!application_->configReadString("/General/ShowMenuItems", wxEmptyString).Contains(useAll)) {
        wxMenu* owner = nullptr;
        if (wxMenuItem* item = findByLabel(*menu, useAll, &owner))
            detachMenuItem(owner, item);
    }

    // Entries are taken as written: a blank is part of the label.
    wxStringTokenizer entries(hideList, ",", wxTOKEN_RET_EMPTY_ALL);
    while (entries.HasMoreTokens()) {
        const wxString entry = entries.GetNextToken();
        wxString target = entry;
        wxString onlyIn;
        bool menuNamed = false;
        if (const int caret = entry.Find('^'); caret != wxNOT_FOUND) {
            onlyIn = entry.Left(static_cast<std::size_t>(caret));
            target = entry.Mid(static_cast<std::size_t>(caret) + 1);
            menuNamed = true;
        }
        wxMenu* owner = nullptr;
        wxMenuItem* item = findByLabel(*menu, target, &owner);
        // An entry in capitals may be a language key rather than a label,
        // so that one list serves every language.
        if (!item && target == target.Upper())
            item = findByLabel(*menu, translate(target), &owner);
        if (!item)
            continue;
        if (menuNamed && onlyIn != menuName)
            continue;
        detachMenuItem(owner, item);
    }

    wxMenu* owner = nullptr;
    if (wxMenuItem* service = findByLabel(*menu, kServiceItemPlaceholder, &owner)) {
        const wxString label
            = translate(application_->serviceFrontEnd ? "UNINSTALL_SERVICE_TEXT" : "INSTALL_SERVICE_TEXT");
        const wxString stored = application_->configReadString(
            "/General/HideMenuItems", application_->rdpMode ? wxString(kRdpHiddenItems) : wxString());
        if (stored.Contains(label))
            detachMenuItem(owner, service);
        else
            service->SetItemLabel(label);
    }

    if (wxMenuItem* dock = findByLabel(*menu, translate("SHOW_MACOS_DOCK_ICON_MENU_ITEM")); dock && dock->IsCheckable())
        dock->Check(application_->configReadBool("/General/ShowMacOSDockIcon", false));

    // What the removals left between two separators is nothing; one
    // separator is enough to show it.
    for (bool collapsed = true; collapsed;) {
        collapsed = false;
        bool previousSeparator = false;
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (item->IsSeparator() && previousSeparator) {
                detachMenuItem(menu, item);
                collapsed = true;
                break;
            }
            previousSeparator = item->IsSeparator();
        }
    }
}

bool GUIController::autoShareOn(const wxString& key) const
{
    wxString value;
    return application_->configReadString(key, &value) && value == "1";
}

wxMenu* GUIController::prepareContextMenu(const wxTreeItemId& item)
{
    wxASSERT(wxIsMainThread());
    if (!tree_ || !item.IsOk())
        return nullptr;
    tree_->SelectItem(item, true);
    if (item == tree_->GetRootItem()) {
        prepareRootMenu();
        return rootMenu_.get();
    }
    auto* data = dynamic_cast<TreeItemData*>(tree_->GetItemData(item));
    if (!data)
        return nullptr;
    wxArrayTreeItemIds selection;
    const std::size_t selected = tree_->GetSelections(selection);
    if (auto* server = dynamic_cast<ConnectionTreeItemData*>(data)) {
        prepareServerMenu(*server, selected);
        return serverMenu_.get();
    }
    auto* device = dynamic_cast<DeviceTreeItemData*>(data);
    if (!device)
        return nullptr;
    if (device->firstInterfaceClass == kHubInterfaceClass)
        return prepareHubMenu(*device) ? hubMenu_.get() : nullptr;
    prepareDeviceMenu(*device, selected);
    return deviceMenu_.get();
}

void GUIController::prepareRootMenu()
{
    wxMenu& menu = *rootMenu_;
    tick(menu, "autoFindMenuItem", application_->configReadBool("/General/AutoFind", application_->autoFind));
    tick(menu, "autoShareAllMenuItem", application_->configReadBool("/AutoShare/All", false));
    tick(menu, "autoMinimizeMenuItem", application_->configReadBool("/General/AutoMinimize", false));
    tick(menu, "showMacOSDockIconMenuItem", application_->configReadBool("/General/ShowMacOSDockIcon", false));
    tick(menu, "alwaysOnTopMenuItem", application_->configReadBool("/General/AlwaysOnTop", false));
}

void GUIController::prepareServerMenu(const ConnectionTreeItemData& server, std::size_t selected)
{
    wxMenu& menu = *serverMenu_;
    const bool single = selected <= 1;
    enable(menu, "reverseClientsMenuItem", single && (server.state & ConnectionEvent::kStateConnecting) == 0);

    const wxString key = serverKey(*application_, server.serverName, server.serverSerial, server.interfaceName);
    const bool allOn = autoShareOn("/AutoShare/All");
    const bool serverOn = autoShareOn("/AutoShare/" + key);
    tick(menu, "autoShareServerMenuItem", allOn || serverOn);
    enable(menu, "autoShareServerMenuItem", !allOn);
    enable(menu, "serverPropertiesMenuItem", single);

    // A showing that never closed (a test, a menu that failed to open)
    // still owes the item its place.
    if (showHubsItem_ && !menu.FindChildItem(showHubsItem_->GetId()))
        menu.Insert(std::min(showHubsPosition_, menu.GetMenuItemCount()), showHubsItem_.release());
    showHubsItem_.reset();

    std::size_t position = 0;
    wxMenuItem* showHubs = menu.FindChildItem(XRCID("showHubsMenuItem"), &position);
    if (!showHubs)
        return;
    const bool recentServer = server.serverMajor > kShowHubsMajor
        || (server.serverMajor == kShowHubsMajor && server.serverMinor > kShowHubsMinor)
        || (server.serverMajor == kShowHubsMajor && server.serverMinor == kShowHubsMinor
            && server.serverRevision >= kShowHubsRevision);
    if (!application_->serviceFrontEnd && single && recentServer) {
        showHubs->Check(application_->configReadBool("/General/ShowHubs." + server.serverSerial, false));
    } else {
        showHubsItem_.reset(menu.Remove(showHubs));
        showHubsPosition_ = position;
    }
    // Bound once however often the menu is prepared before it closes.
    if (!showHubsRestoreBound_) {
        menu.Bind(wxEVT_MENU_CLOSE, &GUIController::restoreShowHubsMenuItem, this);
        showHubsRestoreBound_ = true;
    }
}

void GUIController::restoreShowHubsMenuItem(wxMenuEvent& event)
{
    event.Skip();
    // Closing a submenu reports the submenu; only the server menu's own
    // close counts.
    if (event.GetMenu() && event.GetMenu() != serverMenu_.get())
        return;
    if (showHubsItem_ && !serverMenu_->FindChildItem(showHubsItem_->GetId()))
        serverMenu_->Insert(std::min(showHubsPosition_, serverMenu_->GetMenuItemCount()), showHubsItem_.release());
    showHubsItem_.reset();
    serverMenu_->Unbind(wxEVT_MENU_CLOSE, &GUIController::restoreShowHubsMenuItem, this);
    showHubsRestoreBound_ = false;
}

bool GUIController::prepareHubMenu(DeviceTreeItemData& hub)
{
    // A hub that reports no ids is no hub of ours to work with.
    if (hub.idVendor == 0 && hub.idProduct == 0)
        return false;
    if (!deviceTree_)
        return false;
    const wxTreeItemId serverItem = deviceTree_->findServerItem(hub.connectionId);
    if (!serverItem.IsOk())
        return false;
    DeviceTreeItemData* parent = nullptr;
    const bool byContainer = std::any_of(hub.parentHubContainerID.begin(), hub.parentHubContainerID.end(),
        [](std::uint8_t byte) { return byte != 0; });
    if (byContainer) {
        (void)deviceTree_->findDeviceItemByContainer(
            serverItem, hub.parentHubContainerID, hub.parentHubContainerIDPrefix, &parent);
    } else {
        (void)deviceTree_->findDeviceItemByAddress(serverItem, hub.parentHubAddress, &parent);
    }
    for (auto& [owner, hook] : hubMenuHooks) {
        if (hook)
            hook(hub, parent, hubMenu_.get());
    }
    return true;
}

void GUIController::prepareDeviceMenu(DeviceTreeItemData& device, std::size_t selected)
{
    wxMenu& menu = *deviceMenu_;
    // A list that came for a menu that never closed is not this device's.
    removeSendToMenu();
    const bool single = selected <= 1;
    const wxString key
        = serverKey(*application_, device.serverName, device.serverSerial, device.serverInterfaceName);
    const bool allOn = autoShareOn("/AutoShare/All");
    const bool serverOn = autoShareOn("/AutoShare/" + key);
    const bool ruledAbove = allOn || serverOn;
    // The product id comes before the vendor id, as the core writes them.
    const struct {
        const char* item;
        wxString key;
    } rules[] = {
        { "autoShareDevicePortMenuItem",
            wxString::Format("/AutoShare/%s.%d.%d.%u", key, device.idProduct, device.idVendor, device.address) },
        { "autoShareDeviceMenuItem", wxString::Format("/AutoShare/%s.%d.%d", key, device.idProduct, device.idVendor) },
        { "autoSharePortMenuItem", wxString::Format("/AutoShare/%s.%u", key, device.address) },
    };
    for (const auto& rule : rules) {
        tick(menu, rule.item, ruledAbove || autoShareOn(rule.key));
        enable(menu, rule.item, !ruledAbove && single);
    }
    enable(menu, "hotKeysMenuItem", single);
    enable(menu, "shareMenuItem", !ruledAbove);
    if (wxMenuItem* share = menu.FindItem(XRCID("shareMenuItem")))
        share->SetItemLabel(translate(useLabelKey(device, adminMode_)));
    enable(menu, "ignoreDeviceMenuItem", single);
    enable(menu, "deviceCustomEventHandlerMenuItem", single);
    enable(menu, "devicePropertiesMenuItem", single);

    wxString selectionText;
    followSelection(*tree_, selectionOrder_);
    for (const wxTreeItemId& id : selectionOrder_) {
        if (const auto* selectedDevice = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(id)))
            selectionText += wxString::Format("%s%u|%u", selectionText.empty() ? "" : ",",
                static_cast<unsigned>(selectedDevice->connectionId), selectedDevice->address);
    }

    for (auto& [owner, hook] : deviceMenuHooks) {
        if (hook)
            hook(adminMode_, device, deviceMenu_.get(), mainFrame_, selectionText);
    }
    // The answer, when the server has other clients to send the device to,
    // arrives while the menu is open and adds "Send to".
    Bus::post(BUS_GET_AVAILABLE_GADGETS, QualifiedAddressPayload(device.address, device.connectionId));
}

void GUIController::buildContextMenu(const wxTreeItemId& item)
{
    wxMenu* menu = prepareContextMenu(item);
    if (!menu || !tree_)
        return;
    // Runs a nested event loop until the menu closes; bus events are
    // handled meanwhile.
    tree_->PopupMenu(menu);
    removedSendTo_.reset();
}

void GUIController::onTreeItemMenu(wxTreeEvent& event)
{
    if (event.GetItem().IsOk())
        buildContextMenu(event.GetItem());
}

void GUIController::onTreeItemCollapsed(wxTreeEvent& event)
{
    event.Skip();
    if (!tree_)
        return;
    const wxTreeItemId root = tree_->GetRootItem();
    // The tree has no other way back to its servers than the root.
    if (!root.IsOk() || event.GetItem() != root)
        return;
    tree_->Freeze();
    tree_->ExpandAll();
    tree_->Thaw();
}

void GUIController::onTreeItemActivated(wxTreeEvent& event)
{
    event.Skip();
    if (!tree_)
        return;
    // The focused item, as the keyboard's Return sees it.
    const wxTreeItemId item = tree_->GetFocusedItem();
    if (!item.IsOk() || !dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(item)))
        return;
    wxCommandEvent use(wxEVT_MENU, XRCID("shareMenuItem"));
    useDevice(use);
}

void GUIController::onTreeSelectionChanged(wxTreeEvent& event)
{
    event.Skip();
    if (!tree_)
        return;
    // One kind of item at a time: every command works on servers or on
    // devices, never on both.
    wxArrayTreeItemIds selection;
    tree_->GetSelections(selection);
    bool seen = false;
    std::int32_t kind = 0;
    for (const wxTreeItemId id : selection) {
        const auto* data = dynamic_cast<const TreeItemData*>(tree_->GetItemData(id));
        if (!data)
            continue;
        if (!seen) {
            kind = data->kind;
            seen = true;
        } else if (data->kind != kind) {
            tree_->UnselectAll();
            selectionOrder_.clear();
            return;
        }
    }
    followSelection(*tree_, selectionOrder_);
}

void GUIController::handleAvailableGadgets(wxThreadEvent& event)
{
    event.Skip();
    const auto answer = Bus::payload<AvailableGadgetsPayload>(event);
    if (!answer || answer->count() <= 0 || !deviceMenu_)
        return;
    // A second answer replaces the first: two entries would share ids.
    removeSendToMenu();
    auto submenu = std::make_unique<wxMenu>();
    for (const GadgetRecord& gadget : answer->gadgets) {
        const int id = wxXmlResource::GetXRCID(wxString::Format("sendTo%d", gadget.connectionId));
        submenu->Append(id, wxString::Format("%s at %s", fieldText(gadget.userName), fieldText(gadget.hostName)));
        submenu->Bind(
            wxEVT_MENU,
            [this, connectionId = answer->connectionId, target = gadget.connectionId, address = answer->address](
                wxCommandEvent&) { sendToGadget(connectionId, target, address); },
            id);
    }
    deviceMenu_->Append(XRCID("sendToMenu"), kSendToLabel, submenu.release());
    if (!deviceMenuCloseBound_) {
        deviceMenu_->Bind(wxEVT_MENU_CLOSE, &GUIController::onDeviceMenuClosed, this);
        deviceMenuCloseBound_ = true;
    }
}

void GUIController::sendToGadget(std::uint16_t connectionId, std::uint16_t targetConnectionId, std::uint32_t address)
{
    SendToGadgetPayload request;
    request.address = address;
    request.myConnectionId = connectionId;
    request.targetConnectionId = targetConnectionId;
    Bus::post(BUS_SEND_TO_GADGET, request);
}

void GUIController::onDeviceMenuClosed(wxMenuEvent& event)
{
    event.Skip();
    // The "Send to" submenu's own close says nothing about the device menu.
    if (event.GetMenu() && event.GetMenu() != deviceMenu_.get())
        return;
    removeSendToMenu();
}

void GUIController::removeSendToMenu()
{
    if (!deviceMenu_)
        return;
    if (wxMenuItem* entry = deviceMenu_->FindChildItem(XRCID("sendToMenu"))) {
        // Kept, not deleted: the command of the entry chosen in it is still
        // to come.
        removedSendTo_.reset(deviceMenu_->Remove(entry));
    }
    if (deviceMenuCloseBound_) {
        deviceMenu_->Unbind(wxEVT_MENU_CLOSE, &GUIController::onDeviceMenuClosed, this);
        deviceMenuCloseBound_ = false;
    }
}

void GUIController::showReverseClientsDialog(wxCommandEvent&)
{
    if (!tree_ || !mainFrame_)
        return;
    // Read first: the tree may lose items while a dialog runs.
    struct Server {
        wxString serial;
        wxString version;
        bool secure;
    };
    std::vector<Server> servers;
    wxArrayTreeItemIds selection;
    tree_->GetSelections(selection);
    for (const wxTreeItemId id : selection) {
        if (const auto* server = dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(id)))
            servers.push_back({ server->serverSerial,
                wxString::Format("%u.%u.%u", static_cast<unsigned>(server->serverMajor),
                    static_cast<unsigned>(server->serverMinor), static_cast<unsigned>(server->serverRevision)),
                server->secure });
    }
    for (const Server& server : servers) {
        if (isVersionLessThan(server.version, kReverseClientsVersion)) {
            // Fixed English, as the server's own notes are.
            Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
                MessageBoxEvent("Requires version 2.4.5 or later of the Server", kErrorStyle));
            continue;
        }
        if (!mainFrame_)
            return;
        ReverseClientsDialogController dialog(mainFrame_, server.serial, server.secure);
        dialog.run();
    }
}
