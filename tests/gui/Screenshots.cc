// Takes the pictures of the program's windows and dialogs for
// docs/screenshots/: the main window with the English texts and nothing
// stored, and each dialog as the modal hook holds it. Run on a virtual
// display of its own (scripts/screenshots).
//
//     gui_screenshots <folder>   writes one PNG per window into the folder
//     gui_screenshots --check    writes them into a temporary folder, reads
//                                them back and checks them; the exit status
//                                says whether every picture is sound

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h> // for wxGetMousePosition
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "AvailableGadgetsPayload.h"
#include "Bus.h"
#include "ChildProcess.h"
#include "ConnectionEvent.h"
#include "ConnectionTreeItemData.h"
#include "CustomLogViewerController.h"
#include "DeviceEvent.h"
#include "DeviceTree.h"
#include "DevicePropertiesController.h"
#include "DeviceTreeItemData.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "GUIController.h"
#include "CaptureKit.h"
#include "KVMIP.h"
#include "KVMPanel.h"
#include "KVMSessionStatisticsViewer.h"
#include "KVMViewer.h"
#include "KvmDoubles.h"
#include "KvmPartFactory.h"
#include "KvmRoad.h"
#include "HotKeysController.h"
#include "Language.h"
#include "LatencyGraph.h"
#include "ListReverseClientsAckPayload.h"
#include "LogItemEvent.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "OSXOSEventHelper.h"
#include "OsDeviceBoundEventPayload.h"
#include "QuafliedAddressTimePayload.h"
#include "QualifiedAddressPayload.h"
#include "RequestDevicePasswordPayload.h"
#include "QVTreeCtrl.h"
#include "ReverseClientsDialogController.h"
#include "ServerAdminController.h"
#include "ServerAdminLauncher.h"
#include "ServerPropertiesController.h"
#include "StandInDeviceRecord.h"
#include "StandInLink.h"
#include "StartServerAdminPayload.h"
#include "StatisticsViewer.h"
#include "SyntheticCaptureBackend.h"
#include "SystemTray.h"
#include "Utf8CharacterLocale.h"

// The desktop toolkit's own calls for the native question box (see
// takeManualListAndIgnoreQuestion).
extern "C" {
struct _GtkWidget;
struct _GtkDialog;
struct _GdkWindow;
_GdkWindow* gtk_widget_get_window(_GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(_GdkWindow* window);
Display* gdk_x11_get_default_xdisplay();
void gtk_dialog_response(_GtkDialog* dialog, int response);
}

namespace {

constexpr auto kSettleLimit = std::chrono::seconds { 10 };
// No drawing for this long means the window is finished.
constexpr auto kQuietSpell = std::chrono::milliseconds { 300 };

struct Picture {
    std::string file;
    wxSize size;
    // Colours that must show inside the area, in the picture's pixels.
    std::vector<wxColour> mustShow {};
    wxRect area {};
};

// Counts the paints of a window and its children while it lives. It
// unbinds itself: a window pictured earlier (the main frame, behind a
// dialog) paints again later, after this counter is gone.
class PaintCounter : public wxEvtHandler {
public:
    explicit PaintCounter(wxWindow& window) { bindAll(window); }
    ~PaintCounter() override
    {
        for (wxWindow* window : windows_)
            window->Unbind(wxEVT_PAINT, &PaintCounter::onPaint, this);
    }

    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;
    PaintCounter(PaintCounter&&) = delete;
    PaintCounter& operator=(PaintCounter&&) = delete;

    int paints = 0;

private:
    void bindAll(wxWindow& window)
    {
        window.Bind(wxEVT_PAINT, &PaintCounter::onPaint, this);
        windows_.push_back(&window);
        for (wxWindow* child : window.GetChildren())
            bindAll(*child);
    }

    void onPaint(wxPaintEvent& event)
    {
        ++paints;
        event.Skip();
    }

    std::vector<wxWindow*> windows_;
};

bool pumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        loop->DispatchTimeout(5);
        wxTheApp->ProcessIdle();
    }
    return true;
}

// Runs the loop until the window is on screen and every part of it has
// drawn itself after it was shown.
bool settle(wxWindow& window)
{
    PaintCounter counter(window);
    int& paints = counter.paints;
    window.Refresh();
    if (!pumpUntil([&] { return window.IsShownOnScreen() && paints > 0; }))
        return false;
    // The drawing of one part may ask for another's; the picture waits
    // until a spell passes without any.
    int seen = -1;
    auto quietSince = std::chrono::steady_clock::now();
    return pumpUntil([&] {
        if (paints != seen) {
            seen = paints;
            quietSince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quietSince >= kQuietSpell;
    });
}

// The rectangle of the display as it is, read from the root window.
bool captureRect(const wxRect& rect, const std::filesystem::path& file, std::vector<Picture>& pictures)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XSync(display, False);
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
        static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!pixels) {
        XCloseDisplay(display);
        return false;
    }
    wxImage image(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            image.SetRGB(x, y, static_cast<unsigned char>((pixel >> 16) & 0xFF),
                static_cast<unsigned char>((pixel >> 8) & 0xFF), static_cast<unsigned char>(pixel & 0xFF));
        }
    }
    XDestroyImage(pixels);
    XCloseDisplay(display);
    if (!image.SaveFile(file.string(), wxBITMAP_TYPE_PNG))
        return false;
    pictures.push_back({ file.filename().string(), rect.GetSize() });
    std::printf("%s %dx%d\n", file.filename().c_str(), rect.width, rect.height);
    return true;
}

// The window as it is on the display (no window manager runs, so the
// window is exactly its rectangle).
bool capture(wxWindow& window, const std::filesystem::path& file, std::vector<Picture>& pictures)
{
    return settle(window) && captureRect(window.GetScreenRect(), file, pictures);
}

// A picture is sound when it has the window's size and shows more than a
// few colours: an empty or unpainted window is one or two.
bool checkPicture(const std::filesystem::path& folder, const Picture& picture)
{
    wxImage image;
    if (!image.LoadFile((folder / picture.file).string(), wxBITMAP_TYPE_PNG)) {
        std::fprintf(stderr, "%s: not a PNG\n", picture.file.c_str());
        return false;
    }
    if (image.GetSize() != picture.size) {
        std::fprintf(stderr, "%s: %dx%d, the window is %dx%d\n", picture.file.c_str(), image.GetWidth(),
            image.GetHeight(), picture.size.x, picture.size.y);
        return false;
    }
    std::set<unsigned long> colours;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16)
                | (static_cast<unsigned long>(image.GetGreen(x, y)) << 8) | image.GetBlue(x, y));
    if (colours.size() < 8) {
        std::fprintf(stderr, "%s: only %zu colours\n", picture.file.c_str(), colours.size());
        return false;
    }
    // A sloping line of one pixel is smoothed over two: a pixel it mostly
    // covers is near its colour, rarely exactly on it.
    constexpr int kInkTolerance = 32;
    for (const wxColour& colour : picture.mustShow) {
        bool shown = false;
        for (int y = picture.area.GetTop(); y <= picture.area.GetBottom() && !shown; ++y)
            for (int x = picture.area.GetLeft(); x <= picture.area.GetRight() && !shown; ++x)
                shown = std::abs(image.GetRed(x, y) - colour.Red()) <= kInkTolerance
                    && std::abs(image.GetGreen(x, y) - colour.Green()) <= kInkTolerance
                    && std::abs(image.GetBlue(x, y) - colour.Blue()) <= kInkTolerance;
        if (!shown) {
            std::fprintf(stderr, "%s: no pixel of %s inside the plot\n", picture.file.c_str(),
                colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string().c_str());
            return false;
        }
    }
    return true;
}

class ScreenshotApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        return true;
    }
};

// Presses Option+C in the main window as the keyboard would.
void pressOptionC(MainFrame& frame)
{
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = 'C';
    key.m_uniChar = 'C';
    key.m_altDown = true;
    key.SetEventObject(&frame);
    frame.ProcessWindowEvent(key);
}

// The shown window other than the main frame and the message list: the
// notice.
wxWindow* findNotice()
{
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->IsShown() && !dynamic_cast<MainFrame*>(window) && window->GetName() != "ListMsgBox")
            return window;
    }
    return nullptr;
}

// Debian's trayer: a panel that is nothing but a system tray, for the
// picture of the menu-bar icon; that picture is left out without it.
const char* const kTrayProgram = "/usr/bin/trayer";
constexpr int kTrayMargin = 6; // pixels of the tray around the icon

// The message list with three lines, a notice and, where a tray can run,
// the menu-bar icon in it.
bool takeMessagePictures(const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
        MessageBoxEvent("The server usbserver.example:7575 went away", 516));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
        MessageBoxEvent("Auto-use of \"Label printer\" is waiting for the device to be free", 260));
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX,
        MessageBoxEvent("The server sent: maintenance tonight at 22:00", 2052));
    auto* list = dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("ListMsgBox"));
    bool ok = pumpUntil([&] {
        list = dynamic_cast<wxDialog*>(wxWindow::FindWindowByName("ListMsgBox"));
        auto* lines = list ? XRCCTRL(*list, "mainListCtrl", wxListCtrl) : nullptr;
        return lines && lines->GetItemCount() == 3;
    }) && capture(*list, folder / "message-list.png", pictures);
    if (list)
        list->Hide();

    Bus::postString(BUS_SHOW_NOTICE, "Quorvane Client keeps running in the menu bar");
    ok = pumpUntil([] { return findNotice() != nullptr; })
        && capture(*findNotice(), folder / "notice.png", pictures) && ok;
    Bus::post(BUS_CLOSE_NOTICE);
    ok = pumpUntil([] { return findNotice() == nullptr; }) && ok;

    if (!std::filesystem::exists(kTrayProgram)) {
        std::printf("no tray icon picture: %s (Debian package trayer) is not installed\n", kTrayProgram);
        return ok;
    }
    ChildProcess tray({ kTrayProgram, "--edge", "top", "--align", "right", "--widthtype", "request",
        "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false" });
    ok = pumpUntil([] { return SystemTray::embeddedIconRect().has_value(); }) && ok;
    const auto embedded = std::chrono::steady_clock::now();
    // The icon draws itself once embedded; a short spell lets it.
    pumpUntil([&] { return std::chrono::steady_clock::now() - embedded >= kQuietSpell; });
    if (const auto place = SystemTray::embeddedIconRect()) {
        wxRect rect = place->Inflate(kTrayMargin, kTrayMargin);
        rect.Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
        ok = captureRect(rect, folder / "tray-icon.png", pictures) && ok;
    }
    return ok;
}

// The ignored devices with two entries, a server's properties with its
// rendezvous address, and a device's hot keys with its own combinations.
bool takeDeviceAndServerDialogs(GUIController& controller, FakeApplication& application,
    const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    bool ok = true;
    std::string file;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        dialog.Show();
        ok = capture(dialog, folder / file, pictures) && ok;
        dialog.Hide();
        return wxID_OK;
    });

    file = "ignored-devices-dialog.png";
    // The server's list is in before the picture: the answer comes while
    // the picture waits for the dialog to settle.
    Bus::postString(BUS_LIST_IGNORED_DEVICES_ACK, "46d/c52b,781/5581/4C530001");
    wxThreadEvent ignores(wxEVT_THREAD, BUS_SHOW_MANAGE_IGNORES_DIALOG);
    ignores.SetPayload(AddressConnIdStringPayload(0, 1, wxEmptyString));
    controller.showManageIgnoresDialog(ignores);

    file = "server-properties-dialog.png";
    ConnectionEvent server;
    server.serverName = "Lab Server";
    server.interfaceName = "eth0";
    server.host = "192.168.1.20";
    server.port = 7575;
    server.serverSerial = "QV-4C530001";
    server.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    server.connectionId = 1;
    server.serverMajor = 3;
    server.serverMinor = 9;
    server.serverRevision = 2;
    server.remoteAdmin = true;
    server.connectedTime = static_cast<std::int64_t>(std::time(nullptr)) - 3725;
    server.skylaneAvailable = true;
    server.skylaneEnabled = true;
    server.skylaneAuthorized = 1;
    server.skylaneId = { 0x3c, 0x91, 0x07, 0xaa, 0x5e, 0x10, 0xc2, 0x44, 0x9f, 0x01, 0x6d, 0xe3, 0x28, 0x7b, 0xb0, 0x55 };
    server.skylanePin = { 0x00, 0x2f, 0x41, 0x9c };
    {
        ServerPropertiesController properties(&application, controller.mainFrame(), ConnectionTreeItemData(server));
    }

    file = "hot-keys-dialog.png";
    application.set(HotKeysController::kConfigKey, "U,QV-4C530001,7,2,51,S,QV-4C530001,7,1,50");
    auto* device = new DeviceTreeItemData;
    device->serverSerial = "QV-4C530001";
    device->address = 7;
    device->product = "Label Printer";
    QVTreeCtrl& tree = *controller.tree();
    const wxTreeItemId item = tree.AppendItem(tree.GetRootItem(), device->product, -1, -1, device);
    tree.UnselectAll();
    tree.SelectItem(item);
    wxCommandEvent hotKeys(wxEVT_MENU, XRCID("hotKeysMenuItem"));
    controller.mainFrame()->ProcessWindowEvent(hotKeys);
    tree.Delete(item);
    application.remove(HotKeysController::kConfigKey);

    return ok && answerer.titles().size() == 3;
}

// Real connections to stand-in servers that answer pings late by
// different times, pinged often, so that every series fills a latency
// graph in a few seconds; false when a server did not come up.
struct StandIn {
    const char* name;
    int delayMs;
};

bool connectStandIns(Application& application, DriverSinkSlot& driverSink, const std::vector<StandIn>& standIns,
    std::vector<std::unique_ptr<StandInLink>>& links, std::uint16_t firstConnectionId = 1)
{
    std::uint16_t connectionId = firstConnectionId;
    for (const StandIn& standIn : standIns) {
        const StandInLink::Options options {
            .connectionId = connectionId++,
            .serverName = standIn.name,
            .pongDelayMs = standIn.delayMs,
            .keepAliveUnit = std::chrono::milliseconds { 40 },
        };
        links.push_back(std::make_unique<StandInLink>(application, driverSink, options));
        if (!links.back()->ok())
            return false;
    }
    return true;
}

// Whether the graph has that many series, each filled with samples.
bool graphFilled(const LatencyGraph& graph, std::size_t series)
{
    const auto& entries = graph.entries();
    return entries.size() == series && std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
        return std::count(entry.second.samples.begin(), entry.second.samples.end(), 0.0F) == 0;
    });
}

// The last picture, of the window holding the graph, must show each
// series' colour well inside the plot: right of the value labels, left of
// the legend, below the title and above the time labels.
void expectSeriesInPlot(wxWindow& window, LatencyGraph& graph, std::vector<Picture>& pictures)
{
    const wxPoint origin = graph.GetScreenPosition() - window.GetScreenPosition();
    const wxSize size = graph.GetClientSize();
    Picture& picture = pictures.back();
    picture.area = wxRect(origin.x + size.x / 4, origin.y + 30, size.x / 2, size.y - 30 - 45);
    for (const auto& [id, entry] : graph.entries())
        picture.mustShow.push_back(graph.colourOf(entry.colourName));
}

// The statistics viewer with three servers' series.
bool takeStatisticsViewer(GUIController& controller, Application& application,
    const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    const std::vector<StandIn> standIns { { "Lab", 8 }, { "Office", 22 }, { "Warehouse", 37 } };
    DriverSinkSlot driverSink;
    std::vector<std::unique_ptr<StandInLink>> links;
    if (!connectStandIns(application, driverSink, standIns, links))
        return false;

    // Opens the viewer and waits until every series fills the graph.
    auto openFilled = [&]() -> StatisticsViewer* {
        Bus::post(BUS_SHOW_STATISTICS_VIEWER);
        StatisticsViewer* viewer = nullptr;
        const bool filled = pumpUntil([&] {
            viewer = controller.statisticsViewer();
            return viewer && graphFilled(*viewer->graph(), standIns.size());
        });
        return filled ? viewer : nullptr;
    };
    // The first viewer sees the servers come up and the samples that
    // queued while they did; the picture is of a second one, which sees
    // them running.
    StatisticsViewer* viewer = openFilled();
    if (viewer) {
        viewer->Close();
        viewer = openFilled();
    }
    bool ok = viewer != nullptr;
    // Still, so that the picture shows what the check expects.
    for (auto& link : links)
        link->disconnect();
    if (ok) {
        ok = capture(*viewer, folder / "statistics-viewer.png", pictures);
        if (ok)
            expectSeriesInPlot(*viewer, *viewer->graph(), pictures);
    }
    if (viewer)
        viewer->Close();
    return ok;
}

// A KVM viewer's session statistics with two servers' series.
bool takeKvmSessionStatistics(KVMViewer& viewer, Application& application, const std::filesystem::path& folder,
    std::vector<Picture>& pictures)
{
    const std::vector<StandIn> standIns { { "Rack room", 6 }, { "Branch office", 28 } };
    DriverSinkSlot driverSink;
    std::vector<std::unique_ptr<StandInLink>> links;
    // Numbered past the viewer's own connection: a stand-in's closing
    // would otherwise read as the viewer's server going, and close it.
    if (!connectStandIns(application, driverSink, standIns, links, viewer.captureDevice().connectionId + 1))
        return false;
    const auto request = [&] {
        Bus::post(BUS_KVM_SHOW_STATISTICS,
            QualifiedAddressPayload(viewer.captureDevice().address, viewer.captureDevice().connectionId));
    };
    // As with the main statistics viewer: the picture is of a second
    // window, which sees the servers running.
    request();
    bool ok = pumpUntil([&] {
        return viewer.statisticsViewer() && graphFilled(*viewer.statisticsViewer()->graph(), standIns.size());
    });
    request();
    ok = ok && pumpUntil([&] { return viewer.statisticsViewer() == nullptr; });
    request();
    ok = ok && pumpUntil([&] {
        return viewer.statisticsViewer() && graphFilled(*viewer.statisticsViewer()->graph(), standIns.size());
    });
    for (auto& link : links)
        link->disconnect();
    KVMSessionStatisticsViewer* window = viewer.statisticsViewer();
    if (ok) {
        ok = capture(*window, folder / "kvm-session-statistics.png", pictures);
        if (ok)
            expectSeriesInPlot(*window, *window->graph(), pictures);
    }
    if (window)
        request();
    return ok;
}

// The log viewer with a line of every level, and the about box as the
// modal hook holds it.
bool takeLogViewerAndAbout(
    GUIController& controller, const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    const struct {
        unsigned long long level;
        const char* message;
    } records[] = {
        { 3, "Quorvane Client 5.9.8 starting" },
        { 3, "Connected to Lab (127.0.0.1:7575)" },
        { 2, "Server Office did not answer a ping in time" },
        { 1, "The device could not be used: it is in use by another client" },
        { 0, "The USB client driver stopped" },
    };
    wxLogRecordInfo info;
    // A fixed time, as every picture shows fixed content.
    info.timestampMS = wxDateTime(14, wxDateTime::Dec, 2026, 9, 5, 7).GetValue().GetValue();
    for (const auto& record : records)
        Bus::post(BUS_LOG_ITEM, LogItemEvent(record.level, record.message, info));
    CustomLogViewerController* viewer = controller.logViewer();
    bool ok = viewer && pumpUntil([&] {
        return viewer->window()->IsShownOnScreen() && viewer->logText()->GetValue().Contains("driver stopped");
    });
    ok = ok && capture(*viewer->window(), folder / "log-viewer.png", pictures);
    if (viewer)
        viewer->window()->Hide();

    ModalAnswerer answerer([&](wxDialog& dialog) {
        dialog.Show();
        ok = capture(dialog, folder / "about-dialog.png", pictures) && ok;
        dialog.Hide();
        return wxID_OK;
    });
    Bus::post(BUS_SHOW_ABOUT_DIALOG);
    return pumpUntil([&] { return answerer.titles().size() == 1; }) && ok;
}

// The override-redirect windows shown on the screen, which are the open
// pop-up menus (no window manager runs, so nothing else of that kind is
// shown), together.
wxRect popupRect()
{
    wxRect found;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // The toolkit keeps helper windows of its own off the screen.
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
                && attributes.override_redirect && attributes.width > 1 && attributes.height > 1
                && attributes.x >= 0 && attributes.y >= 0) {
                const wxRect window(attributes.x, attributes.y, attributes.width, attributes.height);
                found = found.IsEmpty() ? window : found.Union(window);
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// The item's menu popped up with the mouse on the item, taken together
// with the main window once it has drawn, then closed with Escape. When
// the menu opens, whenOpen runs; once it has drawn, the keys are pressed
// in it and the picture waits for their drawing.
bool captureContextMenu(GUIController& controller, wxMenu& menu, const wxTreeItemId& item,
    const std::filesystem::path& file, std::vector<Picture>& pictures, const std::function<void()>& whenOpen = {},
    const std::vector<int>& keys = {})
{
    QVTreeCtrl& tree = *controller.tree();
    wxRect itemRect;
    if (!item.IsOk() || !tree.GetBoundingRect(item, itemRect, true))
        return false;
    wxUIActionSimulator simulator;
    const wxPoint mouse = tree.ClientToScreen(itemRect.GetPosition() + itemRect.GetSize() / 2);
    if (!simulator.MouseMove(mouse) || !pumpUntil([&] { return wxGetMousePosition() == mouse; }))
        return false;
    bool ok = false;
    bool opened = false;
    bool keysPressed = keys.empty();
    const int drawTime = static_cast<int>(kQuietSpell.count()) * 2;
    wxTimer drawn;
    // The menu draws itself in the pop-up's own loop; the timer runs there.
    drawn.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!keysPressed) {
            for (const int key : keys)
                simulator.Char(key);
            keysPressed = true;
            drawn.StartOnce(drawTime);
            return;
        }
        const wxRect shown = popupRect();
        ok = !shown.IsEmpty() && captureRect(shown.Union(controller.mainFrame()->GetScreenRect()), file, pictures);
        // One Escape per open menu level.
        simulator.Char(WXK_ESCAPE);
        if (!keys.empty())
            simulator.Char(WXK_ESCAPE);
    });
    auto onOpen = [&](wxMenuEvent& event) {
        event.Skip();
        if (event.GetMenu() == &menu && !opened) {
            opened = true;
            if (whenOpen)
                whenOpen();
            drawn.StartOnce(drawTime);
        }
    };
    menu.Bind(wxEVT_MENU_OPEN, onOpen);
    controller.buildContextMenu(item);
    menu.Unbind(wxEVT_MENU_OPEN, onOpen);
    return ok;
}

// A record of the server's answer naming another client.
GadgetRecord gadget(std::uint16_t id, const char* user, const char* host)
{
    GadgetRecord record;
    record.connectionId = id;
    std::snprintf(record.userName, sizeof record.userName, "%s", user);
    std::snprintf(record.hostName, sizeof record.hostName, "%s", host);
    return record;
}

// Each of the four context menus open over the tree with its hubs, the
// device menu also with its "Send to" submenu open and the hub menu with
// its "Hub Control" submenu; and the reverse
// clients dialog of that server with its list.
bool takeContextMenus(GUIController& controller, const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    DeviceTree& model = *controller.deviceTree();
    QVTreeCtrl& tree = *controller.tree();
    const wxTreeItemId server = model.findServerItem(5);
    bool ok = captureContextMenu(controller, *controller.rootMenu(), tree.GetRootItem(), folder / "menu-root.png", pictures);
    tree.UnselectAll();
    ok = captureContextMenu(controller, *controller.serverMenu(), server, folder / "menu-server.png", pictures) && ok;
    tree.UnselectAll();
    ok = captureContextMenu(controller, *controller.deviceMenu(), model.findTreeItem(server, 5, 51),
             folder / "menu-device.png", pictures)
        && ok;
    tree.UnselectAll();
    ok = captureContextMenu(controller, *controller.hubMenu(), model.findTreeItem(server, 5, 50),
             folder / "menu-hub.png", pictures)
        && ok;
    tree.UnselectAll();
    // The maker's hub with its "Hub Control" submenu, the last item, open.
    ok = captureContextMenu(controller, *controller.hubMenu(), model.findTreeItem(server, 5, 50),
             folder / "menu-hub-control.png", pictures, {}, { WXK_UP, WXK_RIGHT })
        && ok;
    tree.UnselectAll();

    // The server's answer as it comes while the menu is open; Up reaches
    // the last item, "Send to", and Right opens it.
    auto answer = [] {
        AvailableGadgetsPayload gadgets;
        gadgets.connectionId = 5;
        gadgets.address = 51;
        gadgets.gadgets = { gadget(3, "Desk", "10.0.0.2"), gadget(4, "Lab", "10.0.0.9") };
        Bus::post(BUS_AVAILABLE_GADGETS, gadgets);
    };
    ok = captureContextMenu(controller, *controller.deviceMenu(), model.findTreeItem(server, 5, 51),
             folder / "menu-device-send-to.png", pictures, answer, { WXK_UP, WXK_RIGHT })
        && ok;
    tree.UnselectAll();

    ModalAnswerer reverseClients([&](wxDialog& dialog) {
        ListReverseClientsAckPayload list;
        list.serverSerial = "SER-5";
        list.list = "desk.example:7573,10.0.0.9:7572,lab-pc:7573";
        Bus::post(BUS_LIST_REVERSE_CLIENTS_ACK, list);
        auto* entries = XRCCTRL(dialog, "listBox", wxListBox);
        ok = entries && pumpUntil([&] { return entries->GetCount() == 3; }) && ok;
        dialog.Show();
        ok = capture(dialog, folder / "reverse-clients-dialog.png", pictures) && ok;
        dialog.Hide();
        return wxID_OK;
    });
    ReverseClientsDialogController dialog(controller.mainFrame(), "SER-5", false);
    dialog.run();
    return ok && reverseClients.titles().size() == 1;
}

// The native question box of the toolkit: its window is the desktop
// toolkit's own, so neither the modal hook can show it nor its paints reach
// this program. It runs as the program runs it, and a timer in its loop
// takes the picture once it has been on screen for a quiet spell, then
// answers it with Cancel through the desktop toolkit.
constexpr int kGtkResponseCancel = -6;

// Where a native window is on the display, once it is mapped.
std::optional<wxRect> nativeWindowRect(wxWindow& window)
{
    auto* widget = static_cast<_GtkWidget*>(window.GetHandle());
    _GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!gdkWindow)
        return std::nullopt;
    Display* display = gdk_x11_get_default_xdisplay();
    const Window xWindow = gdk_x11_window_get_xid(gdkWindow);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, xWindow, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, xWindow, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return wxRect(x, y, attributes.width, attributes.height);
}

// The manual server list, one picture a page, and the question the ignore
// command asks about a device with a serial on a server that can hide it
// by its serial.
bool takeManualListAndIgnoreQuestion(GUIController& controller, FakeApplication& application,
    const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    bool ok = true;
    application.set("/Settings/ManualHubs", "lab-server.example:7575,192.168.1.20:7575,3mJr7AoUXx2Wqd-2D3vfXa");
    application.set("/General/ReverseLookup", "1");
    {
        const char* const pages[] = { "manual-server-list.png", "manual-server-list-advanced.png" };
        ModalAnswerer answerer([&](wxDialog& dialog) {
            auto* notebook = XRCCTRL(dialog, "specifyHubsNotebook", wxNotebook);
            if (!notebook || notebook->GetPageCount() != std::size(pages)) {
                ok = false;
                return wxID_OK;
            }
            dialog.Show();
            for (std::size_t page = 0; page < std::size(pages); ++page) {
                notebook->SetSelection(page);
                ok = capture(dialog, folder / pages[page], pictures) && ok;
            }
            dialog.Hide();
            return wxID_OK;
        });
        wxCommandEvent command;
        controller.showSpecifyHubsDialog(command);
        ok = ok && answerer.titles().size() == 1;
    }
    application.remove("/Settings/ManualHubs");
    application.remove("/General/ReverseLookup");

    ConnectionEvent server;
    server.connectionId = 6;
    server.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    server.serverName = "lab-server";
    server.serverSerial = "SER-6";
    server.serverMajor = 3;
    server.serverMinor = 9;
    server.serverRevision = 2;
    Bus::post(BUS_CONNECTION_EVENT, server);
    DeviceEvent device;
    device.connectionId = 6;
    device.serverSerial = "SER-6";
    device.address = 61;
    device.product = "Flash Disk";
    device.state = DeviceEvent::kStateAttached;
    device.numConfigurations = 1;
    device.firstInterfaceClass = 8;
    device.idVendor = 0x0781;
    device.idProduct = 0x5567;
    device.deviceSerial = "4C530001";
    Bus::post(BUS_DEVICE_EVENT, device);
    wxTheApp->ProcessPendingEvents();
    QVTreeCtrl& tree = *controller.tree();
    const wxTreeItemId item = controller.deviceTree()->findTreeItem(tree.GetRootItem(), 6, 61);
    if (!item.IsOk())
        return false;
    tree.UnselectAll();
    tree.SelectItem(item);

    bool taken = false;
    wxMessageDialog* box = nullptr;
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> mappedSince;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const auto now = std::chrono::steady_clock::now();
        const std::optional<wxRect> rect = box ? nativeWindowRect(*box) : std::nullopt;
        if (rect && !mappedSince)
            mappedSince = now;
        if (rect && now - *mappedSince >= kQuietSpell)
            taken = captureRect(*rect, folder / "ignore-question.png", pictures);
        else if (now - started < kSettleLimit)
            return;
        timer.Stop();
        if (box && box->GetHandle())
            gtk_dialog_response(reinterpret_cast<_GtkDialog*>(box->GetHandle()), kGtkResponseCancel);
    });
    ModalAnswerer answerer([&](wxDialog& dialog) {
        box = dynamic_cast<wxMessageDialog*>(&dialog);
        timer.Start(50);
        return wxID_NONE; // shown for real
    });
    wxCommandEvent command;
    controller.ignoreDevice(command);
    timer.Stop();

    server.state = ConnectionEvent::kStateClosed;
    Bus::post(BUS_CONNECTION_EVENT, server);
    wxTheApp->ProcessPendingEvents();
    return ok && taken;
}

// The stand-in server's administration session: its password prompt,
// typed in, and the dialog of its package, which its own encipherer
// enciphered as the server sends it.
bool takeServerAdministration(
    GUIController& controller, const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    const char* const password = "lab-admin";
    ChildProcess encipherer({ "/usr/bin/python3", QV_PEER_DIR "/admin_package.py", "package", password });
    if (encipherer.wait() != 0)
        return false;
    StartServerAdminPayload package;
    package.data = bytesOfHex(encipherer.output());
    package.connectionId = 1;
    package.serverName = "Lab Server";
    package.serverAddress = "192.168.1.20:7575";

    bool ok = true;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        const bool prompt = dynamic_cast<wxPasswordEntryDialog*>(&dialog) != nullptr;
        if (prompt)
            ok = ModalAnswerer::typeInto(dialog, password) && ok;
        dialog.Show();
        ok = capture(dialog, folder / (prompt ? "server-admin-password-prompt.png" : "server-admin-dialog.png"),
                 pictures)
            && ok;
        dialog.Hide();
        return prompt ? wxID_OK : wxID_CANCEL;
    });
    // The program's session, as the program hands it over.
    ServerAdminLauncher::setSession<ServerAdminController>();
    wxThreadEvent event(wxEVT_THREAD, BUS_START_SERVER_ADMIN_ACK);
    event.SetPayload(package);
    controller.handleStartServerAdmin(event);
    ServerAdminLauncher::setRunner({});
    return ok && answerer.titles().size() == 2;
}

// A device in use elsewhere in its properties, with both time lines, the
// nickname prompt its rename link brings, and the device password prompt
// with and without its user row.
bool takeDevicePropertiesAndPrompts(
    GUIController& controller, const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    bool ok = true;
    std::string file;
    int answered = 0;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        ++answered;
        dialog.Show();
        ok = capture(dialog, folder / file, pictures) && ok;
        dialog.Hide();
        return wxID_CANCEL;
    });

    file = "device-properties-dialog.png";
    DeviceEvent device;
    device.connectionId = 1;
    device.address = 13;
    device.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
    device.vendor = "Acme Labs";
    device.product = "Label Printer";
    device.nickname = "Shipping printer";
    device.idVendor = 0x0a5c;
    device.idProduct = 0x2101;
    device.deviceSerial = "LP-20931";
    device.firstInterfaceClass = 7;
    device.connectionUUID.fill(7);
    device.boundConnectionUUID.fill(9);
    device.clientId = "Lab Operator (operator)";
    device.boundClientHostname = "lab-desk";
    device.boundConnectionIp = { 192, 168, 1, 30 };
    DeviceTreeItemData record;
    record.assign(device);
    ConnectionEvent server;
    server.connectionId = 1;
    server.serverMajor = 5;
    server.serverMinor = 0;
    // The server's answers, queued before the dialog opens and taken
    // while the picture waits for it to settle; a fixed moment to count
    // back from.
    Bus::post(BUS_DEVICE_IN_USE_TIME, QuafliedAddressTimePayload(13, 1, 5025));
    Bus::post(BUS_DEVICE_LAST_ACCESSED, QuafliedAddressTimePayload(13, 1, 12));
    {
        DevicePropertiesController properties(controller.mainFrame(), record, ConnectionTreeItemData(server),
            [] { return wxDateTime(14, wxDateTime::Dec, 2026, 10, 30, 0); });
    }

    file = "nickname-prompt.png";
    DisplayNicknameChangeDialogPayload rename;
    rename.currentName = device.nickname;
    rename.prompt = translate("PLEASE_ENTER_NICKNAME_FOR_DEVICE");
    rename.connectionId = 1;
    rename.address = 13;
    rename.window = controller.mainFrame();
    wxThreadEvent request(wxEVT_THREAD, BUS_DISPLAY_NICKNAME_CHANGE_DIALOG);
    request.SetPayload(rename);
    controller.handleDisplayNicknameChangeDialog(request);

    // The password prompt for a server that asks for a user, then for one
    // that does not; the server's record comes first.
    ConnectionEvent passwordServer;
    passwordServer.connectionId = 9;
    passwordServer.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    passwordServer.serverName = "secure-server";
    passwordServer.serverSerial = "SER-9";
    passwordServer.serverMajor = 5;
    Bus::post(BUS_CONNECTION_EVENT, passwordServer);
    wxTheApp->ProcessPendingEvents();
    for (const bool askUser : { true, false }) {
        file = askUser ? "password-dialog-with-user.png" : "password-dialog.png";
        wxThreadEvent ask(wxEVT_THREAD, BUS_REQUEST_DEVICE_PASSWORD);
        ask.SetPayload(RequestDevicePasswordPayload(31, 9, askUser ? 1 : 0));
        controller.handleRequestDevicePassword(ask);
    }
    passwordServer.state = ConnectionEvent::kStateClosed;
    Bus::post(BUS_CONNECTION_EVENT, passwordServer);
    wxTheApp->ProcessPendingEvents();

    return ok && answered == 4;
}

// The viewer's capture settings as the modal hook holds them.
bool takeKvmSettings(
    KVMViewer& viewer, const char* file, const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    bool ok = false;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        dialog.Show();
        ok = capture(dialog, folder / file, pictures);
        dialog.Hide();
        return wxID_OK;
    });
    Bus::post(BUS_KVM_SHOW_RESOLUTION_DIALOG,
        QualifiedAddressPayload(viewer.captureDevice().address, viewer.captureDevice().connectionId));
    return pumpUntil([&] { return answerer.titles().size() == 1; }) && ok;
}

// The viewer's pictures: the viewer itself with its options menu, its
// capture settings in English and Chinese and its session statistics.
bool takeKvmViewerPictures(KvmRoad& road, KVMViewer* viewer, FakeApplication& application,
    const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    // The target asleep, as the dongle reports it.
    if (EmulatorDouble* emulator = road.dongles().lastEmulator)
        emulator->postState(0x1C);
    bool ok = pumpUntil([&] {
        return viewer->panel()->paintStatistics().framesShown > 2 && viewer->GetTitle().Contains("Sleeping");
    });
    // Still, so that the picture is of one frame.
    SyntheticCaptureBackend::instance()->setFailures({ .framesStop = true });
    ok = ok && capture(*viewer, folder / "kvm-viewer.png", pictures);
    if (ok) {
        // The bars of the pattern, inside the panel.
        Picture& picture = pictures.back();
        const wxPoint origin = viewer->panel()->GetScreenPosition() - viewer->GetScreenPosition();
        picture.area = wxRect(origin, viewer->panel()->GetClientSize());
        picture.mustShow = { wxColour(255, 255, 0), wxColour(0, 255, 255), wxColour(255, 0, 255) };
    }

    // The options menu, popped up by its tool with the mouse on the tool,
    // taken with the viewer once it has drawn, then closed with Escape.
    wxToolBar* toolbar = viewer->GetToolBar();
    wxUIActionSimulator simulator;
    const wxPoint tool = toolbar->ClientToScreen(wxPoint(12, toolbar->GetClientSize().y / 2));
    ok = ok && simulator.MouseMove(tool) && pumpUntil([&] { return wxGetMousePosition() == tool; });
    if (ok) {
        bool taken = false;
        wxTimer drawn;
        drawn.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const wxRect shown = popupRect();
            taken = !shown.IsEmpty()
                && captureRect(shown.Union(viewer->GetScreenRect()), folder / "menu-kvm-viewer.png", pictures);
            simulator.Char(WXK_ESCAPE);
        });
        auto onOpen = [&](wxMenuEvent& event) {
            event.Skip();
            if (!drawn.IsRunning() && !taken)
                drawn.StartOnce(static_cast<int>(kQuietSpell.count()) * 2);
        };
        viewer->Bind(wxEVT_MENU_OPEN, onOpen);
        wxCommandEvent options(wxEVT_MENU, KVMViewer::kOptionsTool);
        viewer->ProcessWindowEvent(options);
        viewer->Unbind(wxEVT_MENU_OPEN, onOpen);
        ok = taken;
    }
    ok = takeKvmSettings(*viewer, "kvm-settings.png", folder, pictures) && ok;
    ok = takeKvmSessionStatistics(*viewer, application, folder, pictures) && ok;
    // The device streams in one viewer at a time.
    viewer->panel()->stopStream();

    // The settings in Chinese: the controller translates its resource when
    // it is made, so one made in that language stands in for the program's
    // while the picture is taken.
    wxXmlResource::Get()->Unload(KVMIP::kResourceUrl);
    setCurrentLanguage("ZH-CN");
    {
        std::unique_ptr<wxEvtHandler> chinese = KVMIP::create(application);
        // Another address, so that the request names this viewer alone.
        OsDeviceBoundEventPayload chineseDevice = viewer->captureDevice();
        chineseDevice.address = 74;
        auto* chineseViewer
            = new KVMViewer(&application, dynamic_cast<KVMIP*>(chinese.get()), 1, chineseDevice, {}, {});
        chineseViewer->setTargetName("Rack 7");
        chineseViewer->postTitleUpdate();
        ok = pumpUntil([&] { return chineseViewer->GetTitle() == "Rack 7"; }) && ok;
        ok = takeKvmSettings(*chineseViewer, "kvm-settings-zh-cn.png", folder, pictures) && ok;
        chineseViewer->panel()->stopStream();
        chineseViewer->Destroy();
        wxTheApp->ProcessIdle();
    }
    // The stand-in controller's hooks go with it.
    wxTheApp->ProcessPendingEvents();
    setCurrentLanguage("EN-US");

    // Closing the viewer stops using both devices.
    return road.closeViewer(*viewer) && ok;
}

// A KVM viewer reached as the program reaches it, showing the synthetic
// capture device's picture, its target asleep.
bool takeKvmViewer(FakeApplication& application, const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
    // The KVM controller's dialogs are in-memory files, served until now by
    // the main window's controller.
    auto* memoryFiles = new wxMemoryFSHandler;
    wxFileSystem::AddHandler(memoryFiles);
    bool ok = true;
    {
        KvmRoad road(pumpUntil);
        KVMViewer* viewer = road.start() ? road.openViewer() : nullptr;
        if (viewer == nullptr) {
            std::fprintf(stderr, "the KVM viewer did not open\n");
            ok = false;
        } else {
            ok = takeKvmViewerPictures(road, viewer, application, folder, pictures);
        }
    }
    ok = KvmRoad::hostClean() && ok;
    SyntheticCaptureBackend::instance()->reset();
    delete wxFileSystem::RemoveHandler(memoryFiles);
    return ok;
}

bool takeAll(const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    // Fixed content: English, nothing stored, a stored size.
    setCurrentLanguage("EN-US");
    FakeApplication application;
    application.set("/General/ClientId", "Screenshots");
    // Many short keep-alive units pass before the stand-in servers answer.
    application.set("/Transport/PingTimeout", "200");
    application.set("/General/MainFrameWidth", "400");
    application.set("/General/MainFrameHeight", "250");
    std::unique_ptr<wxEventLoopBase> loop(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator activator(loop.get());

    // The program's KVM controller, as the program hands it over.
    KvmPartFactory::setMaker(&KVMIP::create);
    auto controller = std::make_unique<GUIController>(wxString(), &application, true);
    controller->start();
    bool ok = capture(*controller->mainFrame(), folder / "main-window.png", pictures);
    ok = takeLogViewerAndAbout(*controller, folder, pictures) && ok;
    // Before any hook that answers every dialog: the ignore question runs
    // natively, past the hooks.
    ok = takeManualListAndIgnoreQuestion(*controller, application, folder, pictures) && ok;

    // Each dialog is shown as the modal hook holds it, then cancelled.
    ModalAnswerer answerer([&](wxDialog& dialog) {
        dialog.Show();
        ok = capture(dialog, folder / "custom-command-prompt.png", pictures) && ok;
        dialog.Hide();
        return wxID_CANCEL;
    });
    pressOptionC(*controller->mainFrame());
    ok = ok && answerer.titles().size() == 1;

    // The settings dialog, one picture a page; the hook answered last is
    // asked first.
    {
        const char* const pages[] = { "settings-language.png", "settings-ssl.png", "settings-auto-use.png",
            "settings-ping.png", "settings-transport.png", "settings-lookup.png", "settings-defaults.png" };
        ModalAnswerer settings([&](wxDialog& dialog) {
            auto* notebook = XRCCTRL(dialog, "ID_NOTEBOOK", wxNotebook);
            if (!notebook || notebook->GetPageCount() != std::size(pages)) {
                ok = false;
                return wxID_CANCEL;
            }
            dialog.Show();
            for (std::size_t page = 0; page < std::size(pages); ++page) {
                notebook->SetSelection(page);
                ok = capture(dialog, folder / pages[page], pictures) && ok;
            }
            dialog.Hide();
            return wxID_CANCEL;
        });
        wxCommandEvent command;
        controller->showSettingsDialog(command);
        ok = ok && settings.titles().size() == 1;
    }

    ok = takeMessagePictures(folder, pictures) && ok;

    // The device tree: servers in each state with devices in each state,
    // then one server with its hubs shown.
    {
        auto server = [](std::uint16_t id, std::int32_t state, const char* name, bool secure, bool error) {
            ConnectionEvent event;
            event.connectionId = id;
            event.state = state;
            event.serverName = name;
            event.serverSerial = wxString::Format("SER-%u", id);
            event.secure = secure;
            event.error = error;
            Bus::post(BUS_CONNECTION_EVENT, event);
        };
        auto device = [](std::uint16_t server, std::uint32_t address, const char* product, std::uint8_t kind,
                          const std::function<void(DeviceEvent&)>& change) {
            DeviceEvent event;
            event.connectionId = server;
            event.serverSerial = wxString::Format("SER-%u", server);
            event.address = address;
            event.product = product;
            event.state = DeviceEvent::kStateAttached;
            event.numConfigurations = 1;
            event.firstInterfaceClass = kind;
            event.firstInterfaceProtocol = 1;
            event.idVendor = 0x0781;
            event.idProduct = 0x5567;
            event.connectionUUID.fill(7);
            change(event);
            Bus::post(BUS_DEVICE_EVENT, event);
        };
        auto unchanged = [](DeviceEvent&) { };
        auto usedHere = [](DeviceEvent& e) {
            e.state |= DeviceEvent::kStateBound;
            e.boundConnectionUUID.fill(7);
        };
        auto usedElsewhere = [](DeviceEvent& e) {
            e.state |= DeviceEvent::kStateBound;
            e.clientId = "Lab Operator (operator)";
            e.boundClientHostname = "lab-desk";
        };
        const std::int32_t connected = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
        server(1, connected, "lab-server", false, false);
        server(2, connected, "office-server", true, false);
        server(3, ConnectionEvent::kStateConnecting, "", false, false);
        server(4, connected, "old-server", false, true);
        device(1, 11, "Flash Disk", 8, unchanged);
        device(1, 12, "Keyboard", 3, usedHere);
        device(1, 13, "Label Printer", 7, usedElsewhere);
        device(1, 14, "Webcam", 14, [&](DeviceEvent& e) { usedElsewhere(e); e.hideClientInfo = true; });
        device(2, 21, "CP2102 USB to UART", 0xFF, [](DeviceEvent& e) { e.nickname = "Console cable"; });
        device(2, 22, "Smart Card Reader", 11, unchanged);
        wxTheApp->ProcessPendingEvents();
        controller->mainFrame()->SetSize(wxSize(420, 330));
        ok = capture(*controller->mainFrame(), folder / "device-tree.png", pictures) && ok;

        for (std::uint16_t id : { 1, 2, 3, 4 })
            server(id, ConnectionEvent::kStateClosed, "", false, false);
        application.set("/General/ShowHubs.SER-5", "1");
        server(5, connected, "rack-server", false, false);
        device(5, 50, "USB Hub", 9, [](DeviceEvent& e) { e.idVendor = 0x366B; e.idProduct = 0x0005; e.numPorts = 7; });
        device(5, 51, "Flash Disk", 8, [](DeviceEvent& e) { e.parentHubAddress = 50; e.parentHubPort = 1; });
        device(5, 52, "Mouse", 3, [&](DeviceEvent& e) { usedHere(e); e.firstInterfaceProtocol = 2; e.parentHubAddress = 50; e.parentHubPort = 3; });
        device(5, 53, "Audio Interface", 1, [](DeviceEvent& e) { e.parentHubAddress = 60; e.parentHubPort = 2; });
        device(5, 54, "Storage", 8, unchanged);
        wxTheApp->ProcessPendingEvents();
        ok = capture(*controller->mainFrame(), folder / "device-tree-hubs.png", pictures) && ok;
        ok = takeContextMenus(*controller, folder, pictures) && ok;

        // Restyled by other components: a coloured item, a note, and a
        // device used here that became two local serial ports.
        server(5, ConnectionEvent::kStateClosed, "", false, false);
        server(6, connected, "kvm-server", false, false);
        device(6, 61, "Flash Disk", 8, unchanged);
        device(6, 62, "Label Printer", 7, unchanged);
        device(6, 63, "CP2105 UART", 0xFF, usedHere);
        wxTheApp->ProcessPendingEvents();
        Bus::post(BUS_SET_TREE_ITEM_COLOUR, AddressConnIdStringPayload(61, 6, "13434828"));
        Bus::post(BUS_SET_TREE_ITEM_TEXT, AddressConnIdStringPayload(62, 6, "- out of paper"));
        for (const char* port : { "/dev/cu.usbserial-1", "/dev/cu.usbserial-2" })
            Bus::post(BUS_SERIAL_DEVICE_BOUND,
                OsDeviceBoundEventPayload(6, 63, 0x10C4, 0xEA70, "0001", port, "SER-6", 0, {}, 0, 0));
        wxTheApp->ProcessPendingEvents();
        controller->mainFrame()->SetSize(wxSize(620, 200));
        ok = capture(*controller->mainFrame(), folder / "device-tree-appearance.png", pictures) && ok;

        // The maker's KVM products, with the images the KVM controller
        // gives them.
        server(6, ConnectionEvent::kStateClosed, "", false, false);
        server(7, connected, "kvm-rack", false, false);
        const auto kvmProduct = [](std::uint16_t product) {
            return [product](DeviceEvent& e) {
                e.idVendor = 0x366B;
                e.idProduct = product;
            };
        };
        device(7, 71, "KVM Video Capture", 14, kvmProduct(0x0003));
        device(7, 72, "KVM Keyboard and Mouse Emulator", 2, kvmProduct(0x0001));
        device(7, 73, "KVM ATX Power Dongle", 2, kvmProduct(0x0007));
        wxTheApp->ProcessPendingEvents();
        controller->mainFrame()->SetSize(wxSize(480, 200));
        ok = capture(*controller->mainFrame(), folder / "device-tree-kvm.png", pictures) && ok;

        // The KVM entries of the device menu: the ATX dongle used here with
        // its submenu, the first entry, open; the capture device selected
        // with the emulator dongle, with the Grouping submenu, the last
        // entry, open; and the group-name prompt of "Group together...".
        device(7, 73, "KVM ATX Power Dongle", 2, [&](DeviceEvent& e) {
            kvmProduct(0x0007)(e);
            usedHere(e);
        });
        wxTheApp->ProcessPendingEvents();
        controller->mainFrame()->SetSize(wxSize(480, 330));
        DeviceTree& model = *controller->deviceTree();
        QVTreeCtrl& tree = *controller->tree();
        const wxTreeItemId rack = model.findServerItem(7);
        tree.UnselectAll();
        ok = captureContextMenu(*controller, *controller->deviceMenu(), model.findTreeItem(rack, 7, 73),
                 folder / "menu-kvm-atx.png", pictures, {}, { WXK_DOWN, WXK_RIGHT })
            && ok;
        tree.UnselectAll();
        tree.SelectItem(model.findTreeItem(rack, 7, 72));
        ok = captureContextMenu(*controller, *controller->deviceMenu(), model.findTreeItem(rack, 7, 71),
                 folder / "menu-kvm-grouping.png", pictures, {}, { WXK_UP, WXK_RIGHT })
            && ok;
        {
            ModalAnswerer prompt([&](wxDialog& dialog) {
                ModalAnswerer::typeInto(dialog, "Rack 1");
                dialog.Show();
                ok = capture(dialog, folder / "kvm-group-name-prompt.png", pictures) && ok;
                dialog.Hide();
                return wxID_CANCEL;
            });
            wxMenu* menu = controller->prepareContextMenu(model.findTreeItem(rack, 7, 71));
            wxMenuItem* grouping = menu ? menu->FindChildItem(XRCID("groupingMenu")) : nullptr;
            if (grouping && grouping->GetSubMenu()) {
                wxCommandEvent chosen(wxEVT_MENU, XRCID("groupMenuItem"));
                chosen.SetEventObject(grouping->GetSubMenu());
                grouping->GetSubMenu()->ProcessEvent(chosen);
            }
            if (menu) {
                wxMenuEvent closed(wxEVT_MENU_CLOSE, 0, menu);
                closed.SetEventObject(menu);
                menu->ProcessEvent(closed);
            }
            ok = ok && prompt.titles().size() == 1;
        }
        tree.UnselectAll();
    }

    ok = takeDeviceAndServerDialogs(*controller, application, folder, pictures) && ok;
    ok = takeDevicePropertiesAndPrompts(*controller, folder, pictures) && ok;
    ok = takeServerAdministration(*controller, folder, pictures) && ok;

    ok = takeStatisticsViewer(*controller, application, folder, pictures) && ok;

    // The KVM pictures come last, without the main window: their KVM
    // controller is on the application core of their own road, and two
    // controllers would both take the devices it binds.
    controller->stop();
    controller.reset();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    ok = takeKvmViewer(application, folder, pictures) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder> | --check\n", argv[0]);
        return 2;
    }
    if (!setUtf8CharacterLocale())
        std::fprintf(stderr, "no UTF-8 character locale\n");
    const bool check = std::string(argv[1]) == "--check";
    std::filesystem::path folder;
    if (check) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-screenshots-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return 1;
        folder = pattern;
    } else {
        folder = argv[1];
        std::filesystem::create_directories(folder);
    }

    wxApp::SetInstance(new ScreenshotApp);
    int status = 1;
    {
        int toolkitArgc = 1;
        wxInitializer initializer(toolkitArgc, argv);
        if (!initializer.IsOk()) {
            std::fprintf(stderr, "the windowed toolkit failed to start (no display?)\n");
            return 1;
        }
        wxTheApp->CallOnInit();
        delete wxLog::SetActiveTarget(new wxLogStderr);
        OSXOSEventHelper::watcherTurn = std::chrono::milliseconds { 10 };
        // As the program does: a write to a closed stream is an error.
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<Picture> pictures;
        bool ok = takeAll(folder, pictures);
        if (check) {
            for (const Picture& picture : pictures)
                ok = checkPicture(folder, picture) && ok;
            const std::size_t expected = std::filesystem::exists(kTrayProgram) ? 46 : 45;
            ok = ok && pictures.size() == expected;
        }
        status = ok ? 0 : 1;
    }
    if (check)
        std::filesystem::remove_all(folder);
    return status;
}
