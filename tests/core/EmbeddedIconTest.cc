/*
 * Checks that the compiled-in images can really be drawn, not merely found. PNG names go through
 * getEmbeddedIcon and are judged as icons; SVG names go through getEmbeddedFile and
 * embeddedStringToBytes into a bitmap bundle. Both paths end in visiblePixels, which tells a drawn
 * image from a blank one. For a failing load, LogCapture takes the place of the log target so that
 * the reported reason can be checked.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/log.h>

#include "EmbeddedIcon.h"
#include "EmbeddedResources.h"

namespace {

const std::vector<std::string> kPngIcons = { "usb.png", "usb_vert1.png", "usb_vert2.png", "usb_vert3.png" };
// The menu-bar icon's frames are drawn large; the desktop scales them down.
constexpr int kPngSide = 128;

// The device tree's images, in the order of its image list, and the
// message list's signs.
const std::vector<std::string> kSvgIcons = { "bullet_red.svg", "bullet_orange.svg", "bullet_green.svg",
    "lock_yellow.svg", "star.svg", "webcam.svg", "iphone.svg", "mass_storage.svg", "printer.svg",
    "bluetooth.svg", "keyboard.svg", "mouse.svg", "connect.svg", "audio.svg", "monitor_link.svg",
    "smartcard.svg", "serial.svg", "wheel.svg", "ilok.svg", "kvm_display.svg", "kvm_key_mouse.svg",
    "kvm_atx.svg", "kvm_atx_red.svg", "kvm_atx_green.svg", "hub.svg", "sign-error-icon.svg",
    "sign-warning-icon.svg", "sign-info-icon.svg" };

// How many pixels are not fully transparent.
int visiblePixels(const wxImage& image)
{
    int visible = 0;
    for (int y = 0; y < image.GetHeight(); ++y) {
        // An image without an alpha channel counts as wholly visible: 128 by 128 pixels then give
        // 16384.
        for (int x = 0; x < image.GetWidth(); ++x)
            visible += !image.HasAlpha() || image.GetAlpha(x, y) > 0;
    }
    return visible;
}

// Keeps the log records of the test, to see what the image reader reported.
class LogCapture : public wxLog {
public:
    // SetActiveTarget returns the target it replaces. It is kept for the destructor, so that the
    // log never points at a dead capture.
    LogCapture()
        : previous_(wxLog::SetActiveTarget(this))
    {
    }
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }

    std::vector<wxString> errors;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // In wxLog the graver levels have the lower numbers, so this keeps errors and fatal errors
        // and drops warnings.
        if (level <= wxLOG_Error)
            errors.push_back(msg);
    }

private:
    wxLog* previous_;
};

TEST(EmbeddedIconTest, everyPngIconLoadsAsAnIconWithAVisibleImage)
{
    for (const std::string& name : kPngIcons) {
        SCOPED_TRACE(name);
        const wxIcon icon = getEmbeddedIcon(name);
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetWidth(), kPngSide);
        EXPECT_EQ(icon.GetHeight(), kPngSide);

        const wxImage image = wxBitmap(icon).ConvertToImage();
        // More than 8192 of the 16384 pixels must show.
        EXPECT_GT(visiblePixels(image), kPngSide * kPngSide / 2);
    }
}

TEST(EmbeddedIconTest, anUnknownNameGivesAnIconWithoutImageAndALoggedReason)
{
    wxIcon icon;
    std::vector<wxString> errors;
    {
        // The inner scope puts the old log target back before the checks, so the records are
        // copied out first.
        LogCapture log;
        icon = getEmbeddedIcon("USB.PNG");
        // Delivers records the log still holds back while the capture is their target.
        wxLog::FlushActive();
        errors = log.errors;
    }

    EXPECT_FALSE(icon.IsOk());
    EXPECT_FALSE(errors.empty());
}

TEST(EmbeddedIconTest, everySvgIconDrawsAtTheSizesOfTheTreeAndTheMessageList)
{
    for (const std::string& name : kSvgIcons) {
        SCOPED_TRACE(name);
        const std::string svg = embeddedStringToBytes(getEmbeddedFile(name));
        ASSERT_FALSE(svg.empty());
        const wxBitmapBundle bundle = wxBitmapBundle::FromSVG(
            reinterpret_cast<const wxByte*>(svg.data()), svg.size(), wxSize(16, 16));
        ASSERT_TRUE(bundle.IsOk());
        // The limits are whole-number divisions: 196 / 5 = 39 at size 14 and 256 / 5 = 51 at size
        // 16, so at least 40 and 52 pixels must show.
        for (const int size : { 14, 16 }) {
            const wxBitmap bitmap = bundle.GetBitmap(wxSize(size, size));
            ASSERT_TRUE(bitmap.IsOk()) << size;
            EXPECT_EQ(bitmap.GetWidth(), size);
            // Not blank: a good part of the square is drawn.
            EXPECT_GT(visiblePixels(bitmap.ConvertToImage()), size * size / 5) << size;
        }
    }
}

} // namespace
