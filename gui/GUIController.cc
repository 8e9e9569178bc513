#include "GUIController.h"

#include <algorithm> // for std::find
#include <string>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/iconbndl.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/generic/notifmsg.h> // the toolkit's own notice window, not the desktop's
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "ActivationPolicy.h"
#include "AddressConnIdStringPayload.h"
#include "Application.h"
#include "AboutController.h"
#include "ApplicationActivation.h"
#include "Bus.h"
#include "ClientId.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "DeviceEvent.h"
#include "DevicePropertiesController.h"
#include "DeviceTree.h"
#include "DeviceTreeItemData.h"
#include "CustomLogViewerController.h"
#include "EmulateDeviceDisconnectPayload.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"
#include "HotKeysController.h"
#include "KvmPartFactory.h"
#include "Language.h"
#include "LanguageTable.h"
#include "MainFrame.h"
#include "ManageIgnoresDialogController.h"
#include "MessageBoxEvent.h"
#include "MessageList.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "PresavedPasswordList.h"
#include "QVTextEntryDialog.h"
#include "QVTreeCtrl.h"
#include "QvuiTaskbarIcon.h"
#include "RootTreeItemData.h"
#include "SettingsDialogController.h"
#include "QualifiedAddressPayload.h"
#include "RequestDevicePasswordPayload.h"
#include "SaveablePasswordDialog.h"
#include "ServerAdminLauncher.h"
#include "ServerKey.h"
#include "SetTreeItemAddBackgroundColourByVendorContainerPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StartServerAdminPayload.h"
#include "StatisticsViewer.h"
#include "StringPayload.h"
#include "TranslateResourceText.h"
#include "TreeAppearance.h"
#include "TreeHookPayload.h"
#include "TreeImages.h"
#include "Version.h"

namespace {

// Fixed English: the product's name is never translated.
const char* const kTitle = "Quorvane Client";
const char* const kPngHandlerName = "PNG file";
const char* const kResourceFile = "UserInterface.xrc";
const char* const kResourceUrl = "memory:UserInterface.xrc";
const char* const kIconFile = "usb.png";
const char* const kLicenseFile = "license.txt";
// The language whose block comes first in the table, which the lookup uses
// while no language is set.
const char* const kFirstLanguage = "EN-US";

constexpr long kDefaultWidth = 400;
constexpr long kDefaultHeight = 250;
// The toolkit's message-box style of an information icon with an OK button.
constexpr std::int64_t kInformationStyle = 2052;
// The toolkit's message-box style of a warning icon with an OK button.
constexpr std::int64_t kWarningStyle = 260;
// The vendor and product id that tie a nickname to the device's address.
constexpr std::uint16_t kAnyId = 0xFFFF;
// The toolkit's message-box style of an error icon with an OK button.
constexpr std::int64_t kErrorStyle = 516;
// The maker's KVM devices: the emulator dongle, the capture device and the
// power dongle, which only a client running here can open.
constexpr std::uint16_t kKvmVendorId = 0x366B;
constexpr std::uint16_t kKvmProductIds[] = { 1, 3, 7 };
// The first server version that takes a user name with a device password.
const char* const kFirstUserPasswordVersion = "4.1.9";
// Seconds between two pings of a connection, as the connection reads it.
constexpr std::int32_t kDefaultPingInterval = 3;

// Replaces a file of the memory file system: a second controller in one
// process (the tests make one per case) brings the same names again.
void putMemoryFile(const wxString& name, const void* data, std::size_t size)
{
    wxFileSystem fileSystem;
    if (std::unique_ptr<wxFSFile> existing { fileSystem.OpenFile("memory:" + name) })
        wxMemoryFSHandler::RemoveFile(name);
    wxMemoryFSHandler::AddFile(name, data, size);
}

// The program's icon is drawn large for the menu bar; the desktop also
// wants it at the small sizes of title bars and window lists, and picks
// the nearest.
wxIconBundle frameIcons(const wxIcon& icon)
{
    wxIconBundle icons;
    if (!icon.IsOk())
        return icons;
    icons.AddIcon(icon);
    const wxImage image = wxBitmap(icon).ConvertToImage();
    for (const int side : { 16, 32, 48 }) {
        if (side >= icon.GetWidth())
            continue;
        wxIcon small;
        small.CopyFromBitmap(wxBitmap(image.Scale(side, side, wxIMAGE_QUALITY_HIGH)));
        icons.AddIcon(small);
    }
    return icons;
}

} // namespace

Controller* GUIController::create(const wxString& logPath, Application* application, bool adminMode)
{
    return new GUIController(logPath, application, adminMode);
}

GUIController::GUIController(const wxString& logPath, Application* application, bool adminMode)
    : Controller(logPath, application, adminMode)
{
    wxASSERT(wxIsMainThread());
    loadUserInterface();

    mainFrame_ = new MainFrame;
    if (!wxXmlResource::Get()->LoadFrame(mainFrame_, nullptr, "mainFrame"))
        wxLogError("The main window's resource \"mainFrame\" could not be loaded");

    startMinimized_ = application_->startMinimized;
    if (auto* app = wxDynamicCast(wxApp::GetInstance(), wxApp)) {
        app->SetTopWindow(mainFrame_);
        app->SetExitOnFrameDelete(true);
    }
    application_->guiPresent = true;

    tree_ = XRCCTRL(*mainFrame_, "treeCtrl", QVTreeCtrl);
    if (tree_)
        tree_->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));

    loadContextMenus();

    // Placed from the frame's position before the frame is set up, hidden.
    logViewer_ = std::make_unique<CustomLogViewerController>(mainFrame_, logPath_);

    bindBusHandlers();

    if (tree_) {
        wxVector<wxBitmapBundle> images;
        for (wxBitmapBundle& image : TreeImages::make())
            images.push_back(std::move(image));
        tree_->SetImages(images);
    }

    setUpFrame();

    // The hide list suppresses the menu-bar icon by these five letters
    // anywhere in it, also inside a longer entry.
    if (!hideList_.Contains("QVTBI"))
        taskbarIcon_ = std::make_unique<QvuiTaskbarIcon>(getEmbeddedIcon(kIconFile));

    addRootItem();
    bindWindowEvents();
    startClipboardWatcher();

    if (!application_->serviceFrontEnd)
        kvmip_ = KvmPartFactory::create(application_);

    if (application_->configReadBool("/General/ShowMacOSDockIcon", false))
        ActivationPolicy::makeRegular(*mainFrame_);
}

GUIController::~GUIController()
{
    if (!stopped_)
        stop();
    // The KVM controller unbinds its own ids, posts the removal of its
    // hooks, which nobody handles any more, and takes its resource out of
    // the memory file system while that is still there.
    kvmip_.reset();
    wxXmlResource::Get()->Unload(kResourceUrl);
    if (memoryFsHandler_) {
        wxFileSystem::RemoveHandler(memoryFsHandler_);
        delete memoryFsHandler_;
    }
    if (pngHandler_) {
        wxImage::RemoveHandler(kPngHandlerName);
        // RemoveHandler deletes it.
    }
    taskbarIcon_.reset();
}

void GUIController::loadUserInterface()
{
    wxXmlResource::Get()->InitAllHandlers();

    // The toolkit owns its image handlers; one added by someone else (the
    // application's own initialisation, a second controller) is not ours to
    // remove.
    if (!wxImage::FindHandler(kPngHandlerName)) {
        pngHandler_ = new wxPNGHandler;
        wxImage::AddHandler(pngHandler_);
    }

    memoryFsHandler_ = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFsHandler_);

    const wxString code = currentLanguage().empty() ? wxString(kFirstLanguage) : currentLanguage();
    const wxString resource = translateResourceText(getEmbeddedFile(kResourceFile), languageTable().text(), code);
    const wxScopedCharBuffer utf8 = resource.utf8_str();
    putMemoryFile(kResourceFile, utf8.data(), utf8.length());

    const wxString icon = getEmbeddedFile(kIconFile);
    std::string bytes = embeddedStringToBytes(icon);
    if (bytes.empty())
        bytes = icon.utf8_string();
    putMemoryFile(kIconFile, bytes.data(), bytes.size());

    if (!wxXmlResource::Get()->Load(kResourceUrl))
        wxLogError("The user interface resource %s could not be loaded", kResourceUrl);
}

void GUIController::bindBusHandlers()
{
    bindings_.bind(BUS_CONNECTION_EVENT, &GUIController::handleConnectionEvent, this);
    bindings_.bind(BUS_DEVICE_EVENT, &GUIController::handleDeviceEvent, this);
    bindings_.bind(BUS_SHOW_ABOUT_DIALOG, &GUIController::showAboutDialog, this);
    bindings_.bind(BUS_SHOW_MAIN_WINDOW, &GUIController::showMainFrame, this);
    bindings_.bind(BUS_UPDATE_TREE_ROOT_LABEL, &GUIController::setTreeRootLabel, this);
    bindings_.bind(BUS_DISPLAY_SINGLE_MESSAGE_BOX, &GUIController::handleDisplaySingleMessageBox, this);
    bindings_.bind(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, &GUIController::handleDisplayCoalescableMessageBox, this);
    bindings_.bind(BUS_START_SERVER_ADMIN_ACK, &GUIController::handleStartServerAdmin, this);
    bindings_.bind(BUS_REQUEST_DEVICE_PASSWORD, &GUIController::handleRequestDevicePassword, this);
    bindings_.bind(BUS_SHOW_STATISTICS_VIEWER, &GUIController::showStatisticsViewer, this);
    bindings_.bind(BUS_HOT_KEYS_CHANGED, &GUIController::handleHotKeysChanged, this);
    bindings_.bind(BUS_SHOW_MANAGE_IGNORES_DIALOG, &GUIController::showManageIgnoresDialog, this);
    bindings_.bind(BUS_SERIAL_DEVICE_BOUND, &GUIController::handleOsDeviceBound, this);
    bindings_.bind(BUS_VIDEO_DEVICE_BOUND, &GUIController::updateDeviceItemData, this);
    bindings_.bind(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, &GUIController::handleDisplayNicknameChangeDialog, this);
    bindings_.bind(BUS_SHOW_NOTICE, &GUIController::showNotification, this);
    bindings_.bind(BUS_CLOSE_NOTICE, &GUIController::hideNotification, this);
    bindings_.bind(BUS_SET_TREE_ITEM_COLOUR, &GUIController::setTreeItemBackgroundColour, this);
    bindings_.bind(BUS_SET_TREE_ITEM_FONT, &GUIController::setTreeItemFont, this);
    bindings_.bind(BUS_SET_TREE_ITEM_TEXT, &GUIController::setDeviceItemNote, this);
    bindings_.bind(BUS_TOGGLE_SHOW_HUBS, &GUIController::handleShowHubsChanged, this);
    bindings_.bind(
        BUS_SET_TREE_ITEM_COLOUR_BY_VENDOR_CONTAINER, &GUIController::setTreeItemBackgroundColourByVendor, this);
    bindings_.bind(BUS_ADD_HUB_MENU_HOOK, &GUIController::registerTreeHook, this);
    bindings_.bind(BUS_REMOVE_HUB_MENU_HOOK, &GUIController::unregisterTreeHook, this);
    bindings_.bind(BUS_ADD_DEVICE_MENU_HOOK, &GUIController::registerTreeHook, this);
    bindings_.bind(BUS_REMOVE_DEVICE_MENU_HOOK, &GUIController::unregisterTreeHook, this);
    bindings_.bind(BUS_ADD_DEVICE_EVENT_HOOK, &GUIController::registerTreeHook, this);
    bindings_.bind(BUS_REMOVE_DEVICE_EVENT_HOOK, &GUIController::unregisterTreeHook, this);
    bindings_.bind(BUS_ADD_OS_DEVICE_BOUND_HOOK, &GUIController::registerTreeHook, this);
    bindings_.bind(BUS_REMOVE_OS_DEVICE_BOUND_HOOK, &GUIController::unregisterTreeHook, this);
    bindings_.bind(BUS_EMULATE_DEVICE_DISCONNECT, &GUIController::handleEmulateDeviceDisconnect, this);
    bindings_.bind(BUS_SET_TREE_ITEM_IMAGE, &GUIController::setDeviceItemImage, this);
    bindings_.bind(BUS_AVAILABLE_GADGETS, &GUIController::handleAvailableGadgets, this);
}

void GUIController::setUpFrame()
{
    mainFrame_->SetIcons(frameIcons(getEmbeddedIcon(kIconFile)));
    const long width = static_cast<long>(application_->configReadLong("/General/MainFrameWidth", kDefaultWidth));
    const long height = static_cast<long>(application_->configReadLong("/General/MainFrameHeight", kDefaultHeight));
    mainFrame_->SetSize(wxSize(static_cast<int>(width), static_cast<int>(height)));
    mainFrame_->SetTitle(kTitle);

    const long x = static_cast<long>(application_->configReadLong("/General/MainFrameX", 0));
    const long y = static_cast<long>(application_->configReadLong("/General/MainFrameY", 0));
    const wxPoint stored(static_cast<int>(x), static_cast<int>(y));
    // A position at an edge or beyond, or on a display that has since gone,
    // would leave the window where nobody finds it.
    if (x > 0 && y > 0 && wxDisplay::GetFromPoint(stored) != wxNOT_FOUND)
        mainFrame_->Move(stored);
    else
        mainFrame_->Centre(wxBOTH);

    if (application_->configReadBool("/General/AlwaysOnTop", false))
        mainFrame_->SetWindowStyleFlag(mainFrame_->GetWindowStyleFlag() | wxSTAY_ON_TOP);
}

void GUIController::addRootItem()
{
    if (!tree_)
        return;
    tree_->AddRoot(translate("TREE_ROOT_LABEL"), TreeImages::kRootImage, TreeImages::kRootImage,
        new RootTreeItemData);
    deviceTree_ = std::make_unique<DeviceTree>(*tree_, *application_);
    appearance_ = std::make_unique<TreeAppearance>(*tree_, *deviceTree_);
}

void GUIController::bindWindowEvents()
{
    auto bind = [this](const auto& eventType, auto method, int id) {
        mainFrame_->Bind(eventType, method, this, id);
        windowUnbinders_.push_back([this, eventType, method, id] {
            mainFrame_->Unbind(eventType, method, this, id);
        });
    };
    const int frameId = XRCID("mainFrame");
    bind(wxEVT_SIZE, &GUIController::onMainFrameSize, frameId);
    bind(wxEVT_CLOSE_WINDOW, &GUIController::onMainFrameClose, frameId);
    bind(wxEVT_ACTIVATE, &GUIController::onMainFrameActivate, frameId);
    const int treeId = XRCID("treeCtrl");
    bind(wxEVT_TREE_ITEM_MENU, &GUIController::onTreeItemMenu, treeId);
    bind(wxEVT_TREE_ITEM_COLLAPSED, &GUIController::onTreeItemCollapsed, treeId);
    bind(wxEVT_TREE_ITEM_ACTIVATED, &GUIController::onTreeItemActivated, treeId);
    bind(wxEVT_TREE_SEL_CHANGED, &GUIController::onTreeSelectionChanged, treeId);
    bind(wxEVT_CHAR_HOOK, &GUIController::onKeyDown, wxID_ANY);
    bind(wxEVT_MENU, &GUIController::showHotKeysDialog, XRCID("hotKeysMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleShowHubs, XRCID("showHubsMenuItem"));
    bind(wxEVT_MENU, &GUIController::showReverseClientsDialog, XRCID("reverseClientsMenuItem"));
    // The context menus' commands, by the names of their items: the ids
    // are known before the menus are loaded, and a pop-up's command comes
    // up from the tree to the frame.
    bind(wxEVT_MENU, &GUIController::toggleAutoFind, XRCID("autoFindMenuItem"));
    bind(wxEVT_MENU, &GUIController::showSpecifyHubsDialog, XRCID("manualHubsMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleService, XRCID("installUninstallServiceMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAutoUseAll, XRCID("autoShareAllMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAutoMinimize, XRCID("autoMinimizeMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleDockIcon, XRCID("showMacOSDockIconMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAlwaysOnTop, XRCID("alwaysOnTopMenuItem"));
    bind(wxEVT_MENU, &GUIController::showSystemMessages, XRCID("systemMessagesMenuItem"));
    bind(wxEVT_MENU, &GUIController::showSettingsDialog, XRCID("settingsMenuItem"));
    bind(wxEVT_MENU, &GUIController::showAbout, XRCID("aboutMenuItem"));
    bind(wxEVT_MENU, &GUIController::exitApplication, XRCID("exitMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAutoUseServer, XRCID("autoShareServerMenuItem"));
    bind(wxEVT_MENU, &GUIController::showServerProperties, XRCID("serverPropertiesMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAutoUseDevice, XRCID("autoShareDeviceMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAutoUsePort, XRCID("autoSharePortMenuItem"));
    bind(wxEVT_MENU, &GUIController::toggleAutoUseDevicePort, XRCID("autoShareDevicePortMenuItem"));
    bind(wxEVT_MENU, &GUIController::ignoreDevice, XRCID("ignoreDeviceMenuItem"));
    bind(wxEVT_MENU, &GUIController::sendCustomEvent, XRCID("deviceCustomEventHandlerMenuItem"));
    bind(wxEVT_MENU, &GUIController::useAllDevicesOnServer, XRCID("shareServerMenuItem"));
    bind(wxEVT_MENU, &GUIController::useDevice, XRCID("shareMenuItem"));
    bind(wxEVT_MENU, &GUIController::showDevicePropertiesDialog, XRCID("devicePropertiesMenuItem"));
    bind(wxEVT_MENU, &GUIController::showDevicePropertiesDialog, XRCID("hubDevicePropertiesMenuItem"));
}

void GUIController::startClipboardWatcher()
{
    // The counter notes the desktop clipboard's changes in the change count
    // that the watcher thread polls, as the system's own count would change.
    if (!clipboardCounter_.start())
        wxLogInfo("No clipboard to watch");
    OSXOSEventHelper::startClipboardWatcherThread();
}

void GUIController::start()
{
    wxASSERT(wxIsMainThread());
    const bool hidden = startMinimized_ || application_->configReadBool("/General/AutoMinimize", false);
    if (!hidden && mainFrame_)
        mainFrame_->Show();
}

void GUIController::stop()
{
    wxASSERT(wxIsMainThread());
    if (stopped_)
        return;
    stopped_ = true;
    bindings_.unbindAll();
    // The viewer goes down with the frame, after this controller may be gone.
    releaseStatisticsViewer();

    OSXOSEventHelper::stopClipboardWatcherThread();
    clipboardCounter_.stop();

    // Both hang on the frame, which goes now.
    messageList_.reset();
    hideNotice();

    if (mainFrame_) {
        const wxPoint position = mainFrame_->GetPosition();
        application_->configWriteInt("/General/MainFrameX", position.x, false);
        application_->configWriteInt("/General/MainFrameY", position.y, false);
        for (const auto& unbind : windowUnbinders_)
            unbind();
        windowUnbinders_.clear();
        // Hidden now, deleted when the event loop is next idle; the toolkit
        // leaves the last window of a program on screen until then.
        mainFrame_->Hide();
        mainFrame_->Destroy();
        mainFrame_ = nullptr;
        appearance_.reset();
        deviceTree_.reset();
        tree_ = nullptr;
    }
    if (logViewer_)
        logViewer_->detach();
}

void GUIController::passOn(wxThreadEvent& event)
{
    event.Skip();
}

void GUIController::handleConnectionEvent(wxThreadEvent& event)
{
    if (const auto connection = Bus::payload<ConnectionEvent>(event); connection && deviceTree_)
        deviceTree_->handleConnectionEvent(*connection);
    passOn(event);
}

void GUIController::handleDeviceEvent(wxThreadEvent& event)
{
    if (const auto device = Bus::payload<DeviceEvent>(event); device && deviceTree_)
        deviceTree_->handleDeviceEvent(*device);
    passOn(event);
}

void GUIController::showAboutDialog(wxThreadEvent&)
{
    if (!mainFrame_)
        return;
    bool statisticsRequested = false;
    {
        AboutController about(mainFrame_, application_->serviceFrontEnd, getEmbeddedFile(kLicenseFile));
        about.showModal();
        statisticsRequested = about.statisticsRequested();
    }
    // Only now that the about box is gone does the viewer open.
    if (statisticsRequested)
        Bus::post(BUS_SHOW_STATISTICS_VIEWER);
}

void GUIController::showMainFrame(wxThreadEvent&)
{
    if (!mainFrame_)
        return;
    mainFrame_->Show();
    if (mainFrame_->IsIconized())
        mainFrame_->Iconize(false);
    mainFrame_->Raise();
    mainFrame_->SetFocus();
    ApplicationActivation::activate(
        *mainFrame_, ApplicationActivation::kAllWindows | ApplicationActivation::kIgnoringOtherApps);
}

void GUIController::setTreeRootLabel(wxThreadEvent& event)
{
    // The only handler of its id: nobody else waits for it.
    if (deviceTree_)
        deviceTree_->setTreeRootLabel(event.GetString());
}

void GUIController::handleDisplaySingleMessageBox(wxThreadEvent& event)
{
    const auto box = Bus::payload<MessageBoxEvent>(event);
    if (!box)
        return;
    // No parent: the main window may be hidden, and the answer to what the
    // user just did must be seen all the same.
    wxMessageBox(box->message, kTitle, static_cast<long>(box->style), nullptr);
}

void GUIController::handleDisplayCoalescableMessageBox(wxThreadEvent& event)
{
    const auto box = Bus::payload<MessageBoxEvent>(event);
    if (!box)
        return;
    // The front end's user reads the service's messages in its log, and a
    // program started with "-l" was told where its messages go.
    if (application_->serviceFrontEnd || !logPath_.empty()) {
        wxLogInfo("%s", box->message);
        return;
    }
    if (!mainFrame_)
        return;
    if (!messageList_)
        messageList_ = std::make_unique<MessageList>(mainFrame_);
    messageList_->add(box->message, box->style);
}

void GUIController::handleStartServerAdmin(wxThreadEvent& event)
{
    // The package is this handler's alone: the event is not passed on.
    const auto payload = Bus::payload<StartServerAdminPayload>(event);
    if (!payload || !mainFrame_)
        return;
    // The session's prompt and dialog run modally, and their loops deliver
    // bus events: a second package now would start a second session on
    // the same memory file and resource.
    if (adminSessionOpen_) {
        wxLogWarning("Refused the administration package of server \"%s\": another administration session is open",
            payload->serverName);
        return;
    }
    // A copy: the session outlives the event it came in.
    const StartServerAdminPayload request = *payload;
    adminSessionOpen_ = true;
    static_cast<void>(ServerAdminLauncher::run(mainFrame_, request));
    adminSessionOpen_ = false;
}

void GUIController::handleRequestDevicePassword(wxThreadEvent& event)
{
    const auto request = Bus::payload<RequestDevicePasswordPayload>(event);
    if (!request || !deviceTree_ || !mainFrame_)
        return;
    // The server went away before the question came: nobody to answer.
    const wxTreeItemId serverItem = deviceTree_->findServerItem(request->connectionId);
    const auto* server
        = serverItem.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(serverItem)) : nullptr;
    if (!server)
        return;
    const wxString version = wxString::Format("%u.%u.%u", static_cast<unsigned>(server->serverMajor),
        static_cast<unsigned>(server->serverMinor), static_cast<unsigned>(server->serverRevision));
    // Older servers know passwords only, newer ones a user and a password.
    const bool older = isVersionLessThan(version, kFirstUserPasswordVersion);
    // The core's third field says the server asks for a user name too.
    const bool askUsername = request->wrongPassword != 0;
    const bool hideSave = application_->configReadBool("/General/HideSaveDevicePasswordCheckbox", false);

    SaveablePasswordDialog prompt;
    if (!wxXmlResource::Get()->LoadDialog(&prompt.dialog, mainFrame_, "saveablePasswordDialog")) {
        wxLogError("The dialog resource \"saveablePasswordDialog\" could not be loaded");
        return;
    }
    auto* username = XRCCTRL(prompt.dialog, "usernameTextCtrl", wxTextCtrl);
    auto* password = XRCCTRL(prompt.dialog, "passwordTextCtrl", wxTextCtrl);
    auto* saveBox = XRCCTRL(prompt.dialog, "saveCheckBox", wxCheckBox);
    auto* usernameLabel = XRCCTRL(prompt.dialog, "usernameLabel", wxStaticText);
    if (!username || !password || !saveBox || !usernameLabel) {
        wxLogError("The dialog \"saveablePasswordDialog\" lacks a control of the expected class");
        return;
    }
    username->ChangeValue(getClientId(*application_));
    const bool userRow = askUsername && !older;
    username->Show(userRow);
    usernameLabel->Show(userRow);
    saveBox->Show(!hideSave);
    password->SetFocus();
    prompt.dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, &prompt, XRCID("okButton"));
    prompt.dialog.Bind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, &prompt, XRCID("cancelButton"));
    prompt.dialog.SetTitle(translate("ENTER_PASSWORD"));
    // Hidden rows take no room.
    prompt.dialog.Layout();
    prompt.dialog.Fit();
    if (prompt.dialog.ShowModal() == wxID_OK) {
        // The user name goes also when its row is hidden: the client's
        // own name then stands in for it.
        prompt.password = older ? password->GetValue() : username->GetValue() + "\\" + password->GetValue();
        // Only a box the user could see can have been ticked.
        prompt.save = !hideSave && saveBox->IsChecked();
    }
    prompt.dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::onOk, &prompt, XRCID("okButton"));
    prompt.dialog.Unbind(wxEVT_BUTTON, &SaveablePasswordDialog::onCancel, &prompt, XRCID("cancelButton"));
    if (prompt.password.empty())
        return;
    const AddressConnIdStringPayload answer(request->address, request->connectionId, prompt.password);
    if (prompt.save)
        Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, answer);
    Bus::post(BUS_USE_DEVICE_WITH_PASSWORD, answer);
}

void GUIController::showStatisticsViewer(wxThreadEvent&)
{
    // One viewer at a time; a second request leaves the open one where the
    // user put it, behind other windows or not.
    if (statisticsViewer_ || !mainFrame_)
        return;
    const std::int32_t pingInterval = application_->configReadInt("/Transport/PingInterval", kDefaultPingInterval);
    statisticsViewer_ = new StatisticsViewer(mainFrame_, pingInterval);
    // Bound after the viewer's own close handler, so this one runs first.
    statisticsViewer_->Bind(wxEVT_CLOSE_WINDOW, &GUIController::onStatisticsViewerClose, this);
    statisticsViewer_->Bind(wxEVT_DESTROY, &GUIController::onStatisticsViewerDestroy, this);
    statisticsViewer_->Show();
}

void GUIController::onStatisticsViewerClose(wxCloseEvent& event)
{
    StatisticsViewer* viewer = statisticsViewer_;
    releaseStatisticsViewer();
    if (viewer)
        viewer->Destroy();
    event.Skip();
}

void GUIController::onStatisticsViewerDestroy(wxWindowDestroyEvent& event)
{
    // The children's destruction comes this way too.
    event.Skip();
    if (statisticsViewer_ && event.GetEventObject() == statisticsViewer_)
        statisticsViewer_ = nullptr;
}

void GUIController::releaseStatisticsViewer()
{
    if (!statisticsViewer_)
        return;
    statisticsViewer_->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::onStatisticsViewerClose, this);
    statisticsViewer_->Unbind(wxEVT_DESTROY, &GUIController::onStatisticsViewerDestroy, this);
    statisticsViewer_ = nullptr;
}

void GUIController::handleHotKeysChanged(wxThreadEvent&)
{
    // Hot keys are stored and announced, but nothing here acts on them.
}

void GUIController::showManageIgnoresDialog(wxThreadEvent& event)
{
    // Only the connection id counts; the address and text are unused.
    const auto request = Bus::payload<AddressConnIdStringPayload>(event);
    if (!request || !mainFrame_)
        return;
    ManageIgnoresDialogController dialog(mainFrame_, request->connectionId);
    dialog.run();
}

void GUIController::handleOsDeviceBound(wxThreadEvent& event)
{
    passOn(event);
    const auto bound = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!bound)
        return;
    // The device's owner (the KVM part with its own dongles) takes it whole;
    // the tree then shows no port for it.
    for (const auto& [owner, hook] : osDeviceBoundHooks) {
        if (hook(*bound))
            return;
    }
    if (!deviceTree_)
        return;
    const wxTreeItemId item = deviceTree_->findTreeItem(tree_->GetRootItem(), bound->connectionId, bound->address);
    auto* record = item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree_->GetItemData(item)) : nullptr;
    if (!record)
        return;
    if (!record->comPortNames.empty())
        record->comPortNames << ",";
    record->comPortNames << bound->comPortName;
    deviceTree_->formatDeviceItemLabel(item);
}

void GUIController::updateDeviceItemData(wxThreadEvent& event)
{
    passOn(event);
    const auto bound = Bus::payload<OsDeviceBoundEventPayload>(event);
    if (!bound || !deviceTree_)
        return;
    const wxTreeItemId item = deviceTree_->findTreeItem(tree_->GetRootItem(), bound->connectionId, bound->address);
    // Kept for the commands that open the device; the label does not show it.
    if (auto* record = item.IsOk() ? dynamic_cast<DeviceTreeItemData*>(tree_->GetItemData(item)) : nullptr)
        record->videoDeviceName = bound->comPortName;
}

void GUIController::handleDisplayNicknameChangeDialog(wxThreadEvent& event)
{
    const auto request = Bus::payload<DisplayNicknameChangeDialogPayload>(event);
    if (!request)
        return;
    // The prompt selects the whole name, so typing replaces it.
    QVTextEntryDialog dialog(request->window, request->prompt, kTitle, request->currentName, wxOK | wxCANCEL);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString nickname = dialog.GetValue();
    // The server keeps its nicknames in comma-separated lists.
    if (nickname.Contains(",")) {
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("NICKNAME_COMMA_ERROR"), kWarningStyle));
        return;
    }
    SetDeviceNicknamePayload answer;
    answer.address = request->address;
    answer.connectionId = request->connectionId;
    answer.nickname = nickname;
    // A serial number that cannot tell the device apart leaves only its
    // address to name it by; the key is then not asked.
    if (request->badSerial || application_->configReadBool("/General/QualifyNicknameByAddress", false)) {
        answer.idVendor = kAnyId;
        answer.idProduct = kAnyId;
    } else {
        answer.idVendor = request->idVendor;
        answer.idProduct = request->idProduct;
        answer.deviceSerial = request->deviceSerial;
    }
    Bus::post(BUS_SET_DEVICE_NICKNAME, answer);
}

void GUIController::showNotification(wxThreadEvent& event)
{
    hideNotice();
    notice_ = std::make_unique<wxGenericNotificationMessage>(
        wxEmptyString, event.GetString(), mainFrame_, wxICON_INFORMATION);
    // The generic notice closes itself after its default time-out.
    notice_->Show(wxNotificationMessage::Timeout_Auto);
    passOn(event);
}

void GUIController::hideNotification(wxThreadEvent& event)
{
    hideNotice();
    passOn(event);
}

void GUIController::hideNotice()
{
    if (!notice_)
        return;
    notice_->Close();
    notice_.reset();
}

void GUIController::setTreeItemBackgroundColour(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setBackgroundColour(request->connectionId, request->address, request->string);
}

void GUIController::setTreeItemFont(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setFont(request->connectionId, request->address, request->string);
}

void GUIController::setDeviceItemNote(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setNote(request->connectionId, request->address, request->string);
}

void GUIController::handleShowHubsChanged(wxThreadEvent& event)
{
    if (deviceTree_)
        deviceTree_->handleShowHubsChanged(static_cast<std::uint16_t>(event.GetInt()));
    passOn(event);
}

void GUIController::toggleShowHubs(wxCommandEvent&)
{
    if (!tree_)
        return;
    const wxTreeItemId item = tree_->GetFocusedItem();
    if (!item.IsOk())
        return;
    wxString serial;
    std::uint16_t connectionId = 0;
    if (const auto* server = dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(item))) {
        serial = server->serverSerial;
        connectionId = server->connectionId;
    } else if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(item))) {
        serial = device->serverSerial;
        connectionId = device->connectionId;
    } else {
        return;
    }
    const wxString key = wxString::Format("/General/ShowHubs.%s", serial);
    application_->configWriteBool(key, !application_->configReadBool(key, false));
    Bus::postInt(BUS_TOGGLE_SHOW_HUBS, connectionId);
}

void GUIController::setTreeItemBackgroundColourByVendor(wxThreadEvent& event)
{
    passOn(event);
    const auto request = Bus::payload<SetTreeItemAddBackgroundColourByVendorContainerPayload>(event);
    if (request && appearance_)
        appearance_->addBackgroundColour(*request);
}

void GUIController::registerTreeHook(wxThreadEvent& event)
{
    // The one handler of these ids: the hooks are the main window's alone.
    switch (event.GetId()) {
    case BUS_ADD_HUB_MENU_HOOK:
        TreeHookPayload<HubMenuHook>::registerIn(event, hubMenuHooks);
        break;
    case BUS_ADD_DEVICE_MENU_HOOK:
        TreeHookPayload<DeviceMenuHook>::registerIn(event, deviceMenuHooks);
        break;
    case BUS_ADD_DEVICE_EVENT_HOOK:
        if (deviceTree_)
            TreeHookPayload<DeviceTree::DeviceEventHook>::registerIn(event, deviceTree_->deviceEventHooks);
        break;
    case BUS_ADD_OS_DEVICE_BOUND_HOOK:
        TreeHookPayload<OsDeviceBoundHook>::registerIn(event, osDeviceBoundHooks);
        break;
    default:
        break;
    }
}

void GUIController::unregisterTreeHook(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case BUS_REMOVE_HUB_MENU_HOOK:
        TreeHookPayload<HubMenuHook>::unregisterIn(event, hubMenuHooks);
        break;
    case BUS_REMOVE_DEVICE_MENU_HOOK:
        TreeHookPayload<DeviceMenuHook>::unregisterIn(event, deviceMenuHooks);
        break;
    case BUS_REMOVE_DEVICE_EVENT_HOOK:
        if (deviceTree_)
            TreeHookPayload<DeviceTree::DeviceEventHook>::unregisterIn(event, deviceTree_->deviceEventHooks);
        break;
    case BUS_REMOVE_OS_DEVICE_BOUND_HOOK:
        TreeHookPayload<OsDeviceBoundHook>::unregisterIn(event, osDeviceBoundHooks);
        break;
    default:
        break;
    }
}

void GUIController::handleEmulateDeviceDisconnect(wxThreadEvent& event)
{
    // The one handler of its id: what follows is the device event it posts.
    const auto request = Bus::payload<EmulateDeviceDisconnectPayload>(event);
    if (!request || !deviceTree_)
        return;
    const wxTreeItemId server = deviceTree_->findServerItem(request->connectionId);
    const wxTreeItemId hub = deviceTree_->findDeviceItemByAddress(server, request->address);
    DeviceTreeItemData* record = nullptr;
    const wxTreeItemId item
        = deviceTree_->findDeviceItemByPort(hub, static_cast<std::uint8_t>(request->port & 0xFF), &record);
    if (!item.IsOk() || !record)
        return;
    // As if the device had left its server: every component that holds it
    // drops it, and the server's next report brings it back.
    DeviceEvent gone = record->event;
    gone.state = 0;
    gone.boundConnectionUUID.fill(0);
    gone.boundConnectionIp.fill(0);
    gone.boundConnectionIp6.fill(0);
    gone.boundClientHostname.clear();
    Bus::post(BUS_DEVICE_EVENT, gone);
}

void GUIController::setDeviceItemImage(wxThreadEvent& event)
{
    passOn(event);
    if (const auto request = Bus::payload<AddressConnIdStringPayload>(event); request && appearance_)
        appearance_->setImage(request->connectionId, request->address, request->string);
}

void GUIController::onMainFrameSize(wxSizeEvent& event)
{
    if (!mainFrame_)
        return;
    mainFrame_->Layout();
    const wxSize size = event.GetSize();
    application_->configWriteInt("/General/MainFrameWidth", size.GetWidth(), false);
    application_->configWriteInt("/General/MainFrameHeight", size.GetHeight(), false);
}

void GUIController::onMainFrameClose(wxCloseEvent& event)
{
    // Closing the window never ends the program: it hides, and the program
    // goes on until its exit command.
    if (event.CanVeto())
        event.Veto();
    if (mainFrame_)
        mainFrame_->Hide();
    // Shows the user where the program went.
    if (taskbarIcon_)
        taskbarIcon_->startAnimation();
}

void GUIController::onMainFrameActivate(wxActivateEvent& event)
{
    // Becoming inactive counts too: the application core brings back the
    // window last worked in.
    Bus::postObject(BUS_SET_ACTIVATION_WINDOW, mainFrame_);
    event.Skip();
}

void GUIController::onKeyDown(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    const wxChar character = event.GetUnicodeKey();
    const bool shift = event.ShiftDown();
    const bool option = event.AltDown();
    // Shift+F10 and the menu key: the context menu of the current item, or
    // of the root when there is none, as the right mouse button opens it.
    if ((code == WXK_F10 && shift) || code == WXK_MENU || code == WXK_WINDOWS_MENU) {
        if (tree_) {
            const wxTreeItemId focused = tree_->GetFocusedItem();
            buildContextMenu(focused.IsOk() ? focused : tree_->GetRootItem());
        }
        return;
    }
    if (character == 'D' && option) {
        Bus::post(BUS_TOGGLE_DEBUG_MODE);
        event.Skip();
        return;
    }
    if (character == 'C' && option) {
        promptForCustomCommand();
        return;
    }
    if (code == WXK_F8 && shift) {
        forgetAllSavedPasswords();
        return;
    }
    if (code == WXK_F9 && shift) {
        forgetCurrentDevicePassword();
        return;
    }
    event.Skip();
}

void GUIController::showHotKeysDialog(wxCommandEvent&)
{
    if (!tree_ || !mainFrame_)
        return;
    wxArrayTreeItemIds selected;
    if (tree_->GetSelections(selected) == 0)
        return;
    const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(selected[0]));
    if (!device)
        return;
    HotKeysController dialog(mainFrame_, application_, device->serverSerial, device->address);
    dialog.run(device->product);
}

void GUIController::promptForCustomCommand()
{
    // Fixed English: a prompt for support staff, not for every user.
    QVTextEntryDialog dialog(mainFrame_, "Please enter a custom command", kTitle, wxEmptyString, wxOK | wxCANCEL);
    if (dialog.ShowModal() == wxID_OK)
        Bus::post(BUS_CUSTOM_COMMAND, StringPayload(dialog.GetValue()));
}

void GUIController::forgetAllSavedPasswords()
{
    // Both every time, also when nothing was saved: the user learns that
    // nothing is left either way.
    Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(0, 0, wxEmptyString));
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("ALL_DEVICE_PASSWORD_CLEARED"), kInformationStyle));
}

void GUIController::showSettingsDialog(wxCommandEvent&)
{
    // Runs the whole dialog; a confirmed change has asked for the restart
    // by the time it returns.
    SettingsDialogController dialog(mainFrame_, application_);
}

void GUIController::showDevicePropertiesDialog(wxCommandEvent&)
{
    if (!tree_ || !mainFrame_ || !deviceTree_)
        return;
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    // Only the device and hub menus offer the command; a selection that
    // starts with a server item shows its first device.
    const DeviceTreeItemData* device = nullptr;
    for (std::size_t n = 0; n < selected.size(); ++n) {
        device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(selected[n]));
        if (device)
            break;
    }
    if (!device)
        return;
    const wxTreeItemId serverItem = deviceTree_->findServerItem(device->connectionId);
    const auto* server
        = serverItem.IsOk() ? dynamic_cast<const ConnectionTreeItemData*>(tree_->GetItemData(serverItem)) : nullptr;
    if (!server)
        return;
    // Both records are copied: the tree may change them while the dialog
    // is up.
    DevicePropertiesController dialog(mainFrame_, *device, *server);
}

void GUIController::useDevice(wxCommandEvent& event)
{
    if (!tree_ || !mainFrame_)
        return;
    const wxTreeItemId focused = tree_->GetFocusedItem();
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    const auto* focusedDevice
        = focused.IsOk() ? dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(focused)) : nullptr;
    if (!focusedDevice || selected.empty())
        return;
    // One mode for the whole selection: what the focused item needs.
    const bool stop = (focusedDevice->state & DeviceEvent::kStateBound) != 0;
    bool propertiesShown = false;
    // Copies: a question's modal loop lets the tree change meanwhile.
    std::vector<DeviceTreeItemData> devices;
    for (std::size_t n = 0; n < selected.size(); ++n) {
        if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(selected[n])))
            devices.push_back(*device);
    }
    for (const DeviceTreeItemData& device : devices) {
        const bool bound = (device.state & DeviceEvent::kStateBound) != 0;
        const QualifiedAddressPayload target(device.address, device.connectionId);
        if (stop && bound) {
            if (device.connectionUUID == device.boundConnectionUUID) {
                Bus::post(BUS_STOP_USING_DEVICE, target);
            } else if (!adminMode_) {
                // Shows the first selected device, so once is enough.
                if (!propertiesShown)
                    showDevicePropertiesDialog(event);
                propertiesShown = true;
            } else if (!application_->configReadBool("/General/KickUserPrompt", true) || confirmTakeover(device)) {
                Bus::post(BUS_PERFORM_STOP_USING_DEVICE, target);
            }
        } else if (!stop && !bound) {
            const bool kvm = device.idVendor == kKvmVendorId
                && std::find(std::begin(kKvmProductIds), std::end(kKvmProductIds), device.idProduct)
                    != std::end(kKvmProductIds);
            if (application_->serviceFrontEnd && kvm) {
                // A coalescable message only reaches the front end's log,
                // so the refusal is a box of its own.
                Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX,
                    MessageBoxEvent(translate("KVMIP_UNAVAILABLE_WHEN_SERVICE"), kErrorStyle));
            } else {
                Bus::post(BUS_USE_DEVICE, target);
            }
        }
    }
}

bool GUIController::confirmTakeover(const DeviceTreeItemData& device)
{
    wxMessageDialog question(mainFrame_,
        wxString::Format(translate("KICK_DEVICE_USER_QUESTION"), device.clientId, device.product), kTitle,
        wxYES_NO | wxCANCEL | wxICON_QUESTION | wxCENTRE);
    // Two ways to take the device: the "no" button is "Yes, never prompt".
    question.SetYesNoCancelLabels(
        translate("YES_BUTTON_LABEL"), translate("YES_NEVER_PROMPT_BUTTON_LABEL"), translate("NO_BUTTON_LABEL"));
    const int answer = question.ShowModal();
    if (answer == wxID_NO)
        application_->configWriteBool("/General/KickUserPrompt", false);
    return answer == wxID_YES || answer == wxID_NO;
}

void GUIController::useAllDevicesOnServer(wxCommandEvent&)
{
    if (!tree_)
        return;
    wxArrayTreeItemIds selected;
    tree_->GetSelections(selected);
    for (std::size_t n = 0; n < selected.size(); ++n) {
        if (!tree_->GetItemData(selected[n]))
            continue;
        // Direct children only: a hub shown as an item is requested, not
        // the devices below it.
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree_->GetFirstChild(selected[n], cookie); child.IsOk();
             child = tree_->GetNextChild(selected[n], cookie)) {
            if (const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(child)))
                Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(device->address, device->connectionId));
        }
    }
}

void GUIController::forgetCurrentDevicePassword()
{
    if (!tree_)
        return;
    const wxTreeItemId item = tree_->GetFocusedItem();
    if (!item.IsOk())
        return;
    const auto* device = dynamic_cast<const DeviceTreeItemData*>(tree_->GetItemData(item));
    if (!device)
        return;
    wxString stored;
    if (!application_->configReadString("/General/PresavedPasswords", &stored))
        return;
    // Whole entries, read as the core reads them: the id of device 1 is
    // also the beginning of device 12's, which must not count.
    const wxString deviceId = wxString::Format("%s.%u",
        ServerKey::qualified(application_->qualifyByName, application_->qualifyByInterface, device->serverName,
            device->serverSerial, device->serverInterfaceName),
        device->address);
    PresavedPasswordList list = PresavedPasswordList::parse(stored);
    if (!list.forget(deviceId))
        return;
    Bus::post(BUS_UPDATE_PRESAVED_PASSWORD, AddressConnIdStringPayload(device->address, device->connectionId, wxEmptyString));
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(translate("THIS_DEVICE_PASSWORD_CLEARED"), kInformationStyle));
}
