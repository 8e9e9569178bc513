// Using a device from the main window over the whole road: the tree's
// command, the application core, a real connection and its protocol
// handler to the stand-in server, which binds the device (after asking for
// its password, where it has one) and reports it back into the tree.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "BusSpy.h"
#include "ClientCoreRoadFixture.h"
#include "FakeServerProcess.h"
#include "LocalApplication.h"
#include "ModalAnswerer.h"
#include "QVTreeCtrl.h"
#include "QualifiedAddressPayload.h"
#include "StandInDeviceRecord.h"
#include "ToolkitXWindow.h"
#include "UserInput.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kAddress = 7;
constexpr auto kKeyAnswer = 3s;
const char* const kSaved = "/General/PresavedPasswords";
// MD5 of "s3cret", as the server compares it.
const char* const kDigest = "33e1b232a4e6fa0028a6670753749a17";

class UseDeviceRoadTest : public ClientCoreRoadFixture {
protected:
    // The application core and the tree, connected to a stand-in server of
    // that version offering a storage stick at kAddress.
    void start(const std::string& version)
    {
        application.set("/General/MainFrameHeight", "400");
        startCore();
        ASSERT_NO_FATAL_FAILURE(connectToStandInServer({ "server_version=" + version }));
        ASSERT_NO_FATAL_FAILURE(waitUntilClientReady());
        ASSERT_TRUE(server->command("usb-device " + std::to_string(kAddress) + " echo"));
        ASSERT_TRUE(report(false)) << server->output();
        ASSERT_TRUE(pumpUntil([&] { return stick().IsOk(); })) << dump() << server->output();
    }

    // The server's device event for the stick, free or used by this client.
    bool report(bool used)
    {
        StandInDevice stick { .address = kAddress, .product = "Stick", .serial = "SNStick" };
        if (used) {
            stick.state = DeviceEvent::kStateAttached | DeviceEvent::kStateBound;
            stick.boundUuidFirst = kOurUuidFirst;
        }
        return reportDevice(stick);
    }

    [[nodiscard]] wxTreeItemId stick() const { return deviceItem(kAddress); }

    [[nodiscard]] bool serverSaid(const std::string& line) const
    {
        return server->output().find(line) != std::string::npos;
    }

    // Whether the display sends keys to the main window. The toolkit's
    // own view (the active window, the focused control) follows the focus
    // events it has handled so far, and says where a key would go only
    // within the window once the key arrives there.
    [[nodiscard]] bool keysGoToTheWindow()
    {
        return ToolkitXWindow::hasInputFocus(*wxGetTopLevelParent(&tree()));
    }

    // What a press of Return needs, set up again before each press: the
    // keyboard in the main window, the focus in the tree, the stick its
    // focused and only selected item. Empty when all holds, else what
    // does not.
    std::string prepareReturnOnTheStick()
    {
        if (!pumpUntil([&] { return keysGoToTheWindow(); }, kKeyAnswer)
            && !(input.clickUntilActive(*this, tree()) && pumpUntil([&] { return keysGoToTheWindow(); })))
            return "the X input focus is not in the main window";
        tree().SetFocus();
        if (!pumpUntil([&] { return wxWindow::FindFocus() == &tree(); }))
            return "the tree does not take the focus";
        tree().UnselectAll();
        tree().SelectItem(stick());
        tree().SetFocusedItem(stick());
        wxArrayTreeItemIds selected;
        if (tree().GetFocusedItem() != stick() || tree().GetSelections(selected) != 1 || selected[0] != stick())
            return "the stick is not the tree's focused and selected item";
        return "";
    }

    // Return on the stick, with the keyboard focus in the tree; pressed
    // again only when the first press brought no request at all, as a key
    // sent while the window manager still settles the focus can be lost.
    void pressReturnOnTheStick(BusEventId expected)
    {
        BusSpy spy { expected };
        const std::string first = prepareReturnOnTheStick();
        ASSERT_EQ(first, "");
        ASSERT_TRUE(input.press(WXK_RETURN));
        if (!pumpUntil([&] { return spy.count(expected) > 0; }, kKeyAnswer)) {
            // What changed since the first press says why it was lost.
            const std::string second = prepareReturnOnTheStick();
            ASSERT_EQ(second, "") << "after a lost Return";
            ASSERT_TRUE(input.press(WXK_RETURN));
        }
        ASSERT_TRUE(pumpUntil([&] { return spy.count(expected) > 0; }))
            << "Return did not reach the tree, with the X input focus in the main window and the stick "
               "focused and selected";
    }

    UserInput input;
};

TEST_F(UseDeviceRoadTest, returnOnAFreeDeviceUsesItAndReturnAgainGivesItBack)
{
    ASSERT_NO_FATAL_FAILURE(start("7.3.1"));
    ASSERT_EQ(tree().GetItemText(stick()), "Stick ");
    ASSERT_TRUE(input.clickUntilActive(*this, tree()));

    ASSERT_NO_FATAL_FAILURE(pressReturnOnTheStick(BUS_USE_DEVICE));
    ASSERT_TRUE(pumpUntil([&] { return serverSaid("USB 7 BOUND"); })) << server->output();
    // What a server reports once it has bound the device to this client.
    ASSERT_TRUE(report(true));
    ASSERT_TRUE(pumpUntil([&] { return tree().GetItemText(stick()) == "Stick (In use by you)"; })) << dump();

    ASSERT_NO_FATAL_FAILURE(pressReturnOnTheStick(BUS_STOP_USING_DEVICE));
    EXPECT_TRUE(pumpUntil([&] { return serverSaid("USB 7 UNBOUND"); })) << server->output();
}

// A device with a password: the server refuses the plain use, the core asks
// the window, the user answers the prompt, and the use with the password
// binds the device.
struct PasswordRoadRow {
    std::string name;
    std::string version;
    // The server's refusal asks for a user name as well.
    bool asksUser = true;
    // Typed into the user field; nothing: left as the prompt fills it.
    std::optional<std::string> user {};
    bool remember = false;
    // What the prompt shows.
    bool userRow = false;
    // The user name the server receives.
    std::string sentUser;
    // "/General/PresavedPasswords" after the bind; empty: nothing saved.
    std::string saved = "";
};

void PrintTo(const PasswordRoadRow& row, std::ostream* out)
{
    *out << row.name;
}

class PasswordRoadTest : public UseDeviceRoadTest, public ::testing::WithParamInterface<PasswordRoadRow> { };

TEST_P(PasswordRoadTest, theServerGetsTheDigestAndOnlyTheDigestIsSaved)
{
    const PasswordRoadRow& row = GetParam();
    application.set("/General/ClientId", "bench-pc");
    ASSERT_NO_FATAL_FAILURE(start(row.version));
    ASSERT_TRUE(server->command("usb-password 7 s3cret" + std::string(row.asksUser ? " ask-user" : "")));

    struct Seen {
        bool userRow;
        std::string user;
    };
    std::vector<Seen> prompts;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        auto* user = XRCCTRL(dialog, "usernameTextCtrl", wxTextCtrl);
        auto* password = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl);
        auto* save = XRCCTRL(dialog, "saveCheckBox", wxCheckBox);
        if (!user || !password || !save)
            return static_cast<int>(wxID_CANCEL);
        prompts.push_back({ user->IsShown(), user->GetValue().utf8_string() });
        if (row.user)
            user->ChangeValue(wxString::FromUTF8(*row.user));
        password->ChangeValue("s3cret");
        save->SetValue(row.remember);
        return static_cast<int>(wxID_OK);
    });
    Bus::post(BUS_USE_DEVICE, QualifiedAddressPayload(kAddress, kConnectionId));

    ASSERT_TRUE(pumpUntil([&] { return serverSaid("USB 7 BOUND"); })) << server->output();
    ASSERT_EQ(prompts.size(), 1U);
    EXPECT_EQ(prompts[0].userRow, row.userRow);
    EXPECT_EQ(prompts[0].user, "bench-pc");
    EXPECT_TRUE(serverSaid("USB 7 PASSWORD-ASKED")) << server->output();
    EXPECT_TRUE(serverSaid("USB 7 PASSWORD user='" + row.sentUser + "' digest=" + kDigest)) << server->output();

    if (row.saved.empty()) {
        pumpFor(300ms);
        EXPECT_EQ(app->configReadString(kSaved, "<absent>"), "<absent>");
        return;
    }
    ASSERT_TRUE(pumpUntil([&] { return app->configReadString(kSaved, "") != ""; }));
    const wxString saved = app->configReadString(kSaved, "");
    EXPECT_EQ(saved.utf8_string(), row.saved);
    EXPECT_EQ(saved.Find("s3cret"), wxNOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Versions, PasswordRoadTest,
    ::testing::Values(
        PasswordRoadRow { .name = "v4_1_8AsksNoUserAndRemembers", .version = "4.1.8", .remember = true,
            .sentUser = "", .saved = std::string("BENCH-0001.7,{MD5}") + kDigest },
        PasswordRoadRow { .name = "v4_1_9AsksTheUserAndRemembersIt", .version = "4.1.9", .user = "alice",
            .remember = true, .userRow = true, .sentUser = "alice",
            .saved = std::string("BENCH-0001.7,{MD5}alice\\") + kDigest },
        PasswordRoadRow { .name = "v5_0_0SendsTheClientNameUnsaved", .version = "5.0.0", .asksUser = false,
            .sentUser = "bench-pc" }),
    [](const auto& info) { return info.param.name; });

} // namespace
