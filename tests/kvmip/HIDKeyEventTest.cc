// Real keys on the virtual display: keys sent through the toolkit's UI
// action simulator to a focused test window, each key-down event's
// character and key code fed to the translation, as the KVM panel does.
// It also shows what the toolkit here delivers for the keys it does not
// tell apart.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include "DisplayKeyPress.h"
#include "GuiLoopTest.h"
#include "HIDHelper.h"
#include "LogCapture.h"

namespace {

using namespace std::chrono_literals;

// Key symbols of the X display.
constexpr std::uint32_t kControlLeftSymbol = 0xFFE3;
constexpr std::uint32_t kSuperLeftSymbol = 0xFFEB;

struct KeyDown {
    wxChar character;
    int keyCode;
    std::uint32_t rawKeyCode; // the display's key symbol here
};

class HIDKeyEventTest : public GuiLoopTest {
protected:
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "keys", wxPoint(100, 100), wxSize(300, 200));
        panel = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
        panel->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            downs.push_back({ event.GetUnicodeKey(), event.GetKeyCode(), event.GetRawKeyCode() });
            event.Skip();
        });
        frame->Show();
        ASSERT_TRUE(focusPanel());
    }

    // A click into the window, as a user brings a window forward: the
    // window manager gives the focus only to a window a user asked for.
    // The window manager may still move or refocus a window it has just
    // framed, so each try clicks where the panel is now, and the focus
    // counts once a key (Shift) has reached the panel.
    bool focusPanel()
    {
        if (!pumpUntil([&] {
                return panel->IsShownOnScreen()
                    && frame->ClientToScreen(wxPoint(0, 0)) != frame->GetScreenPosition();
            }))
            return false;
        for (int attempt = 0; attempt < 10; ++attempt) {
            const wxRect rect = panel->GetScreenRect();
            if (!simulator.MouseMove(
                    rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2)
                || !simulator.MouseClick())
                return false;
            if (!pumpUntil([&] { return frame->IsActive(); }, 1s))
                continue;
            panel->SetFocus();
            if (!pumpUntil([&] { return wxWindow::FindFocus() == panel; }, 1s))
                continue;
            downs.clear();
            if (!simulator.KeyDown(WXK_SHIFT) || !simulator.KeyUp(WXK_SHIFT))
                return false;
            if (pumpUntil([&] { return !downs.empty(); }, 1s)) {
                downs.clear();
                return true;
            }
        }
        return false;
    }

    // The first key-down event of a key sent, once it has come.
    bool keyDownOf(int key, KeyDown& down)
    {
        downs.clear();
        if (!simulator.Char(key))
            return false;
        if (!pumpUntil([&] { return !downs.empty(); }, 3s))
            return false;
        down = downs.front();
        return true;
    }

    // The key of that symbol pressed and released on the display itself,
    // whatever the simulator makes of the toolkit's key codes.
    bool keyDownOfSymbol(unsigned long symbol, KeyDown& down)
    {
        downs.clear();
        if (!pressDisplayKey(symbol) || !pumpUntil([&] { return !downs.empty(); }, 3s))
            return false;
        down = downs.front();
        return true;
    }

    wxUIActionSimulator simulator;
    wxFrame* frame = nullptr; // destroyed by the fixture
    wxPanel* panel = nullptr;
    std::vector<KeyDown> downs;
};

struct RealKeyRow {
    const char* name;
    int key; // as the simulator takes it
    std::uint8_t usage;
};

TEST_F(HIDKeyEventTest, realKeysTranslateToTheirUsages)
{
    const std::vector<RealKeyRow> rows {
        { "letter", 'a', 0x04 },
        { "letter", 'z', 0x1D },
        { "digit", '7', 0x24 },
        { "zero", '0', 0x27 },
        { "Return", WXK_RETURN, 0x28 },
        { "left arrow", WXK_LEFT, 0x50 },
        { "down arrow", WXK_DOWN, 0x51 },
        // Without Num Lock the keypad's 1 is its End, which shares the
        // usage of keypad 1.
        { "keypad 1", WXK_NUMPAD1, 0x59 },
        { "F5", WXK_F5, 0x3E },
    };
    for (const RealKeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        KeyDown down {};
        ASSERT_TRUE(keyDownOf(row.key, down));
        EXPECT_EQ(translateKeyCodeToHIDKey(down.character, down.keyCode), row.usage)
            << "character " << static_cast<int>(down.character) << ", key code " << down.keyCode;
    }
}

TEST_F(HIDKeyEventTest, theToolkitHereTellsNeitherTheRawControlNorTheSuperKeyApart)
{
    LogCapture log;

    // The raw control key is the control key here: one code for both.
    static_assert(WXK_RAW_CONTROL == WXK_CONTROL);
    KeyDown down {};
    ASSERT_TRUE(keyDownOf(WXK_CONTROL, down));
    EXPECT_EQ(down.rawKeyCode, kControlLeftSymbol);
    EXPECT_EQ(down.keyCode, WXK_CONTROL);
    EXPECT_EQ(translateKeyCodeToHIDKey(down.character, down.keyCode), 0);

    // The Super key comes as the Alt key: a modifier, no usage, nothing
    // to log, and nothing to tell it from Alt but the display's symbol.
    ASSERT_TRUE(keyDownOfSymbol(kSuperLeftSymbol, down));
    EXPECT_EQ(down.rawKeyCode, kSuperLeftSymbol);
    EXPECT_EQ(down.keyCode, WXK_ALT);
    EXPECT_EQ(down.character, WXK_NONE);
    EXPECT_EQ(translateKeyCodeToHIDKey(down.character, down.keyCode), 0);
    EXPECT_TRUE(log.texts().empty()) << ::testing::PrintToString(log.texts());
}

} // namespace
