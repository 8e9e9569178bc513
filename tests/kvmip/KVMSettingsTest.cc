// The capture settings dialog of a KVM viewer on a virtual display, opened
// by the viewer's request over a synthetic capture device and worked with
// the keyboard through the toolkit's UI action simulator: its format list,
// the live switch of a pick, the remembered format and the viewer closing
// under it.

#include "KVMSettings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include "BusSpy.h"
#include "KVMIP.h"
#include "KVMIPSetResolutionPayload.h"
#include "KVMPanel.h"
#include "KVMViewer.h"
#include "KVMViewerFixture.h"
#include "KvmDoubles.h"
#include "Language.h"
#include "ModalDialogRun.h"
#include "SyntheticCaptureBackend.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kRememberedKey = "/KVM/Video_ActiveFormatBySerial.RACK-0001.CAP0001";
// 30 frames a second in the high 32 bits, format number 4 in the low.
constexpr std::uint64_t k800x600At30Key = (std::uint64_t { 30 } << 32) + 4;

// Four formats of other codes before an 800x600 one at 30 frames a second,
// so that it is the device's format number 4.
std::vector<CapFormatInfo> fifthIs800x600()
{
    const auto other = [](std::uint32_t width, std::uint32_t height) {
        return CapFormatInfo { .width = width,
            .height = height,
            .fourcc = SyntheticCaptureBackend::kOtherFourcc,
            .fps = 30,
            .bpp = 16 };
    };
    return { other(1920, 1080), other(1280, 720), other(1024, 768), other(640, 480),
        KVMViewerFixture::rgb(800, 600, 30) };
}

wxChoice& formatChoice(wxDialog& dialog)
{
    return *XRCCTRL(dialog, "formatChoice", wxChoice);
}

wxCheckBox& rememberBox(wxDialog& dialog)
{
    return *XRCCTRL(dialog, "rememberResolutionCheckBox", wxCheckBox);
}

// "label = key" for each item, in order.
std::vector<std::string> itemsOf(wxChoice& choice)
{
    std::vector<std::string> items;
    for (unsigned item = 0; item < choice.GetCount(); ++item) {
        const auto* key = dynamic_cast<wxStringClientData*>(choice.GetClientObject(item));
        items.push_back(choice.GetString(item).utf8_string() + " = "
            + (key != nullptr ? key->GetData().utf8_string() : std::string("(none)")));
    }
    return items;
}

class KVMSettingsTest : public KVMViewerFixture {
protected:
    // Asks the viewer for its settings dialog and runs the steps in the
    // dialog's modal loop; false when the dialog did not come and go.
    bool openSettings(KVMViewer& viewer, const ModalDialogRun::Steps& steps)
    {
        ModalDialogRun run(steps);
        postFor(BUS_KVM_SHOW_RESOLUTION_DIALOG, viewer.captureDevice());
        return pumpUntil([&] { return run.finished(); });
    }

    // Picks the item with the arrow keys, as a user does.
    bool pick(wxDialog& dialog, const wxString& label)
    {
        // The pointer over the dialog, so that it takes the keys.
        return user.click(*this, *XRCCTRL(dialog, "imageFormatLabel", wxStaticText))
            && user.pick(*this, formatChoice(dialog), label);
    }

    // The format number the back-end last opened a stream with.
    static std::optional<std::uint32_t> lastOpened()
    {
        std::optional<std::uint32_t> format;
        for (const auto& record : SyntheticCaptureBackend::instance()->records()) {
            if (record.kind == SyntheticCaptureBackend::Record::Kind::OpenStarted)
                format = record.format;
        }
        return format;
    }

    UserInput user;
};

TEST_F(KVMSettingsTest, theListHoldsTheViewersFormatsWithTheActiveOneSelected)
{
    struct Row {
        const char* name;
        std::vector<CapFormatInfo> formats;
        const char* saved; // the remembered format, "" for none
        std::vector<std::string> items;
        int selected;
    };
    const Row rows[] = {
        { "the default formats", SyntheticCaptureBackend::defaultFormats(), "",
            { "1920x1080 x 60fps = 257698037760", "1920x1080 x 30fps = 128849018880",
                "1920x1080 x 10fps = 42949672960", "1920x1080 x 5fps = 21474836480",
                "1280x720 x 60fps = 257698037761", "1280x720 x 30fps = 128849018881",
                "1280x720 x 10fps = 42949672961", "1280x720 x 5fps = 21474836481",
                "1024x768 x 30fps = 128849018882", "1024x768 x 15fps = 64424509442" },
            1 },
        { "an 800x600 format number 4 at 30", fifthIs800x600(), "",
            { "800x600 x 30fps = 128849018884", "800x600 x 15fps = 64424509444" }, 0 },
        { "a remembered rate no item has", fifthIs800x600(), "7,4",
            { "800x600 x 30fps = 128849018884", "800x600 x 15fps = 64424509444" }, wxNOT_FOUND },
    };
    EXPECT_EQ(k800x600At30Key, 128849018884U);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (*row.saved != '\0')
            application.set(kRememberedKey, row.saved);
        else
            application.remove(kRememberedKey);
        KVMViewer* viewer = openViewer(captureDevice(kAddress, row.formats));
        std::vector<std::string> items;
        int selected = -2;
        wxString title;
        ASSERT_TRUE(openSettings(*viewer, [&](wxDialog& dialog) {
            items = itemsOf(formatChoice(dialog));
            selected = formatChoice(dialog).GetSelection();
            title = dialog.GetTitle();
            EXPECT_FALSE(rememberBox(dialog).GetValue());
            EXPECT_EQ(dialog.GetParent(), viewer);
        }));
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(selected, row.selected);
        EXPECT_EQ(title, viewer->GetTitle() + " Settings");
        viewer->panel()->stopStream();
        viewer->Destroy();
        viewers.clear();
        pumpFor(10ms);
    }
}

TEST_F(KVMSettingsTest, aPickSwitchesTheLiveStreamWhileTheDialogStaysOpen)
{
    KVMViewer* viewer = openViewer(captureDevice(kAddress, { rgb(640, 480, 30), rgb(320, 200, 30) }));
    ASSERT_TRUE(pumpUntil([&] { return viewer->panel()->frameSize() == wxSize(640, 480); }));
    BusSpy spy({ BUS_KVM_SET_RESOLUTION });
    ASSERT_TRUE(openSettings(*viewer, [&](wxDialog& dialog) {
        ASSERT_TRUE(pick(dialog, "320x200 x 30fps"));
        // Each step of the arrow keys is a pick: the last is the one
        // asked for.
        ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_KVM_SET_RESOLUTION) == 2; }));
        const auto request = spy.payload<KVMIPSetResolutionPayload>(BUS_KVM_SET_RESOLUTION, 1);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->connectionId, kConnection);
        EXPECT_EQ(request->address, kAddress);
        EXPECT_EQ(request->format, (std::uint64_t { 30 } << 32) + 1);
        // The stream runs in the new format, under the open dialog.
        EXPECT_TRUE(pumpUntil([&] { return lastOpened() == 1U; }));
        EXPECT_TRUE(pumpUntil([&] { return viewer->panel()->frameSize() == wxSize(320, 200); }));
        const std::uint64_t shown = viewer->panel()->paintStatistics().framesShown;
        EXPECT_TRUE(pumpUntil([&] { return viewer->panel()->paintStatistics().framesShown > shown + 1; }));
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_TRUE(dialog.IsShown());
    }));
    EXPECT_EQ(viewer->panel()->activeFormat(), (std::uint64_t { 30 } << 32) + 1);
}

TEST_F(KVMSettingsTest, onlyTheCloseWithRememberTickedStoresThePickedFormat)
{
    enum class Leave { Close, Escape, Return };
    struct Row {
        const char* name;
        bool ticked;
        Leave leave;
        const char* stored; // "" for nothing
        int code;
    };
    const Row rows[] = {
        { "closed, ticked", true, Leave::Close, "30,4", wxID_OK },
        { "closed, unticked", false, Leave::Close, "", wxID_OK },
        { "Escape, ticked", true, Leave::Escape, "", 0 },
        { "Return, ticked", true, Leave::Return, "", 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        application.remove(kRememberedKey);
        KVMViewer* viewer = openViewer(captureDevice(kAddress, fifthIs800x600()));
        ASSERT_EQ(viewer->panel()->activeFormat(), k800x600At30Key);
        int code = -1;
        ASSERT_TRUE(openSettings(*viewer, [&](wxDialog& dialog) {
            // The slower rate first, then back: the format stays the last
            // one picked whichever way the dialog is left.
            ASSERT_TRUE(pick(dialog, "800x600 x 15fps"));
            ASSERT_TRUE(pick(dialog, "800x600 x 30fps"));
            ASSERT_TRUE(pumpUntil([&] { return viewer->panel()->activeFormat() == k800x600At30Key; }));
            if (row.ticked) {
                rememberBox(dialog).SetFocus();
                ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == &rememberBox(dialog); }));
                ASSERT_TRUE(user.press(WXK_SPACE));
                ASSERT_TRUE(pumpUntil([&] { return rememberBox(dialog).GetValue(); }));
            }
            switch (row.leave) {
            case Leave::Close:
                // As the close box does.
                dialog.Close();
                break;
            case Leave::Escape:
                ASSERT_TRUE(user.press(WXK_ESCAPE));
                break;
            case Leave::Return:
                ASSERT_TRUE(user.press(WXK_RETURN));
                break;
            }
            ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
            EXPECT_FALSE(dialog.IsShown());
            code = dialog.GetReturnCode();
        }));
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(application.configReadString(kRememberedKey, ""), row.stored);
        EXPECT_EQ(viewer->panel()->activeFormat(), k800x600At30Key);
        viewer->panel()->stopStream();
        viewer->Destroy();
        viewers.clear();
        pumpFor(10ms);
    }
}

TEST_F(KVMSettingsTest, theNextViewerOfTheDeviceStartsInTheRememberedFormat)
{
    const OsDeviceBoundEventPayload device = captureDevice(kAddress, fifthIs800x600());
    KVMViewer* first = openViewer(device);
    ASSERT_TRUE(openSettings(*first, [&](wxDialog& dialog) {
        ASSERT_TRUE(pick(dialog, "800x600 x 15fps"));
        rememberBox(dialog).SetValue(true);
        dialog.Close();
    }));
    EXPECT_EQ(application.configReadString(kRememberedKey, ""), "15,4");
    first->Close();
    viewers.clear();
    ASSERT_TRUE(pumpUntil([&] {
        return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), first)
            == wxTopLevelWindows.end();
    }));

    KVMViewer* next = openViewer(device);
    EXPECT_EQ(next->panel()->activeFormat(), (std::uint64_t { 15 } << 32) + 4);
    EXPECT_TRUE(pumpUntil([&] { return next->panel()->frameSize() == wxSize(800, 600); }));
}

TEST_F(KVMSettingsTest, theViewerClosingUnderTheRunEndsTheDialogFirst)
{
    const OsDeviceBoundEventPayload device = captureDevice(kAddress, { rgb(320, 200, 30) });
    KVMViewer* viewer = openViewer(device);
    bool dialogGoneFirst = false;
    bool dialogGone = false;
    ASSERT_TRUE(openSettings(*viewer, [&](wxDialog& dialog) {
        dialog.Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            event.Skip();
            if (event.GetEventObject() != &dialog)
                return;
            dialogGone = true;
            dialogGoneFirst = std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer)
                != wxTopLevelWindows.end();
        });
        // The target's device leaves while the dialog is up: the device
        // following closes the viewer from a bus handler, which here runs
        // from a timer inside the dialog's modal loop.
        wxTimer leave;
        leave.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { viewer->Close(); });
        leave.StartOnce(50);
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }));
    }));
    viewers.clear();
    EXPECT_TRUE(dialogGone);
    EXPECT_TRUE(dialogGoneFirst);
    EXPECT_TRUE(pumpUntil([&] {
        return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), viewer)
            == wxTopLevelWindows.end();
    }));
    // A request for the device finds no viewer.
    postFor(BUS_KVM_SHOW_RESOLUTION_DIALOG, device);
    pumpFor(kQuietSpell);
}

TEST_F(KVMSettingsTest, theLabelsAndTitleFollowTheLanguage)
{
    struct Row {
        const char* language;
        std::string format;
        std::string remember;
        std::string titleEnd;
    };
    const Row rows[] = {
        { "EN", "Image Format", "Remember", " Settings" },
        { "ZH-CN", "视频参数", "记住", " 视频设置" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        setCurrentLanguage(row.language);
        // The controller puts the language's texts into its resource when
        // it is made.
        kvm.reset();
        kvm = std::make_unique<KVMIP>(application, std::make_unique<RecordingDeviceFactory>());
        KVMViewer* viewer = openViewer(captureDevice(kAddress, { rgb(320, 200, 30) }));
        std::string format;
        std::string remember;
        std::string title;
        ASSERT_TRUE(openSettings(*viewer, [&](wxDialog& dialog) {
            format = XRCCTRL(dialog, "imageFormatLabel", wxStaticText)->GetLabel().utf8_string();
            remember = rememberBox(dialog).GetLabel().utf8_string();
            title = dialog.GetTitle().utf8_string();
        }));
        EXPECT_EQ(format, row.format);
        EXPECT_EQ(remember, row.remember);
        EXPECT_TRUE(title.size() >= row.titleEnd.size()
            && title.compare(title.size() - row.titleEnd.size(), row.titleEnd.size(), row.titleEnd) == 0)
            << title;
        viewer->panel()->stopStream();
        viewer->Destroy();
        viewers.clear();
        pumpFor(10ms);
    }
}

} // namespace
