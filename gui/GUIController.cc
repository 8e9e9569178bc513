#include "GUIController.h"

#include <string>
#include <utility>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/iconbndl.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/notifmsg.h>
#include <wx/generic/notifmsg.h> // the toolkit's own notice window, not the desktop's
#include <wx/settings.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "ActivationPolicy.h"
#include "Application.h"
#include "AboutController.h"
#include "ApplicationActivation.h"
#include "Bus.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "DeviceTree.h"
#include "CustomLogViewerController.h"
#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"
#include "KvmPartFactory.h"
#include "Language.h"
#include "LanguageTable.h"
#include "LogFront.h"
#include "MainFrame.h"
#include "MessageList.h"
#include "ModalDialogStack.h"
#include "OSXOSEventHelper.h"
#include "QVTreeCtrl.h"
#include "QvuiTaskbarIcon.h"
#include "RootTreeItemData.h"
#include "TranslateResourceText.h"
#include "TreeAppearance.h"
#include "TreeImages.h"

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
    , modalDialogs_(std::make_unique<ModalDialogStack>())
{
    wxASSERT(wxIsMainThread());
    loadUserInterface();

    mainFrame_ = new MainFrame;
    if (!wxXmlResource::Get()->LoadFrame(mainFrame_, nullptr, "mainFrame"))
        QV_LOG_ERROR("The main window's resource \"mainFrame\" could not be loaded");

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
        QV_LOG_ERROR("The user interface resource %s could not be loaded", kResourceUrl);
}

void GUIController::bindBusHandlers()
{
    // Handlers that show a modal dialog run after the dispatch
    // (bindAfterDispatch): the dialog's own loop dispatches bus events.
    bindings_.bind(BUS_CONNECTION_EVENT, &GUIController::handleConnectionEvent, this);
    bindings_.bind(BUS_DEVICE_EVENT, &GUIController::handleDeviceEvent, this);
    bindings_.bindAfterDispatch(BUS_SHOW_ABOUT_DIALOG, &GUIController::showAboutDialog, this);
    bindings_.bind(BUS_SHOW_MAIN_WINDOW, &GUIController::showMainFrame, this);
    bindings_.bind(BUS_UPDATE_TREE_ROOT_LABEL, &GUIController::setTreeRootLabel, this);
    bindings_.bindAfterDispatch(BUS_DISPLAY_SINGLE_MESSAGE_BOX, &GUIController::handleDisplaySingleMessageBox, this);
    bindings_.bind(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, &GUIController::handleDisplayCoalescableMessageBox, this);
    bindings_.bindAfterDispatch(BUS_START_SERVER_ADMIN_ACK, &GUIController::handleStartServerAdmin, this);
    bindings_.bindAfterDispatch(BUS_REQUEST_DEVICE_PASSWORD, &GUIController::handleRequestDevicePassword, this);
    bindings_.bind(BUS_SHOW_STATISTICS_VIEWER, &GUIController::showStatisticsViewer, this);
    bindings_.bind(BUS_HOT_KEYS_CHANGED, &GUIController::handleHotKeysChanged, this);
    bindings_.bindAfterDispatch(BUS_SHOW_MANAGE_IGNORES_DIALOG, &GUIController::showManageIgnoresDialog, this);
    bindings_.bind(BUS_SERIAL_DEVICE_BOUND, &GUIController::handleOsDeviceBound, this);
    bindings_.bind(BUS_VIDEO_DEVICE_BOUND, &GUIController::updateDeviceItemData, this);
    bindings_.bindAfterDispatch(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, &GUIController::handleDisplayNicknameChangeDialog, this);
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
        QV_LOG_INFO("No clipboard to watch");
    OSXOSEventHelper::startClipboardWatcherThread();
}

void GUIController::start()
{
    wxASSERT(wxIsMainThread());
    const bool hidden = startMinimized_ || application_->configReadBool("/General/AutoMinimize", false);
    if (!hidden && mainFrame_)
        mainFrame_->Show();
}

bool GUIController::endModalDialog(std::function<void()> whenEnded)
{
    return modalDialogs_->endInnermost(std::move(whenEnded));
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

