// The session statistics window of a KVM viewer under a window manager:
// opened and closed by the viewer's request and by its close box, its title
// following the viewer's target, and its log of every connection's latency
// samples, with real connections to stand-in servers, read back by
// Python's csv module too. Each test has a home folder of its own, so the
// file lands in its "Documents".

#include "KVMSessionStatisticsViewer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/datetime.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "CsvReadBack.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KVMViewerFixture.h"
#include "LatencyGraph.h"
#include "LatencySandbox.h"
#include "ReadFile.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

std::size_t openStatisticsWindows()
{
    std::size_t count = 0;
    for (wxWindow* window : wxTopLevelWindows)
        count += dynamic_cast<KVMSessionStatisticsViewer*>(window) && !window->IsBeingDeleted() ? 1 : 0;
    return count;
}

void postLatencySample(std::uint16_t id, float latency, const wxString& name)
{
    ConnectionLatencyStatisticPayload sample;
    sample.connectionId = id;
    sample.latency = latency;
    sample.connectionName = name;
    Bus::post(BUS_CONNECTION_LATENCY, sample);
}

class KVMSessionStatisticsTest : public KVMViewerFixture {
protected:
    void SetUp() override
    {
        KVMViewerFixture::SetUp();
        sandbox.emplace(application);
        application.set("/General/ClientId", "KVM Statistics Test (tester)");
        viewer = openViewer(captureDevice(kAddress, { rgb(320, 200, 30) }));
        viewer->setTargetName("Rack 7");
    }

    void TearDown() override
    {
        sandbox->dropStandIns();
        KVMViewerFixture::TearDown();
        sandbox.reset();
    }

    // Posts the viewer's request and waits for the window on screen.
    KVMSessionStatisticsViewer& openWindow()
    {
        postFor(BUS_KVM_SHOW_STATISTICS, viewer->captureDevice());
        EXPECT_TRUE(pumpUntil([&] {
            return viewer->statisticsViewer() != nullptr && viewer->statisticsViewer()->IsShownOnScreen();
        }));
        return *viewer->statisticsViewer();
    }

    // Opens the window and switches logging on with its box.
    KVMSessionStatisticsViewer& openLogging()
    {
        KVMSessionStatisticsViewer& window = openWindow();
        EXPECT_TRUE(user.toggle(*this, *window.logCheckBox()));
        EXPECT_TRUE(window.logging());
        return window;
    }

    // Clicks the window's close box until the viewer has let the window
    // go: on a loaded machine the window manager may still be placing the
    // window when the first click comes.
    bool closeWithCloseBox(KVMSessionStatisticsViewer& window)
    {
        constexpr int kTries = 5;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (!user.clickCloseBox(*this, window))
                return false;
            if (pumpUntil([&] { return viewer->statisticsViewer() == nullptr; }, 2s))
                return true;
        }
        return false;
    }

    [[nodiscard]] std::filesystem::path logFile() const
    {
        return sandbox->documents() / "qv_kvm_statistics.csv";
    }
    [[nodiscard]] std::vector<std::string> lines() const { return LatencySandbox::lines(logFile()); }

    std::optional<LatencySandbox> sandbox;
    UserInput user;
    KVMViewer* viewer = nullptr;
};

TEST_F(KVMSessionStatisticsTest, theRequestTogglesTheWindowAndTheCloseBoxLetsANewOneOpen)
{
    BusSpy spy({ BUS_KVM_SETTINGS_SAVED });
    KVMSessionStatisticsViewer& window = openWindow();
    EXPECT_EQ(window.GetTitle(), "Rack 7 KVM Session Statistics");
    EXPECT_EQ(window.GetName(), "dialog");
    EXPECT_EQ(window.GetParent(), viewer);
    EXPECT_EQ(window.GetSize(), wxSize(600, 300));
    const long style = window.GetWindowStyleFlag();
    for (const long wanted : { wxCAPTION, wxSYSTEM_MENU, wxCLOSE_BOX, wxMAXIMIZE_BOX, wxRESIZE_BORDER })
        EXPECT_TRUE(style & wanted) << wanted;
    EXPECT_FALSE(style & wxMINIMIZE_BOX);
    EXPECT_EQ(window.logCheckBox()->GetId(), 1);
    EXPECT_EQ(window.logCheckBox()->GetName(), "check");
    EXPECT_EQ(window.logCheckBox()->GetLabel(), "Log to file");
    EXPECT_FALSE(window.logCheckBox()->GetValue());
    EXPECT_EQ(window.graph()->GetParent(), &window);
    EXPECT_EQ(openStatisticsWindows(), 1U);
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 1; }));

    // The second request closes it.
    postFor(BUS_KVM_SHOW_STATISTICS, viewer->captureDevice());
    ASSERT_TRUE(
        pumpUntil([&] { return viewer->statisticsViewer() == nullptr && openStatisticsWindows() == 0; }));
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 2; }));

    // The close box closes the next one, and a request after it opens a
    // fresh window.
    KVMSessionStatisticsViewer& next = openWindow();
    ASSERT_TRUE(closeWithCloseBox(next)) << "no title bar: is the window manager running?";
    ASSERT_TRUE(
        pumpUntil([&] { return viewer->statisticsViewer() == nullptr && openStatisticsWindows() == 0; }));
    EXPECT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SETTINGS_SAVED) == 4; }));
    KVMSessionStatisticsViewer& fresh = openWindow();
    EXPECT_EQ(openStatisticsWindows(), 1U);
    EXPECT_FALSE(fresh.logging());

    // A request for another device leaves it open.
    OsDeviceBoundEventPayload other = viewer->captureDevice();
    other.address += 1;
    postFor(BUS_KVM_SHOW_STATISTICS, other);
    pumpFor(kQuietSpell);
    EXPECT_EQ(viewer->statisticsViewer(), &fresh);
}

TEST_F(KVMSessionStatisticsTest, everyWayOutLeavesNoHandlerOnTheBus)
{
    enum class Way { Toggle, CloseBox, ViewerCloses };
    struct Row {
        const char* name;
        Way way;
    };
    const Row rows[] = {
        { "the request again", Way::Toggle },
        { "the close box", Way::CloseBox },
        { "the viewer closing", Way::ViewerCloses },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(logFile());
        if (viewer == nullptr) {
            viewer = openViewer(captureDevice(kAddress, { rgb(320, 200, 30) }));
            viewer->setTargetName("Rack 7");
        }
        KVMSessionStatisticsViewer& window = openLogging();
        const OsDeviceBoundEventPayload device = viewer->captureDevice();
        postLatencySample(1, 5.0F, "before");
        ASSERT_TRUE(pumpUntil([&] { return lines().size() == 1; }));

        switch (row.way) {
        case Way::Toggle:
            postFor(BUS_KVM_SHOW_STATISTICS, viewer->captureDevice());
            break;
        case Way::CloseBox:
            ASSERT_TRUE(closeWithCloseBox(window));
            break;
        case Way::ViewerCloses:
            viewer->panel()->stopStream();
            viewer->Close();
            viewers.clear();
            break;
        }
        ASSERT_TRUE(pumpUntil([&] { return openStatisticsWindows() == 0; }));
        // Samples and title updates after it find nobody of the window.
        postLatencySample(1, 6.0F, "after");
        postFor(BUS_KVM_UPDATE_TITLE, device);
        pumpFor(kQuietSpell);
        EXPECT_EQ(lines().size(), 1U);
        if (row.way == Way::ViewerCloses) {
            ASSERT_TRUE(pumpUntil([&] {
                return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer)
                    == wxTopLevelWindows.end();
            }));
            viewer = nullptr;
        }
    }
}

TEST_F(KVMSessionStatisticsTest, theTitleFollowsUpdatesForItsCaptureDeviceOnly)
{
    KVMSessionStatisticsViewer& window = openWindow();
    // The viewer posts title updates of its own as its panel takes and
    // gives back the input: at its opening, as the pointer crosses it, as
    // the new window takes the focus. On a loaded machine one came after
    // the name below had changed, and the title rightly followed it. The
    // pointer goes to the screen's corner, away from both windows (the
    // window manager places them from the top left), the focus to the new
    // window, and what they cause passes first.
    wxUIActionSimulator simulator;
    const wxSize screen = wxGetDisplaySize();
    const wxPoint corner(screen.GetWidth() - 2, screen.GetHeight() - 2);
    ASSERT_TRUE(simulator.MouseMove(corner));
    ASSERT_TRUE(pumpUntil([&] {
        wxWindow* focus = wxWindow::FindFocus();
        return wxGetMousePosition() == corner && !viewer->panel()->inputCaptured() && focus != nullptr
            && wxGetTopLevelParent(focus) == &window;
    })) << "the pointer, the panel's input or the focus did not settle";
    pumpFor(kQuietSpell);
    viewer->setTargetName("Rack 8");
    OsDeviceBoundEventPayload other = viewer->captureDevice();
    other.address += 1;
    postFor(BUS_KVM_UPDATE_TITLE, other);
    other = viewer->captureDevice();
    other.connectionId += 1;
    postFor(BUS_KVM_UPDATE_TITLE, other);
    pumpFor(kQuietSpell);
    EXPECT_EQ(window.GetTitle(), "Rack 7 KVM Session Statistics");

    // Every other binder still sees it: the viewer's own title follows.
    viewer->postTitleUpdate();
    EXPECT_TRUE(pumpUntil([&] { return window.GetTitle() == "Rack 8 KVM Session Statistics"; }))
        << window.GetTitle();
    EXPECT_TRUE(pumpUntil([&] { return viewer->GetTitle() == "Rack 8"; }));
}

TEST_F(KVMSessionStatisticsTest, aSampleIsOneLineWithTheClocksTimeAndTheSwitchKeepsAppending)
{
    KVMSessionStatisticsViewer& window = openWindow();
    window.setClock([] { return wxDateTime(5, wxDateTime::Mar, 2024, 14, 7, 9); });
    ASSERT_TRUE(user.toggle(*this, *window.logCheckBox()));
    EXPECT_EQ(window.logCheckBox()->GetLabel().utf8_string(), "Logging data to " + logFile().string());
    EXPECT_EQ(window.csvPath().utf8_string(), logFile().string());

    postLatencySample(3, 12.5F, "srv");
    ASSERT_TRUE(
        pumpUntil([&] { return std::filesystem::exists(logFile()) && !readFile(logFile()).empty(); }));
    EXPECT_EQ(readFile(logFile()), "2024-03-05 14:07:09,srv,3,12.500000\n");

    // Off: nothing is written, and the label is back.
    ASSERT_TRUE(user.toggle(*this, *window.logCheckBox()));
    EXPECT_FALSE(window.logging());
    EXPECT_EQ(window.logCheckBox()->GetLabel(), "Log to file");
    postLatencySample(3, 13.0F, "srv");
    pumpFor(kQuietSpell);
    EXPECT_EQ(lines().size(), 1U);

    // On again: the same file grows.
    ASSERT_TRUE(user.toggle(*this, *window.logCheckBox()));
    postLatencySample(3, 14.25F, "srv");
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines(),
        (std::vector<std::string> {
            "2024-03-05 14:07:09,srv,3,12.500000", "2024-03-05 14:07:09,srv,3,14.250000" }));
}

TEST_F(KVMSessionStatisticsTest, aNameWithACommaAndAQuoteReadsBackExactly)
{
    openLogging();
    const std::string name = "Lab, \"east\" rack";
    postLatencySample(9, 1.5F, wxString::FromUTF8(name));
    postLatencySample(10, 2.0F, "plain");
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 2; }));
    const auto rows = readCsvRows(logFile());
    ASSERT_EQ(rows.size(), 2U);
    ASSERT_EQ(rows[0].size(), 4U);
    EXPECT_EQ(rows[0][1], name);
    EXPECT_EQ(rows[0][2], "9");
    EXPECT_EQ(rows[0][3], "1.500000");
    // A plain name stays as it always was.
    EXPECT_EQ(lines()[1].substr(19), ",plain,10,2.000000");
}

TEST_F(KVMSessionStatisticsTest, samplesOfEveryConnectionAreAppendedInArrivalOrder)
{
    openLogging();
    BusSpy spy({ BUS_CONNECTION_LATENCY });
    // Neither is the viewer's own server.
    sandbox->connectStandIn(1, 5, "Lab");
    sandbox->connectStandIn(2, 25, "Office");
    ASSERT_TRUE(pumpUntil(
        [&] {
            const std::vector<std::string> written = lines();
            const auto from = [&](const char* server) {
                return std::count_if(written.begin(), written.end(),
                    [&](const std::string& line) { return line.find(server) != std::string::npos; });
            };
            return from(",Lab,1,") >= 3 && from(",Office,2,") >= 3;
        },
        30s));
    sandbox->dropStandIns();
    pumpFor(kQuietSpell);

    std::vector<std::string> seen;
    for (const BusSpy::Seen& sample : spy.seen()) {
        const auto payload = sample.payload.As<ConnectionLatencyStatisticPayload>();
        seen.push_back(wxString::Format("%s,%u,%f", payload.connectionName,
            static_cast<unsigned>(payload.connectionId), static_cast<double>(payload.latency))
                           .utf8_string());
    }
    std::vector<std::string> written;
    for (const auto& row : readCsvRows(logFile())) {
        ASSERT_EQ(row.size(), 4U);
        written.push_back(row[1] + "," + row[2] + "," + row[3]);
    }
    EXPECT_EQ(written, seen);
}

TEST_F(KVMSessionStatisticsTest, anUnwritableFileLosesThoseSamplesOnly)
{
    KVMSessionStatisticsViewer& window = openLogging();
    // A folder where the file should be: no user, not even the super-user,
    // can open it for appending.
    std::filesystem::create_directories(logFile());
    postLatencySample(1, 1.0F, "lost");
    pumpFor(kQuietSpell);
    EXPECT_TRUE(window.logging());
    EXPECT_TRUE(window.IsShown());
    std::filesystem::remove(logFile());
    postLatencySample(1, 2.0F, "kept");
    ASSERT_TRUE(pumpUntil([&] { return lines().size() == 1; }));
    EXPECT_NE(lines()[0].find(",kept,1,2.000000"), std::string::npos) << lines()[0];
}

} // namespace
