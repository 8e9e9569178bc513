// Menu commands whose requests travel the whole road: the manual server
// list through the client's own manual lookup and connection manager to a
// stand-in server, and an ignore rule through the application core and a
// real connection to one.

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/xrc/xmlres.h>

#include "Bus.h"
#include "ConfigurationStore.h"
#include "DeviceTree.h"
#include "DeviceTreeRoadFixture.h"
#include "FakeServerConnection.h"
#include "FakeServerProcess.h"
#include "LocalApplication.h"
#include "MainFrame.h"
#include "ManualHubsList.h"
#include "MessageLayout.h"
#include "MessageType.h"
#include "ModalAnswerer.h"
#include "ModalDialogRun.h"
#include "QVTreeCtrl.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

// Returns the rows from top to bottom as the list box holds them. If the dialog has no such list
// box, the loop ends at once and the result is empty.
std::vector<std::string> listedRows(wxDialog& dialog)
{
    std::vector<std::string> rows;
    auto* list = XRCCTRL(dialog, "listBox", wxListBox);
    for (unsigned n = 0; list && n < list->GetCount(); ++n)
        rows.push_back(list->GetString(n).utf8_string());
    return rows;
}

// Makes the row the only one selected. The old selection is cleared first, so that a list that
// allows several rows does not keep an earlier one for the delete button to act on. A missing row
// fails the test here, but the assertion leaves only this function and the caller carries on.
void selectOnly(wxDialog& dialog, const wxString& row)
{
    auto& list = *XRCCTRL(dialog, "listBox", wxListBox);
    list.DeselectAll();
    // The second argument makes the comparison case-sensitive.
    const int index = list.FindString(row, true);
    ASSERT_NE(index, wxNOT_FOUND) << row;
    list.SetSelection(index);
}

class ManualListRoadTest : public DeviceTreeRoadFixture {
protected:
    // Opens the dialog through its menu command and runs the steps inside it. The run has to exist
    // before the command is sent: the check below follows without any pumping, so the steps must
    // have finished by the time the event returns.
    void openList(const ModalDialogRun::Steps& steps)
    {
        ModalDialogRun run(steps);
        wxCommandEvent command(wxEVT_MENU, XRCID("manualHubsMenuItem"));
        frame().ProcessWindowEvent(command);
        EXPECT_TRUE(run.finished());
    }

    // The default tells a missing key from one stored as an empty string; the test's last check
    // depends on that difference.
    wxString stored() { return application.configReadString(kManualHubsKey, "<absent>"); }
};

TEST_F(ManualListRoadTest, addConnectsTheServerRemoveHangsItUpAndTheListKeepsWhatTheLookupStored)
{
    FakeServerProcess server({ .hello = { "server_name=manual-server", "server_serial=MAN-1" } });
    ASSERT_NE(server.port(), 0) << server.output();
    // A hand-written entry the lookup skips: it has no port.
    startClient("nocolon");
    const wxString entry = wxString::Format("127.0.0.1:%d", server.port());
    // What the tree shows once the server is connected: the name is the server_name from its
    // greeting, so the text proves an exchange and not just an entry in the list.
    const std::string named = "USB Servers [image 14] +\n"
                              "  manual-server [image 2]\n";

    openList([&](wxDialog& dialog) {
        // In place before the add button is pressed, because the button asks for the address in a
        // prompt of its own, which needs an answer before the press can end.
        ModalAnswerer prompt([&](wxDialog& entryPrompt) {
            EXPECT_TRUE(ModalAnswerer::typeInto(entryPrompt, entry));
            return wxID_OK;
        });
        press(dialog, "addButton");
        // Waited for inside the steps: the server has to join the tree while the list is still
        // open.
        ASSERT_TRUE(pumpUntil([&] { return dump() == named; })) << dump();
    });
    // The new entry goes behind the one without a port, which is kept although it never led to a
    // connection.
    EXPECT_EQ(stored(), "nocolon," + entry);

    // Reopened, the dialog shows what the lookup stored.
    openList([&](wxDialog& dialog) {
        // The rows do not follow the stored order: the address comes first here, but was stored
        // after nocolon.
        EXPECT_EQ(listedRows(dialog), (std::vector<std::string> { entry.utf8_string(), "nocolon" }));
        selectOnly(dialog, entry);
        press(dialog, "delButton");
        // Deleting the entry also ends the connection, so the server leaves the tree while the
        // dialog is still open.
        ASSERT_TRUE(pumpUntil([&] { return dump() == "USB Servers [image 14]\n"; })) << dump();
        // Read before the dialog closes: a removal is stored at once, not on closing.
        EXPECT_EQ(stored(), "nocolon");

        selectOnly(dialog, "nocolon");
        press(dialog, "delButton");
        EXPECT_TRUE(listedRows(dialog).empty());
    });
    // Empty and not "<absent>": removing the last entry leaves the key in place with an empty
    // value.
    EXPECT_EQ(stored(), "");
}

// ---------------------------------------------------------------------------

class IgnoreRoadTest : public GUIControllerTest {
protected:
    // Ties the parts together: the link is opened under this id, the tree item is looked up by it
    // and the test's device event carries it.
    static constexpr std::uint16_t kId = 31;

    // Builds the road from the near end to the far one: the window's controller, the core with its
    // handlers bound to the bus, then the connection. The core gets a configuration file in a
    // temporary directory. The final wait makes sure the server is in the tree before a test hangs
    // a device below it.
    void SetUp() override
    {
        GUIControllerTest::SetUp();
        // As the application does: a write to a closed stream is an error.
        std::signal(SIGPIPE, SIG_IGN);
        makeAndStartController();
        core = std::make_unique<LocalApplication>(wxTheApp);
        core->openConfiguration(std::make_unique<ConfigurationStore>(wxString::FromUTF8((dir / "client.ini").string())));
        core->bindApplicationHandlers();
        link = std::make_unique<FakeServerConnection>(std::vector<std::string> { "server_serial=IGN-1" });
        ASSERT_TRUE(link->open(*this, application, kId)) << "no connection to the stand-in server";
        ASSERT_TRUE(pumpUntil([&] { return controller->deviceTree()->findServerItem(kId).IsOk(); }));
    }

    // Takes things down in the reverse order of SetUp: the connection goes while the core's
    // handlers are still bound, and the handlers go before the core. GoogleTest calls this even
    // after a SetUp that failed, hence the check for a core.
    void TearDown() override
    {
        link.reset();
        if (core)
            core->unbindApplicationHandlers();
        core.reset();
        GUIControllerTest::TearDown();
    }

    TempDir dir;
    std::unique_ptr<LocalApplication> core;
    std::unique_ptr<FakeServerConnection> link;
};

TEST_F(IgnoreRoadTest, justThisReachesTheServerQualifiedByTheSerial)
{
    DeviceEvent device;
    device.connectionId = kId;
    device.address = 9;
    device.idVendor = 0x0781;
    device.idProduct = 0x5567;
    device.deviceSerial = "AA11";
    device.state = DeviceEvent::kStateAttached;
    device.product = "Flash Disk";
    device.serverSerial = "IGN-1";
    Bus::post(BUS_DEVICE_EVENT, device);
    wxTreeItemId item;
    // Posted events are handled only while the event loop runs, so the item is looked up again
    // until it appears; the last lookup leaves it in item for the selection below.
    ASSERT_TRUE(pumpUntil([&] {
        item = controller->deviceTree()->findTreeItem(tree().GetRootItem(), kId, 9);
        return item.IsOk();
    }));
    tree().UnselectAll();
    tree().SelectItem(item);

    // In this question No stands for "Just This" and Yes for "All", so this answer asks for a rule
    // tied to the serial.
    ModalAnswerer justThis([](wxDialog&) { return wxID_NO; });
    wxCommandEvent command(wxEVT_MENU, XRCID("ignoreDeviceMenuItem"));
    frame().ProcessWindowEvent(command);
    ASSERT_TRUE(pumpUntil([&] { return link->received(MSG_IGNORE_DEVICE).size() == 1; }));

    namespace IgnoreDevice = MessageLayout::IgnoreDevice;
    const FakeServerProcess::Frame rule = link->received(MSG_IGNORE_DEVICE).front();
    std::vector<std::uint8_t> message = rule.header;
    message.insert(message.end(), rule.payload.begin(), rule.payload.end());
    // An assertion that stops the test, since the lines below index into the message and would
    // read past the end of a shorter one.
    ASSERT_EQ(message.size(), IgnoreDevice::kPayloadLength + 33);
    // The low byte comes first: 0x81 and 0x07 give 0x81 | 0x07 << 8 = 0x0781. The shift binds
    // tighter than the or.
    EXPECT_EQ(message[IgnoreDevice::kIdVendor] | message[IgnoreDevice::kIdVendor + 1] << 8, 0x0781);
    EXPECT_EQ(message[IgnoreDevice::kIdProduct] | message[IgnoreDevice::kIdProduct + 1] << 8, 0x5567);
    EXPECT_EQ(message[IgnoreDevice::kQualifyBySerial], 1);
    // Compares five bytes, the four characters and the zero that ends them. The explicit length
    // keeps that zero, at which a string built from the bare literal would stop.
    EXPECT_EQ(std::string(message.begin() + IgnoreDevice::kSerial, message.begin() + IgnoreDevice::kSerial + 5),
        std::string("AA11\0", 5));
}

} // namespace
