// The KVM panel on a virtual display with the toolkit's real GL canvas
// (the software renderer) over the capture kit's synthetic devices: the
// format list and the active format, the failures that stop construction,
// the picture as the X server holds it, the one frame in flight, the
// holder's size and the closing of streams and contexts.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h> // for wxFileExists
#include <wx/frame.h>
#include <wx/image.h>

#include "Bus.h"
#include "CaptureDeviceCenter.h"
#include "CaptureFormatList.h"
#include "CaptureKit.h"
#include "FakeApplication.h"
#include "GuiLoopTest.h"
#include "KVMIPSetResolutionPayload.h"
#include "KVMIPTakeScreenshotEventPayload.h"
#include "KVMPanel.h"
#include "LogCapture.h"
#include "OsDeviceBoundEventPayload.h"
#include "SyntheticCaptureBackend.h"
#include "SyntheticPicture.h"
#include "TempDir.h"
#include "ThreadCount.h"
#include "XWindowPixels.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Failures = SyntheticCaptureBackend::Failures;

constexpr std::uint32_t kRgb = SyntheticCaptureBackend::kRgbFourcc;
constexpr std::uint16_t kConnection = 3;
constexpr std::uint32_t kAddress = 41;
constexpr std::int32_t kVideoPort = 2;
constexpr auto kPanelQuietSpell = 300ms;

const CaptureDeviceCenter::CaptureDevice kTarget {
    .uniqueID = "0x14200000366b0003", .localizedName = "KVM Capture", .manufacturer = "Quorvane Test"
};

CapFormatInfo rgbFormat(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
{
    return { .width = width, .height = height, .fourcc = kRgb, .fps = fps, .bpp = 24 };
}

std::string describe(const std::vector<CaptureFormat>& formats)
{
    std::string text;
    for (const CaptureFormat& format : formats)
        text += std::to_string(format.width) + "x" + std::to_string(format.height) + "@"
            + std::to_string(format.frameRate) + "#" + std::to_string(format.formatIndex) + " ";
    return text;
}

class KVMPanelTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        backend().reset();
        CaptureKit::setBackends({ SyntheticCaptureBackend::instance() });
        CaptureDeviceCenter::instance().connectCaptureDevice(kTarget);
        device.connectionId = kConnection;
        device.address = kAddress;
        device.serverSerial = "RACK-0001";
        device.deviceSerial = "CAP0001";
        device.comPortName = wxString::FromUTF8(CaptureDeviceCenter::announcedName(kTarget));
    }

    void TearDown() override
    {
        closePanel();
        CaptureDeviceCenter::instance().disconnectCaptureDevice(kTarget.uniqueID);
        backend().reset();
        GuiLoopTest::TearDown();
    }

    static SyntheticCaptureBackend& backend() { return *SyntheticCaptureBackend::instance(); }

    void useFormats(std::vector<CapFormatInfo> formats)
    {
        backend().setFormats(CaptureDeviceCenter::announcedName(kTarget), std::move(formats));
    }

    // A shown holder frame with the panel in it.
    void openPanel()
    {
        holder = new wxFrame(nullptr, wxID_ANY, "KVM");
        holder->Show();
        ASSERT_TRUE(pumpUntil([&] { return holder->IsShownOnScreen(); }));
        panel = new KVMPanel(&application, holder, {}, kVideoPort, device, formats);
    }

    void closePanel()
    {
        if (panel != nullptr)
            panel->stopStream();
        if (holder != nullptr)
            holder->Destroy();
        panel = nullptr;
        holder = nullptr;
        formats.clear();
        pumpFor(10ms);
    }

    [[nodiscard]] wxString activeFormatKey() const
    {
        return "/KVM/Video_ActiveFormatBySerial.RACK-0001.CAP0001";
    }

    // The panel's pixels as the X server holds them.
    [[nodiscard]] Bytes screenPixels() const
    {
        const wxSize size = panel->GetClientSize();
        return xWindowPixels(panel->GetXWindow(), size.GetWidth(), size.GetHeight());
    }

    // The frame number the panel shows, once it shows a whole frame at the
    // frame's own size.
    [[nodiscard]] std::optional<std::uint32_t> shownNumber() const
    {
        const wxSize size = panel->GetClientSize();
        return SyntheticPicture::frameNumberOf(screenPixels(), static_cast<std::uint32_t>(size.GetWidth()),
            static_cast<std::uint32_t>(size.GetHeight()));
    }

    FakeApplication application;
    OsDeviceBoundEventPayload device;
    std::vector<CaptureFormat> formats;
    wxFrame* holder = nullptr;
    KVMPanel* panel = nullptr;
};

TEST_F(KVMPanelTest, theFormatListTakesTheRgbFormatsWithTheirDerivedRatesLargestFirst)
{
    struct Row {
        const char* name;
        std::vector<CapFormatInfo> device;
        std::string entries;
    };
    const Row rows[] = {
        { "60", { rgbFormat(640, 480, 60) }, "640x480@60#0 640x480@30#0 640x480@10#0 640x480@5#0 " },
        { "50", { rgbFormat(640, 480, 50) }, "640x480@50#0 640x480@25#0 640x480@10#0 640x480@5#0 " },
        { "30", { rgbFormat(640, 480, 30) }, "640x480@30#0 640x480@15#0 " },
        { "25", { rgbFormat(640, 480, 25) }, "640x480@25#0 640x480@10#0 640x480@5#0 " },
        { "24", { rgbFormat(640, 480, 24) }, "640x480@24#0 640x480@10#0 640x480@5#0 " },
        { "20", { rgbFormat(640, 480, 20) }, "640x480@20#0 640x480@10#0 640x480@5#0 " },
        { "15", { rgbFormat(640, 480, 15) }, "640x480@15#0 " },
        { "10", { rgbFormat(640, 480, 10) }, "640x480@10#0 640x480@5#0 " },
        { "5", { rgbFormat(640, 480, 5) }, "640x480@5#0 " },
        { "another code and no rate are left out",
            { { .width = 800, .height = 600, .fourcc = 0x4D4A5047, .fps = 30, .bpp = 16 },
                rgbFormat(800, 600, 0), rgbFormat(320, 240, 15) },
            "320x240@15#2 " },
        { "sizes and rates mixed",
            { rgbFormat(640, 480, 15), rgbFormat(800, 600, 30), rgbFormat(800, 480, 60),
                rgbFormat(640, 480, 24) },
            "800x600@30#1 800x600@15#1 800x480@60#2 800x480@30#2 800x480@10#2 800x480@5#2 640x480@24#3 "
            "640x480@15#0 640x480@10#3 640x480@5#3 " },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useFormats(row.device);
        ASSERT_NO_FATAL_FAILURE(openPanel());
        EXPECT_EQ(describe(formats), row.entries);
        EXPECT_TRUE(panel->capturing());
        closePanel();
    }

    // None left: construction stops before any stream.
    LogCapture log;
    useFormats({ { .width = 800, .height = 600, .fourcc = 0x4D4A5047, .fps = 30, .bpp = 16 } });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    EXPECT_TRUE(formats.empty());
    EXPECT_FALSE(panel->capturing());
    EXPECT_EQ(panel->streamId(), -1);
    EXPECT_EQ(log.messages(wxLOG_Error),
        (std::vector<std::string> { "Video dongle doesnt support any resolution!" }));
}

TEST_F(KVMPanelTest, theActiveFormatIsTheSavedOneWhenReadableAndTheDefaultOtherwise)
{
    struct Row {
        const char* name;
        const char* saved; // nullptr: no value
        std::uint32_t formatIndex;
        std::uint32_t rate;
        bool cleared;
    };
    // Format 0: 1920x1080 at 60, format 1: 1280x720 at 60, format 2:
    // 1024x768 at 30 (the synthetic defaults).
    const Row rows[] = {
        { .name = "no value", .saved = nullptr, .formatIndex = 0, .rate = 30, .cleared = false },
        { .name = "empty", .saved = "", .formatIndex = 0, .rate = 30, .cleared = false },
        { .name = "30,2", .saved = "30,2", .formatIndex = 2, .rate = 30, .cleared = false },
        { .name = "0,2", .saved = "0,2", .formatIndex = 0, .rate = 30, .cleared = true },
        { .name = "no comma", .saved = "30", .formatIndex = 0, .rate = 30, .cleared = true },
        { .name = "nothing before", .saved = ",2", .formatIndex = 0, .rate = 30, .cleared = true },
        { .name = "nothing after", .saved = "30,", .formatIndex = 0, .rate = 30, .cleared = true },
        { .name = "not numbers", .saved = "x,y", .formatIndex = 0, .rate = 30, .cleared = true },
        { .name = "a number the device lacks",
            .saved = "30,7",
            .formatIndex = 0,
            .rate = 30,
            .cleared = true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.saved != nullptr)
            application.set(activeFormatKey(), row.saved);
        else
            application.remove(activeFormatKey());
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(openPanel());
        EXPECT_EQ(CaptureFormatList::formatIndexOf(panel->activeFormat()), row.formatIndex);
        EXPECT_EQ(CaptureFormatList::frameRateOf(panel->activeFormat()), row.rate);
        EXPECT_EQ(panel->renderPeriodMs(), static_cast<std::int32_t>(1000 / row.rate));
        EXPECT_GE(panel->streamId(), 0);
        const auto information = log.messages(wxLOG_Message);
        EXPECT_EQ(std::count(information.begin(), information.end(), "Invalid saved video format, clearing"),
            row.cleared ? 1 : 0);
        if (row.cleared) {
            EXPECT_EQ(application.configReadString(activeFormatKey(), "unchanged"), "");
        }
        closePanel();
    }
}

TEST_F(KVMPanelTest, eachFailureIsLoggedOnceWithItsNumbersAndStopsWhereItShould)
{
    struct Row {
        const char* name;
        Failures failures;
        bool otherDevice = false;
        std::vector<std::string> errors;
        bool capturing = false; // construction went to its end
    };
    const Row rows[] = {
        { .name = "no capture context",
            .failures = { .noContext = true },
            .errors = { "CapContext could not be created!" } },
        { .name = "no device matches",
            .failures = {},
            .otherDevice = true,
            .errors
            = { "Did not match virtual video usb port 2 to the captured device at connectionId 3, address 41",
                "Failed to initialize capture..." } },
        { .name = "the stream does not open",
            .failures = { .streamDoesNotOpen = true },
            .errors = { "Error opening video stream" },
            .capturing = true },
        { .name = "the open stream's format cannot be read",
            .failures = { .formatInfoWhileOpen = true },
            .errors = { "Cannot retrieve format for video device attached" },
            .capturing = true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().setFailures(row.failures);
        const wxString name = device.comPortName;
        if (row.otherDevice)
            device.comPortName = "Another Capture (Quorvane Test) 0x1";
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(openPanel());
        device.comPortName = name;
        EXPECT_EQ(log.messages(wxLOG_Error), row.errors);
        EXPECT_EQ(panel->capturing(), row.capturing);
        EXPECT_EQ(panel->streamId(), -1);
        EXPECT_FALSE(panel->rendering());
        backend().setFailures({});
        closePanel();
    }
}

TEST_F(KVMPanelTest, thePictureIsDrawnUprightBlackBeforeTheFirstFrameAndFillsTheNewSize)
{
    useFormats({ rgbFormat(320, 200, 30) });
    backend().setFailures({ .framesStop = true });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_GE(panel->streamId(), 0);
    // The holder takes the frame's size; until a frame comes, black.
    ASSERT_TRUE(pumpUntil([&] { return panel->GetClientSize() == wxSize(320, 200); }))
        << panel->GetClientSize().x;
    ASSERT_TRUE(pumpUntil([&] {
        const Bytes pixels = screenPixels();
        return !pixels.empty()
            && std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; });
    }));

    // Frames: the X server holds the documented picture of a frame, byte
    // for byte, top row first.
    backend().setFailures({});
    std::optional<std::uint32_t> shown;
    ASSERT_TRUE(pumpUntil([&] { return (shown = shownNumber()).has_value(); }));
    Bytes expected(320 * 200 * 3);
    SyntheticPicture::draw(*shown, 320, 200, expected);
    const Bytes pixels = screenPixels();
    std::size_t differing = 0;
    for (std::size_t at = 0; at < expected.size(); ++at)
        differing += pixels[at] != expected[at] ? 1 : 0;
    EXPECT_EQ(differing, 0U) << "frame " << *shown;
    // A recent one: the numbers go on.
    const std::uint32_t first = *shown;
    EXPECT_TRUE(pumpUntil([&] { return (shown = shownNumber()).has_value() && *shown > first; }));

    // Stretched over a new size: the bars at their scaled columns, the top
    // blocks at the top.
    holder->SetClientSize(640, 400);
    ASSERT_TRUE(pumpUntil([&] { return panel->GetClientSize() == wxSize(640, 400); }));
    const auto pixelAt = [](const Bytes& rgb, int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3;
        return Bytes(
            rgb.begin() + static_cast<std::ptrdiff_t>(at), rgb.begin() + static_cast<std::ptrdiff_t>(at + 3));
    };
    EXPECT_TRUE(pumpUntil([&] {
        const Bytes scaled = screenPixels();
        // Mid-height of the yellow and blue bars, clear of the square.
        return scaled.size() == 640 * 400 * 3 && pixelAt(scaled, 120, 60) == Bytes { 255, 255, 0 }
        && pixelAt(scaled, 520, 60) == Bytes { 0, 0, 255 } && pixelAt(scaled, 639, 399) != Bytes { 0, 0, 0 };
    }));
}

TEST_F(KVMPanelTest, oneFrameIsInFlightAndNoPaintShowsATornFrame)
{
    useFormats({ rgbFormat(320, 200, 60) });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(pumpUntil([&] { return shownNumber().has_value(); }));

    // Hidden, the holder gets no paints: the render thread captures one
    // frame and waits for its paint.
    holder->Hide();
    pumpFor(kPanelQuietSpell);
    const std::uint64_t before = backend().captures();
    pumpFor(kPanelQuietSpell);
    EXPECT_LE(backend().captures(), before + 1);
    // A stop still ends the render thread that waits.
    panel->stopStream();
    EXPECT_FALSE(panel->rendering());
    closePanel();
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(pumpUntil([&] { return shownNumber().has_value(); }));

    // Paints forced while frames are captured: every picture is whole.
    for (int paint = 0; paint < 40; ++paint) {
        panel->Refresh(false);
        panel->Update();
        pumpFor(5ms);
        const Bytes pixels = screenPixels();
        ASSERT_EQ(pixels.size(), std::size_t { 320 } * 200 * 3);
        const bool black = std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; });
        EXPECT_TRUE(black || SyntheticPicture::frameNumberOf(pixels, 320, 200).has_value())
            << "paint " << paint;
    }
}

TEST_F(KVMPanelTest, aFrameLargerThanMostOfTheDisplayOpensTheHolderAtHalfItsSizeCentred)
{
    useFormats({ rgbFormat(1920, 1080, 30) });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_GE(panel->streamId(), 0);
    EXPECT_EQ(panel->frameSize(), wxSize(1920, 1080));
    EXPECT_EQ(holder->GetSize(), wxSize(960, 540));
    const wxSize display = wxGetDisplaySize();
    EXPECT_EQ(
        holder->GetPosition(), wxPoint((display.GetWidth() - 960) / 2, (display.GetHeight() - 540) / 2));
}

TEST_F(KVMPanelTest, closingReleasesTheContextOnlyAfterItsStreamAndNothingWithoutAStream)
{
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_GE(panel->streamId(), 0);
    panel->stopStream();
    EXPECT_EQ(panel->streamId(), -1);
    EXPECT_FALSE(panel->rendering());
    ASSERT_TRUE(pumpUntil([&] {
        const auto records = backend().records();
        return !records.empty()
            && records.back().kind == SyntheticCaptureBackend::Record::Kind::ContextReleased;
    }));
    const auto records = backend().records();
    ASSERT_GE(records.size(), 3U);
    EXPECT_EQ(records[records.size() - 2].kind, SyntheticCaptureBackend::Record::Kind::Closed);
    closePanel();

    // A stream that never opened: stopping releases nothing.
    backend().reset();
    backend().setFailures({ .streamDoesNotOpen = true });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    panel->stopStream();
    pumpFor(kPanelQuietSpell);
    for (const auto& record : backend().records())
        EXPECT_NE(record.kind, SyntheticCaptureBackend::Record::Kind::ContextReleased);
}

// A rate the render thread cannot poll at: a saved 2000 still waits a
// millisecond between polls.
TEST_F(KVMPanelTest, aRateAboveAThousandPollsNoFasterThanEachMillisecond)
{
    struct Row {
        const char* name;
        const char* saved;
        std::vector<CapFormatInfo> formats;
        std::int32_t period;
    };
    const Row rows[] = {
        { .name = "saved 2000", .saved = "2000,0", .formats = {}, .period = 1 },
        { .name = "saved 1000", .saved = "1000,0", .formats = {}, .period = 1 },
        { .name = "saved 60", .saved = "60,0", .formats = {}, .period = 16 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.formats.empty())
            useFormats(row.formats);
        application.set(activeFormatKey(), row.saved);
        ASSERT_NO_FATAL_FAILURE(openPanel());
        ASSERT_GE(panel->streamId(), 0);
        EXPECT_EQ(panel->renderPeriodMs(), row.period);
        EXPECT_TRUE(panel->rendering());
        closePanel();
    }
}

// --- screenshots and format switches ---------------------------------------------

// A second capture device, whose bars are turned so its pictures differ.
const CaptureDeviceCenter::CaptureDevice kOtherTarget {
    .uniqueID = "0x14300000366b0003", .localizedName = "KVM Capture", .manufacturer = "Quorvane Test"
};

class KVMPanelBusTest : public KVMPanelTest {
protected:
    void TearDown() override
    {
        if (second != nullptr)
            second->stopStream();
        if (secondHolder != nullptr)
            secondHolder->Destroy();
        CaptureDeviceCenter::instance().disconnectCaptureDevice(kOtherTarget.uniqueID);
        KVMPanelTest::TearDown();
    }

    void post159(std::uint16_t connectionId, std::uint32_t address, const wxString& file)
    {
        KVMIPTakeScreenshotEventPayload request;
        request.connectionId = connectionId;
        request.address = address;
        request.fileName = file;
        Bus::post(BUS_KVM_CAPTURE_SCREENSHOT, request);
    }

    void post160(std::uint16_t connectionId, std::uint32_t address, std::uint64_t format)
    {
        KVMIPSetResolutionPayload request;
        request.connectionId = connectionId;
        request.address = address;
        request.format = format;
        Bus::post(BUS_KVM_SET_RESOLUTION, request);
    }

    // The PNG's pixels, rows top to bottom.
    static Bytes pngPixels(const std::string& path, wxSize& size)
    {
        wxImage image;
        if (!wxFileExists(path) || !image.LoadFile(path, wxBITMAP_TYPE_PNG))
            return {};
        size = image.GetSize();
        return Bytes(image.GetData(), image.GetData() + static_cast<std::size_t>(size.x) * size.y * 3);
    }

    // Stops the devices' frames and lets the panels paint the last one
    // captured, so that what they show stays put.
    void holdStill()
    {
        backend().setFailures({ .framesStop = true });
        pumpFor(kPanelQuietSpell);
    }

    static std::vector<SyntheticCaptureBackend::Record> recordsOf(const std::string& deviceId)
    {
        std::vector<SyntheticCaptureBackend::Record> found;
        for (const auto& record : backend().records()) {
            if (record.deviceId == deviceId)
                found.push_back(record);
        }
        return found;
    }

    TempDir files;
    wxFrame* secondHolder = nullptr;
    KVMPanel* second = nullptr;
    std::vector<CaptureFormat> secondFormats;
};

TEST_F(KVMPanelBusTest, aScreenshotIsThePictureThePanelShowsUprightAtItsSize)
{
    useFormats({ rgbFormat(320, 200, 30) });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    ASSERT_TRUE(
        pumpUntil([&] { return panel->GetClientSize() == wxSize(320, 200) && shownNumber().has_value(); }));
    holdStill();
    const Bytes screen = screenPixels();

    const std::string path = (files / "shot.png").string();
    post159(kConnection, kAddress, path);
    wxSize size;
    ASSERT_TRUE(pumpUntil([&] { return !pngPixels(path, size).empty(); }));
    const Bytes saved = pngPixels(path, size);
    EXPECT_EQ(size, wxSize(320, 200));
    EXPECT_TRUE(saved == screen) << "the file differs from the X server's picture";
    const auto number = SyntheticPicture::frameNumberOf(saved, 320, 200);
    ASSERT_TRUE(number.has_value());
    Bytes expected(saved.size());
    SyntheticPicture::draw(*number, 320, 200, expected);
    EXPECT_TRUE(saved == expected) << "frame " << *number;

    // Requests for another device write nothing.
    const std::string other = (files / "other.png").string();
    post159(kConnection + 1, kAddress, other);
    post159(kConnection, kAddress + 1, other);
    pumpFor(kPanelQuietSpell);
    EXPECT_FALSE(wxFileExists(other));
}

TEST_F(KVMPanelBusTest, twoPanelsEachSaveAndSwitchTheirOwnDevice)
{
    const std::string otherName = CaptureDeviceCenter::announcedName(kOtherTarget);
    CaptureDeviceCenter::instance().connectCaptureDevice(kOtherTarget);
    useFormats({ rgbFormat(320, 200, 30), rgbFormat(256, 160, 30) });
    backend().setFormats(otherName, { rgbFormat(320, 200, 30), rgbFormat(256, 160, 30) });
    backend().setBarRotation(otherName, 3);
    ASSERT_NO_FATAL_FAILURE(openPanel());
    OsDeviceBoundEventPayload otherDevice = device;
    otherDevice.address = kAddress + 1;
    otherDevice.comPortName = wxString::FromUTF8(otherName);
    secondHolder = new wxFrame(nullptr, wxID_ANY, "KVM 2");
    secondHolder->Show();
    ASSERT_TRUE(pumpUntil([&] { return secondHolder->IsShownOnScreen(); }));
    second = new KVMPanel(&application, secondHolder, {}, kVideoPort + 1, otherDevice, secondFormats);
    ASSERT_GE(second->streamId(), 0);
    // Both holders open centred; the second moves aside, so that the X
    // server holds the whole of the first panel's picture.
    secondHolder->Move(0, 0);
    ASSERT_TRUE(pumpUntil([&] { return shownNumber().has_value(); }));
    holdStill();

    const std::string mine = (files / "mine.png").string();
    const std::string theirs = (files / "theirs.png").string();
    post159(kConnection, kAddress, mine);
    post159(kConnection, kAddress + 1, theirs);
    wxSize size;
    ASSERT_TRUE(
        pumpUntil([&] { return !pngPixels(mine, size).empty() && !pngPixels(theirs, size).empty(); }));
    // The first bar (clear of the bands): white on the first device, the
    // fourth colour (green) on the turned one.
    const auto firstBar = [](const Bytes& rgb) {
        return Bytes(rgb.begin() + 320 * 3 * 50, rgb.begin() + 320 * 3 * 50 + 3);
    };
    EXPECT_EQ(firstBar(pngPixels(mine, size)), (Bytes { 255, 255, 255 }));
    EXPECT_EQ(firstBar(pngPixels(theirs, size)), (Bytes { 0, 255, 0 }));

    // A switch for the second panel leaves the first alone.
    backend().setFailures({});
    const std::int32_t firstStream = panel->streamId();
    post160(kConnection, kAddress + 1, CaptureFormatList::pack(1, 30));
    ASSERT_TRUE(pumpUntil([&] { return second->frameSize() == wxSize(256, 160); }));
    EXPECT_EQ(panel->streamId(), firstStream);
    EXPECT_EQ(panel->frameSize(), wxSize(320, 200));
}

TEST_F(KVMPanelBusTest, aFormatSwitchClosesTheStreamAndOpensItAgainInThePickedFormat)
{
    struct Row {
        const char* name;
        std::uint32_t format;
        std::function<void()> before;
        std::vector<std::string> errors;
        wxSize frame; // (0, 0): no stream afterwards
    };
    const Row rows[] = {
        { .name = "another format", .format = 1, .before = [] {}, .errors = {}, .frame = { 256, 160 } },
        { .name = "the format in use", .format = 0, .before = [] {}, .errors = {}, .frame = { 320, 200 } },
        { .name = "a number the device lacks",
            .format = 7,
            .before = [] {},
            .errors = { "Error opening video stream" },
            .frame = { 0, 0 } },
        { .name = "the new context failing",
            .format = 1,
            .before = [] { backend().setFailures({ .noContext = true }); },
            .errors = { "CapContext could not be created!" },
            .frame = { 0, 0 } },
        { .name = "the device missing from the new context",
            .format = 1,
            .before = [] { CaptureDeviceCenter::instance().disconnectCaptureDevice(kTarget.uniqueID); },
            .errors
            = { "Did not match virtual video usb port 2 to the captured device at connectionId 3, address 41",
                "Failed to initialize capture..." },
            .frame = { 0, 0 } },
    };
    const std::string target = CaptureDeviceCenter::announcedName(kTarget);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Connected once, whatever the row before did.
        while (CaptureDeviceCenter::instance().disconnectCaptureDevice(kTarget.uniqueID)) { }
        CaptureDeviceCenter::instance().connectCaptureDevice(kTarget);
        useFormats({ rgbFormat(320, 200, 30), rgbFormat(256, 160, 30) });
        ASSERT_NO_FATAL_FAILURE(openPanel());
        ASSERT_GE(panel->streamId(), 0);
        const std::size_t recordsBefore = recordsOf(target).size();
        row.before();
        LogCapture log;
        post160(kConnection, kAddress, CaptureFormatList::pack(row.format, 30));
        // The old stream closes on the closing thread in every case.
        const std::size_t expected = recordsBefore + (row.frame != wxSize(0, 0) ? 2 : 1);
        ASSERT_TRUE(pumpUntil([&] { return recordsOf(target).size() >= expected; }));
        EXPECT_EQ(log.messages(wxLOG_Error), row.errors);
        const auto records = recordsOf(target);
        ASSERT_GE(records.size(), recordsBefore + 1);
        EXPECT_EQ(records[recordsBefore].kind, SyntheticCaptureBackend::Record::Kind::Closed);
        if (row.frame != wxSize(0, 0)) {
            ASSERT_EQ(records.size(), recordsBefore + 2);
            EXPECT_EQ(records[recordsBefore + 1].kind, SyntheticCaptureBackend::Record::Kind::OpenStarted);
            EXPECT_EQ(records[recordsBefore + 1].format, row.format);
            EXPECT_GE(panel->streamId(), 0);
            EXPECT_EQ(panel->frameSize(), row.frame);
            // The next pictures are of the new size.
            EXPECT_TRUE(
                pumpUntil([&] { return panel->GetClientSize() == row.frame && shownNumber().has_value(); }));
        } else {
            EXPECT_EQ(panel->streamId(), -1);
            EXPECT_FALSE(panel->rendering());
        }
        backend().setFailures({});
        closePanel();
    }
}

// A context kept after a failed open or a failed device match is released
// by the next switch before it makes its own.
TEST_F(KVMPanelBusTest, theNextSwitchReleasesTheContextAFailedOneLeft)
{
    struct Row {
        const char* name;
        std::uint32_t failingFormat;
        std::function<void()> before;
        std::function<void()> after;
    };
    const Row rows[] = {
        { .name = "the stream did not open", .failingFormat = 7, .before = [] {}, .after = [] {} },
        { .name = "the device was not found",
            .failingFormat = 1,
            // Another device stays, so that the failed context lists one.
            .before =
                [] {
                    CaptureDeviceCenter::instance().disconnectCaptureDevice(kTarget.uniqueID);
                    CaptureDeviceCenter::instance().connectCaptureDevice(kOtherTarget);
                },
            .after =
                [] {
                    CaptureDeviceCenter::instance().disconnectCaptureDevice(kOtherTarget.uniqueID);
                    CaptureDeviceCenter::instance().connectCaptureDevice(kTarget);
                } },
    };
    const auto released = [] {
        std::size_t count = 0;
        for (const auto& record : backend().records())
            count += record.kind == SyntheticCaptureBackend::Record::Kind::ContextReleased ? 1 : 0;
        return count;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        while (CaptureDeviceCenter::instance().disconnectCaptureDevice(kTarget.uniqueID)) { }
        CaptureDeviceCenter::instance().connectCaptureDevice(kTarget);
        useFormats({ rgbFormat(320, 200, 30), rgbFormat(256, 160, 30) });
        ASSERT_NO_FATAL_FAILURE(openPanel());
        ASSERT_GE(panel->streamId(), 0);

        // The first switch fails: its old stream's context goes with the
        // closing thread, the new one stays with the panel.
        const std::size_t before = released();
        row.before();
        post160(kConnection, kAddress, CaptureFormatList::pack(row.failingFormat, 30));
        ASSERT_TRUE(pumpUntil([&] { return released() == before + 1; }));
        ASSERT_EQ(panel->streamId(), -1);
        row.after();

        // The next one releases it, and opens.
        post160(kConnection, kAddress, CaptureFormatList::pack(0, 30));
        ASSERT_TRUE(pumpUntil([&] { return panel->streamId() >= 0; }));
        EXPECT_TRUE(pumpUntil([&] { return released() == before + 2; })) << released() - before;
        closePanel();
    }
}

TEST_F(KVMPanelBusTest, fiftySwitchesInARowAllOpenAndLeaveNoThread)
{
    useFormats({ rgbFormat(320, 200, 60), rgbFormat(256, 160, 60) });
    ASSERT_NO_FATAL_FAILURE(openPanel());
    const std::string target = CaptureDeviceCenter::announcedName(kTarget);
    const auto switchTo = [&](std::uint32_t format) {
        const std::size_t recordsBefore = recordsOf(target).size();
        post160(kConnection, kAddress, CaptureFormatList::pack(format, 60));
        // The old stream closed and the new one opened.
        return pumpUntil([&] { return recordsOf(target).size() >= recordsBefore + 2; });
    };
    // The renderer's own threads have started with the first picture.
    ASSERT_TRUE(switchTo(1));
    ASSERT_TRUE(pumpUntil([&] { return shownNumber().has_value(); }));
    const int threadsStreaming = threadsOfThisProcess();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(switchTo(static_cast<std::uint32_t>(round % 2)));
        EXPECT_GE(panel->streamId(), 0);
        EXPECT_TRUE(panel->rendering());
    }
    // One stream, one render thread, at most the last closing thread.
    EXPECT_LE(threadsOfThisProcess(), threadsStreaming + 1);
    const int rendererThreads = threadsStreaming - 2; // less the producer and the render thread
    closePanel();
    EXPECT_TRUE(pumpUntil([&] { return threadsOfThisProcess() <= rendererThreads; }))
        << threadsOfThisProcess() << " threads, " << rendererThreads << " without the panel";
}

TEST_F(KVMPanelBusTest, requestsForAnotherDeviceChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(openPanel());
    const std::int32_t stream = panel->streamId();
    const std::uint64_t format = panel->activeFormat();
    const std::size_t records = backend().records().size();
    post160(kConnection, kAddress + 1, CaptureFormatList::pack(2, 30));
    post160(kConnection + 1, kAddress, CaptureFormatList::pack(2, 30));
    post159(kConnection + 1, kAddress, (files / "shot.png").string());
    pumpFor(kPanelQuietSpell);
    EXPECT_EQ(panel->streamId(), stream);
    EXPECT_EQ(panel->activeFormat(), format);
    EXPECT_EQ(backend().records().size(), records);
    EXPECT_FALSE(wxFileExists((files / "shot.png").string()));
}

} // namespace
