// The device menu's "Send to" entry, filled from the server's answer as it
// arrives on the bus, without popping the menu up: its entries, the
// request a choice posts, and its removal when the menu closes.

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "AvailableGadgetsPayload.h"
#include "Bus.h"
#include "BusSpy.h"
#include "DeviceTree.h"
#include "DeviceTreeFixture.h"
#include "MenuDump.h"
#include "QVTreeCtrl.h"
#include "SendToGadgetPayload.h"

namespace {

// Checks what a posted list of gadgets does to a device's context menu by comparing text dumps of
// the menu. Each test prepares the menu for device 17 on connection 3, then delivers an answer and
// inspects the result, so an answer always meets a prepared menu. The text below is the menu
// without the entry: tests expect it alone, or with the submenu's lines appended.
const char* const kDeviceMenuWithoutSendTo
    = "Use this device\n---\nAuto-Use Device check\nAuto-Use Port check\n"
      "Auto-Use Device/Port check\n---\nIgnore...\nCustom Event Handler...\n---\n"
      "Device Properties\n";

GadgetRecord gadget(std::uint16_t id, const std::string& user, const std::string& host)
{
    GadgetRecord record;
    record.connectionId = id;
    // The smaller of the two sizes bounds the copy: "Desk" copies 4 bytes, while a text as long as
    // the field fills it and leaves no zero byte.
    std::memcpy(record.userName, user.data(), std::min(user.size(), sizeof record.userName));
    std::memcpy(record.hostName, host.data(), std::min(host.size(), sizeof record.hostName));
    return record;
}

AvailableGadgetsPayload answer(std::uint16_t connectionId, std::uint32_t address, std::vector<GadgetRecord> gadgets)
{
    AvailableGadgetsPayload payload;
    payload.connectionId = connectionId;
    payload.address = address;
    payload.gadgets = std::move(gadgets);
    return payload;
}

class SendToMenuTest : public DeviceTreeFixture {
protected:
    // The server goes first because both devices refer to it by connection 3 and its serial. The
    // devices differ only in their address, so one expected menu text serves for either.
    void SetUp() override
    {
        DeviceTreeFixture::SetUp();
        makeController();
        post(server(3, kConnected, "lab", "SER-3"));
        for (std::uint32_t address : { 17U, 18U }) {
            DeviceEvent device;
            device.connectionId = 3;
            device.serverSerial = "SER-3";
            device.address = address;
            device.product = "Disk";
            device.state = DeviceEvent::kStateAttached;
            device.numConfigurations = 1;
            device.firstInterfaceClass = 8;
            post(device);
        }
    }

    wxTreeItemId deviceItem(std::uint32_t address) const
    {
        return model().findTreeItem(tree().GetRootItem(), 3, address);
    }

    // Settles after posting, so a caller can inspect the menu as soon as this returns.
    void deliver(const AvailableGadgetsPayload& payload)
    {
        Bus::post(BUS_AVAILABLE_GADGETS, payload);
        settle();
    }

    // The menu is not popped up here, so the close event is made by hand. ProcessEvent runs the
    // handlers before it returns, which is why no settling follows.
    void closeDeviceMenu()
    {
        wxMenuEvent closed(wxEVT_MENU_CLOSE, 0, controller->deviceMenu());
        controller->deviceMenu()->ProcessEvent(closed);
    }
};

TEST_F(SendToMenuTest, answerEndsTheMenuWithOneEntryPerClientAndAChoicePostsOneRequest)
{
    ASSERT_NE(controller->prepareContextMenu(deviceItem(17)), nullptr);
    deliver(answer(3, 17, { gadget(5, "Desk", "10.0.0.2"), gadget(9, "Lab", "10.0.0.9") }));
    EXPECT_EQ(dumpMenu(*controller->deviceMenu()),
        std::string(kDeviceMenuWithoutSendTo) + "Send to submenu\n  Desk at 10.0.0.2\n  Lab at 10.0.0.9\n");

    BusSpy spy { BUS_SEND_TO_GADGET };
    wxMenuItem* sendTo = controller->deviceMenu()->FindChildItem(XRCID("sendToMenu"));
    ASSERT_TRUE(sendTo && sendTo->GetSubMenu());
    wxMenu& submenu = *sendTo->GetSubMenu();
    // Positions count from zero, so this is the second entry, Lab. Its id is built from the
    // client's connection id 9, not from its place in the list.
    EXPECT_EQ(submenu.FindItemByPosition(1)->GetId(), XRCID("sendTo9"));
    wxCommandEvent chosen(wxEVT_MENU, XRCID("sendTo9"));
    chosen.SetEventObject(&submenu);
    submenu.ProcessEvent(chosen);
    settle();
    // Exactly one, so a choice handled twice would fail here.
    ASSERT_EQ(spy.count(BUS_SEND_TO_GADGET), 1U);
    const auto request = spy.payload<SendToGadgetPayload>(BUS_SEND_TO_GADGET);
    ASSERT_TRUE(request);
    // The target is the chosen client, 9; the last field holds the connection the device is on, 3.
    EXPECT_EQ(request->targetConnectionId, 9U);
    EXPECT_EQ(request->address, 17U);
    EXPECT_EQ(request->myConnectionId, 3U);
}

TEST_F(SendToMenuTest, countOfZeroAddsNothing)
{
    ASSERT_NE(controller->prepareContextMenu(deviceItem(17)), nullptr);
    deliver(answer(3, 17, {}));
    EXPECT_EQ(dumpMenu(*controller->deviceMenu()), kDeviceMenuWithoutSendTo);
    // Closing with no entry added must not take out one of the menu's own items.
    closeDeviceMenu();
    EXPECT_EQ(dumpMenu(*controller->deviceMenu()), kDeviceMenuWithoutSendTo);
}

TEST_F(SendToMenuTest, closingTakesTheEntryOutAndTheNextDeviceShowsNoOldList)
{
    ASSERT_NE(controller->prepareContextMenu(deviceItem(17)), nullptr);
    deliver(answer(3, 17, { gadget(5, "Desk", "10.0.0.2") }));
    closeDeviceMenu();
    EXPECT_EQ(dumpMenu(*controller->deviceMenu()), kDeviceMenuWithoutSendTo);

    // An answer for a menu that never closed is gone by the next pop-up.
    deliver(answer(3, 17, { gadget(5, "Desk", "10.0.0.2") }));
    tree().UnselectAll();
    // Device 18 gets no answer, so an entry seen here could only be device 17's.
    ASSERT_NE(controller->prepareContextMenu(deviceItem(18)), nullptr);
    EXPECT_EQ(dumpMenu(*controller->deviceMenu()), kDeviceMenuWithoutSendTo);
}

TEST_F(SendToMenuTest, namesAreReadWithinTheirFields)
{
    const std::string longest(63, 'N');
    const std::string full(64, 'h');
    ASSERT_NE(controller->prepareContextMenu(deviceItem(17)), nullptr);
    // A name of 63 characters and its zero byte fill its field; a host
    // that fills its field has no zero byte at all.
    deliver(answer(3, 17, { gadget(5, longest, full), gadget(6, full, "desk") }));
    // Gadget 6 has the full 64 characters as its user name, so reading past that field would put
    // extra text before " at desk".
    EXPECT_EQ(dumpMenu(*controller->deviceMenu()),
        std::string(kDeviceMenuWithoutSendTo) + "Send to submenu\n  " + longest + " at " + full + "\n  "
            + full + " at desk\n");
}

} // namespace
