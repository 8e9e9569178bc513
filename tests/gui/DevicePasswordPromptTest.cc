// The device password prompt the main window shows when the application
// core asks for a password, answered through the toolkit's modal-dialog
// hook: its rows by the server's version and the request, and what it
// posts.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "ConnectionEvent.h"
#include "GUIControllerTest.h"
#include "ModalAnswerer.h"
#include "RequestDevicePasswordPayload.h"

namespace {

// Posts a password request for a server of a chosen version, answers the prompt through a
// ModalAnswerer and compares the bus events that follow with a table row. The hook copies what the
// prompt shows before it types, and the checks run on that copy after the prompt has been
// answered. Settings go in before the controller starts, and the server's event goes out before
// the request. A separate test leaves out the server's event and expects no prompt.
constexpr std::uint16_t kId = 3;
constexpr std::uint32_t kAddress = 44;

// One prompt, its input and its expected outcome. The defaults describe a 5.0.0 server with a
// typed password and OK pressed, so a row names just what differs. Designated initialisers have to
// follow the order of these fields.
struct PasswordRow {
    std::string name;
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
    std::uint8_t revision = 0;
    bool askUsername = false;
    bool hideSave = false;
    // Typed into the fields; nothing leaves the field as it is.
    std::optional<std::string> user {};
    std::string password = "s3cret";
    bool tick = false;
    int button = wxID_OK;
    // Whether the user name label and field are both expected to be visible.
    bool userRow = false;
    // Posted with 80 (and 81 when saved); nothing: nothing posted.
    std::optional<std::string> answer {};
    bool saved = false;
};

// GoogleTest finds this by argument-dependent lookup and names the row in failure messages instead
// of dumping its bytes, so it must stay in the namespace of PasswordRow.
void PrintTo(const PasswordRow& row, std::ostream* out)
{
    *out << row.name;
}

class DevicePasswordPromptTest : public GUIControllerTest, public ::testing::WithParamInterface<PasswordRow> { };

TEST_P(DevicePasswordPromptTest, asksAndAnswers)
{
    const PasswordRow& row = GetParam();
    application.set("/General/ClientId", "bench-pc");
    if (row.hideSave)
        application.set("/General/HideSaveDevicePasswordCheckbox", "1");
    makeAndStartController();
    ConnectionEvent server;
    server.connectionId = kId;
    server.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    server.serverName = "lab";
    server.serverSerial = "SER-3";
    server.serverMajor = row.major;
    server.serverMinor = row.minor;
    server.serverRevision = row.revision;
    Bus::post(BUS_CONNECTION_EVENT, server);

    // Plain copies, because the checks run after the prompt is answered, when its controls may be
    // gone.
    struct Seen {
        std::string title, user;
        bool userRow, userLabel, saveBox;
    };
    std::vector<Seen> seen;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        auto* user = XRCCTRL(dialog, "usernameTextCtrl", wxTextCtrl);
        auto* password = XRCCTRL(dialog, "passwordTextCtrl", wxTextCtrl);
        auto* save = XRCCTRL(dialog, "saveCheckBox", wxCheckBox);
        auto* label = XRCCTRL(dialog, "usernameLabel", wxStaticText);
        // With a control missing, nothing is recorded, so the wait for a seen prompt fails instead
        // of a null pointer being used.
        if (!user || !password || !save || !label)
            return static_cast<int>(wxID_CANCEL);
        // Taken before anything is typed, so the user name here is the one the prompt filled in
        // itself.
        seen.push_back({ dialog.GetTitle().utf8_string(), user->GetValue().utf8_string(), user->IsShown(),
            label->IsShown(), save->IsShown() });
        EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));
        if (row.user)
            user->ChangeValue(wxString::FromUTF8(*row.user));
        password->ChangeValue(wxString::FromUTF8(row.password));
        // Set even when the box is hidden: the checkBoxHidden row ticks it and still expects no
        // presaved password to be posted.
        save->SetValue(row.tick);
        return row.button;
    });
    BusSpy spy { BUS_UPDATE_PRESAVED_PASSWORD, BUS_USE_DEVICE_WITH_PASSWORD };
    Bus::post(BUS_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(kAddress, kId, row.askUsername ? 1 : 0));
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    // Gives the answer time to arrive after the prompt closes, and a surplus event time to show
    // up.
    pumpFor(std::chrono::milliseconds { 100 });

    EXPECT_EQ(seen[0].title, "Please enter the password to use this device");
    EXPECT_EQ(seen[0].user, "bench-pc");
    EXPECT_EQ(seen[0].userRow, row.userRow);
    EXPECT_EQ(seen[0].userLabel, row.userRow);
    EXPECT_EQ(seen[0].saveBox, !row.hideSave);

    // Order counts: the presaved password is posted before the device is used.
    std::vector<BusEventId> expected;
    if (row.answer && row.saved)
        expected.push_back(BUS_UPDATE_PRESAVED_PASSWORD);
    if (row.answer)
        expected.push_back(BUS_USE_DEVICE_WITH_PASSWORD);
    // Stops the test on a mismatch, which also protects the loop below: a row without an answer
    // expects no events, so the loop does not run and the empty optional is not dereferenced.
    ASSERT_EQ(spy.ids(), expected);
    for (std::size_t n = 0; n < spy.seen().size(); ++n) {
        const auto posted = spy.seen()[n].payload.As<AddressConnIdStringPayload>();
        EXPECT_EQ(posted.address, kAddress);
        EXPECT_EQ(posted.connectionId, kId);
        EXPECT_EQ(posted.string.utf8_string(), *row.answer);
    }
}

// The rows meet at the border between 4.1.8 and 4.1.9. Up to 4.1.8 the answer is the password
// alone, and an empty one posts nothing even on OK. From 4.1.9 it is user, backslash, password, so
// two emptied fields still post a single backslash. When the request does not ask for the user,
// the row stays hidden but the client id is sent in its place.
INSTANTIATE_TEST_SUITE_P(Versions, DevicePasswordPromptTest,
    ::testing::Values(
        PasswordRow { .name = "v4_1_8PasswordAloneRemembered", .major = 4, .minor = 1, .revision = 8,
            .askUsername = true, .tick = true, .answer = "s3cret", .saved = true },
        PasswordRow { .name = "v4_1_9AsksTheUser", .major = 4, .minor = 1, .revision = 9, .askUsername = true,
            .user = "alice", .userRow = true, .answer = "alice\\s3cret" },
        PasswordRow { .name = "v4_1_9UserRemembered", .major = 4, .minor = 1, .revision = 9, .askUsername = true,
            .user = "alice", .tick = true, .userRow = true, .answer = "alice\\s3cret", .saved = true },
        PasswordRow { .name = "v5_0_0SendsTheClientName", .answer = "bench-pc\\s3cret" },
        PasswordRow { .name = "v4_2_0BothEmptied", .major = 4, .minor = 2, .askUsername = true, .user = "",
            .password = "", .userRow = true, .answer = "\\" },
        PasswordRow { .name = "v4_1_8EmptyPasswordPostsNothing", .major = 4, .minor = 1, .revision = 8,
            .password = "" },
        PasswordRow { .name = "checkBoxHidden", .hideSave = true, .tick = true, .answer = "bench-pc\\s3cret" },
        PasswordRow { .name = "cancelPostsNothing", .tick = true, .button = wxID_CANCEL }),
    [](const auto& info) { return info.param.name; });

class DevicePasswordPromptServerTest : public GUIControllerTest { };

TEST_F(DevicePasswordPromptServerTest, aRequestForAServerThatIsGoneShowsNothing)
{
    makeAndStartController();
    // Would accept a prompt if one opened; its list of titles is the evidence that none did.
    ModalAnswerer answerer([](wxDialog&) { return wxID_OK; });
    BusSpy spy { BUS_REQUEST_DEVICE_PASSWORD, BUS_UPDATE_PRESAVED_PASSWORD, BUS_USE_DEVICE_WITH_PASSWORD };
    Bus::post(BUS_REQUEST_DEVICE_PASSWORD, RequestDevicePasswordPayload(kAddress, kId, 0));
    // Seeing the request itself on the bus shows it was delivered, so the missing prompt is not
    // just a request still waiting.
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_REQUEST_DEVICE_PASSWORD) == 1; }));
    pumpFor(std::chrono::milliseconds { 100 });
    EXPECT_TRUE(answerer.titles().empty());
    EXPECT_EQ(spy.ids(), std::vector<BusEventId>({ BUS_REQUEST_DEVICE_PASSWORD }));
}

} // namespace
