// The about box as the main window runs it: what it shows, its size with
// and without a licence, and the statistics viewer opening only after it
// has closed through its Statistics button.

#include "AboutController.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include "BusSpy.h"
#include "EmbeddedResources.h"
#include "GUIControllerTest.h"
#include "MainFrame.h"
#include "ModalAnswerer.h"
#include "StatisticsViewer.h"
#include "WindowedTestApp.h"

namespace {

// A missing name and a control of another type both come out of the cast as null, so the
// expectation reports either under the control's name.
template <class Control> Control& controlOf(wxWindow& window, const char* name)
{
    auto* control = dynamic_cast<Control*>(window.FindWindow(XRCID(name)));
    EXPECT_NE(control, nullptr) << name;
    return *control;
}

// Clicks the window as soon as the running modal loop has it on screen.
void clickWhenShown(wxWindow& window)
{
    if (!window.IsShownOnScreen()) {
        // Queues another try instead of looping here, which leaves the modal loop free to put the
        // window on screen.
        window.CallAfter([&window] { clickWhenShown(window); });
        return;
    }
    const wxRect rect = window.GetScreenRect();
    wxUIActionSimulator mouse;
    mouse.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
    // Lets the toolkit handle the pointer's move before the click is sent.
    wxTheApp->Yield(true);
    mouse.MouseClick();
}

class AboutControllerTest : public GUIControllerTest { };

TEST_F(AboutControllerTest, showsTheProgramItsNoticeAndItsLicence)
{
    makeAndStartController();
    // The expectations run inside the dialog's modal run. Without this flag the test would pass
    // even if no dialog came up and none of them were evaluated.
    bool checked = false;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "About");
        EXPECT_EQ(dialog.GetSize(), wxSize(450, 450));
        EXPECT_EQ(controlOf<wxStaticText>(dialog, "applicationLabel").GetLabel(), "Quorvane Client 5.9.8");
        EXPECT_EQ(controlOf<wxStaticText>(dialog, "descriptionLabel").GetLabel(), "Use USB devices over a network");
        EXPECT_EQ(controlOf<wxStaticText>(dialog, "copyrightLabel").GetLabel(),
            "Copyright (C) 2026 The Quorvane Client developers");
        auto& link = controlOf<wxHyperlinkCtrl>(dialog, "websiteLabel");
        EXPECT_EQ(link.GetLabel(), "https://quorvane.example/");
        EXPECT_EQ(link.GetURL(), "https://quorvane.example/");
        wxString license = getEmbeddedFile("license.txt");
        // Trimmed at both ends because the box is expected to show the licence without surrounding
        // white space, and the comparison below is exact.
        license.Trim(true).Trim(false);
        EXPECT_FALSE(license.empty());
        auto& text = controlOf<wxTextCtrl>(dialog, "licenseTextBox");
        EXPECT_EQ(text.GetValue(), license);
        EXPECT_TRUE(text.GetValue().StartsWith("MIT License"));
        EXPECT_TRUE(text.IsShown());
        EXPECT_TRUE(controlOf<wxButton>(dialog, "statisticsButton").IsShown());
        EXPECT_EQ(controlOf<wxButton>(dialog, "wxID_OK").GetLabelText(), "Close");
        checked = true;
        return wxID_OK;
    });
    BusSpy spy({ BUS_SHOW_STATISTICS_VIEWER });
    Bus::post(BUS_SHOW_ABOUT_DIALOG);
    ASSERT_TRUE(pumpUntil([&] { return checked; }));
    // An event that must not come cannot be waited for, so the loop runs on for 200 ms to give a
    // wrong one time to arrive.
    pumpFor(std::chrono::milliseconds { 200 });
    EXPECT_EQ(spy.count(BUS_SHOW_STATISTICS_VIEWER), 0u);
}

TEST_F(AboutControllerTest, aBlankLicenceLeavesTheGroupOut)
{
    makeController(); // loads the window resources
    // The licence is white space but not an empty string, so a plain test for emptiness would not
    // hide the group.
    AboutController about(controller->mainFrame(), false, " \n\t \n");
    wxDialog& dialog = about.dialog();
    // As wide as the box with a licence, and 200 pixels lower.
    EXPECT_EQ(dialog.GetSize(), wxSize(450, 250));
    auto& text = controlOf<wxTextCtrl>(dialog, "licenseTextBox");
    EXPECT_FALSE(text.IsShown());
    EXPECT_TRUE(text.GetValue().empty());
    // The sizer around the text control owns the frame and its title; hiding the text alone would
    // leave an empty group on show.
    auto* group = dynamic_cast<wxStaticBoxSizer*>(text.GetContainingSizer());
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->GetStaticBox()->IsShown());
}

// The box is narrower than the licence file's lines: wrapped again there,
// each long line broke into a long and a short piece. Shown, every line
// of the file stands on one line of the box, and the box scrolls sideways
// to the longest.
TEST_F(AboutControllerTest, theLicenceShowsEachLineOfItsFileUnbroken)
{
    makeController(); // loads the window resources
    AboutController about(controller->mainFrame(), false, getEmbeddedFile("license.txt"));
    wxDialog& dialog = about.dialog();
    auto& text = controlOf<wxTextCtrl>(dialog, "licenseTextBox");
    dialog.Show();
    // PositionToCoords() gives wxDefaultPosition while it cannot place a character, so measuring
    // starts once position 0 has coordinates.
    ASSERT_TRUE(pumpUntil([&] { return text.IsShownOnScreen() && text.PositionToCoords(0) != wxDefaultPosition; }));

    std::vector<std::string> broken;
    int widest = 0;
    for (int line = 0; line < text.GetNumberOfLines(); ++line) {
        const int length = text.GetLineLength(line);
        // A line of one character or none has no separate first and last character to compare.
        if (length < 2)
            continue;
        const long first = text.XYToPosition(0, line);
        const wxPoint start = text.PositionToCoords(first);
        // The last character, not the position after it: a line of 80 characters starting at
        // position 100 compares 100 with 179. Different heights mean that the line was wrapped in
        // between.
        const wxPoint end = text.PositionToCoords(first + length - 1);
        if (start.y != end.y)
            broken.push_back(text.GetLineText(line).utf8_string());
        widest = std::max(widest, end.x);
    }
    // An empty box would have no broken lines either, so the number of lines is checked as well.
    EXPECT_GT(text.GetNumberOfLines(), 10);
    // The message is evaluated on failure alone, so front() is not reached while the vector is
    // empty.
    EXPECT_TRUE(broken.empty()) << broken.size() << " lines broken, the first: " << broken.front();
    // If the longest line fitted the box, nothing would need wrapping and the check above would
    // prove little.
    EXPECT_GT(widest, text.GetClientSize().GetWidth()) << "the box is as wide as the file's lines";
    dialog.Hide();
}

TEST_F(AboutControllerTest, theFrontEndHidesStatistics)
{
    application.serviceFrontEnd = true;
    makeController();
    AboutController about(controller->mainFrame(), true, "licence");
    EXPECT_FALSE(controlOf<wxButton>(about.dialog(), "statisticsButton").IsShown());
}

// One way to leave the box: the button's resource name and whether the viewer has to follow. The
// name becomes part of the test's name, so it keeps to letters.
struct LeaveRow {
    std::string name;
    const char* button;
    bool opensStatistics;
};

class AboutControllerLeaveTest : public AboutControllerTest, public ::testing::WithParamInterface<LeaveRow> { };

TEST_P(AboutControllerLeaveTest, onlyStatisticsOpensTheViewerAfterTheBoxHasClosed)
{
    const LeaveRow& row = GetParam();
    makeAndStartController();
    bool aboutOpenWhenAsked = false;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        // If the button is not on screen yet, this call just queues a retry, which the modal run
        // started after the return then carries out.
        clickWhenShown(controlOf<wxButton>(dialog, row.button));
        return wxID_NONE; // the real modal run
    });
    BusSpy spy({ BUS_SHOW_STATISTICS_VIEWER });
    Bus::post(BUS_SHOW_ABOUT_DIALOG);
    ASSERT_TRUE(pumpUntil([&] { return answerer.titles().size() == 1 && !wxTheApp->HasPendingEvents(); }));
    if (row.opensStatistics) {
        ASSERT_TRUE(pumpUntil([&] { return controller->statisticsViewer() != nullptr; }));
        // The toolkit's list also holds hidden windows, so the about box must have been destroyed,
        // not merely hidden, by the time the viewer exists.
        for (wxWindow* window : wxTopLevelWindows)
            aboutOpenWhenAsked = aboutOpenWhenAsked || window->GetName() == "aboutDialog";
        EXPECT_FALSE(aboutOpenWhenAsked);
        EXPECT_EQ(spy.count(BUS_SHOW_STATISTICS_VIEWER), 1u);
    } else {
        // Gives a viewer opened by mistake 300 ms to show up before its absence is checked.
        pumpFor(std::chrono::milliseconds { 300 });
        EXPECT_EQ(spy.count(BUS_SHOW_STATISTICS_VIEWER), 0u);
        EXPECT_EQ(controller->statisticsViewer(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, AboutControllerLeaveTest,
    ::testing::Values(LeaveRow { "statistics", "statisticsButton", true }, LeaveRow { "close", "wxID_OK", false }),
    [](const ::testing::TestParamInfo<LeaveRow>& info) { return info.param.name; });

} // namespace
