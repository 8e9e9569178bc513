#pragma once

#include <cstddef> // for std::size_t
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/event.h>
#include <wx/treebase.h> // for wxTreeItemId

#include "BusBindings.h"
#include "BusEventId.h"
#include "ClipboardChangeCounter.h"
#include "Controller.h"

class DeviceTree;
class TreeAppearance;
class MainFrame;
class MessageList;
class ModalDialogStack;
class QVTreeCtrl;
class QvuiTaskbarIcon;
class StatisticsViewer;
class CustomLogViewerController;
class ConnectionTreeItemData;
class DeviceTreeItemData;
class OsDeviceBoundEventPayload;
class wxFrame;
class wxMenu;
class wxMenuEvent;
class wxMenuItem;
class wxTreeEvent;
class wxTreeItemId;
class wxFileSystemHandler;
class wxGenericNotificationMessage;
class wxImageHandler;

// The controller of the windowed program: builds the main window from the
// embedded user interface, owns it and answers the bus ids of the main
// window. Every handler of the main window is a method here. Main thread
// only, except the clipboard watcher it starts, which talks back through
// the bus.
//
// Constructed (frame built and hidden, handlers bound, watcher running),
// then started (frame shown unless the program starts hidden), stopped
// (handlers unbound, watcher joined, position saved, frame destroyed) and
// deleted, each once and in this order.
class GUIController : public Controller {
public:
    GUIController(const wxString& logPath, Application* application, bool adminMode);
    ~GUIController() override;

    GUIController(const GUIController&) = delete;
    GUIController& operator=(const GUIController&) = delete;
    GUIController(GUIController&&) = delete;
    GUIController& operator=(GUIController&&) = delete;

    // The start-up's way to make the windowed controller.
    [[nodiscard]] static Controller* create(const wxString& logPath, Application* application, bool adminMode);

    // Shows the main frame unless the program is to start hidden ("-g" or
    // "/General/AutoMinimize").
    void start() override;
    // Unbinds everything, joins the clipboard watcher, writes the frame's
    // position and destroys the frame.
    void stop() override;
    bool endModalDialog(std::function<void()> whenEnded) override;

    // Null after stop.
    [[nodiscard]] MainFrame* mainFrame() const { return mainFrame_; }
    [[nodiscard]] QVTreeCtrl* tree() const { return tree_; }
    // Null when the hide list names "QVTBI".
    [[nodiscard]] QvuiTaskbarIcon* taskbarIcon() const { return taskbarIcon_.get(); }
    // The tree's items and their lookups; null after stop.
    [[nodiscard]] DeviceTree* deviceTree() const { return deviceTree_.get(); }

    // Bus handlers, in the order they are bound. Those whose behaviour
    // belongs to the tree, the menus and the dialogs pass the event on and
    // do nothing else until those exist.
    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void showAboutDialog(wxThreadEvent& event);
    void showMainFrame(wxThreadEvent& event);
    void setTreeRootLabel(wxThreadEvent& event);
    void handleDisplaySingleMessageBox(wxThreadEvent& event);
    void handleDisplayCoalescableMessageBox(wxThreadEvent& event);
    // A server's administration package: runs its session over the main
    // frame and returns when the session is over; the event stops here.
    void handleStartServerAdmin(wxThreadEvent& event);
    void handleRequestDevicePassword(wxThreadEvent& event);
    void showStatisticsViewer(wxThreadEvent& event);
    void handleHotKeysChanged(wxThreadEvent& event);
    void showManageIgnoresDialog(wxThreadEvent& event);
    void handleOsDeviceBound(wxThreadEvent& event);
    void updateDeviceItemData(wxThreadEvent& event);
    void handleDisplayNicknameChangeDialog(wxThreadEvent& event);
    void showNotification(wxThreadEvent& event);
    void hideNotification(wxThreadEvent& event);
    void setTreeItemBackgroundColour(wxThreadEvent& event);
    void setTreeItemFont(wxThreadEvent& event);
    void setDeviceItemNote(wxThreadEvent& event);
    void handleShowHubsChanged(wxThreadEvent& event);
    void setTreeItemBackgroundColourByVendor(wxThreadEvent& event);
    void registerTreeHook(wxThreadEvent& event);
    void unregisterTreeHook(wxThreadEvent& event);
    void handleEmulateDeviceDisconnect(wxThreadEvent& event);
    void setDeviceItemImage(wxThreadEvent& event);
    void handleAvailableGadgets(wxThreadEvent& event);

    // The server menu's show-hubs command, on the focused server item:
    // flips the server's show-hubs key and announces it.
    void toggleShowHubs(wxCommandEvent& event);

    // Window events of the main frame.
    void onMainFrameSize(wxSizeEvent& event);
    void onMainFrameClose(wxCloseEvent& event);
    void onMainFrameActivate(wxActivateEvent& event);
    void onKeyDown(wxKeyEvent& event);
    // The device menu's "hotKeysMenuItem": the hot keys of the first
    // selected item's device; nothing when that item is no device.
    void showHotKeysDialog(wxCommandEvent& event);

    // Menu commands.
    // The settings dialog, modal over the main frame.
    void showSettingsDialog(wxCommandEvent& event);
    // The root menu's: requests to the application core, the manual server
    // list, and the window's own options, each key flipped where it is
    // read (the stay-on-top and taskbar ones also at once).
    void toggleAutoFind(wxCommandEvent& event);
    void showSpecifyHubsDialog(wxCommandEvent& event);
    void toggleService(wxCommandEvent& event);
    void toggleAutoUseAll(wxCommandEvent& event);
    void toggleAutoMinimize(wxCommandEvent& event);
    void toggleDockIcon(wxCommandEvent& event);
    void toggleAlwaysOnTop(wxCommandEvent& event);
    void showSystemMessages(wxCommandEvent& event);
    void showAbout(wxCommandEvent& event);
    // Asks to quit, asking the user first when devices are in use.
    void exitApplication(wxCommandEvent& event);
    // The server menu's: an auto-use toggle per selected server; the
    // properties of the first selected one, on a copy of its record.
    void toggleAutoUseServer(wxCommandEvent& event);
    void showServerProperties(wxCommandEvent& event);
    // The device menu's, each for every selected device in turn: the three
    // auto-use toggles (each posts its own id through toggleAutoUse), an
    // ignore rule after the user's answer, a custom event after a prompt.
    void toggleAutoUseDevice(wxCommandEvent& event);
    void toggleAutoUsePort(wxCommandEvent& event);
    void toggleAutoUseDevicePort(wxCommandEvent& event);
    void toggleAutoUse(BusEventId busId);
    void ignoreDevice(wxCommandEvent& event);
    void sendCustomEvent(wxCommandEvent& event);
    // The device and hub menus' properties command: the properties of the
    // first selected device or hub item, modal over the main frame;
    // nothing when no such item is selected or its server item is gone.
    void showDevicePropertiesDialog(wxCommandEvent& event);
    // The device menu's first item and the activation of a device item:
    // uses the selected free devices, or stops or takes over the selected
    // used ones, as the focused item's state says.
    void useDevice(wxCommandEvent& event);
    // The server menu's "Use All on this Server": every direct child of
    // each selected item.
    void useAllDevicesOnServer(wxCommandEvent& event);

    // The statistics viewer: at most one is open, owned by the main frame;
    // null when none is.
    // The KVM controller the main window made; null in a service's front
    // end.
    [[nodiscard]] wxEvtHandler* kvmPart() const { return kvmip_.get(); }
    [[nodiscard]] StatisticsViewer* statisticsViewer() const { return statisticsViewer_; }
    void onStatisticsViewerClose(wxCloseEvent& event);
    void onStatisticsViewerDestroy(wxWindowDestroyEvent& event);

    // The "System Messages" window, made hidden with the main window.
    [[nodiscard]] CustomLogViewerController* logViewer() const { return logViewer_.get(); }

    // The context menus of the tree, one per kind of item; they live as
    // long as this controller.
    [[nodiscard]] wxMenu* rootMenu() const { return rootMenu_.get(); }
    [[nodiscard]] wxMenu* serverMenu() const { return serverMenu_.get(); }
    [[nodiscard]] wxMenu* deviceMenu() const { return deviceMenu_.get(); }
    [[nodiscard]] wxMenu* hubMenu() const { return hubMenu_.get(); }
    // "/General/HideMenuItems" (or the remote-desktop default), with the
    // Hot-Keys label always added: what the menus and the menu-bar icon
    // leave out.
    [[nodiscard]] const wxString& hideList() const { return hideList_; }
    // Prunes one menu once, by the hide list and "/General/ShowMenuItems".
    void applyMenuItemVisibility(wxMenu* menu, const wxString& menuName, const wxString& hideList);
    // Selects the item and sets its menu's ticks, enables and labels as
    // the item and the settings say, runs the menu hooks and asks for the
    // "Send to" targets. The menu to pop up, or null when the item has none.
    [[nodiscard]] wxMenu* prepareContextMenu(const wxTreeItemId& item);
    // Prepares the item's menu and pops it up at the mouse over the tree;
    // returns once the menu has closed.
    void buildContextMenu(const wxTreeItemId& item);
    // The server menu's close, bound for one showing: puts the show-hubs
    // item back where it was.
    void restoreShowHubsMenuItem(wxMenuEvent& event);
    void onTreeItemMenu(wxTreeEvent& event);
    void onTreeItemCollapsed(wxTreeEvent& event);
    void onTreeItemActivated(wxTreeEvent& event);
    void onTreeSelectionChanged(wxTreeEvent& event);
    // Asks the device's server to hand the device to another of its
    // clients.
    void sendToGadget(std::uint16_t connectionId, std::uint16_t targetConnectionId, std::uint32_t address);
    // The device menu's close: takes the "Send to" entry out again.
    void onDeviceMenuClosed(wxMenuEvent& event);
    // The server menu's reverse clients command: the dialog of each
    // selected server in turn.
    void showReverseClientsDialog(wxCommandEvent& event);

    // Extension hooks, by owner (the owner object's address). The KVM part
    // and the hub manager add their commands to the context menus and take
    // their own serial devices through these; the tree knows nothing of
    // them. The device-image hooks live with the tree (DeviceTree).
    //
    // Hub menu: the clicked hub, the hub above it or null, the menu.
    using HubMenuHook = std::function<void(DeviceTreeItemData&, DeviceTreeItemData*, wxMenu*)>;
    // Device menu: administrator mode, the clicked device, the menu, the
    // main frame, the selection text ("connection|address,...").
    using DeviceMenuHook = std::function<void(bool, DeviceTreeItemData&, wxMenu*, wxFrame*, const wxString&)>;
    // A used device became a local serial port: true when the hook takes it.
    using OsDeviceBoundHook = std::function<bool(OsDeviceBoundEventPayload)>;
    std::unordered_map<std::uint64_t, HubMenuHook> hubMenuHooks;
    std::unordered_map<std::uint64_t, DeviceMenuHook> deviceMenuHooks;
    std::unordered_map<std::uint64_t, OsDeviceBoundHook> osDeviceBoundHooks;

private:
    std::unique_ptr<CustomLogViewerController> logViewer_;
    // Lets go of the viewer: its window events no longer reach this
    // controller, and the pointer is null.
    void releaseStatisticsViewer();
    StatisticsViewer* statisticsViewer_ = nullptr;

private:
    void loadUserInterface();
    void bindBusHandlers();
    void setUpFrame();
    void addRootItem();
    void bindWindowEvents();
    void startClipboardWatcher();
    void promptForCustomCommand();
    void forgetAllSavedPasswords();
    void hideNotice();
    void forgetCurrentDevicePassword();
    void loadContextMenus();
    void prepareRootMenu();
    void prepareServerMenu(const ConnectionTreeItemData& server, std::size_t selected);
    [[nodiscard]] bool prepareHubMenu(DeviceTreeItemData& hub);
    void prepareDeviceMenu(DeviceTreeItemData& device, std::size_t selected);
    // Takes the item out of its menu, keeping it until this controller
    // goes.
    void detachMenuItem(wxMenu* menu, wxMenuItem* item);
    // Takes the "Send to" entry out of the device menu, if there, and stops
    // watching the menu's close.
    void removeSendToMenu();
    // An "/AutoShare/..." key is on only when it holds exactly "1".
    [[nodiscard]] bool autoShareOn(const wxString& key) const;
    // Asks whether to take the device from its user; true to take it.
    [[nodiscard]] bool confirmTakeover(const DeviceTreeItemData& device);
    // Passes the event on; the handlers whose behaviour comes later.
    static void passOn(wxThreadEvent& event);

    MainFrame* mainFrame_ = nullptr; // owned until stop destroys it
    QVTreeCtrl* tree_ = nullptr; // owned by the frame
    std::unique_ptr<DeviceTree> deviceTree_; // works on tree_, gone with it
    std::unique_ptr<TreeAppearance> appearance_; // works on tree_, gone with it
    bool startMinimized_ = false;
    // The handlers this controller added to the toolkit; the PNG handler
    // is null when the toolkit already had one, which is then left alone.
    wxImageHandler* pngHandler_ = nullptr;
    wxFileSystemHandler* memoryFsHandler_ = nullptr;
    // The KVM controller, which owns the hub manager; null while the KVM
    // part does not exist and in the service front end.
    std::unique_ptr<wxEvtHandler> kvmip_;

    // The menu-bar icon; null when the hide list names "QVTBI".
    std::unique_ptr<QvuiTaskbarIcon> taskbarIcon_;
    // The message list, made with its window by the first message that
    // goes there; a child of the frame, so gone at stop.
    std::unique_ptr<MessageList> messageList_;
    // The notice shown last, null when none or after its close request.
    std::unique_ptr<wxGenericNotificationMessage> notice_;

    std::unique_ptr<wxMenu> rootMenu_;
    std::unique_ptr<wxMenu> serverMenu_;
    std::unique_ptr<wxMenu> deviceMenu_;
    std::unique_ptr<wxMenu> hubMenu_;
    wxString hideList_;
    // Items the filter took out of their menus, freed with this controller.
    std::vector<std::unique_ptr<wxMenuItem>> detachedMenuItems_;
    // The show-hubs item while a server menu without it is open, and where
    // it goes back; null otherwise.
    std::unique_ptr<wxMenuItem> showHubsItem_;
    std::size_t showHubsPosition_ = 0;
    bool showHubsRestoreBound_ = false;
    // The "Send to" entry taken out at the device menu's close; freed once
    // the pop-up has returned, since the toolkit delivers the chosen
    // entry's command after the close.
    std::unique_ptr<wxMenuItem> removedSendTo_;
    bool deviceMenuCloseBound_ = false;
    // The selected items in the order they were chosen: the tree reports
    // its selection in tree order, and the KVM part's grouping reads the
    // order of the selection text.
    std::vector<wxTreeItemId> selectionOrder_;

    BusBindings bindings_;
    // Undo the frame's bindings: the frame is deleted only when the event
    // loop is next idle, after this controller may be gone.
    std::vector<std::function<void()>> windowUnbinders_;
    // Counts the desktop clipboard's changes for the clipboard watcher.
    ClipboardChangeCounter clipboardCounter_;
    bool stopped_ = false;
    // The dialogs in their modal runs, which the shut-down ends first.
    std::unique_ptr<ModalDialogStack> modalDialogs_;
    // An administration session runs (from its password prompt until its
    // dialog has closed); one at a time.
    bool adminSessionOpen_ = false;
};
