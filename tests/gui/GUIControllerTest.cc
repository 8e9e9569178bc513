// The main window on a virtual display without a window manager: what the
// controller builds, where it puts the frame, what it writes and what it
// leaves behind.

#include "GUIControllerTest.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "ActivationPolicy.h"
#include "BusSpy.h"
#include "ClipboardChangeCounter.h"
#include "CustomLogViewerController.h"
#include "Language.h"
#include "LogCapture.h"
#include "MessageBoxEvent.h"
#include "LanguageTable.h"
#include "MainFrame.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "RootTreeItemData.h"
#include "TreeDump.h"
#include "WindowedTestApp.h"

namespace {

using namespace std::chrono_literals;

// Several looks of the clipboard counter and turns of the watcher, to show
// that nothing is reported.
constexpr auto kQuietSpell = 4 * ClipboardChangeCounter::kPollInterval;

// The top-level windows beside the log viewer's, which the controller
// makes hidden with the frame and keeps for as long as the frame.
std::size_t windowsBesideTheLogViewer(const GUIController& controller)
{
    std::size_t count = 0;
    const CustomLogViewerController* viewer = controller.logViewer();
    // Without a viewer every top-level window counts. With one, its window adds 0, so the frame
    // with no dialog open gives 1.
    for (wxWindow* window : wxTopLevelWindows)
        count += viewer && window == static_cast<wxWindow*>(viewer->window()) ? 0 : 1;
    return count;
}

bool isCentredOnTheFirstDisplay(const wxFrame& frame)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxRect rect = frame.GetRect();
    const wxPoint frameCentre(rect.x + rect.width / 2, rect.y + rect.height / 2);
    const wxPoint areaCentre(area.x + area.width / 2, area.y + area.height / 2);
    // Halving whole numbers can put the centres one pixel apart. A frame 421 wide centred in an
    // area 1280 wide starts at 429, so its centre is 429 + 210 = 639 against 640.
    return std::abs(frameCentre.x - areaCentre.x) <= 1 && std::abs(frameCentre.y - areaCentre.y) <= 1;
}

TEST_F(GUIControllerTest, buildsTheMainFrameFromItsResourceWithTheRootItem)
{
    makeAndStartController();
    EXPECT_TRUE(application.guiPresent);
    EXPECT_EQ(frame().GetTitle(), "Quorvane Client");
    EXPECT_EQ(frame().GetName(), "mainFrame");
    const long style = frame().GetWindowStyleFlag();
    for (long wanted : { wxCAPTION, wxCLOSE_BOX, wxRESIZE_BORDER, wxFRAME_NO_TASKBAR })
        EXPECT_TRUE(style & wanted) << wanted;
    for (long unwanted : { wxMINIMIZE_BOX, wxMAXIMIZE_BOX, wxSTAY_ON_TOP })
        EXPECT_FALSE(style & unwanted) << unwanted;
    // This is the listing without the dock icon setting;
    // theDockIconSettingListsTheFrameInTheTaskbar covers the other case.
    EXPECT_FALSE(ActivationPolicy::isListedInTaskbar(frame()));
    EXPECT_EQ(wxApp::GetInstance() ? static_cast<wxApp*>(wxApp::GetInstance())->GetTopWindow() : nullptr,
        &frame());

    EXPECT_TRUE(tree().GetWindowStyleFlag() & wxTR_MULTIPLE);
    EXPECT_EQ(tree().GetName(), "treeCtrl");
    EXPECT_EQ(dumpTree(tree()), "USB Servers [image 14]\n");
    EXPECT_EQ(tree().GetItemImage(tree().GetRootItem(), wxTreeItemIcon_Selected), 14);
    // The cast gives null for an item without data as well as for data of another type, so the
    // check below covers both before kind is read.
    auto* record = dynamic_cast<RootTreeItemData*>(tree().GetItemData(tree().GetRootItem()));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, TreeItemData::kRoot);

    ASSERT_EQ(tree().GetImageCount(), 25);
    for (int index = 0; index < 25; ++index) {
        const wxBitmap image = tree().GetImageBitmapFor(&tree(), index);
        EXPECT_TRUE(image.IsOk()) << index;
        // The logical size does not depend on the display's scale factor, unlike the size in
        // pixels.
        EXPECT_EQ(image.GetLogicalSize(), wxSize(14, 14)) << index;
    }
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
}

TEST_F(GUIControllerTest, theFrameFillsWithTheTree)
{
    makeAndStartController();
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    // The tree gets its size from layout events, so the sizes are compared while the loop turns
    // and not once straight after the frame appears.
    ASSERT_TRUE(pumpUntil([&] { return tree().GetSize() == frame().GetClientSize(); }))
        << tree().GetSize().x << "x" << tree().GetSize().y;
}

// The defaults describe a plain start, so a row names just what differs from it. A null
// autoMinimize leaves the setting unstored, which is a different case from a stored "0".
struct StartRow {
    std::string name;
    bool startMinimized = false; // "-g"
    const char* autoMinimize = nullptr; // "/General/AutoMinimize" when stored
    bool shown = true;
};

void PrintTo(const StartRow& row, std::ostream* out)
{
    *out << row.name;
}

class GUIControllerStartTest : public GUIControllerTest, public ::testing::WithParamInterface<StartRow> { };

TEST_P(GUIControllerStartTest, showsTheFrameUnlessToStartHiddenAndTheShowRequestBringsItBack)
{
    const StartRow& row = GetParam();
    // Both settings are in place before the controller is made, so the test holds whether they are
    // read while building or in start().
    application.startMinimized = row.startMinimized;
    if (row.autoMinimize)
        application.set("/General/AutoMinimize", row.autoMinimize);
    makeController();
    EXPECT_FALSE(frame().IsShown()) << "built hidden";
    controller->start();
    EXPECT_EQ(frame().IsShown(), row.shown);
    // The second look, after the loop has turned, catches a queued event that would show a hidden
    // frame or hide a shown one.
    pumpFor(100ms);
    EXPECT_EQ(frame().IsShown(), row.shown);

    // In the rows whose frame is already shown, this gives the request something to undo; without
    // it the wait below could end at once.
    frame().Iconize(true);
    Bus::post(BUS_SHOW_MAIN_WINDOW);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    EXPECT_FALSE(frame().IsIconized());
}

// The two settings are alternatives: either one hides the frame, and a stored "0" for AutoMinimize
// does not cancel startMinimized.
INSTANTIATE_TEST_SUITE_P(Starts, GUIControllerStartTest,
    ::testing::Values(StartRow { .name = "Plain" },
        StartRow { .name = "AutoMinimizeOff", .autoMinimize = "0" },
        StartRow { .name = "StartMinimized", .startMinimized = true, .shown = false },
        StartRow { .name = "StartMinimizedWinsOverAutoMinimizeOff",
            .startMinimized = true,
            .autoMinimize = "0",
            .shown = false },
        StartRow { .name = "AutoMinimize", .autoMinimize = "1", .shown = false }),
    [](const ::testing::TestParamInfo<StartRow>& info) { return info.param.name; });

// A null coordinate is not stored at all, which differs from a stored "0". A placed row needs both
// coordinates, because the test converts them with std::stoi.
struct PositionRow {
    std::string name;
    const char* x = nullptr;
    const char* y = nullptr;
    bool placed = false; // at (x, y); else centred
};

void PrintTo(const PositionRow& row, std::ostream* out)
{
    *out << row.name;
}

class GUIControllerPositionTest : public GUIControllerTest, public ::testing::WithParamInterface<PositionRow> { };

TEST_P(GUIControllerPositionTest, placesTheFrameAtItsSavedPositionOnlyWhenThatIsOnADisplay)
{
    const PositionRow& row = GetParam();
    if (row.x)
        application.set("/General/MainFrameX", row.x);
    if (row.y)
        application.set("/General/MainFrameY", row.y);
    // The size is stored in every row and checked before the position, so a rejected position must
    // not make the frame lose its saved size.
    application.set("/General/MainFrameWidth", "420");
    application.set("/General/MainFrameHeight", "260");
    makeController();
    EXPECT_EQ(frame().GetSize(), wxSize(420, 260));
    if (row.placed) {
        EXPECT_EQ(frame().GetPosition(), wxPoint(std::stoi(row.x), std::stoi(row.y)));
    } else {
        EXPECT_TRUE(isCentredOnTheFirstDisplay(frame()))
            << frame().GetPosition().x << "," << frame().GetPosition().y;
    }
}

// A zero in either coordinate centres the frame, even though such a point can lie on a display.
// The last row has just one coordinate out of range: x = 1280 is the first column past a display
// 1280 pixels wide, while y = 100 is fine.
INSTANTIATE_TEST_SUITE_P(Positions, GUIControllerPositionTest,
    ::testing::Values(PositionRow { .name = "Normal", .x = "300", .y = "200", .placed = true },
        PositionRow { .name = "NoneStored" },
        PositionRow { .name = "LeftEdge", .x = "0", .y = "300" },
        PositionRow { .name = "TopEdge", .x = "300", .y = "0" },
        PositionRow { .name = "Negative", .x = "-40", .y = "-30" },
        PositionRow { .name = "OffEveryDisplay", .x = "5000", .y = "4000" },
        PositionRow { .name = "BeyondTheRightEdgeOnly", .x = "1280", .y = "100" }),
    [](const ::testing::TestParamInfo<PositionRow>& info) { return info.param.name; });

TEST_F(GUIControllerTest, sizeChangesWriteTheSizeAndStopWritesThePosition)
{
    makeAndStartController();
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    frame().SetSize(wxSize(510, 330));
    // The size is written from an event, so the test waits for both values. The default of 0
    // cannot be mistaken for 510 or 330.
    ASSERT_TRUE(pumpUntil([&] {
        return application.configReadInt("/General/MainFrameWidth", 0) == 510
            && application.configReadInt("/General/MainFrameHeight", 0) == 330;
    }));
    frame().Move(wxPoint(123, 234));
    pumpFor(100ms);
    // The -1 is the default handed to the read, so getting it back means that no position has been
    // stored.
    EXPECT_EQ(application.configReadInt("/General/MainFrameX", -1), -1) << "the position waits for the stop";

    // The expected position is read back from the frame, as the move may not land exactly on the
    // requested point. It has to be read before the stop, which takes the frame away.
    const wxPoint position = frame().GetPosition();
    stopController();
    EXPECT_EQ(application.configReadInt("/General/MainFrameX", -1), position.x);
    EXPECT_EQ(application.configReadInt("/General/MainFrameY", -1), position.y);
}

TEST_F(GUIControllerTest, theCloseBoxHidesTheFrameAndTheProgramRunsOn)
{
    makeAndStartController();
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    // Close() returns false when the handler vetoes the event, so this shows that the frame was
    // hidden by a refusal and not by being destroyed.
    EXPECT_FALSE(frame().Close());
    EXPECT_FALSE(frame().IsShown());
    // The toolkit destroys top-level windows later, from the loop. Turning it here gives a wrongly
    // scheduled deletion time to happen before the windows are counted.
    pumpFor(100ms);
    ASSERT_NE(controller->mainFrame(), nullptr);
    EXPECT_EQ(windowsBesideTheLogViewer(*controller), 1u) << "not destroyed";

    // A request that cannot be refused hides it all the same.
    frame().Show();
    frame().Close(true);
    EXPECT_FALSE(frame().IsShown());
    pumpFor(100ms);
    EXPECT_EQ(windowsBesideTheLogViewer(*controller), 1u);

    Bus::post(BUS_SHOW_MAIN_WINDOW);
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
}

TEST_F(GUIControllerTest, activationAndDeactivationBothPostTheFrame)
{
    makeAndStartController();
    BusSpy spy { BUS_SET_ACTIVATION_WINDOW };
    // The events are made by hand because, without a window manager, the test cannot count on
    // focus changes to bring them.
    for (bool active : { true, false }) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, frame().GetId());
        event.SetEventObject(&frame());
        frame().HandleWindowEvent(event);
    }
    ASSERT_TRUE(pumpUntil([&] { return spy.seen().size() == 2; }));
    for (const BusSpy::Seen& seen : spy.seen())
        EXPECT_EQ(seen.object, &frame());
}

TEST_F(GUIControllerTest, theStayOnTopSettingAddsTheStyle)
{
    // The style is checked without a start, so the setting has to take effect while the frame is
    // being built.
    application.set("/General/AlwaysOnTop", "1");
    makeController();
    EXPECT_TRUE(frame().GetWindowStyleFlag() & wxSTAY_ON_TOP);
}

TEST_F(GUIControllerTest, theDockIconSettingListsTheFrameInTheTaskbar)
{
    application.set("/General/ShowMacOSDockIcon", "1");
    makeAndStartController();
    EXPECT_TRUE(ActivationPolicy::isListedInTaskbar(frame()));
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
    // The first check sees the frame right after the start; this one makes sure that the listing
    // still holds once the window is on screen.
    EXPECT_TRUE(ActivationPolicy::isListedInTaskbar(frame()));
}

TEST_F(GUIControllerTest, afterStopNoHandlerRunsAndTheFrameIsGone)
{
    makeAndStartController();
    // The pointer is kept because the controller can no longer be asked for the frame after the
    // reset. It is good until the loop turns again, so nothing below the first pumpUntil after the
    // reset may use it.
    wxFrame* frameLeft = controller->mainFrame();
    ASSERT_TRUE(pumpUntil([&] { return frameLeft->IsShownOnScreen(); }));
    controller->stop();
    controller.reset();
    EXPECT_FALSE(frameLeft->IsShown());

    // Until the toolkit deletes it, the frame still gets events; none of
    // them may reach the controller, which is gone.
    const std::size_t writes = application.writeCount();
    // While the controller runs, a size event ends in writes of the width and height, so an
    // unchanged write count shows that its handler is off the frame.
    wxSizeEvent size(wxSize(300, 200), frameLeft->GetId());
    size.SetEventObject(frameLeft);
    frameLeft->HandleWindowEvent(size);
    wxActivateEvent activate(wxEVT_ACTIVATE, true, frameLeft->GetId());
    frameLeft->HandleWindowEvent(activate);
    EXPECT_EQ(application.writeCount(), writes);

    // The spy also listens for the show request itself: once that has arrived, the request is
    // known to have gone round the bus without anyone acting on it.
    BusSpy spy { BUS_SHOW_MAIN_WINDOW, BUS_SET_ACTIVATION_WINDOW };
    Bus::post(BUS_SHOW_MAIN_WINDOW);
    // The list must become empty, so this waits for the log viewer's window as well as the frame.
    ASSERT_TRUE(pumpUntil([&] { return wxTopLevelWindows.empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SHOW_MAIN_WINDOW) == 1; }));
    EXPECT_EQ(spy.count(BUS_SET_ACTIVATION_WINDOW), 0u);
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

void setClipboardText(const wxString& text)
{
    // The locker opens the clipboard and closes it at the end of the scope. It offers just
    // operator!, hence the double negative below.
    wxClipboardLocker locker;
    ASSERT_FALSE(!locker);
    // The clipboard takes ownership of the data object. A failed assertion leaves this function
    // alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject(text)));
}

TEST_F(GUIControllerTest, aClipboardChangeIsReportedBeforeStopAndNothingAfter)
{
    // The spy listens before the controller starts, so no report can slip past between the start
    // and the copy.
    BusSpy spy { BUS_CLIPBOARD_CHANGED };
    makeAndStartController();
    ASSERT_NO_FATAL_FAILURE(setClipboardText("copied while the window runs"));
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_CLIPBOARD_CHANGED) == 1; }));

    stopController();
    ASSERT_NO_FATAL_FAILURE(setClipboardText("copied after the stop"));
    pumpFor(kQuietSpell);
    // The count still includes the report from before the stop; a second one would make it 2.
    EXPECT_EQ(spy.count(BUS_CLIPBOARD_CHANGED), 1u);
}

struct PngHandlerRow {
    std::string name;
    bool presentBefore = false;
};

void PrintTo(const PngHandlerRow& row, std::ostream* out)
{
    *out << row.name;
}

class GUIControllerPngHandlerTest : public GUIControllerTest, public ::testing::WithParamInterface<PngHandlerRow> { };

TEST_P(GUIControllerPngHandlerTest, removesOnlyThePngHandlerItAdded)
{
    const PngHandlerRow& row = GetParam();
    // The toolkit's handler list is shared by the whole process, so a handler left by earlier code
    // is taken out first. RemoveHandler also deletes it, and AddHandler below takes ownership of
    // the new one.
    if (wxImageHandler* old = wxImage::FindHandler("PNG file"))
        wxImage::RemoveHandler(old->GetName());
    wxImageHandler* before = nullptr;
    if (row.presentBefore) {
        before = new wxPNGHandler;
        wxImage::AddHandler(before);
    }
    makeController();
    wxImageHandler* during = wxImage::FindHandler("PNG file");
    ASSERT_NE(during, nullptr);
    if (row.presentBefore) {
        EXPECT_EQ(during, before);
    }
    stopController();
    // One comparison serves both rows: before is null in NoneBefore, so the handler must be gone,
    // and in OneBefore it is the very object added above, which must have survived.
    EXPECT_EQ(wxImage::FindHandler("PNG file"), before);
}

INSTANTIATE_TEST_SUITE_P(Handlers, GUIControllerPngHandlerTest,
    ::testing::Values(PngHandlerRow { .name = "NoneBefore" },
        PngHandlerRow { .name = "OneBefore", .presentBefore = true }),
    [](const ::testing::TestParamInfo<PngHandlerRow>& info) { return info.param.name; });

TEST_F(GUIControllerTest, theIconIsInTheMemoryFileSystemAndOnTheFrame)
{
    makeController();
    wxFileSystem fileSystem;
    std::unique_ptr<wxFSFile> icon { fileSystem.OpenFile("memory:usb.png") };
    ASSERT_NE(icon, nullptr);
    // Decoding as PNG needs a registered PNG handler, so the image is read while the controller is
    // still there.
    wxImage image(*icon->GetStream(), wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(image.IsOk());
    EXPECT_TRUE(frame().GetIcon().IsOk());
}

// The language keys of the table: the words before "=" in the first block.
std::set<wxString> languageKeys()
{
    std::set<wxString> keys;
    wxStringTokenizer lines(languageTable().text(), "\n");
    lines.GetNextToken(); // the code
    // With whitespace as its sole delimiter the tokenizer skips empty lines, so they do not end
    // the block; the first line without "=" does.
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        const std::size_t equals = line.find('=');
        if (equals == wxString::npos)
            break;
        // Blanks around the name are cut on both sides, so "KEY = text" gives "KEY".
        keys.insert(wxString(line.substr(0, equals)).Trim(true).Trim(false));
    }
    return keys;
}

class GUIControllerLanguageTest : public GUIControllerTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // The language is set ahead of the base class's SetUp, so that whatever the fixture
        // prepares already sees it.
        setCurrentLanguage(GetParam());
        GUIControllerTest::SetUp();
    }
};

TEST_P(GUIControllerLanguageTest, loadsTheResourceWithNoKeyLeft)
{
    makeAndStartController();
    ASSERT_NE(controller->mainFrame(), nullptr);
    EXPECT_EQ(tree().GetItemText(tree().GetRootItem()), translate("TREE_ROOT_LABEL"));
    // This guards the comparison above, which would also hold if translate handed back the key and
    // the tree showed it.
    EXPECT_NE(translate("TREE_ROOT_LABEL"), "TREE_ROOT_LABEL");

    wxFileSystem fileSystem;
    std::unique_ptr<wxFSFile> file { fileSystem.OpenFile("memory:UserInterface.xrc") };
    ASSERT_NE(file, nullptr);
    wxString resource;
    {
        wxInputStream& in = *file->GetStream();
        std::string bytes;
        char buffer[4096];
        // The bytes are collected first and decoded once at the end, since a character of several
        // bytes may straddle two reads of 4096.
        while (in.Read(buffer, sizeof buffer).LastRead() > 0)
            bytes.append(buffer, in.LastRead());
        resource = wxString::FromUTF8(bytes);
    }
    ASSERT_FALSE(resource.empty());
    const std::set<wxString> keys = languageKeys();
    // With an empty or very small set of keys the loop below would pass without having checked
    // much.
    ASSERT_GT(keys.size(), 100u);
    // The underscore is not a delimiter, so keys stay whole: "<label>TREE_ROOT_LABEL</label>"
    // gives "label", "TREE_ROOT_LABEL" and "label" again, and the middle word would fail the test.
    // Empty words between neighbouring delimiters match no key either, unless a key is itself
    // empty.
    wxStringTokenizer words(resource, " \t\r\n<>/=\"'&;.,:()|");
    while (words.HasMoreTokens()) {
        const wxString word = words.GetNextToken();
        EXPECT_EQ(keys.count(word), 0u) << word;
    }
    ASSERT_TRUE(pumpUntil([&] { return frame().IsShownOnScreen(); }));
}

INSTANTIATE_TEST_SUITE_P(Languages, GUIControllerLanguageTest,
    ::testing::Values("EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR", "JP-JP", "KO-KO", "BG-BG"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        // GoogleTest takes letters, digits and underscores in these names, so "EN-US" becomes
        // "ENUS". A code without a dash would make erase throw, because find then returns npos.
        std::string name = info.param;
        name.erase(name.find('-'), 1);
        return name;
    });

TEST_F(GUIControllerTest, messageBoxesGoToTheirWindowsNotToTheLog)
{
    makeController();
    LogCapture log;
    std::vector<std::string> boxes;
    // The answerer gives each dialog it meets an OK, but notes text just for real message boxes,
    // so the list window cannot add to boxes.
    ModalAnswerer answerer([&](wxDialog& dialog) {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog))
            boxes.push_back(box->GetMessage().utf8_string());
        return wxID_OK;
    });
    Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent("one message", 2052));
    // The percent sign shows that the text is not used as a format string on its way to the list.
    Bus::post(BUS_DISPLAY_COALESCABLE_MESSAGE_BOX, MessageBoxEvent("100% another", 260));
    ASSERT_TRUE(pumpUntil([&] {
        // The window is looked up anew on each turn, as it may not exist until the request has
        // been handled.
        auto* list = wxWindow::FindWindowByName("ListMsgBox");
        return boxes.size() == 1 && list && list->IsShown();
    }));
    // The second message is absent here, so it went to the list without also opening a box of its
    // own.
    EXPECT_EQ(boxes, std::vector<std::string>({ "one message" }));
    auto* list = XRCCTRL(*wxWindow::FindWindowByName("ListMsgBox"), "mainListCtrl", wxListCtrl);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0), "100% another");
    EXPECT_FALSE(log.contains("one message"));
    EXPECT_FALSE(log.contains("100% another"));
}

} // namespace
