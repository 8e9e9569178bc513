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
#include <filesystem>
#include <functional>
#include <memory>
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
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "Bus.h"
#include "CustomLogViewerController.h"
#include "DriverSinkSlot.h"
#include "FakeApplication.h"
#include "GUIController.h"
#include "Language.h"
#include "LatencyGraph.h"
#include "LogItemEvent.h"
#include "MainFrame.h"
#include "ModalAnswerer.h"
#include "OSXOSEventHelper.h"
#include "QVTreeCtrl.h"
#include "StandInLink.h"
#include "StatisticsViewer.h"
#include "Utf8CharacterLocale.h"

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

// The count lives on the heap: the bindings stay with windows that outlive
// one picture, and must never write to a finished call's stack.
void bindPaints(wxWindow& window, const std::shared_ptr<int>& paints)
{
    window.Bind(wxEVT_PAINT, [paints](wxPaintEvent& event) {
        ++*paints;
        event.Skip();
    });
    for (wxWindow* child : window.GetChildren())
        bindPaints(*child, paints);
}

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
    const auto counted = std::make_shared<int>(0);
    const int& paints = *counted;
    bindPaints(window, counted);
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

// The window as it is on the display, read from the display's root window
// (no window manager runs, so the window is exactly its rectangle).
bool capture(wxWindow& window, const std::filesystem::path& file, std::vector<Picture>& pictures)
{
    if (!settle(window))
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XSync(display, False);
    const wxRect rect = window.GetScreenRect();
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

// The statistics viewer with three servers' series: real connections to
// stand-in servers that answer pings late by different times, pinged
// often, so that every series fills the graph in a few seconds.
bool takeStatisticsViewer(GUIController& controller, Application& application,
    const std::filesystem::path& folder, std::vector<Picture>& pictures)
{
    struct StandIn {
        const char* name;
        int delayMs;
    };
    constexpr StandIn kStandIns[] = { { "Lab", 8 }, { "Office", 22 }, { "Warehouse", 37 } };
    DriverSinkSlot driverSink;
    std::vector<std::unique_ptr<StandInLink>> links;
    std::uint16_t connectionId = 1;
    for (const StandIn& standIn : kStandIns) {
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

    // Opens the viewer and waits until every series fills the graph.
    auto openFilled = [&]() -> StatisticsViewer* {
        Bus::post(BUS_SHOW_STATISTICS_VIEWER);
        StatisticsViewer* viewer = nullptr;
        const bool filled = pumpUntil([&] {
            viewer = controller.statisticsViewer();
            if (!viewer)
                return false;
            const auto& entries = viewer->graph()->entries();
            return entries.size() == std::size(kStandIns)
                && std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
                       return std::count(entry.second.samples.begin(), entry.second.samples.end(), 0.0F) == 0;
                   });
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
        // Well inside the plot: right of the value labels, left of the
        // legend, below the title and above the time labels.
        LatencyGraph& graph = *viewer->graph();
        const wxPoint origin = graph.GetScreenPosition() - viewer->GetScreenPosition();
        const wxSize size = graph.GetClientSize();
        Picture& picture = pictures.back();
        picture.area = wxRect(origin.x + size.x / 4, origin.y + 30, size.x / 2, size.y - 30 - 45);
        for (const auto& [id, entry] : graph.entries())
            picture.mustShow.push_back(graph.colourOf(entry.colourName));
    }
    if (viewer)
        viewer->Close();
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

    GUIController controller(wxString(), &application, true);
    controller.start();
    bool ok = capture(*controller.mainFrame(), folder / "main-window.png", pictures);
    ok = takeLogViewerAndAbout(controller, folder, pictures) && ok;

    // Each dialog is shown as the modal hook holds it, then cancelled.
    ModalAnswerer answerer([&](wxDialog& dialog) {
        dialog.Show();
        ok = capture(dialog, folder / "custom-command-prompt.png", pictures) && ok;
        dialog.Hide();
        return wxID_CANCEL;
    });
    pressOptionC(*controller.mainFrame());
    ok = ok && answerer.titles().size() == 1;

    ok = takeStatisticsViewer(controller, application, folder, pictures) && ok;

    controller.stop();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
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
            ok = ok && pictures.size() == 5;
        }
        status = ok ? 0 : 1;
    }
    if (check)
        std::filesystem::remove_all(folder);
    return status;
}
