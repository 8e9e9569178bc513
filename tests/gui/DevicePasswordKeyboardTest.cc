// The device password prompt worked with the keyboard, which goes to the
// focused window: a window manager gives the focus.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "GUIControllerTest.h"
#include "ModalDialogRun.h"
#include "RequestDevicePasswordPayload.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

// Runs the device password dialog for real and ends it with the Return key or the close box, then
// checks what was posted on the bus. SetUp starts the controller and announces a connected server
// under kId, which the later password request refers to. A test sets up its BusSpy and
// ModalDialogRun before it posts the request, because the steps work inside the dialog's modal
// loop and the answer is posted as a result of them.
constexpr std::uint16_t kId = 3;

class DevicePasswordKeyboardTest : public GUIControllerTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        application.set("/General/ClientId", "bench-pc");
        makeAndStartController();
        ConnectionEvent server;
        server.connectionId = kId;
        server.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
        server.serverSerial = "SER-3";
        // With version 4.1.9 and a request that asks for the user name, the prompt shows its user
        // name row, so usernameTextCtrl can take the focus.
        server.serverMajor = 4;
        server.serverMinor = 1;
        server.serverRevision = 9;
        Bus::post(BUS_CONNECTION_EVENT, server);
    }

    UserInput user;
};

TEST_P(DevicePasswordKeyboardTest, returnInTheFieldActsAsOk)
{
    const char* field = GetParam();
    BusSpy spy { BUS_USE_DEVICE_WITH_PASSWORD };
    ModalDialogRun run([&](wxDialog& dialog) {
        auto* target = XRCCTRL(dialog, field, wxTextCtrl);
        // A failed ASSERT in the steps leaves the lambda and not the test, so the body still
        // checks the run afterwards.
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return dialog.IsShownOnScreen(); }));
        target->SetFocus();
        // Focus arrives asynchronously, and a key pressed before it would go to another window.
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == target; }, 5s));
        if (auto* password = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl))
            password->ChangeValue("s3cret");
        ASSERT_TRUE(user.press(WXK_RETURN));
        // On a loaded display a key sent while the window manager still
        // settles the focus can be lost; a second press goes only when the
        // first brought nothing.
        if (!pumpUntil([&] { return !dialog.IsModal(); }, 3s)) {
            ASSERT_TRUE(user.press(WXK_RETURN));
        }
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }, 5s));
    });
    Bus::post(BUS_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(44, kId, 1));
    ASSERT_TRUE(pumpUntil([&] { return run.finished(); }, 20s));
    EXPECT_EQ(run.returnCode(), wxID_OK);
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_USE_DEVICE_WITH_PASSWORD) == 1; }));
    const auto answer = spy.payload<AddressConnIdStringPayload>(BUS_USE_DEVICE_WITH_PASSWORD);
    ASSERT_TRUE(answer.has_value());
    // The user name field is left with its initial client id, so the answer is "bench-pc", a
    // backslash and the typed password.
    EXPECT_EQ(answer->string, "bench-pc\\s3cret");
}

INSTANTIATE_TEST_SUITE_P(Fields, DevicePasswordKeyboardTest,
    ::testing::Values("usernameTextCtrl", "passwordTextCtrl"),
    [](const auto& info) { return std::string(info.param); });

// Shares the parameterised fixture but runs once without a parameter, so GetParam must not be
// called here.
TEST_F(DevicePasswordKeyboardTest, theCloseBoxPostsNothing)
{
    BusSpy spy { BUS_UPDATE_PRESAVED_PASSWORD, BUS_USE_DEVICE_WITH_PASSWORD };
    ModalDialogRun run([&](wxDialog& dialog) {
        ASSERT_TRUE(pumpUntil([&] { return dialog.IsShownOnScreen(); }));
        // A password is filled in so that an empty field cannot be the reason nothing is posted.
        if (auto* password = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl))
            password->ChangeValue("s3cret");
        dialog.Close();
        ASSERT_TRUE(pumpUntil([&] { return !dialog.IsModal(); }, 5s));
    });
    Bus::post(BUS_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(44, kId, 1));
    ASSERT_TRUE(pumpUntil([&] { return run.finished(); }, 20s));
    EXPECT_NE(run.returnCode(), wxID_OK);
    // Nothing signals that a post did not happen, so the loop runs a little longer to let a late
    // one show up.
    pumpFor(100ms);
    EXPECT_TRUE(spy.seen().empty());
}

} // namespace
