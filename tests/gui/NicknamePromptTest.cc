// The main window's nickname prompt, asked for on the bus as the device
// properties dialog and the KVM viewer ask for it, answered through the
// toolkit's modal-dialog hook.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "Bus.h"
#include "BusSpy.h"
#include "DisplayNicknameChangeDialogPayload.h"
#include "GUIControllerTest.h"
#include "MainFrame.h"
#include "MessageBoxEvent.h"
#include "ModalAnswerer.h"
#include "SetDeviceNicknamePayload.h"

namespace {

wxTextCtrl* firstTextField(wxWindow& window)
{
    for (wxWindow* child : window.GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child))
            return text;
        if (wxTextCtrl* inner = firstTextField(*child))
            return inner;
    }
    return nullptr;
}

struct NicknameRow {
    std::string name;
    // What the user types; nothing: the field is left as it is.
    std::optional<std::string> typed {};
    int button = wxID_OK;
    bool badSerial = false;
    bool qualifyKey = false;
    // The name sent; nothing: no name is sent.
    std::optional<std::string> sent {};
    bool qualified = false;
    bool commaMessage = false;
};

void PrintTo(const NicknameRow& row, std::ostream* out)
{
    *out << row.name;
}

class NicknamePromptTest : public GUIControllerTest, public ::testing::WithParamInterface<NicknameRow> { };

TEST_P(NicknamePromptTest, answersWithTheName)
{
    const NicknameRow& row = GetParam();
    if (row.qualifyKey)
        application.set("/General/QualifyNicknameByAddress", "1");
    makeAndStartController();

    DisplayNicknameChangeDialogPayload request;
    request.currentName = "Bench disk";
    request.prompt = "Please enter a nickname for this device";
    request.connectionId = 4;
    request.address = 17;
    request.idVendor = 0x0781;
    request.idProduct = 0x5567;
    request.deviceSerial = "4C530001";
    request.badSerial = row.badSerial;
    request.window = &frame();

    std::string initial;
    bool wholeSelected = false;
    wxWindow* parent = nullptr;
    ModalAnswerer answerer([&](wxDialog& dialog) {
        if (!dynamic_cast<wxTextEntryDialog*>(&dialog))
            return static_cast<int>(wxID_NONE);
        parent = dialog.GetParent();
        if (wxTextCtrl* field = firstTextField(dialog)) {
            initial = field->GetValue().utf8_string();
            long from = 0;
            long to = 0;
            field->GetSelection(&from, &to);
            wholeSelected = from == 0 && to == field->GetLastPosition();
        }
        if (row.typed) {
            EXPECT_TRUE(ModalAnswerer::typeInto(dialog, wxString::FromUTF8(*row.typed)));
        }
        return row.button;
    });
    BusSpy spy { BUS_SET_DEVICE_NICKNAME, BUS_DISPLAY_SINGLE_MESSAGE_BOX };
    // The message box the comma brings is answered too.
    std::size_t boxes = 0;
    ModalAnswerer messages([&](wxDialog& dialog) {
        if (dynamic_cast<wxTextEntryDialog*>(&dialog))
            return static_cast<int>(wxID_NONE);
        ++boxes;
        return static_cast<int>(wxID_OK);
    });
    Bus::post(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, request);
    ASSERT_TRUE(pumpUntil([&] { return !initial.empty(); }));
    // The answer is posted before the prompt's handler returns; the message
    // box, if any, is answered by then too.
    if (row.commaMessage) {
        ASSERT_TRUE(pumpUntil([&] { return boxes == 1; }));
    }
    pumpFor(std::chrono::milliseconds { 100 });

    EXPECT_EQ(answerer.titles(), std::vector<std::string>({ "Quorvane Client" }));
    EXPECT_EQ(initial, "Bench disk");
    EXPECT_TRUE(wholeSelected);
    EXPECT_EQ(parent, &frame());
    EXPECT_EQ(spy.count(BUS_DISPLAY_SINGLE_MESSAGE_BOX), row.commaMessage ? 1u : 0u);
    if (row.commaMessage) {
        const auto box = spy.payload<MessageBoxEvent>(BUS_DISPLAY_SINGLE_MESSAGE_BOX);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->message, "Sorry, the nickname cannot contain a comma.");
        EXPECT_EQ(box->style, 260);
    }
    ASSERT_EQ(spy.count(BUS_SET_DEVICE_NICKNAME), row.sent ? 1u : 0u);
    if (!row.sent)
        return;
    const auto answer = spy.payload<SetDeviceNicknamePayload>(BUS_SET_DEVICE_NICKNAME);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->nickname.utf8_string(), *row.sent);
    EXPECT_EQ(answer->address, 17u);
    EXPECT_EQ(answer->connectionId, 4);
    EXPECT_EQ(answer->idVendor, row.qualified ? 0xFFFF : 0x0781);
    EXPECT_EQ(answer->idProduct, row.qualified ? 0xFFFF : 0x5567);
    EXPECT_EQ(answer->deviceSerial, row.qualified ? "" : "4C530001");
    // A serial the server calls bad decides alone: the setting is not asked.
    if (row.badSerial) {
        EXPECT_EQ(application.readCount("/General/QualifyNicknameByAddress"), 0u);
    }
}

// A KVM viewer asks for the prompt and can close (its target gone) before
// the main window gets to it: the prompt then runs without that parent,
// and the answer still names the device.
class NicknamePromptParentTest : public GUIControllerTest { };

TEST_F(NicknamePromptParentTest, aPromptWhoseAskingWindowWentRunsWithoutIt)
{
    makeAndStartController();
    auto* asking = new wxFrame(&frame(), wxID_ANY, "Target");
    DisplayNicknameChangeDialogPayload request;
    request.currentName = "Bench target";
    request.prompt = "Please enter a nickname for this target";
    request.connectionId = 2;
    request.address = 9;
    request.window = asking;
    Bus::post(BUS_DISPLAY_NICKNAME_CHANGE_DIALOG, request);
    delete asking;

    bool asked = false;
    wxWindow* parent = &frame();
    ModalAnswerer answerer([&](wxDialog& dialog) {
        asked = true;
        parent = dialog.GetParent();
        return static_cast<int>(wxID_OK);
    });
    BusSpy spy { BUS_SET_DEVICE_NICKNAME };
    ASSERT_TRUE(pumpUntil([&] { return spy.count(BUS_SET_DEVICE_NICKNAME) == 1; }));
    EXPECT_TRUE(asked);
    // The text entry dialog takes the application's top window when it is
    // given none.
    EXPECT_TRUE(parent == nullptr || parent == &frame());
    const auto answer = spy.payload<SetDeviceNicknamePayload>(BUS_SET_DEVICE_NICKNAME);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->nickname, "Bench target");
    EXPECT_EQ(answer->address, 9u);
}

INSTANTIATE_TEST_SUITE_P(Answers, NicknamePromptTest,
    ::testing::Values(NicknameRow { .name = "unchangedResendsTheName", .sent = "Bench disk" },
        NicknameRow { .name = "emptySendsEmpty", .typed = "", .sent = "" },
        NicknameRow { .name = "newName", .typed = "Scope", .sent = "Scope" },
        NicknameRow { .name = "commaRefused", .typed = "Scope, left", .commaMessage = true },
        NicknameRow { .name = "badSerialQualifiesByAddress", .typed = "Scope", .badSerial = true, .sent = "Scope",
            .qualified = true },
        NicknameRow { .name = "theKeyQualifiesByAddress", .typed = "Scope", .qualifyKey = true, .sent = "Scope",
            .qualified = true },
        NicknameRow { .name = "cancelPostsNothing", .typed = "Scope", .button = wxID_CANCEL }),
    [](const auto& info) { return info.param.name; });

} // namespace
